// VirtualDisplay: the surfaces two-dimensional interfaces are shown on, one
// framebuffer per view: 0 the current menu, 1 and 2 the tool panels, 3 the
// wrist menu, 4 and 5 the radial menus, 6 and 7 the backdrops of the fixed
// radial menus (a texture, no framebuffer).
//
// In a head set (mode 0) the menu and the tool panels are curved panels of a
// cylinder around the place where the user stood when the display was last
// reset, and move with a grab handle; the wrist menu hangs on the first
// controller, the radial menus on both (the tool chain passes the right hand
// first). A transition bends the layout between the normal mode (menu in
// front) and the dedicated mode (second tool panel in front, menu away). On
// the desktop (mode 1) only the menu view is shown, over the whole window.
//
// The pointer half casts a controller's ray against the curved views, turns
// trigger presses and movement into GUI cursor events sent with the view's
// mask, remembers what each controller holds on which view so that nothing
// stays pressed when its ray leaves the view, and draws the cursor sprite
// into a view.
//
// Calling order of the menu machine each frame: per view it renders,
// IsViewVisible, Bind, the GUI tree drawn with GetProjectionMatrix,
// TextEngine::Flush, DrawCursor, UnBind; TrigerFadeOut on the first frame
// the top state has a GUI; later Draw, full while the top state has a GUI,
// else not full when HasHandleMenu.
//
// Ownership: the application core owns its two displays; the display shares
// its handle object with the object scene and its controllers with their
// back end or the menu machine.
//
// Thread safety: application thread only; Init, Bind, UnBind, Draw,
// DrawCursor and the framebuffer operations need the GL context.
#pragma once

#include "vr/VRDevice.h"

#include "gui/GUILayout.h"

#include "render/CurvedGrid.h"
#include "render/FBO.h"
#include "render/FrameOps.h"
#include "render/Shader.h"

#include "foundation/InteractiveObject.h"
#include "foundation/ScreenBufferSizes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>

class Core;

namespace SB {
class Camera;
class IMaterialFactory;
class RenderQueue;
class SceneNode;
class Sprite;
class Texture;
} // namespace SB

// Where a controller's ray meets a view.
struct MenuViewIntersection {
    // The most negative finite float: nothing was hit.
    static constexpr float kMiss = -3.4028235e38f;

    float distance = kMiss;                // ray parameter of the hit
    glm::vec2 normalizedPosition{0.0f};   // angle / half angle, height / half height
    int view = 0;
    int id = 0;                            // controller 0 or 1; -1 for neither
};

class VirtualDisplay {
public:
    using ControllerPtr = std::shared_ptr<VRController>;

    static constexpr int kViewCount = 8;
    // Views with a sized framebuffer.
    static constexpr int kSurfaceCount = 6;
    // Modes: the head set's, the desktop's.
    static constexpr int kHeadSetMode = 0;
    static constexpr int kDesktopMode = 1;
    // Transition states: normal, dedicated, towards dedicated, towards normal.
    enum Transition : int { kNormal = 0, kDedicated = 1, kToDedicated = 2, kToNormal = 3 };
    // What the application core initialises its displays with.
    static constexpr int kColumns = 30;
    static constexpr int kRows = 2;
    static constexpr float kRadius = 1.175f;
    static constexpr float kHalfHeight = 0.4f;
    static constexpr float kHalfAngle = 0.5f;

    // Everything empty until Init; the DPI stands for the desktop's until then.
    explicit VirtualDisplay(const glm::ivec2& dpi = glm::ivec2(72, 72));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // Builds everything: framebuffers, programs, textures, the grid of
    // columns x rows, the handle model. Once, with the GL context current.
    void Init(Core* core, SB::IMaterialFactory* materials, int columns, int rows, const glm::vec2& radiusAndHalfHeight,
              float halfAngle, const glm::ivec2& desktopDPI);
    bool HasGraphics() const { return m_hasGraphics; }

    // 0 while a head set is in use, 1 otherwise. The same value again does
    // nothing; 1 takes the desktop DPI, 0 (72, 72) and resizes every view.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // Advances a transition (half a second) and places views 0 to 2.
    void Update(float seconds);

