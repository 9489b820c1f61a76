// RoomManager: the virtual room in which the users stand: the room model
// with its walls, windows, floor and TV screens, the furniture (a conference
// table, a round table and up to twelve instanced office chairs arranged for
// the participants), the room's brightness, which dims while a project is
// open, the walking area, the TV display (the text lines of the frame or a
// picture) and the progress bar the host shows.
//
// In a multiplayer session, and while a narration plays back or is paused,
// the room's settings follow the shared world state; otherwise the user's
// settings and what the host or the menus set.
//
// Room space has +Z up. Before Init (no GL context) the room keeps its
// state and computes its seating, but has no nodes and draws nothing.
//
// Ownership: the application core owns the one room; the room owns its
// model trees and the TV framebuffer. The host's callback objects and the
// highlight program are not owned.
//
// Thread safety: application thread only, inside the GL context.
#pragma once

#include "narration/SeatPlacement.h"

#include "projects/ProjectHost.h"

#include "render/SceneNode.h"
#include "render/TextBatchRenderer.h"

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class Core;
class CSharpCallback;

namespace SB {
class FBO;
class RenderQueue;
class Shader;
} // namespace SB

class RoomManager : public IRoomManager, public ISeatingRoom {
public:
    // The model files.
    static constexpr const char* kRoomModel = "models/room/room_0_windows.bdae";
    static constexpr const char* kConferenceTableModel = "models/ConferenceTable/ConferenceTable.bdae";
    static constexpr const char* kRoundTableModel = "models/RoundTable/RoundTable.bdae";
    static constexpr const char* kChairModel = "models/OfficeChair/OfficeChair.bdae";
    // Chairs the instanced chair tree is prepared for; more are never placed
    // (the world state's chair count is a byte anyone may set).
    static constexpr int kPreparedChairs = 13;
    static constexpr int kMaxChairs = 12;
    // The TV framebuffer's size in text mode.
    static constexpr int kTextWidth = 640;
    static constexpr int kTextHeight = 420;

    // Brightness states.
    enum BrightnessState : int32_t { kBright = 0, kDimming = 1, kDim = 2, kBrightening = 3, kManual = 4 };
    static constexpr float kFadeSeconds = 3.0f;
    static constexpr float kDimBrightness = 0.4f;

    RoomManager();
    ~RoomManager() override;
    RoomManager(const RoomManager&) = delete;
    RoomManager& operator=(const RoomManager&) = delete;

    // Loads the models, prepares the chairs, the walking area, the TV list
    // and the TV framebuffer. Needs the GL context and the core's material
    // factory.
    void Init(Core* core);
    // Per frame: session settings, brightness, the TV text and the seating.
    void Update(float seconds);

    // The room model to draw this frame, or null (room off, or the green
    // screen without floor and TV kept).
    SB::SceneNode* GetNode();
    SB::SceneNode* GetTable() const { return m_conferenceTable.get(); }
    SB::SceneNode* GetRoundTable() const { return m_roundTable.get(); }
    SB::SceneNode* GetChair() const { return m_chair.get(); }
    // Draws the chairs, the highlighted ones first (through everything).
    void RenderNodes(SB::RenderQueue& queue);

    // --- Visibility of the room and its surroundings ---
    bool GetRoomVisibilityState() override { return m_roomVisible; }
    void SetRoomVisibleState(bool visible) override;
    // Whether the floor and the TVs stay while the room is off or the green
    // screen is on.
    bool GetKeepTVandFloor() const { return m_keepTVandFloor; }
    void KeepFloorAndTV(bool keep);
    // Swaps the windowed wall for the closed one (while no skybox shows).
    void HideWindows(bool hide);
    // Whether the closed wall stands in for the windowed one.
    bool GetWindowsHidden() const { return m_windowsHidden; }

    // --- Brightness ---
    // Colours every room mesh with the brightness; the TV screens stay full.
    void SetBrightness(float brightness);
    float GetBrightness() const { return m_brightness; }
    int GetBrightnessState() const { return m_brightnessState; }

