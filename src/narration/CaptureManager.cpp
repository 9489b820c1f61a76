#include "narration/CaptureManager.h"

#include "narration/CallbackCaptureReceiver.h"
#include "imagefiles/ImageResize.h"
#include "imagefiles/ImageWriters.h"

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

bool CaptureManager::DoOffScreenRender(const SceneRenderer& renderScene)
{
    if (!m_receiver || !renderScene)
        return false;
    // The receiver may replace itself (or switch the capture off) when it
    // gets the picture.
    const std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
    const glm::ivec2 size = receiver->GetSize();
    Raster picture = renderScene(size);
    if (!picture.Valid()) {
        Print(LOG_ERROR, "CaptureManager: the scene could not be captured at %d x %d", size.x, size.y);
        return false;
    }
    m_lastRaster = picture;
    receiver->Receive(std::move(picture));
    if (m_receiver == receiver)
        m_receiver = nullptr;
    return true;
}

bool CaptureManager::RunThumbnailCapture(const SceneRenderer& renderScene)
{
    return m_isThumbnailCapture && DoOffScreenRender(renderScene);
}
