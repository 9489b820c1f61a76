// DVIDGrabber: the remote DVID slice of a project. This is the least the
// projects need until the online services are built: it counts its per-frame
// steps and is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the project holds it through a shared pointer made with its
// control block (the grabber hands out shared pointers to itself).
//
// Thread safety: application thread only.
#pragma once

#include "projectstore/DBAccessor.h"

#include <memory>

class BaseProject;

namespace SB {
class Camera;
}

class DVIDGrabber : public std::enable_shared_from_this<DVIDGrabber> {
public:
    void Update() { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }
    // --- Drawing (stand-in: counts the calls) ---
    // Draws the remote slice view of `project` for the camera.
    void Render(const SB::Camera* camera, BaseProject* project)
    {
        (void)camera, (void)project;
        ++m_renderCount;
    }
    int GetRenderCount() const { return m_renderCount; }

    // --- Opening ---
    // Replaces the records with the project's; the records themselves come
    // with the manager's subsystem, so for now the loads are counted.
    void InjectDB(ProjectIO::DBAccessor db)
    {
        (void)db;
        ++m_injectCount;
    }
    int GetInjectCount() const { return m_injectCount; }

private:
    int m_injectCount = 0; // --- Opening ---
    int m_updateCount = 0;
    int m_renderCount = 0;
};
