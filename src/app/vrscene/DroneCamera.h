// DroneCamera: the free-flying studio camera of the scene. This is the
// least the capture needs until the VR scene objects are built: switched
// on, it installs its capture receiver with the capture manager (refused
// while a key-frame video is captured), so that every frame renders its
// picture, which it takes back from the capture manager's last picture;
// switched off, it removes the receiver. Its position and focus point are
// kept for the scene objects that will fly it. To be completed here, not
// wrapped.
//
// Ownership: the application core owns the one drone camera; the receiver
// is shared with the capture manager.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/Raster.h"
#include "narration/DroneCaptureReceiver.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>

class CaptureManager;
class KeyFrameManager;

class DroneCamera {
public:
    // The picture size while none is set.
    static constexpr glm::ivec2 kDefaultCaptureSize{870, 546};

    // Null managers: the drone installs nothing (it keeps its flag).
    DroneCamera(CaptureManager* capture = nullptr, KeyFrameManager* keyFrames = nullptr)
        : m_capture(capture), m_keyFrames(keyFrames)
    {
    }
    void SetManagers(CaptureManager* capture, KeyFrameManager* keyFrames)
    {
        m_capture = capture;
        m_keyFrames = keyFrames;
    }

    // Enabling makes a receiver of the capture size and installs it;
    // refused (false, nothing changes) while a key-frame video is captured.
    // Disabling removes the receiver from the capture manager.
    bool SetDroneEnabled(bool enabled);
    bool GetIsDroneEnabled() const { return m_enabled; }
    // The receiver while enabled; null otherwise.
    std::shared_ptr<DroneCaptureReceiver> GetCaptureReceiver() const { return m_receiver; }

    glm::vec3 GetDronePosition() const { return m_position; }
    void SetDronePosition(const glm::vec3& position) { m_position = position; }
    glm::vec3 GetFocusPoint() const { return m_focusPoint; }
    void SetFocusPoint(const glm::vec3& point) { m_focusPoint = point; }
    // (0, 0): none set, the default size is used.
    void SetCaptureSize(const glm::ivec2& size) { m_captureSize = size; }
    glm::ivec2 GetCaptureSize() const;

    // Once per frame: the receiver follows the capture size, and the
    // capture manager's last picture becomes the drone's.
    void Update();
    // The drone's picture (empty until one was rendered).
    const Raster& GetPicture() const { return m_picture; }

private:
    CaptureManager* m_capture;
    KeyFrameManager* m_keyFrames;
    bool m_enabled = false;
    std::shared_ptr<DroneCaptureReceiver> m_receiver;
    glm::vec3 m_position{0.0f};
    glm::vec3 m_focusPoint{0.0f};
    glm::ivec2 m_captureSize{0};
    Raster m_picture;
};
