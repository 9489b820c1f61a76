// CaptureManager: takes pictures of the scene for whoever asked for one.
// This is the least the projects need until capture is built: a receiver of
// the next picture, the thumbnail-capture switch, and the picture operations
// of this subsystem. The application's draw takes the picture
// (RunThumbnailCapture) while the switch is on; videos, photos and the
// capture pass come with the capture subsystem, which replaces this class.
//
// Ownership: the application core owns the one capture manager; it shares
// the receiver with whoever made it.
//
// Thread safety: application thread, but Resize and EncodePNG (any thread).
#pragma once

#include "projects/CaptureHost.h"

#include <functional>
#include <memory>

class CaptureManager : public ICaptureManager {
public:
    std::shared_ptr<ICaptureReceiver> CreateCallbackReceiver(const glm::ivec2& size, bool option,
                                                             PictureCallback callback) override;
    void SetReciever(std::shared_ptr<ICaptureReceiver> receiver) override { m_receiver = std::move(receiver); }
    std::shared_ptr<ICaptureReceiver> GetReciever() const override { return m_receiver; }
    void SetIsThumbnailCapture(bool on) override { m_isThumbnailCapture = on; }
    bool GetIsThumbnailCapture() const override { return m_isThumbnailCapture; }
    Raster Resize(const Raster& picture, const glm::ivec2& size) const override;
    std::vector<uint8_t> EncodePNG(const Raster& picture) const override;

    // Called by the application's draw: while thumbnail capture is on and a
    // receiver is set, renders the scene at the receiver's size
    // (`renderScene`) and hands the picture to the receiver. False when no
    // picture was taken.
    bool RunThumbnailCapture(const std::function<Raster(const glm::ivec2& size)>& renderScene);

private:
    std::shared_ptr<ICaptureReceiver> m_receiver;
    bool m_isThumbnailCapture = false;
};
