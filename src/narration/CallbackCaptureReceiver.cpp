#include "narration/CallbackCaptureReceiver.h"

#include <utility>

CallbackCaptureReceiver::CallbackCaptureReceiver(const glm::ivec2& size, bool option,
                                                 ICaptureManager::PictureCallback callback)
    : m_size(size), m_option(option), m_callback(std::move(callback))
{
}

void CallbackCaptureReceiver::Receive(Raster picture)
{
    if (m_received)
        return;
    m_received = true;
    // Released before it runs: the callable may hand this receiver over.
    ICaptureManager::PictureCallback callback = std::move(m_callback);
    m_callback = nullptr;
    if (callback)
        callback(std::move(picture));
}
