// DroneCamera: the studio camera, a virtual camera floating in the room and
// always aimed at a focus point (the presenter's head or the data). While it
// is enabled the application camera looks from its position toward its
// focus, its capture receiver (installed with the capture manager) collects
// the rendered frames, and the last frame is shown back to the presenter on
// a feed panel hanging just behind the camera model. So that the camera sees
// the presenter it draws the built-in presenter figure at the head, or asks
// the scene pass to draw the user's avatar with its mouth moving with the
// voice.
//
// Enabling is refused while a key-frame video is captured, both directly
// and through the request the next update carries out. The position is
// read from the setting "lastDronePosition" at construction and stored back
// at destruction. While a narration is recorded the camera cannot drift:
// the update puts it back every frame where it was when recording began.
//
// The look-at frame from a position p toward a point f: forward
// d = normalise(f - p), side s = normalise(-d.y, d.x, 0), up u = d x s.
// With the focus straight above, below or on the camera the frame is
// undefined; the camera then keeps the frame it had.
//
// Ownership: the application core owns the one camera (a null core gives a
// camera that keeps its fields only). The camera owns its model and feed
// framebuffer; the feed panel is shared with the image render, the receiver
// with the capture manager.
//
// Thread safety: application thread only (GL context for Init, Update and
// the destructor).
#pragma once

#include "foundation/Raster.h"
#include "foundation/ScreenBufferSizes.h"
#include "narration/DroneCaptureReceiver.h"

#include <glm/mat3x3.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <utility>

class Core;
class ImagePanel;

namespace SB {
class FBO;
class RenderQueue;
class SceneNode;
}

class DroneCamera {
public:
    // What the camera looks at.
    enum FocusMode { FocusUser = 0, FocusData = 1 };

    // The capture size used while the application has passed a zero size.
    static constexpr glm::ivec2 kDefaultCaptureSize{870, 546};
    // Closer than this to the presenter's head, the model and feed hide.
    static constexpr float kTooCloseDistance = 0.4f;
    static constexpr const char* kModelFile = "models/DroneCamera/CameraModel.bdae";
    static constexpr const char* kPositionSetting = "lastDronePosition";
    static constexpr const char* kFeedScaleSetting = "mirrorSize";

    // Reads the position from the settings and adds the feed panel (type
    // CameraFeed, an empty texture, no handle) to the core's image render.
    explicit DroneCamera(Core* core = nullptr);
    // Stores the position under "lastDronePosition" and saves the settings.
    ~DroneCamera();
    DroneCamera(const DroneCamera&) = delete;
    DroneCamera& operator=(const DroneCamera&) = delete;

    // Loads the model with the core's material factory and uploads its
    // meshes, and makes the feed framebuffer. Needs the GL context; a
    // missing model is logged and the camera works on without one.
    void Init();

    // Enabling makes a receiver of the capture size and installs it with
    // the capture manager; refused (false, logged, nothing changes) while a
    // key-frame video is captured. Enabling when enabled changes nothing.
    // Disabling installs an empty receiver.
    bool SetDroneEnabled(bool enabled);
    // The host's switch. True: the next Update enables the camera (with the
    // same refusal). False withdraws a request not yet carried out and
    // disables the camera at once.
    void SetShouldEnableDrone(bool enable);
    bool GetShouldEnableDrone() const { return m_enableRequested; }
    bool GetIsDroneEnabled() const { return m_enabled; }

    glm::vec3 GetDronePosition() const { return m_position; }
    // Moves the camera and carries the teleprompter with it: same distance
    // to the camera, same bearing in the camera's view.
    void SetDronePosition(const glm::vec3& position);
    glm::vec3 GetFocusPoint() const { return m_focusPoint; }
    // The update recomputes it every frame while enabled.
    void SetFocusPoint(const glm::vec3& point) { m_focusPoint = point; }
    // FocusData aims at the project's origin (the focus stays without a
    // project); any other mode at the viewer.
    void SetFocusMode(int mode);
    int GetFocusMode() const { return m_focusMode; }

    // Columns side, up, forward and the position as translation.
    glm::mat4 GetTransform() const;

    // The application's screen buffer sizes; the first is the capture size
    // (a zero size becomes 870 x 546 with the next update).
    void SetCaptureSize(const SB::ScreenBufferSizes& sizes);
    glm::ivec2 GetCaptureSize() const;

    // The receiver while enabled; null otherwise.
    std::shared_ptr<DroneCaptureReceiver> GetCaptureReceiver() const { return m_receiver; }
    // The model (null before Init or when it did not load).
    SB::SceneNode* GetNode() const { return m_model.get(); }
    // Whether the scene pass draws the user's avatar this frame, and how
    // far its mouth opens.
    bool GetShouldDrawAvatarMesh() const { return m_drawAvatarMesh; }
    float GetAvatarMouthOpen() const { return m_mouthOpen; }
    // The presenter's head pose of the last update (the avatar's place).
    const glm::mat4& GetPresenterPose() const { return m_presenterPose; }
    bool GetIsTooClose() const { return m_tooClose; }

    // Two flags only the host's menus read and write (both set at first).
    std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
    void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

    // The panel showing the last captured frame (the image render's first
    // panel of type CameraFeed; null when it was removed).
    std::shared_ptr<ImagePanel> GetFeedPanel() const;
    SB::FBO* GetFeedBuffer() const { return m_feedBuffer.get(); }

    // Once per frame from the application's update.
    void Update();
    // Draws the model with the application camera while enabled and not
    // too close to the presenter (the scene pass).
    void Draw();

    // The look-at frame from `from` toward `to` as columns (side, forward,
    // up); false, leaving `frame` alone, where it is undefined.
    static bool LookAtFrame(const glm::vec3& from, const glm::vec3& to, glm::mat3& frame);

private:
    void Enable();
    void UpdateFocus(bool live);
    void DrawPresenter(bool live, int narrationState, int clientState, bool capturing, bool recording);
    void UpdateFeed(bool recording, bool capturing);
    void UploadFeed(const Raster& raster, ImagePanel& feed);

    Core* m_core;
    glm::vec3 m_position{0.0f};
    glm::vec3 m_focusPoint{0.0f, 0.0f, 2.0f};
    glm::vec3 m_savedFocus{0.0f, 0.0f, 2.0f};
    glm::vec3 m_savedPosition{0.0f};
    int m_focusMode = FocusUser;
    bool m_enabled = false;
    float m_mouthOpen = 0.0f;
    bool m_captureSizeDirty = false;
    bool m_tooClose = false;
    bool m_enableRequested = false;
    bool m_drawAvatarMesh = false;
    std::pair<bool, bool> m_menusDirty{true, true};
    SB::ScreenBufferSizes m_screenSizes;
    std::shared_ptr<DroneCaptureReceiver> m_receiver;
    std::unique_ptr<SB::FBO> m_feedBuffer;
    std::unique_ptr<SB::SceneNode> m_model;
    std::unique_ptr<SB::RenderQueue> m_queue;
    // The last defined look-at frame (columns side, forward, up).
    glm::mat3 m_frame{1.0f};
    glm::mat4 m_presenterPose{1.0f};
    // A grey picture spread over three channels, kept between frames.
    Raster m_grey;
    bool m_unsupportedLogged = false;
};
