// The capture of pictures as a project asks for one: a receiver of the next
// picture the capture manager takes of the scene, and the picture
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

// Where a captured picture goes.
class ICaptureReceiver {
public:
    virtual ~ICaptureReceiver() = default;
    // The size in pixels the picture is to be taken at.
    virtual glm::ivec2 GetSize() const = 0;
    // Takes a picture the capture manager took (a 2-D Raster, bottom row
    // first).
    virtual void Receive(Raster picture) = 0;
};

class ICaptureManager {
public:
    using PictureCallback = std::function<void(Raster picture)>;

    virtual ~ICaptureManager() = default;
    // A receiver of a picture of `size` that hands the first picture it
    // receives to `callback` and ignores later ones. `option` belongs to the
    // capture subsystem (false for thumbnails).
    virtual std::shared_ptr<ICaptureReceiver> CreateCallbackReceiver(const glm::ivec2& size, bool option,
                                                                     PictureCallback callback) = 0;
    // The receiver of the next picture (null: none).
    virtual void SetReciever(std::shared_ptr<ICaptureReceiver> receiver) = 0;
    virtual std::shared_ptr<ICaptureReceiver> GetReciever() const = 0;
    // While on, the capture manager takes a picture of the scene at the
    // receiver's size during drawing and hands it to the receiver.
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
