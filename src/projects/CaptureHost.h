// The capture of pictures as a project asks for one: a receiver of the
// pictures the capture manager takes of the scene, and the picture
// operations of the capture subsystem (resampling, PNG encoding). The
// capture subsystem above the projects implements these; a project reaches
// them through IProjectCore::GetCaptureManager.
//
// Ownership: the application core owns the capture manager for the whole
// session; receivers are shared between the capture manager and whoever made
// them.
//
// Thread safety: the capture manager and the receivers live on the
// application thread; Resize and EncodePNG keep no state and may be called
// from any thread.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec2.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// Where captured pictures (and the voice played meanwhile) go. The capture
// manager holds at most one receiver; each drawn frame it asks the receiver
// what it wants and hands it a picture, until the receiver says it is done.
// The host interface knows this class as CaptureReciever.
class ICaptureReceiver {
public:
    virtual ~ICaptureReceiver() = default;
    // Once per application frame while installed and not done.
    virtual void Update(float dt) = 0;
    // One rendered picture (a 2-D Raster, bottom row first, rows padded to
    // 4 bytes); an empty Raster stands for a frame that had to be skipped.
    virtual void PushFrame(Raster picture) = 0;
    // One buffer of signed 16-bit mono samples at 12000 Hz.
    virtual void PushAudioBuffer(const int16_t* samples, int byteCount) { (void)samples, (void)byteCount; }
    // Whether a picture is wanted this frame.
    virtual bool IsFrameNeeded() = 0;
    // Whether the receiver has all it wants; the manager then drops it.
    virtual bool IsDone() = 0;
    // True: a dedicated off-screen render; false: the picture drawn for
    // the screen.
    virtual bool IsOffscreen() = 0;
    // The size in pixels the picture is to be taken at.
    virtual glm::ivec2 GetSize() const = 0;
    // RGBA8 pictures when true, RGB8 otherwise.
    virtual bool IsAlphaNeeded() = 0;
    // Seconds, on the receiver's own clock, of the next frame it takes; -1
    // for a receiver without a clock.
    virtual float GetNextFrameTime() = 0;
    // The time (s) at which the receiver is to report done.
    virtual void SetEndTime(int seconds) { (void)seconds; }
};

class ICaptureManager {
public:
    using PictureCallback = std::function<void(Raster picture)>;

    virtual ~ICaptureManager() = default;
    // A one-shot receiver of a picture of `size` (RGBA8 with `alpha`, else
    // RGB8) that hands it to `callback` and is then done.
    virtual std::shared_ptr<ICaptureReceiver> CreateCallbackReceiver(const glm::ivec2& size, bool alpha,
                                                                     PictureCallback callback) = 0;
    // Installs the receiver, releasing the previous one; null removes it.
    virtual void SetReciever(std::shared_ptr<ICaptureReceiver> receiver) = 0;
    // The installed receiver (null: none).
    virtual std::shared_ptr<ICaptureReceiver> GetCaptureReceiver() const = 0;
    std::shared_ptr<ICaptureReceiver> GetReciever() const { return GetCaptureReceiver(); }
    // Set while a project thumbnail is taken: the scene drawing and some
    // tools leave things out of the picture.
    virtual void SetIsThumbnailCapture(bool on) = 0;
    virtual bool GetIsThumbnailCapture() const = 0;

    // --- Pictures (any thread) ---
    // The 2-D picture resampled to `size`; an invalid Raster for a picture
    // it cannot resample (logged).
    virtual Raster Resize(const Raster& picture, const glm::ivec2& size) const = 0;
    // The picture as the bytes of a PNG file; none (logged) when it has no
    // PNG form.
    virtual std::vector<uint8_t> EncodePNG(const Raster& picture) const = 0;
};
