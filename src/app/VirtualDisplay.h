// VirtualDisplay: the surfaces the menu machine draws its GUI trees into,
// one framebuffer per view: 0 the current menu, 1 and 2 the tool panels, 3
// the wrist menu, 4 and 5 the radial menus (6 and 7 have no framebuffer).
//
// This is the least the menu machine needs until the in-scene display of the
// head set exists: it offers the desktop mode only. View 0 takes the window's
// framebuffer size and Draw shows it as a screen-space overlay over the
// scene, which is where the desktop mouse's GUI pointer events land (layout
// space of view 0 is the window's normalised cursor space). The other views
// are rendered into framebuffers of the head set's sizes but never shown on
// the desktop; the visibility rules are the head set's, so views 1 to 3 are
// visible only in mode 0 and with the controllers they hang on. Transitions
// are a plain state value that Update moves on; there is no fade, no curved
// panel, no pointer of its own and no intersection. To be replaced by the
// head set's display, not wrapped.
//
// Ownership: the application core owns its two displays; the display shares
// its handle object with the object scene and its controllers with the menu
// machine.
//
// Thread safety: application thread only; InitGraphics, Bind, UnBind and
// Draw need the GL context.
#pragma once

#include "app/RemoteController.h"

#include "gui/GUILayout.h"

#include "render/FBO.h"
#include "render/FrameOps.h"

#include "foundation/InteractiveObject.h"
#include "foundation/ScreenBufferSizes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>

class GUIElement;

namespace SB {
class Camera;
}

class VirtualDisplay {
public:
    static constexpr int kViewCount = 8;
    // Views with a framebuffer.
    static constexpr int kSurfaceCount = 6;
    // Modes: the head set's, the desktop's.
    static constexpr int kHeadSetMode = 0;
    static constexpr int kDesktopMode = 1;
    // Transition states: normal, dedicated, towards dedicated, towards normal.
    enum Transition : int { kNormal = 0, kDedicated = 1, kToDedicated = 2, kToNormal = 3 };

    explicit VirtualDisplay(const glm::ivec2& dpi = glm::ivec2(72, 72));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The framebuffers of views 0 to 5 and the overlay of view 0. Once, with
    // the GL context current.
    void InitGraphics();
    bool HasGraphics() const { return m_hasGraphics; }

    // The same value again does nothing. The desktop mode uses the desktop
    // DPI, the head set's mode 72 by 72.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // Moves a transition on (it takes half a second).
    void Update(float seconds);

    void SetViewVisible(int view, bool visible);
    // Not hidden, and the rule of the view: 0 unless dedicated in the head
    // set's mode; 1 and 2 in the head set's mode; 3 in the head set's mode
    // with both controllers; 4 and 6 with the second controller; 5 and 7 with
    // the first; no other index.
    bool IsViewVisible(int view) const;
    bool HasHandleMenu() const;

    // The layout viewport of a view. In the desktop mode view 0's framebuffer
    // first takes the window's framebuffer size.
    GUIViewport GetSurface(int view);
    // Renders into the view's framebuffer (cleared) until UnBind.
    void Bind(int view);
    void UnBind();
    // The transform a GUI tree is drawn into the view with.
    glm::mat4 GetProjectionMatrix(int view) const;
    // The display's own pointer comes with the head set's display.
    void DrawCursor(int view) { (void)view; }
    const glm::ivec2& GetDPI() const { return m_dpi; }
    SB::FBO* GetFrameBuffer(int view);

    // Full in the desktop mode: view 0 over the window, at the end of the
    // scene (DrawDesktopOverlay). The curved panels, the handle and the
    // pointers come with the head set's display.
    void Draw(SB::Camera* camera, bool full);
    // View 0 over the whole target, when a full Draw in the desktop mode
    // asked for it since the last call: the desktop's menu covers the
    // scene, volumes included, so it is drawn last.
    void DrawDesktopOverlay();

    // The pointer-event mask of the surface: 1, 2, 28, 32 for views 0 to 3.
    static uint8_t GetMask(int view);

    void SetScreenSize(const SB::ScreenBufferSizes& sizes) { m_screen = sizes; }
    const SB::ScreenBufferSizes& GetScreenSize() const { return m_screen; }

    void SetHandleObject(InteractivePointPtr handle);
    const InteractivePointPtr& GetHandleObject() const { return m_handle; }
    void SetHandleObjectTransform(const glm::mat4& transform);
    glm::mat4 GetHandleObjectTransfrom() const;
    // Enables or disables the handle object.
    void SetEnabled(bool enabled);
    bool IsEnabled() const { return m_enabled; }
    void TrigerFadeOut() { ++m_fadeOuts; }
    int GetFadeOutCount() const { return m_fadeOuts; }

    // Asks for the display to be put back in front of the user at its next
    // full Draw, unless its location is locked; answers whether it will be.
    // The reduced display keeps the request only.
    bool ResetPosition()
    {
        m_resetPending = !m_locationLocked;
        return m_resetPending;
    }
    bool IsResetPending() const { return m_resetPending; }
    void SetIsLocationLocked(bool locked) { m_locationLocked = locked; }
    bool GetIsLocationLocked() const { return m_locationLocked; }

    int GetTransitionState() const { return m_transition; }
    void StartTransitionToDedicatedMode() { m_transition = kToDedicated; }
    void StartTransitionToNormalMode() { m_transition = kToNormal; }
    // The wrist view's width factor k: its framebuffer becomes
    // int(50 x 3.5 x k) by 50.
    void ChangeWristMenuWidthHeight(float factor);
    float GetWristWidthFactor() const { return m_wristFactor; }

    // Distance along the ray to the view it meets; no view is met yet (-1).
    float GetIntersection(const glm::vec3& origin, const glm::vec3& direction, int hand) const;
    // Either may be empty.
    void SetControllers(std::shared_ptr<RemoteController> first, std::shared_ptr<RemoteController> second);

private:
    // Views 0 to 5 at their sizes (view 0 at the window's in the desktop mode).
    glm::ivec2 SizeOf(int view) const;
    void ResizeSurface(int view);

    glm::ivec2 m_desktopDPI;
    glm::ivec2 m_dpi;
    int m_mode = kDesktopMode;
    int m_transition = kNormal;
    // The first full Draw places the display.
    bool m_resetPending = true;
    bool m_locationLocked = false;
    float m_transitionProgress = 0.0f;
    float m_wristFactor = 1.0f;
    bool m_enabled = false;
    int m_fadeOuts = 0;
    bool m_hasGraphics = false;
    std::array<bool, kViewCount> m_hidden{};
    std::array<SB::FBO, kSurfaceCount> m_surfaces;
    int m_boundView = -1;
    SB::FrameOps::SavedTarget m_savedTarget;
    SB::ScreenBufferSizes m_screen;
    InteractivePointPtr m_handle;
    std::shared_ptr<RemoteController> m_firstController;
    std::shared_ptr<RemoteController> m_secondController;
    // The overlay: a textured sprite over the window showing view 0.
    std::unique_ptr<GUIElement> m_overlay;
    bool m_overlayPending = false;
};
