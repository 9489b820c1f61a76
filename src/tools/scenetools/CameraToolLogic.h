// CameraToolLogic: the camera tool takes photos of what the user sees.
//
// While the trigger is held the photo's view frustum is drawn at the head
// (60 degrees high, 16:10, from 0.07 to 100 m). Releasing the trigger (or,
// with a head set in use, the first update that finds it up while aiming)
// pulses the controller and asks the capture manager for a 2560 x 1440 RGB
// picture of the scene, which the frame's capture pass renders. Once it has
// arrived it is uploaded as a texture and shown on a 16:9 panel 0.35 m in
// front of the head: a flash for the first frames, then the photo, until
// the radial menu's "Save" (a card of the view with the photo when a project
// is open, else a PNG file in the user's pictures) or "Discard". "Show on TV"
// puts the photo on the room's screen and sends it to the session as
// "TVImage.png", as often as it is chosen. In the idle state "Previous
// Camera Position" points the application camera back to where the last
// photo was taken, takes a picture from there, writes it straight to a PNG
// file (inside the project's folder when a project is open) and shows it.
//
// Sequence of the flags (each update runs the first case that applies):
// aiming -> capture requested -> capture pending -> photo loaded -> panel;
// a dismissal ends the panel and returns to idle. A trigger press always
// starts over.
//
// Picture files never overwrite one another: a name taken in the same
// second as an existing file or one still being written gets "_1", "_2",
// ... before ".png" (ChoosePictureName, over PictureNames, which the card
// manager's pictures share).
//
// The icons are loaded when the radial menu first shows them: the tool
// list is read before a GL context is current.
//
// Ownership: owned by its tool; the capture manager, the card manager, the
// room and the session client are the core's. The work queued on the task
// pool (turning a photo upright, encoding the TV's PNG, writing files)
// holds its own copy of the picture and reaches the tool only through a
// token that dies with it.
// Thread safety: application thread only; the static picture-name and
// writing functions on any thread.
#pragma once

#include "tools/ToolComponent.h"

#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Raster.h"
#include "libraries/CardRecord.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace SB {
class Texture;
}

class Core;
class RadialMenuComponent;

class CameraToolLogic : public ToolComponent {
public:
    enum Icon : int { kFlashIcon, kPreviousIcon, kBlankIcon, kCheckMarkIcon, kCrossIcon, kTVIcon, kIconCount };
    static constexpr const char* kIconFiles[kIconCount] = {"cameraFlash.pvr", "previous_icon.pvr", "blank.pvr",
                                                           "checkMark.pvr",   "x.pvr",             "tvIcon.pvr"};
    enum Action : int { kNothing, kSave, kDiscard, kShowOnTV, kPreviousPosition, kActionCount };
    static constexpr int kPhotoWidth = 2560;
    static constexpr int kPhotoHeight = 1440;
    // The projection the frustum shows.
    static constexpr float kFieldOfViewDegrees = 60.0f;
    static constexpr float kAspect = 1.6f;
    static constexpr float kNear = 0.07f;
    static constexpr float kFar = 100.0f;
    // The panel: 0.35 m ahead of the head, half-diagonal 0.25 m along the
    // unit 16:9 diagonal.
    static constexpr float kPanelDistance = 0.35f;
    static constexpr float kPanelScale = 0.25f;
    static constexpr float kPanelX = 0.8715758f;
    static constexpr float kPanelY = 0.4902608f;
    // The flash shows while the panel has been up for less than this many
    // frames.
    static constexpr float kFlashFrames = 5.0f;
    static constexpr float kShutterPulse = 2.0f;
    static constexpr const char* kTVImageName = "TVImage.png";

    using Corners = std::array<glm::vec3, 8>;
    using PanelVertices = std::array<glm::vec3, 3>;

    explicit CameraToolLogic(Tool* tool);
    ~CameraToolLogic() override;

    // Trigger press: aiming starts over.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Trigger release: the shutter, and the photo radial menu.
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
    bool IsHidden() override { return false; }
    bool IsDisabled() override { return false; }

    // What the radial callbacks run.
    void RunAction(int action);

    // The projection of the photo's frustum and the corners of the
    // normalised device cube (corner k: x -1 for even k, y 1 with bit 1, z 1
    // with bit 2).
    static glm::mat4 Projection();
    static Corners DeviceCubeCorners();
    // The frustum's corners in the world for a head at `head` whose
    // tracking matrix is `tracking`.
    static Corners FrustumInWorld(const glm::mat4& inverseProjection, const glm::vec3& head,
                                  const glm::mat4& tracking);
    // The panel's three corners (lower left, lower right, upper left).
    static PanelVertices PanelCorners(const glm::vec3& head, const glm::mat4& tracking);
    // Readies, a part a call (a frame) after a head set comes into use, what
    // a camera tool's take-up would otherwise ready in its first frames,
    // each of which makes a photo-sized storage (most of 40 ms of faulting
    // in fresh memory under the software renderer): the capture target is
    // sized to the photo's size (in the capture passes of the frames after
    // `step` 0, a part a frame), then the photo texture is made into
    // `store` (none with a null `store`), then the room's screen is readied
    // at the photo's size. `step` starts at 0 and is kept by the caller
    // between calls; true once all is done.
    static bool PrepareAhead(Core& core, int& step, std::shared_ptr<SB::Texture>* store);
    // An empty texture with the storage of a photo (null if it could not be
    // made).
    static std::shared_ptr<SB::Texture> MakePhotoStore();
    // A free name for a picture of this second in `folder` of `location`:
    // "<date and time>.png", else with "_1", "_2", ... before ".png", neither
    // on disk nor handed to a write that is still running. The name is
    // reserved (PictureNames) until WritePicture's write of it ends; a
    // caller that writes it otherwise releases it with
    // PictureNames::Release.
    static SB::Path ChoosePictureName(const SB::Path& folder, SB::Location::Type location);
    // Writes the picture as a PNG file on the task pool under a name of
    // ChoosePictureName; returns that name.
    static SB::Path WritePicture(const Raster& picture, const SB::Path& folder, SB::Location::Type location);

