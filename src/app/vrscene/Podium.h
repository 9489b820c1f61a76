// Podium: the presenter's desk in the head set. A half-torus stands in
// front of the user carrying twenty round buttons on arcs (PodiumButton),
// labels and icons, a grab handle to move it, two joystick handles that
// move the teleprompter and the studio camera, and the strip of previews
// that the image arc shows. Two props belong to it: a play button at the
// left controller while a narration is paused, and a microphone at the
// right controller during a multiplayer session.
//
// Geometry: world up is +Z. The podium frame has X to the user's right, Y
// along the podium's facing (both horizontal) and Z up, its origin at the
// podium position P. An arc place (angle a, radius r) is the point
// P - 0.6 Y + r (cos a X + sin a Y).
//
// Modes: Viewer plays narrations and presentations (the project preview is
// the core's preview, scene panels are shown); Recorder records narrations
// with slides, scripts, teleprompter and studio camera (the slide preview,
// slide panels). A new podium is in Recorder, minimised.
//
// The desk follows the user's horizontal gaze lazily: it turns toward it
// only when the gaze leaves it by more than 60 degrees. A frame whose
// horizontal gaze is undefined (looking straight up or down) keeps the
// facing it had.
//
// The offset of the desk from the head (forward distance, height) is the
// setting "podiumOffset": read at construction, changed by dragging the
// grab handle, stored and saved at destruction.
//
// Ownership: the application core owns the one podium; the podium owns its
// buttons, models and whichever preview is not installed in the core, and
// shares its handles with the core's object scene. Without a core (a
// tool's test) it keeps the mode and the hand poses only.
//
// Thread safety: application thread only (Init, Draw and the destructor
// need the GL context).
#pragma once

#include "app/vrscene/PodiumButton.h"
#include "narration/Preview.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <unordered_map>

class Core;
class InteractivePoint;

namespace SB {
class RenderQueue;
class SceneNode;
class Texture;
}

class Podium {
public:
    enum PodiumMode : int { Viewer = 0, Recorder = 1 };
    static constexpr int kViewerMode = Viewer;
    static constexpr int kRecorderMode = Recorder;
    static constexpr const char* kOffsetSetting = "podiumOffset";
    static constexpr const char* kPinnedSetting = "toggleFixedLocation";
    static constexpr const char* kUseSetting = "usePodium";
    // Beyond this angle between the desk's facing and the gaze the desk turns.
    static constexpr float kFollowDegrees = 60.0f;

    // Builds the buttons and handles and registers the handles in the
    // core's object scene; reads the offset from the settings.
    explicit Podium(Core* core = nullptr);
    // Stores the offset under "podiumOffset" and saves the settings.
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    // With the GL context: loads the four models, fetches the icons,
    // renders the labels (once the text engine has its program: until then
    // every Update tries again) and initialises the project preview.
    // Missing models are logged; the podium then draws without them.
    void Init();

    // Once per frame with the frame time in seconds: visibility, placement,
    // the props, the joysticks and every button.
    void Update(float dt);
    // The desk through `queue` with the core's camera, then the buttons as
    // one instanced draw of the button model.
    void Draw(SB::RenderQueue& queue);

    int GetMode() const { return m_mode; }
    // Installs the mode's preview in the core, shows the mode's panel type
    // in the image render and resets the arc's slots. Values other than the
    // two modes are only stored.
    void SetMode(int mode);
    // The toggle that shows or hides the installed preview.
    void SetPreviewShown(bool shown);
    bool IsPreviewShown() const { return m_previewToggle; }
    // What the showPreview button switches (off at first).
    bool ArePreviewsShown() const { return m_previewsShown; }
    bool IsShown() const { return m_shown; }

    SB::SceneNode* GetMicrophoneNode() const { return m_microphone.get(); }
    SB::SceneNode* GetPlayButtonNode() const { return m_playButton.get(); }
    SB::SceneNode* GetDeskNode() const { return m_desk.get(); }
    SB::SceneNode* GetButtonModel() const { return m_buttonModel.get(); }
    // The slide preview of the recorder's side (the core's); null without
    // a core.
    Preview* GetSlidePreview() { return m_slidePreview; }
    Preview* GetRecorderPreview() { return m_slidePreview; }
    // The project preview of the viewer's side.
    Preview* GetViewerPreview() { return m_projectPreview.get(); }

    // World positions and orientations of the hands.
    void SetLeftHandPosition(const glm::vec3& position) { m_leftHandPosition = position; }
    void SetRightHandPosition(const glm::vec3& position) { m_rightHandPosition = position; }
    void SetLeftHandTransform(const glm::mat4& rotation) { m_leftHandRotation = rotation; }
    void SetRightHandTransform(const glm::mat4& rotation) { m_rightHandRotation = rotation; }
    const glm::vec3& GetLeftHandPosition() const { return m_leftHandPosition; }
    const glm::vec3& GetRightHandPosition() const { return m_rightHandPosition; }
    const glm::mat4& GetLeftHandRotation() const { return m_leftHandRotation; }
    const glm::mat4& GetRightHandRotation() const { return m_rightHandRotation; }

