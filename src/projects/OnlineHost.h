// The online services as the projects see them: the remote DVID slice that
// a project shows beside its own data. The online services implement
// IDVIDGrabber; a project asks the application core for one
// (IProjectCore::CreateDVIDGrabber).
//
// Ownership: the project holds its grabber through a shared pointer made
// with its control block (the grabber hands out shared pointers to itself).
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

#include <memory>

class BaseProject;

namespace SB {
class Camera;
}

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
};