    const glm::mat4& GetInverseProjection() const { return m_inverseProjection; }
    const Corners& GetFrustumCorners() const { return m_frustumCorners; }
    bool IsShooting() const { return m_shooting; }
    bool IsAiming() const { return m_aiming; }
    bool IsCaptureRequested() const { return m_captureRequested; }
    bool IsCapturePending() const { return m_capturePending; }
    bool IsPreviousPositionRequested() const { return m_previousPositionRequested; }
    bool IsPhotoLoaded() const { return m_photoLoaded; }
    bool IsReshot() const { return m_reshot; }
    bool IsDismissed() const { return m_dismissed; }
    bool HasPreviousPosition() const { return m_hasPreviousPosition; }
    float GetDisplayTime() const { return m_displayTime; }
    const Raster& GetPhoto() const { return m_photo; }
    const std::shared_ptr<SB::Texture>& GetPhotoTexture() const { return m_photoTexture; }
    // The icon each radial direction (up, down, left, right) shows, -1
    // before the first is set.
    int GetShownIcon(int direction) const { return m_shownIcons[direction]; }

private:
    Core* TheCore() const { return m_tool->m_core; }
    RadialMenuComponent* Radial() const;
    bool IsRight() const;
    std::shared_ptr<SB::Texture> IconTexture(Icon icon);
    // One direction's icon, label and click.
    void Assign(int direction, Icon icon, const std::string& label, Action action);
    // Sets the icons the menu is to show once a GL context is current.
    void ApplyIcons();
    void ShowIdleRadial();
    void ShowPhotoRadial();

    // The shutter: pulse, shooting, a capture in the next update.
    void Shutter(VRController* controller);
    bool PollShutter();
    void DrawFrustum();
    void RequestCapture();
    void ReshootFromPreviousPosition();
    // Keeps the captured picture and, from the pool, its rows top first.
    void TurnUpright(Raster picture);
    void LoadPhoto();
    void DrawPanel(float seconds);
    // Back to idle: the panel, the photo and its texture go.
    void EndPhoto();

    void Save();
    void Discard();
    void ShowOnTV();

    Corners m_frustumCorners{};
    glm::vec3 m_previousViewerPosition{0.0f};
    glm::vec3 m_previousForward{0.0f, 0.0f, 1.0f};
    glm::vec3 m_previousUp{0.0f, 1.0f, 0.0f};
    bool m_hasPreviousPosition = false;
    glm::mat4 m_inverseProjection{1.0f};
    bool m_shooting = false;
    bool m_aiming = false;
    bool m_captureRequested = false;
    // A receiver is installed and its picture (turned upright) has not come
    // yet.
    bool m_capturePending = false;
    bool m_previousPositionRequested = false;
    bool m_photoLoaded = false;
    bool m_reshot = false;
    bool m_dismissed = false;
    float m_displayTime = 0.0f;
    // The picture the last capture delivered, and the one shown.
    Raster m_captured;
    Raster m_capturedTopFirst;
    // Receivers installed so far: which capture a picture belongs to.
    uint64_t m_captureCount = 0;
    Raster m_photo;
    // The photo with its rows top first: the texture's and the TV's.
    Raster m_photoTopFirst;
    CardRecord m_card;
    bool m_hasCard = false;
    std::shared_ptr<SB::Texture> m_photoTexture;
    std::shared_ptr<SB::Texture> m_icons[kIconCount];
    std::function<void()> m_actions[kActionCount];
    int m_wantedIcons[4] = {-1, -1, -1, -1};
    int m_shownIcons[4] = {-1, -1, -1, -1};
    bool m_iconsReady = false;
    // The capture target was asked to be readied for photos.
    bool m_targetPrepared = false;
    // The storage of the photo's texture, made once (m_photoTexture is it
    // while a photo is shown).
    std::shared_ptr<SB::Texture> m_photoStore;
    // The hand's radial view, where the panel shows the photo radial, was
    // asked to be readied before the first photo.
    bool m_radialViewPrepared = false;
    // The room's screen was asked to be readied for photos.
    bool m_screenPrepared = false;
    // Capture completions and pool completions reach the tool through this;
    // they do nothing once the tool is gone.
    std::shared_ptr<CameraToolLogic*> m_self;
};