    void SetViewVisible(int view, bool visible);
    // Not hidden, and: view 0 unless dedicated in mode 0; 1 and 2 in mode 0;
    // 3 in mode 0 with both controllers; 4 and 6 with the second controller,
    // 5 and 7 with the first; no other index.
    bool IsViewVisible(int view) const;
    bool HasHandleMenu() const;
    // A hidden view can be readied for its first showing: the menu machine
    // lays out and draws its GUI into its framebuffer for the next `frames`
    // frames while nothing shows it. The first draw of a view's GUI costs
    // the renderer its one-time set-up for that framebuffer's states (on
    // the software renderer, compiling them: over 100 ms); a tool calls
    // this in frames where the user waits for nothing. Only views with a
    // framebuffer (0 to 5); a view that becomes visible meanwhile is drawn
    // as usual.
    void PrepareView(int view, int frames = 2);
    // Hidden and still being readied.
    bool IsViewPreparing(int view) const;
    // Frames of readying left, whether or not the view is visible: the menu
    // machine readies the toolbar and tool menu views, visible in a head set,
    // in frames where no menu shows them.
    bool HasPreparingFrames(int view) const;
    // Visible or being readied: whether the menu machine draws its GUI.
    bool IsViewDrawn(int view) const { return IsViewVisible(view) || IsViewPreparing(view); }
    // Called once a frame after the views' GUI was drawn: one readying
    // frame fewer for every view.
    void EndPreparingFrame();

    // The layout viewport of a view. In mode 1 view 0's framebuffer first
    // takes the window's framebuffer size.
    GUIViewport GetSurface(int view);
    // Renders into the view's framebuffer (cleared) until UnBind.
    void Bind(int view);
    void UnBind();
    // The transform a GUI tree is drawn into the view with.
    glm::mat4 GetProjectionMatrix(int view) const;
    const glm::ivec2& GetDPI() const { return m_dpi; }
    SB::FBO* GetFrameBuffer(int view);
    // Stored by the menu machine's viewport each frame.
    void SetScreenSize(const SB::ScreenBufferSizes& sizes) { m_screen = sizes; }
    const SB::ScreenBufferSizes& GetScreenSize() const { return m_screen; }

    // The views in the scene of `camera` (see the header comment for when).
    void Draw(SB::Camera* camera, bool full);
    // The desktop application draws its menu last, over the volumes: with
    // the deferral on, a full Draw in mode 1 keeps view 0 for
    // DrawDesktopOverlay, which draws it as Draw would have.
    void SetDesktopViewDeferred(bool deferred) { m_deferDesktopView = deferred; }
    void DrawDesktopOverlay();

    void SetHandleObject(InteractivePointPtr handle);
    const InteractivePointPtr& GetHandleObject() const { return m_handle; }
    // Also cancels a pending reset.
    void SetHandleObjectTransform(const glm::mat4& transform);
    glm::mat4 GetHandleObjectTransfrom() const;
    // Enables or disables the handle object.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    // The menu view fades in over 500 ms from now.
    void TrigerFadeOut();
    int GetFadeOutCount() const { return m_fadeOuts; }

    // The next full Draw puts the display in front of the head, unless its
    // location is locked; answers whether it will.
    bool ResetPosition();
    bool IsResetPending() const { return m_resetPending; }
    void SetIsLocationLocked(bool locked) { m_locationLocked = locked; }
    bool GetIsLocationLocked() const { return m_locationLocked; }
    // World pose of the cylinder's centre.
    const glm::mat4& GetDisplayPose() const { return m_displayPose; }

    int GetTransitionState() const { return m_transition; }
    float GetTransitionProgress() const { return m_progress; }
    void StartTransitionToDedicatedMode() { m_transition = kToDedicated; }
    void StartTransitionToNormalMode() { m_transition = kToNormal; }
    // The wrist view's width factor k: its framebuffer becomes
    // int(50 x 3.5 x k) by 50.
    void ChangeWristMenuWidthHeight(float factor);
    float GetWristWidthFactor() const { return m_wristFactor; }

    // Either may be empty.
    void SetControllers(ControllerPtr first, ControllerPtr second);

    // --- Pointer ---
    // The controller's ray against every view, or against the wrist view only.
    MenuViewIntersection GetIntersection(const ControllerPtr& controller, bool allViews);
    // The full test of a world-space ray for controller `id`.
    MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int id);
    void CursorDown(const MenuViewIntersection& hit);
    void CursorMove(const MenuViewIntersection& hit);
    void CursorUp(const MenuViewIntersection& hit);
    // Releases what the controller holds; it points at no view afterwards.
    void ReleaseCursor(int id);
    void HideCursor(int id);
    // The last view controller 0 (anything else: 1) pointed at; -1 for none.
    int GetPrevIntersection(int id) const { return m_lastView[id == 0 ? 0 : 1]; }
    // The pointer-event mask of a view: 1, 2, 28, 32 for views 0 to 3, else 0.
    static uint8_t GetMask(int view);
    // The cursors on the view, into its bound framebuffer (mode 0 only).
    void DrawCursor(int view);
    // What the pointer last stored for (view, controller).
    glm::vec2 GetCursorPosition(int view, int id) const { return m_positions[Slot(view, id)]; }
    bool IsCursorHidden(int view, int id) const { return m_cursorHidden[Slot(view, id)] != 0; }

    // A ray (world space) against the cylinder of `radius` around the local y
    // axis of `world`, within +-halfHeight and +-halfAngle from local -z;
    // the farther crossing counts (the user stands inside). The view and id
    // of the result are left 0.
    static MenuViewIntersection IntersectView(const glm::vec3& origin, const glm::vec3& direction,
                                              const glm::mat4& world, float radius, float halfHeight,
                                              float halfAngle);

