// CaptureManager: takes pictures of the scene for whoever asked for one.
// This is the least the application and the projects need until capture is
// built: a receiver of the next picture, the last picture taken, the
// thumbnail-capture switch, and the picture operations of this subsystem.
// The application's frame runs the capture pass (DoOffScreenRender) before
// it draws the eyes; videos and on-screen grabs come with the capture
// subsystem, which replaces this class.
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

    using SceneRenderer = std::function<Raster(const glm::ivec2& size)>;

    // The capture pass of a frame: when a receiver waits, renders the scene
    // at its size (`renderScene`), keeps the picture as the last one and
    // hands it over. Every receiver wants one picture, so it is then
    // removed, unless it installed another one meanwhile. False when no
    // picture was taken (none waits, or the scene could not be rendered:
    // logged, and the receiver waits for the next frame).
    bool DoOffScreenRender(const SceneRenderer& renderScene);
    // The capture pass restricted to a thumbnail: nothing while the
    // thumbnail switch is off.
    bool RunThumbnailCapture(const SceneRenderer& renderScene);
    // The last picture handed to a receiver (an empty Raster before the
    // first one).
    Raster GetLastRaster() const { return m_lastRaster; }

private:
    std::shared_ptr<ICaptureReceiver> m_receiver;
    Raster m_lastRaster;
    bool m_isThumbnailCapture = false;
};
