// DroneCamera: the free-flying studio camera of the scene. This is the least
// the application needs until the VR scene objects are built: the enabled
// flag, with the number of times it was set. It is to be replaced here, not
// wrapped.
//
// Ownership: the application core owns the one drone camera.
//
// Thread safety: application thread only.
#pragma once

class DroneCamera {
public:
    void SetDroneEnabled(bool enabled)
    {
        m_enabled = enabled;
        ++m_setCount;
    }
    bool GetDroneEnabled() const { return m_enabled; }
    int GetSetCount() const { return m_setCount; }

private:
    bool m_enabled = false;
    int m_setCount = 0;
};