private:
    static size_t Slot(int view, int id) { return static_cast<size_t>(view * 2 + id); }
    // Views 0 to 5 at the sizes of the current layout.
    void ComputeFramebufferSizes();
    void ComputeLocalMatrices();
    glm::ivec2 ViewSize(int view) const;
    glm::ivec2 FramebufferSize(int view) const;
    // The controller's device pose in world space.
    glm::mat4 WorldPose(const VRController& controller) const;
    int ControllerIndex(const ControllerPtr& controller) const;
    // Sends the releases of every view controller `id` holds.
    void ReleaseHeld(int id);
    void SendButton(bool pressed, int id, int view);
    // One view of Draw.
    void DrawView(int view, const glm::mat4& anchor, const glm::mat4& local, const glm::vec2& size, float angle,
                  const glm::vec4& colour, SB::Texture* texture);
    void DrawHandle(SB::Camera& camera);

    Core* m_core = nullptr;
    bool m_hasGraphics = false;
    SB::CurvedGrid m_grid;
    SB::Shader* m_curvedProgram = nullptr;
    SB::Shader* m_screenProgram = nullptr;
    SB::Shader* m_spriteProgram = nullptr;
    // "u_size" and "u_angle" of the program Draw uses.
    SB::Shader::UniformInfo m_sizeUniform, m_angleUniform;
    SB::Shader::UniformInfo m_screenSizeUniform, m_screenAngleUniform;
    // Chosen once per Draw, with the camera's projection x view.
    SB::Shader* m_drawProgram = nullptr;
    glm::mat4 m_viewProjection{1.0f};
    std::array<std::unique_ptr<SB::FBO>, kViewCount> m_framebuffers;
    std::array<uint8_t, kViewCount> m_hidden{0, 0, 0, 1, 1, 1, 1, 1};
    // Frames left of readying a hidden view (PrepareView).
    std::array<int, kSurfaceCount> m_prepareFrames{};
    std::array<float, kSurfaceCount> m_aspect{};
    std::array<glm::ivec2, kSurfaceCount> m_sizes{};
    SB::FrameOps::SavedTarget m_savedTarget;
    int m_boundView = -1;
    bool m_resetPending = true;
    glm::mat4 m_displayPose{1.0f};
    glm::mat4 m_firstControllerPose{1.0f};
    std::shared_ptr<SB::Texture> m_cursorTexture;
    std::shared_ptr<SB::Texture> m_backdropTexture;
    std::array<glm::mat4, 3> m_local{glm::mat4(1.0f), glm::mat4(1.0f), glm::mat4(1.0f)};
    glm::mat4 m_wristMatrix{1.0f};
    glm::mat4 m_radialMatrix{1.0f};
    // Pointer state per (view, controller), index view x 2 + controller.
    static constexpr size_t kPointerSlots = kViewCount * 2;
    std::array<glm::vec2, kPointerSlots> m_positions{};
    std::array<uint8_t, kPointerSlots> m_cursorHidden{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    std::array<uint8_t, kPointerSlots> m_pressed{};
    std::array<int, 2> m_lastView{-1, -1};
    std::unique_ptr<SB::Sprite> m_sprite;
    glm::vec2 m_size{0.0f}; // radius, half height of view 0
    float m_angle = 0.0f;
    float m_wristRadius = 0.08f;
    float m_wristHalfHeight = 0.02f;
    float m_wristAngle = 0.667f;
    float m_wristFactor = 1.0f;
    int m_mode = kDesktopMode;
    glm::ivec2 m_desktopDPI;
    glm::ivec2 m_dpi;
    SB::ScreenBufferSizes m_screen;
    uint64_t m_fadeStart = 0;
    uint64_t m_fadeElapsed = 0;
    int m_fadeOuts = 0;
    glm::mat4 m_handleLocal{1.0f};
    glm::mat4 m_handleLocalInverse{1.0f};
    std::unique_ptr<SB::SceneNode> m_handleModel;
    SB::SceneNode* m_glow = nullptr;
    std::unique_ptr<SB::RenderQueue> m_handleQueue;
    InteractivePointPtr m_handle;
    bool m_enabled = false;
    ControllerPtr m_first;
    ControllerPtr m_second;
    bool m_locationLocked = false;
    float m_progress = 0.0f;
    int m_transition = kNormal;
    bool m_deferDesktopView = false;
    // View 0 kept for DrawDesktopOverlay.
    bool m_desktopViewPending = false;
    glm::vec4 m_desktopViewColour{1.0f};
};
