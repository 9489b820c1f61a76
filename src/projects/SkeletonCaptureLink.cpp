/*
 * Forwards each call to the capture manager behind a null check. Without a manager the setters do
 * nothing, so the callback is dropped uncalled, Resize gives a default Raster and EncodePNG an
 * empty byte vector.
 */
#include "projects/SkeletonCaptureLink.h"

#include "projects/CaptureHost.h"

void SkeletonCaptureLink::SetPictureReceiver(const glm::ivec2& size, PictureCallback callback)
{
    if (m_capture)
        m_capture->SetReciever(m_capture->CreateCallbackReceiver(size, false, std::move(callback)));
}

void SkeletonCaptureLink::SetIsThumbnailCapture(bool on)
{
    if (m_capture)
        m_capture->SetIsThumbnailCapture(on);
}

Raster SkeletonCaptureLink::Resize(const Raster& picture, const glm::ivec2& size) const
{
    return m_capture ? m_capture->Resize(picture, size) : Raster();
}

std::vector<uint8_t> SkeletonCaptureLink::EncodePNG(const Raster& picture) const
{
    return m_capture ? m_capture->EncodePNG(picture) : std::vector<uint8_t>();
}
