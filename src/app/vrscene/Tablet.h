// Tablet: the hand-sized board that floats in the virtual room and carries a
// small GUI screen with three tabs: the histogram of the open volume with its
// average intensities and porosity, the colocalization of two of its
// channels, and a whiteboard shared with the other users of a session.
//
// The screen is a GUI tree ("TabletMenu.xml") rendered off-screen into a
// framebuffer that the model's "Screen" node shows. A controller's pointing
// ray becomes a GUI cursor on the screen (events sent with mask 64, which
// only the tablet's GUI listens to); the trigger presses and releases GUI
// elements and, on the whiteboard tab, draws. The whiteboard is a texture
// that the compute program "Whiteboard.cs" paints one segment at a time;
// while a session is connected the segments and the clear request travel
// through the shared world state and are painted when they come back.
// Whenever the whiteboard tab is current the picture is also shown on the
// room's display.
//
// Board coordinates: the pickable box spans (0.46, 0.03, 0.32) metres at
// scale 1 along its local x (width), y (thickness) and z (height); the
// screen is the face on the box's -y side, inset 0.0225 m across and 0.01 m
// up and down.
//
// Ownership: one per application, owned by Core; created in Core's
// constructor and initialised (Init) with the GL parts.
//
// Thread safety: application thread only; Init, PreDrawGUI, NonGUIDraw and
// the whiteboard need the GL context.
#pragma once

#include "app/vrscene/VirtualDisplay.h"

#include "projects/WhiteboardStroke.h"

#include "volumerender/VolumeRenderHost.h"

#include "render/UniformInfo.h"
#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"
#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <climits>
#include <memory>
#include <string>
#include <vector>

class Core;
class GUIElement;
class InteractiveBox;

namespace SB {
class FBO;
class RenderQueue;
class SceneNode;
class Shader;
class Sprite;
class Texture;
} // namespace SB

class Tablet : public ITablet, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    // What Core initialises it with.
    static constexpr int kScreenWidth = 780;
    static constexpr int kScreenHeight = 520;
    static constexpr int kDPI = 72;
    // The tablet's GUI events carry this mask.
    static constexpr uint8_t kGUIMask = 64;
    // A hit's view.
    static constexpr int kView = 9;
    // Board geometry, metres at scale 1.
    static constexpr float kBoardWidth = 0.46f;
    static constexpr float kBoardThickness = 0.03f;
    static constexpr float kBoardHeight = 0.32f;
    static constexpr float kBorderX = 0.0225f;
    static constexpr float kBorderZ = 0.01f;
    static constexpr float kScreenWidthMetres = kBoardWidth - 2.0f * kBorderX;
    static constexpr float kScreenHeightMetres = kBoardHeight - 2.0f * kBorderZ;
    // The tab bar's height in screen pixels, above the whiteboard's area.
    static constexpr int kTabBarPixels = 75;
    // The last whiteboard point while no stroke is under way.
    static constexpr int kNoStroke = INT_MAX;
    // Active analysis tabs.
    static constexpr int kHistogramTab = 0;
    static constexpr int kColocalizationTab = 1;
    static constexpr int kWhiteboardTab = 2;

    explicit Tablet(Core* core);
    ~Tablet() override;
    Tablet(const Tablet&) = delete;
    Tablet& operator=(const Tablet&) = delete;

    // Loads the model, the layout and the programs and builds the screen;
    // once, with the GL context current.
    void Init(const glm::ivec2& screenSize, const glm::ivec2& dpi);

    bool IsShown() override { return m_shown; }
    // Sets the shown flag and nothing else.
    void SetShown(bool shown) { m_shown = shown; }
    // Rotation, position and uniform scale (the mean length of the axes).
    void SetTransform(const glm::mat4& world);
    glm::mat4 GetTransform() const;
    int GetActiveTab() const { return m_activeTab; }
    int GetCurrentPage() override { return m_activeTab; }
    const std::string& GetCurrentTab() const { return m_currentTab; }

    // --- Tabs ---
    void ResetTabs();
    // `name` is "Histogram", "Colocalization" or "Whiteboard".
    void SelectTab(const std::string& name);
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // --- Pointer ---
    // Where the controller's ray meets the screen: view 9 and the hand as id
    // on a hit, all zeros otherwise. The button is not used.
    MenuViewIntersection IntersectController(const std::shared_ptr<VRController>& controller, int button = 0) const;
    void OnControllerPress(const MenuViewIntersection& hit);
    void OnControllerMove(const MenuViewIntersection& hit);
    void OnControllerRelease(const MenuViewIntersection& hit);
    // The hand whose trigger is down on the tablet, -1 for none.
    int GetPressingHand() const { return m_pressingHand; }
    // A hand's pointer position in cursor coordinates; (-1, -1) when it
    // points nowhere this frame.
    glm::vec2 GetPointerPosition(int hand) const { return m_pointers[static_cast<size_t>(hand)]; }
    const glm::ivec2& GetLastWhiteboardPoint() const { return m_lastWhiteboardPoint; }

    // --- Frame ---
    // Lays the GUI out, lets the box be grabbed only while shown, and runs
    // the whiteboard's frame step while its tab is current.
    void Update(float dt);
    // Renders the screen while shown.
    void PreDrawGUI();
    // Draws the model while shown.
    void NonGUIDraw();

    // --- Analysis pages ---
    void SetHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix);
    void SetAverageIntensities(const glm::vec4& averages, const glm::mat4& colorMatrix);
    void SetPorosity(float porosity);
    void SetColocalizationResults(const glm::vec2& fractions);
    void ShowHistogram(const std::vector<glm::vec4>& bins, const glm::mat4& colorMatrix) override
    {
        SetHistogram(bins, colorMatrix);
    }
    void ShowAverageIntensity(const glm::vec4& averages, const glm::mat4& colorMatrix) override
    {
        SetAverageIntensities(averages, colorMatrix);
    }
    void ShowPorosity(float value) override { SetPorosity(value); }
    void ShowColocalisation(const glm::vec2& fractions) override { SetColocalizationResults(fractions); }

    // --- Whiteboard ---
    // The texel a screen position (u, v) maps to: the middle 94.5 % of the
    // width and the height below the tab bar; row 0 at the top of the area.
    glm::ivec2 WhiteboardPoint(const glm::vec2& uv) const;
    // Paints one segment, or clears the picture to transparent black.
    void DrawStroke(const WhiteboardStroke& stroke);
    void ClearWhiteboard();
    // The surface texture; null before Init.
    const std::shared_ptr<SB::Texture>& GetWhiteboardTexture() const { return m_whiteboardTexture; }
    glm::ivec2 GetWhiteboardSize() const { return m_whiteboardSize; }

    // --- Parts, for the owner's tests ---
    GUIElement* GetRoot() const { return m_root.get(); }
    SB::FBO* GetScreen() const { return m_screen.get(); }
    const std::shared_ptr<InteractiveBox>& GetBox() const { return m_box; }
    SB::SceneNode* GetModel() const { return m_model.get(); }