    // --- Seating ---
    // Furniture setting: 0 none, 1 conference table, 2 round table, 3 two
    // chairs facing each other; 4 and more keep the last arrangement.
    uint8_t GetTableMode() const { return m_furnitureSetting; }
    void SetTableSeating(int setting) { m_furnitureSetting = static_cast<uint8_t>(setting); }
    // The conference table, or none.
    void SetTableMode(bool on) { SetTableSeating(on ? 1 : 0); }
    uint8_t GetChairCount() const override;
    void SetChairCount(int count) { m_chairCount = count; }
    // A copy of this frame's chair transforms, in chair order.
    const std::vector<glm::mat4>& GetChairTransforms() const override { return m_chairTransforms; }
    // Places chairs without a seating step (until the next Update).
    void SetChairTransforms(std::vector<glm::mat4> chairs) { m_chairTransforms = std::move(chairs); }
    // True adds the chair to the highlighted set and switches highlighting
    // on, false empties the set and switches it off.
    void SetHighlightedChair(bool on, const glm::mat4& chair);
    const std::vector<glm::mat4>& GetHighlightedChairs() const { return m_highlightedChairs; }
    void SetSelectedChairTransform(const glm::mat4& chair);
    bool HasSelectedChair() const { return m_chairSelected; }
    const glm::mat4& GetSelectedChairTransform() const { return m_selectedChair; }
    // Places an object one unit in front of the selected chair, turned to
    // face the way the chair faces; nothing before a chair was selected.
    void MoveTransformToFrontOfChair(ITransformation* transformation) override;

    // --- Walking area: the corners of the walkable box (x and y bound a
    // teleport) ---
    glm::vec3 GetMinWalkingArea() const { return m_minWalkingArea; }
    glm::vec3 GetMaxWalkingArea() const { return m_maxWalkingArea; }
    void SetWalkingArea(const glm::vec3& min, const glm::vec3& max)
    {
        m_minWalkingArea = min;
        m_maxWalkingArea = max;
    }

    // --- The TV display ---
    // Adds one line to the TV text (shown at the next Update in text mode)
    // and to the frame's lines (kept until ClearTextlines).
    void PushFormattedTextline(const std::string& line) override;
    using IRoomManager::PushTextline;
    // printf-style; longer results than 1,023 characters are cut.
    void PushTextline(const char* format, ...);
    const std::vector<std::string>& GetTextlines() const { return m_textlines; }
    void ClearTextlines() { m_textlines.clear(); }
    // The text the TVs show at the next Update: a line feed before each line.
    const std::string& GetTVText() const { return m_tvText; }
    // The text drawn into the framebuffer by the last UpdateDisplayContent.
    const std::string& GetDrawnTVText() const { return m_drawnTVText; }

    // Clears the TV framebuffer to its clear colour.
    void ClearFrameBuffer();
    // Shows the raster (R8 as grey, RGB8, RGBA8; others are refused with a
    // warning) on the TVs and switches to raster mode; with `keep` the
    // raster is kept for DisplaySlideRaster.
    void DisplayRaster(const Raster& raster, bool keep = false);
    // Readies the screen for pictures of `size` ahead of the first one: a
    // second framebuffer of that size is made now and kept. A picture of
    // that size then takes it instead of resizing the screen's (most of a
    // 2560 x 1440 picture's first showing under the software renderer), and
    // the two change places again when the text comes back. Nothing shown
    // changes.
    void PrepareDisplaySize(const glm::ivec2& size);
    // Shows the kept raster again while in raster mode.
    void DisplaySlideRaster();
    // Shows a captured frame (the mode stays) and reports the progress.
    void DisplayOffscreenCapture(const Raster& raster, float progress = -1.0f);
    // 0 text mode, 1 raster mode.
    void SetDisplayState(int state);
    int GetDisplayState() const { return m_displayState; }
    // Renders the TV text into the framebuffer; the GL state it changes
    // (blending, depth test, viewport, framebuffer) is put back.
    void UpdateDisplayContent() override;
    // The last raster shown, as the screen took it (R8 as RGB8); empty when
    // none was.
    const Raster& GetDisplayedRaster() const { return m_displayedRaster; }
    int GetDisplayedRasterCount() const { return m_displayedRasterCount; }
    // The TV framebuffer (null before Init).
    SB::FBO* GetFrameBuffer() const { return m_frameBuffer.get(); }
    const std::vector<SB::SceneNode*>& GetTVNodes() const { return m_tvNodes; }

