#include "app/vrscene/DroneCamera.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"

#include "foundation/Log.h"

bool DroneCamera::SetDroneEnabled(bool enabled)
{
    if (!enabled) {
        if (m_enabled && m_capture && m_capture->GetCaptureReceiver() == m_receiver)
            m_capture->SetReciever(nullptr);
        m_enabled = false;
        m_receiver = nullptr;
        return true;
    }
    if (m_keyFrames && m_keyFrames->GetIsCapturing()) {
        Print(LOG_WARNING, "The drone camera cannot be switched on while a video is captured.");
        return false;
    }
    m_enabled = true;
    m_receiver = std::make_shared<DroneCaptureReceiver>(GetCaptureSize());
    if (m_capture)
        m_capture->SetReciever(m_receiver);
    return true;
}

glm::ivec2 DroneCamera::GetCaptureSize() const
{
    return m_captureSize.x > 0 && m_captureSize.y > 0 ? m_captureSize : kDefaultCaptureSize;
}

void DroneCamera::Update()
{
    if (!m_enabled || !m_receiver)
        return;
    m_receiver->SetCaptureSize(GetCaptureSize());
    if (m_capture)
        m_picture = m_capture->GetLastRaster();
}
