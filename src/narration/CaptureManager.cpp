#include "narration/CaptureManager.h"

#include "narration/CallbackCaptureReceiver.h"
#include "narration/ImageResize.h"
#include "narration/ImageWriters.h"

#include "foundation/Log.h"

std::shared_ptr<ICaptureReceiver> CaptureManager::CreateCallbackReceiver(const glm::ivec2& size, bool option,
                                                                         PictureCallback callback)
{
    return std::make_shared<CallbackCaptureReceiver>(size, option, std::move(callback));
}

Raster CaptureManager::Resize(const Raster& picture, const glm::ivec2& size) const
{
    return ::Resize(picture, size);
}

std::vector<uint8_t> CaptureManager::EncodePNG(const Raster& picture) const
{
    return Raster2PNG(picture);
}

bool CaptureManager::RunThumbnailCapture(const std::function<Raster(const glm::ivec2& size)>& renderScene)
{
    if (!m_isThumbnailCapture || !m_receiver || !renderScene)
        return false;
    // The receiver may replace itself (or switch the capture off) when it
    // gets the picture.
    const std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
    Raster picture = renderScene(receiver->GetSize());
    if (!picture.Valid()) {
        Print(LOG_ERROR, "CaptureManager: the scene could not be captured at %d x %d", receiver->GetSize().x,
              receiver->GetSize().y);
        return false;
    }
    receiver->Receive(std::move(picture));
    return true;
}
