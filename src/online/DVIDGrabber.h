// DVIDGrabber: the remote DVID slice of a project. This is the least the
// projects need until the online services are built: it keeps the project's
// database for the records it will load and draws nothing yet. It is to be
// replaced, not wrapped, by that subsystem.
//
// Ownership: the project holds it through a shared pointer made with its
// control block (the grabber hands out shared pointers to itself); the
// application core makes it (Core::CreateDVIDGrabber).
//
// Thread safety: application thread only.
#pragma once

#include "projects/OnlineHost.h"

class DVIDGrabber : public IDVIDGrabber {
public:
    void Update() override {}
    void Render(const SB::Camera* camera, BaseProject* project) override;
    void InjectDB(ProjectIO::DBAccessor db) override;

private:
    ProjectIO::DBAccessor m_db;
};
