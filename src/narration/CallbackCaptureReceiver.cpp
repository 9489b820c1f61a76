/*
 * Passes the first picture to the stored callable and ignores later ones.
 */
#include "narration/CallbackCaptureReceiver.h"

#include <utility>

CallbackCaptureReceiver::CallbackCaptureReceiver(const glm::ivec2& size, bool alpha,
                                                 ICaptureManager::PictureCallback callback)
    : m_size(size), m_isAlphaNeeded(alpha), m_callback(std::move(callback))
{
}

void CallbackCaptureReceiver::PushFrame(Raster picture)
{
    if (m_isDone)
        return;
    // Set before the call, so a PushFrame made from inside the callable returns at once.
    m_isDone = true;
    // Released before it runs: the callable may hand this receiver over.
    ICaptureManager::PictureCallback callback = std::move(m_callback);
    m_callback = nullptr;
    callback(std::move(picture));
}
