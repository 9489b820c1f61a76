// CallbackCaptureReceiver: a one-shot capture receiver for single pictures
// (thumbnails, photos, analysis pictures). It hands the first picture it
// receives to a callable and is then done, so the capture manager drops it
// in the frame after.
//
// Ownership: shared by the capture manager and whoever made it; the callable
// is owned and dropped after its call.
//
// Thread safety: application thread only.
#pragma once

#include "projects/CaptureHost.h"

#include <glm/vec2.hpp>

#include <functional>

class CallbackCaptureReceiver : public ICaptureReceiver {
public:
    CallbackCaptureReceiver(const glm::ivec2& size, bool alpha, ICaptureManager::PictureCallback callback);

    void Update(float dt) override { (void)dt; }
    // Calls the callable with the picture (an empty callable raises
    // std::bad_function_call), then is done. Later pictures are ignored.
    void PushFrame(Raster picture) override;
    bool IsFrameNeeded() override { return true; }
    bool IsDone() override { return m_isDone; }
    bool IsOffscreen() override { return true; }
    glm::ivec2 GetSize() const override { return m_size; }
    bool IsAlphaNeeded() override { return m_isAlphaNeeded; }
    float GetNextFrameTime() override { return -1.0f; }

private:
    bool m_isDone = false;
    glm::ivec2 m_size;
    bool m_isAlphaNeeded;
    ICaptureManager::PictureCallback m_callback;
};
