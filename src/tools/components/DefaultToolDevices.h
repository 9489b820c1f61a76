// DefaultToolDevices: the controllers the head set tracks, as a tool sees
// them: the left and right hand and which is the primary and which the
// secondary hand. Components that use both hands (the object mover,
// two-handed tools) ask it for the other hand's controller.
//
// The tool chain calls SetDevices on the active tools of both hands whenever
// the tracked controllers change; between changes the getters answer from
// what was stored.
//
// Ownership: the tool owns the component; the controllers are shared with
// the back end. Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include <memory>
#include <vector>

class DefaultToolDevices : public ToolComponent {
public:
    using DeviceList = std::vector<std::shared_ptr<VRDevice>>;

    using ToolComponent::ToolComponent;

    // The left controller, else the secondary hand's.
    virtual ControllerPtr GetLeftController() const { return m_left ? m_left : m_secondary; }
    // The right controller, else the primary hand's.
    virtual ControllerPtr GetRightController() const { return m_right ? m_right : m_primary; }
    virtual ControllerPtr GetPrimaryController() const { return m_primary; }
    virtual ControllerPtr GetSecondaryController() const { return m_secondary; }
    // Stores the list and both hands; the primary hand is the right one (the
    // secondary the left) while IsRightHanded. A hand left empty is filled
    // from the list's further hand controllers, in order, never with the
    // controller that already holds the other slot.
    virtual void SetDevices(const DeviceList& devices, const ControllerPtr& left, const ControllerPtr& right);
    virtual bool HasSecondaryController() const { return m_secondary != nullptr; }
    virtual bool IsRightHanded() const { return true; }

    const DeviceList& GetDevices() const { return m_devices; }

private:
    ControllerPtr m_left;
    ControllerPtr m_right;
    ControllerPtr m_primary;
    ControllerPtr m_secondary;
    DeviceList m_devices;
};
