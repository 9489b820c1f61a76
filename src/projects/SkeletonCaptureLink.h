// SkeletonCaptureLink: the application's capture manager as the Sholl
// analysis of a project's skeletons uses it (skeletons/SkeletonHost.h): a
// thumbnail receiver of one picture, the thumbnail switch, and the
// picture operations.
//
// Ownership: a project owns one by shared pointer and shares it with the
// picture job of a Sholl analysis; it points at the capture manager, which
// the application core owns for the whole session. Without a capture
// manager no picture is ever taken and the operations give nothing.
//
// Thread safety: as ICaptureManager: the receiver and the switch on the
// application thread, Resize and EncodePNG on any thread.
#pragma once

#include "skeletons/SkeletonHost.h"

class ICaptureManager;

class SkeletonCaptureLink : public ISkeletonCapture {
public:
    explicit SkeletonCaptureLink(ICaptureManager* capture) : m_capture(capture) {}

    void SetPictureReceiver(const glm::ivec2& size, PictureCallback callback) override;
    void SetIsThumbnailCapture(bool on) override;
    Raster Resize(const Raster& picture, const glm::ivec2& size) const override;
    std::vector<uint8_t> EncodePNG(const Raster& picture) const override;

private:
    ICaptureManager* m_capture;
};
