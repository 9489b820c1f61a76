// DVIDGrabber: the remote DVID slice of a project. This is the least the
// projects need until the online services are built: it counts its per-frame
// steps and is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the project holds it through a shared pointer made with its
// control block (the grabber hands out shared pointers to itself).
//
// Thread safety: application thread only.
#pragma once

#include <memory>

class DVIDGrabber : public std::enable_shared_from_this<DVIDGrabber> {
public:
    void Update() { ++m_updateCount; }
    int GetUpdateCount() const { return m_updateCount; }

private:
    int m_updateCount = 0;
};
