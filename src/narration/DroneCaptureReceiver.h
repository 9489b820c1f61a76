// DroneCaptureReceiver: the receiver the drone (studio) camera keeps
// installed while it is enabled. It wants a picture every frame and keeps
// none: the drone reads the picture back through
// CaptureManager::GetLastRaster.
//
// Ownership: shared by the drone camera and the capture manager.
//
// Thread safety: application thread only.
#pragma once

#include "projects/CaptureHost.h"

#include <glm/vec2.hpp>

class DroneCaptureReceiver : public ICaptureReceiver {
public:
    explicit DroneCaptureReceiver(const glm::ivec2& size) : m_size(size) {}

    void Update(float dt) override { (void)dt; }
    void PushFrame(Raster picture) override { (void)picture; }
    bool IsFrameNeeded() override { return true; }
    bool IsDone() override { return m_isDone; }
    bool IsOffscreen() override { return true; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() override { return false; }
    float GetNextFrameTime() override { return -1.0f; }

    // The drone keeps it equal to its own capture size.
    void SetCaptureSize(const glm::ivec2& size) { m_size = size; }
    void ClearDone() { m_isDone = false; }
    void MarkDone() { m_isDone = true; }

private:
    glm::ivec2 m_size;
    bool m_isDone = false;
};
