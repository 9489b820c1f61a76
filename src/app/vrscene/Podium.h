// Podium: the presenter's stand in the room, which follows the user's
// hands. This is the least the tools and the previews need until the VR
// scene objects are built: the hand poses the tools pass every frame, and
// the mode, which decides which preview is the core's current one and which
// panel type the image renderer shows. It is to be replaced, not wrapped,
// by that subsystem.
//
// The podium remembers the core's slide preview (its recorder preview) and
// makes, keeps and owns a project preview (its viewer preview); Init
// initialises the project preview once the GL context exists.
//
// Ownership: the application core owns the one podium. Thread safety:
// application thread only.
#pragma once

#include "narration/Preview.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <memory>

class Core;

class Podium {
public:
    static constexpr int kViewerMode = 0;
    static constexpr int kRecorderMode = 1;

    // Without a core (a tool's test) the mode is kept and nothing else.
    explicit Podium(Core* core = nullptr);
    ~Podium();
    Podium(const Podium&) = delete;
    Podium& operator=(const Podium&) = delete;

    // Initialises the project preview; needs the GL context.
    void Init();

    // World positions and orientations of the hands.
    void SetLeftHandPosition(const glm::vec3& position) { m_leftHandPosition = position; }
    void SetRightHandPosition(const glm::vec3& position) { m_rightHandPosition = position; }
    void SetLeftHandRotation(const glm::mat4& rotation) { m_leftHandRotation = rotation; }
    void SetRightHandRotation(const glm::mat4& rotation) { m_rightHandRotation = rotation; }
    const glm::vec3& GetLeftHandPosition() const { return m_leftHandPosition; }
    const glm::vec3& GetRightHandPosition() const { return m_rightHandPosition; }
    const glm::mat4& GetLeftHandRotation() const { return m_leftHandRotation; }
    const glm::mat4& GetRightHandRotation() const { return m_rightHandRotation; }
    // 0: the viewer's side (a presentation plays: the project preview is
    // current and scene panels are shown), 1: the recorder's (the slide
    // preview, slide panels). The new current preview is on show while the
    // preview toggle is on, the other one is not.
    void SetMode(int mode);
    int GetMode() const { return m_mode; }
    // The podium's preview toggle (on at first).
    void SetPreviewShown(bool shown);
    bool IsPreviewShown() const { return m_previewShown; }
    // The slide preview of the recorder's side (the core's); null without
    // a core.
    Preview* GetRecorderPreview() { return m_recorderPreview; }
    // The project preview of the viewer's side, which the podium owns.
    Preview* GetViewerPreview() { return m_viewerPreview.get(); }

private:
    Core* m_core;
    glm::vec3 m_leftHandPosition{0.0f};
    glm::vec3 m_rightHandPosition{0.0f};
    glm::mat4 m_leftHandRotation{1.0f};
    glm::mat4 m_rightHandRotation{1.0f};
    int m_mode = kRecorderMode;
    bool m_previewShown = true;
    Preview* m_recorderPreview = nullptr;
    std::unique_ptr<Preview> m_viewerPreview;
};