    // --- State for the host and tests ---
    // The button of that name (null for unknown names).
    PodiumButton* GetButton(const std::string& name);
    const std::unordered_map<std::string, std::unique_ptr<PodiumButton>>& GetButtons() const { return m_buttons; }
    const PodiumButtonInstances& GetButtonInstances() const { return m_instances; }
    const glm::vec3& GetFacing() const { return m_facing; }
    const glm::vec3& GetSide() const { return m_side; }
    const glm::vec3& GetPosition() const { return m_position; }
    const glm::vec2& GetOffset() const { return m_offset; }
    // The desk's transform of the last placement (the podium frame).
    const glm::mat4& GetFrame() const { return m_frame; }
    const std::shared_ptr<InteractivePoint>& GetGrabHandle() const { return m_grabHandle; }
    const std::shared_ptr<InteractivePoint>& GetTeleprompterJoystick() const { return m_teleprompterJoystick; }
    const std::shared_ptr<InteractivePoint>& GetCameraJoystick() const { return m_cameraJoystick; }
    const std::shared_ptr<InteractiveButton>& GetPlayHandle() const { return m_playHandle; }
    const std::shared_ptr<InteractiveButton>& GetMicrophoneHandle() const { return m_microphoneHandle; }

private:
    struct LabelImage {
        std::shared_ptr<SB::Texture> texture;
        glm::ivec2 size{0};
    };

    void InstallMode(bool resetSlots);
    void CreateButtons();
    void CreateHandles();
    // Once labels can be rendered (PodiumButton::CanRenderLabels): the six
    // fixed labels and every button's label. Until then the labels are text
    // only and each update tries again.
    void RenderLabelTextures();
    void RenderLabels();
    void LoadModels();
    PodiumButton& Button(const char* name);
    void Record();
    void PreviousScript();
    void NextScript();
    void SwitchMode();
    void TogglePlay();
    void StopPlaying();
    void ToggleMinimised();
    void TogglePreviews();
    void ResetPosition();
    void ResetTeleprompterPosition();

    void UpdatePlayProp(bool headset, int narration);
    void UpdateMicrophone(bool headset);
    void HideAll();
    void UpdateFacing(float dt);
    void UpdateJoystick(InteractivePoint& handle, float degrees, const char* label, float dt, bool teleprompter);
    void DrawLabel(const char* text, const glm::vec3& at, float vertexSize);
    void DrawIcon(const std::shared_ptr<SB::Texture>& icon, const glm::vec3& at);
    void DrawGlowSphere(const glm::vec3& at, float size, const glm::ivec4& colour);

    Core* m_core;
    std::unordered_map<std::string, std::unique_ptr<PodiumButton>> m_buttons;
    PodiumButtonInstances m_instances;
    std::shared_ptr<InteractivePoint> m_grabHandle;
    std::shared_ptr<InteractivePoint> m_teleprompterJoystick;
    std::shared_ptr<InteractivePoint> m_cameraJoystick;
    std::shared_ptr<InteractiveButton> m_playHandle;
    std::shared_ptr<InteractiveButton> m_microphoneHandle;
    glm::vec3 m_facing{0.0f};
    glm::vec3 m_side{0.0f};
    glm::vec3 m_position{0.0f};
    glm::mat4 m_frame{1.0f};
    glm::vec3 m_leftHandPosition{0.0f};
    glm::vec3 m_rightHandPosition{0.0f};
    glm::mat4 m_leftHandRotation{1.0f};
    glm::mat4 m_rightHandRotation{1.0f};
    std::unordered_map<std::string, LabelImage> m_labels;
    std::shared_ptr<SB::Texture> m_previousIcon;
    std::shared_ptr<SB::Texture> m_nextIcon;
    bool m_previewsShown = false;
    // The installed preview's shown flag that a mode switch hands on.
    bool m_previewToggle = true;
    std::unique_ptr<SB::SceneNode> m_desk;
    std::unique_ptr<SB::SceneNode> m_playButton;
    std::unique_ptr<SB::SceneNode> m_microphone;
    std::unique_ptr<SB::SceneNode> m_buttonModel;
    std::unique_ptr<SB::RenderQueue> m_queue;
    glm::vec2 m_offset{0.6f, -0.3f};
    int m_mode = Recorder;
    Preview* m_slidePreview = nullptr;
    std::unique_ptr<Preview> m_projectPreview;
    bool m_shown = false;
    // Init ran while labels could not be rendered yet.
    bool m_labelsPending = false;
};
