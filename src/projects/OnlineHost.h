// The online services as the projects see them: the remote DVID slice that
// a project shows beside its own data. The online services implement
// IDVIDGrabber; a project asks the application core for one
// (IProjectCore::CreateDVIDGrabber). The remote-slice tool places, moves,
// shows and freezes the slice through the same interface.
//
// Ownership: the project holds its grabber through a shared pointer made
// with its control block (the grabber hands out shared pointers to itself).
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <memory>

class BaseProject;

namespace SB {
class Camera;
}

// One slice of the remote volume, in the project's voxel coordinates.
struct DVIDSliceRequest {
    // The point the image is cut around and the plane is drawn around.
    glm::vec3 centre{0.0f};
    // Unit length expected; only used to move the slice.
    glm::vec3 normal{0.0f};
    // Pixels, one per voxel.
    int32_t width = 0;
    int32_t height = 0;
    // Directions of the image's rows and of its columns, orthogonal.
    glm::vec3 dim1{0.0f};
    glm::vec3 dim2{0.0f};
};

class IDVIDGrabber : public std::enable_shared_from_this<IDVIDGrabber> {
public:
    virtual ~IDVIDGrabber() = default;
    // The per-frame step.
    virtual void Update() = 0;
    // Draws the remote slice view of `project` for the camera.
    virtual void Render(const SB::Camera* camera, BaseProject* project) = 0;
    // --- Opening ---
    // Replaces the grabber's records with the project's.
    virtual void InjectDB(ProjectIO::DBAccessor db) = 0;
    // --- Closing ---
    // Ends the grabber's background work on the calling (application)
    // thread; the project calls it before it lets go of the grabber.
    virtual void Shutdown() {}

    // --- The slice ---
    // Asks for the slice of `request`; it replaces the shown one once its
    // image has arrived.
    virtual void RequestSlice(const DVIDSliceRequest& request) = 0;
    // Asks for the slice last asked for (the shown one when none is
    // pending) moved by n voxels along its normal.
    virtual void MoveAlongNormal(int n) = 0;
    virtual bool IsVisible() const = 0;
    virtual void SetVisible(bool visible) = 0;
    // Kept for the remote-slice tool, which moves the slice with the
    // controller only while the flag is clear.
    virtual bool IsFrozen() const = 0;
    virtual void SetFrozen(bool frozen) = 0;
    // True once the project named a DVID source.
    virtual bool IsConfigured() const = 0;
    // The current slice's normal.
    virtual glm::vec3 GetNormal() const = 0;
};
