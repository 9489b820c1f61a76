// What the skeleton manager needs of the layers above the skeletons
// library, named here so that the library never includes their headers:
//
// - ISkeletonProject, for proofreading: the project's name (its visits file
//   is named after it), its placement in the world (moving the next
//   unfinished branch in front of the user) and the HUD's persistent line
//   (the visit counts). Application thread only.
// - ISkeletonScene, for the drawing job: the project's scale and cut planes
//   as they were when the job was queued. The job reads it on a pool worker;
//   the project hands every job an object of its own that nothing changes.
// - ISkeletonCapture, for the Sholl analysis: one picture of the scene from
//   the application's capture manager, resampled and encoded as PNG.
//
// The projects implement them (projects/SkeletonLink.h,
// projects/SkeletonSceneLink.h, projects/SkeletonCaptureLink.h); tests put
// doubles in their place.
//
// Ownership: the project owns the objects behind ISkeletonProject; the
// drawing job shares its scene, the Sholl picture job its capture.
#pragma once

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ISkeletonProject {
public:
    virtual ~ISkeletonProject() = default;

    virtual std::string GetProjectName() = 0;

    // The placement: project space to world space with the user frame's
    // correction, and the parts a move changes. A project without a
    // placement answers the identity and ignores the setters.
    virtual glm::mat4 GetCorrectedTransform() = 0;
    virtual glm::mat4 GetRotation() = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    virtual glm::vec3 GetPosition() = 0;
    virtual void SetPosition(const glm::vec3& position) = 0;

    // Replaces the HUD's persistent line (text engine markup allowed).
    virtual void ShowPersistentMessage(const std::string& text) = 0;
};

// The project as one skeleton drawing job sees it. Any thread: the values
// do not change once the object is made.
class ISkeletonScene {
public:
    virtual ~ISkeletonScene() = default;
    // The placement's uniform scale: project lengths times it are world
    // lengths.
    virtual float GetScaleFactor() const = 0;
    // The project's cut-plane slots, (nx, ny, nz, w) in project space with a
    // free slot all zero, and how many of them are in use.
    virtual const std::vector<glm::vec4>& GetCutPlanes() const = 0;
    virtual int GetCutPlaneCount() const = 0;
};

// The application's capture of pictures as the Sholl analysis uses it.
// SetPictureReceiver and SetIsThumbnailCapture belong to the application
// thread, which is also where the picture arrives; Resize and EncodePNG keep
// no state and may run on any thread.
class ISkeletonCapture {
public:
    using PictureCallback = std::function<void(Raster picture)>;

    virtual ~ISkeletonCapture() = default;
    // The next picture the capture manager takes, at `size`, goes once to
    // `callback` (a thumbnail receiver replacing any waiting one). The
    // callback may hold this capture: it is let go of once called or
    // replaced.
    virtual void SetPictureReceiver(const glm::ivec2& size, PictureCallback callback) = 0;
    // While on, the capture manager takes the receiver's picture as it draws.
    virtual void SetIsThumbnailCapture(bool on) = 0;
    // The 2-D picture resampled to `size`; an invalid Raster (logged) when it
    // cannot be.
    virtual Raster Resize(const Raster& picture, const glm::ivec2& size) const = 0;
    // The bytes of a PNG file of the picture; none (logged) when it has no
    // PNG form.
    virtual std::vector<uint8_t> EncodePNG(const Raster& picture) const = 0;
};
