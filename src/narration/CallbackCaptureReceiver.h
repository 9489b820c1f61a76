// CallbackCaptureReceiver: a capture receiver that hands the first picture
// it receives to a callable and ignores any later one.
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
    CallbackCaptureReceiver(const glm::ivec2& size, bool option, ICaptureManager::PictureCallback callback);

    glm::ivec2 GetSize() const override { return m_size; }
    bool GetOption() const { return m_option; }
    void Receive(Raster picture) override;
    bool HasReceived() const { return m_received; }

private:
    glm::ivec2 m_size;
    bool m_option;
    ICaptureManager::PictureCallback m_callback;
    bool m_received = false;
};
