// CaptureManager: the one way rendered pictures of the scene reach a
// consumer other than the screen: thumbnails, photos, analysis pictures,
// the drone camera's picture and the frames of a video. It holds at most one
// receiver. Once per drawn frame the capture pass renders an extra picture
// at the receiver's size (or, for a receiver that wants the screen's own
// picture, grabs it after the eyes); while a video is captured, the frame
// update steps the key frames, the narration or the presentation to the
// receiver's next frame time, so the video keeps its own clock however
// slowly pictures are rendered. A receiver leaves when it says it is done,
// in the update of the frame after; the drone's receiver then comes back
// if the drone is on.
//
// The narration library does not know the application: the frame hands
// the capture pass its renderers as callables (CaptureRenderers).
//
// Ownership: the application core owns the one capture manager; receivers
// are shared with whoever made them. The host outlives the manager.
//
// Thread safety: application thread, but Resize and EncodePNG (any thread).
#pragma once

#include "projects/CaptureHost.h"

#include <functional>
#include <memory>

class ICaptureManagerHost;

class CaptureManager : public ICaptureManager {
public:
    // The renderers of the application the capture pass uses; an empty one
    // renders nothing (logged when needed).
    struct CaptureRenderers {
        // One view of the main camera: size, alpha, vertical field of view
        // in degrees.
        std::function<Raster(const glm::ivec2& size, bool alpha, float fieldOfView)> offScreenRender;
        // The over-under stereo panorama around the viewer.
        std::function<Raster(const glm::ivec2& size, bool alpha)> offScreenRenderStereoVR;
        // The picture of the texture bound now (the screen's, after the eyes).
        std::function<Raster(const glm::ivec2& size, bool alpha)> grabScreen;
        // One step of readying the off-screen target for pictures of `size`
        // (step 0, 1, ... in successive frames); true once it is ready.
        std::function<bool(const glm::ivec2& size, int step)> prepareTarget;
    };
    using SceneRenderer = std::function<Raster(const glm::ivec2& size)>;

    static constexpr float kFieldOfView = 60.0f;

    // `host` null: no key frames, players, drone or room around (pictures
    // only).
    explicit CaptureManager(ICaptureManagerHost* host = nullptr) : m_host(host) {}
    CaptureManager(const CaptureManager&) = delete;
    CaptureManager& operator=(const CaptureManager&) = delete;

    std::shared_ptr<ICaptureReceiver> CreateCallbackReceiver(const glm::ivec2& size, bool alpha,
                                                             PictureCallback callback) override;
    void SetReciever(std::shared_ptr<ICaptureReceiver> receiver) override { m_receiver = std::move(receiver); }
    std::shared_ptr<ICaptureReceiver> GetCaptureReceiver() const override { return m_receiver; }
    void SetIsThumbnailCapture(bool on) override { m_isThumbnailCapture = on ? 1 : 0; }
    bool GetIsThumbnailCapture() const override { return m_isThumbnailCapture != 0; }
    Raster Resize(const Raster& picture, const glm::ivec2& size) const override;
    std::vector<uint8_t> EncodePNG(const Raster& picture) const override;

    // Readies the off-screen target for pictures of `size` ahead of the
    // first one asked for, a step per frame in the capture passes that have
    // no picture to render: making a target of a new size and the first
    // render into it (the renderer's set-up for it) take longer than a
    // frame should. A later call of another size replaces an unfinished
    // one; of the same size it changes nothing.
    void PrepareTarget(const glm::ivec2& size);
    // A preparation has steps left.
    bool IsPreparingTarget() const { return m_prepareSize.x > 0 && m_prepareSize.y > 0; }

    // The last picture handed to a receiver (an empty Raster before the
    // first one).
    Raster GetLastRaster() const { return m_lastRaster; }
    // Passes a voice buffer to the receiver, if any.
    void PushAudioBuffer(const int16_t* samples, int byteCount);

    // The capture pass, before the eyes: for a receiver that wants an
    // off-screen picture this frame, renders it (else runs the next step of
    // a preparation, PrepareTarget) (a normal 60-degree view,
    // or the stereo panorama while a video is captured in a stereo mode),
    // keeps it as the last picture and hands it over. A receiver not ready
    // for a picture starts the key-frame capture instead and gets none. A
    // failed render (an invalid picture) is logged and handed to nobody:
    // the receiver waits for the next frame. True when a picture was
    // handed over.
    bool DoOffScreenRender(const CaptureRenderers& app);
    // The same with one renderer of normal views.
    bool DoOffScreenRender(const SceneRenderer& renderScene);
    // After the eyes: a receiver that wants the screen's own picture gets it.
    bool OnScreenRenderDone(const CaptureRenderers& app);
    // The capture pass restricted to a thumbnail: nothing while the
    // thumbnail switch is off.
    bool RunThumbnailCapture(const SceneRenderer& renderScene);
    // Once per frame: drops a receiver that is done (ending the capture it
    // made), else steps a video's animation to its next frame time and
    // updates the receiver.
    void Update(float dt);

private:
    // Hands a picture over and keeps it as the last one.
    void Deliver(ICaptureReceiver& receiver, Raster picture);
    // The next step of the preparation, if any.
    void StepPreparation(const CaptureRenderers& app);

    std::shared_ptr<ICaptureReceiver> m_receiver;
    ICaptureManagerHost* m_host;
    Raster m_lastRaster;
    int32_t m_isThumbnailCapture = 0;
    glm::ivec2 m_prepareSize{0, 0};
    int m_prepareStep = 0;
};