    // --- Progress bar, relayed to the host and mirrored on the HUD ---
    void SetProgressBarCallback(CSharpCallback* callback) { m_openCallback = callback; }
    void SetUpdateProgressBarCallback(CSharpCallback* callback) { m_updateCallback = callback; }
    void SetCloseProgressBarCallback(CSharpCallback* callback) { m_closeCallback = callback; }
    bool HasProgressBar() override { return m_progressBarShown; }
    void OpenProgressBar(const std::string& title) override;
    // `progress` from 0 to 1; 1 and more, NaN and infinities are ignored.
    void UpdateProgressBar(float progress) override;
    void CloseProgressBar() override;
    // The title of the bar last opened and the progress last passed on.
    const std::string& GetProgressTitle() const { return m_progressTitle; }
    float GetProgress() const { return m_progress; }

private:
    // In a session or a narration replay the world state rules.
    bool InSession() const;
    bool IsProjectOpen() const;
    void StepBrightness(bool automatic);
    void ArrangeSeating();
    void PlaceChair(const glm::mat4& chair);
    void DrawChairTree(SB::SceneNode& node, SB::RenderQueue& queue, const std::vector<glm::mat4>& transforms,
                       bool highlight);
    void DrawChairChildren(SB::SceneNode& node, SB::RenderQueue& queue, const std::vector<glm::mat4>& transforms,
                           bool highlight);
    // The TVs' screens take the framebuffer's colour texture.
    void AttachFrameBufferToTVs();
    void SetTVsFullyLit(bool fullyLit);
    void ReportProgress(float progress);

    // Model trees.
    SB::Shader* m_highlightShader = nullptr;
    std::unique_ptr<SB::SceneNode> m_room;
    std::unique_ptr<SB::SceneNode> m_conferenceTable;
    std::unique_ptr<SB::SceneNode> m_roundTable;
    std::unique_ptr<SB::SceneNode> m_chair;
    Core* m_core = nullptr;
    std::vector<SB::SceneNode*> m_tvNodes;

    // Seating.
    std::vector<glm::mat4> m_chairTransforms;
    std::vector<glm::mat4> m_highlightedChairs;
    glm::mat4 m_selectedChair{1.0f};
    glm::vec4 m_clearColour{0.0f, 0.0f, 0.0f, 1.0f};
    glm::vec3 m_minWalkingArea{-2.5f, -2.5f, 0.0f};
    glm::vec3 m_maxWalkingArea{2.5f, 2.5f, 0.0f};
    bool m_roomVisible = true;
    bool m_keepTVandFloor = false;
    bool m_brightnessManualLastFrame = false;
    bool m_chairHighlightOn = false;
    bool m_chairSelected = false;
    bool m_windowsHidden = false;
    bool m_chairClampLogged = false;
    uint8_t m_furnitureSetting = 0;
    int32_t m_chairCount = 0;
    // Brightness.
    float m_brightnessTimer = 0.0f;
    float m_brightness = 1.0f;
    int32_t m_brightnessState = kBright;

    // TV display.
    int m_textStyle = -1;
    Raster m_keptRaster;
    std::string m_tvText;
    std::string m_drawnTVText;
    // The framebuffer no longer shows the drawn text (a picture, a resize).
    bool m_tvDirty = true;
    // Where the drawn text may have changed the screen (x, y of the lower
    // left corner, width, height; none when all zero): outside it the screen
    // holds the clear colour while it shows the drawn text.
    glm::ivec4 m_textArea{0, 0, 0, 0};
    // The quads of the drawn text and what gave them their pixels; `valid`
    // while the screen shows exactly them on the clear colour.
    struct ScreenQuads {
        std::vector<TextVertex> vertices;
        uint32_t atlasGeneration = 0;
        const SB::Shader* shader = nullptr;
        bool sRGB = false;
        bool valid = false;
    };
    ScreenQuads m_screenQuads;
    std::unique_ptr<SB::FBO> m_frameBuffer;
    // The screen's other framebuffer (PrepareDisplaySize): the pictures'
    // while text shows, the text's while a picture does. Null if none was
    // asked for.
    std::unique_ptr<SB::FBO> m_spareFrameBuffer;
    int32_t m_displayState = 0;
    Raster m_displayedRaster;
    int m_displayedRasterCount = 0;
    std::vector<std::string> m_textlines;

    // Progress bar.
    CSharpCallback* m_openCallback = nullptr;
    CSharpCallback* m_updateCallback = nullptr;
    CSharpCallback* m_closeCallback = nullptr;
    bool m_progressBarShown = false;
    std::string m_progressTitle;
    float m_progress = 0.0f;
};