private:
    GUIElement* Find(const std::string& name) const;
    void SetLabel(const std::string& name, const std::string& text, bool localCodePage);
    void PrepareColocalizationPage();
    // The room display goes dark unless a supplemental image is chosen.
    void DarkenRoomDisplay();
    void RunWhiteboardPass(const WhiteboardStroke* stroke);
    void WhiteboardFrameStep();
    glm::vec4 StrokeColor() const;
    void DrawLaserPointers();
    glm::vec2 ScreenSize() const;

    Core* m_core;
    SB::EventManager* m_events = nullptr;
    bool m_subscribed = false;
    std::unique_ptr<SB::FBO> m_screen;
    glm::ivec2 m_screenSize{kScreenWidth, kScreenHeight};
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::RenderQueue> m_queue;
    std::unique_ptr<GUIElement> m_root;
    std::array<glm::vec2, 2> m_pointers{glm::vec2(-1.0f), glm::vec2(-1.0f)};
    SB::Shader* m_spriteProgram = nullptr;
    std::unique_ptr<SB::Sprite> m_sprite;
    std::shared_ptr<SB::Texture> m_laserTexture;
    std::shared_ptr<InteractiveBox> m_box;
    std::string m_currentTab;
    glm::ivec2 m_dpi{kDPI, kDPI};
    int m_activeTab = kHistogramTab;
    bool m_shown = false;
    int m_pressingHand = -1;
    glm::ivec2 m_lastWhiteboardPoint{kNoStroke, kNoStroke};
    Raster m_raster;
    // The picture the room shows: the raster flipped top to bottom.
    Raster m_picture;
    glm::ivec2 m_whiteboardSize{0};
    // Found once by Init: the frame step and every stroke use them.
    std::shared_ptr<SB::Texture> m_whiteboardTexture;
    SB::Shader* m_whiteboardProgram = nullptr;
    struct WhiteboardUniforms {
        SB::UniformInfo point1, point2, radius, color, clear;
    } m_whiteboardUniforms;
};
