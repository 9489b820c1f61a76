/*
 * Stores the tracked hands and settles which is primary, filling an empty slot from the device
 * list.
 */
#include "tools/components/DefaultToolDevices.h"

#include "vr/VRDevice.h"

void DefaultToolDevices::SetDevices(const DeviceList& devices, const ControllerPtr& left, const ControllerPtr& right)
{
    m_devices = devices;
    m_left = left;
    m_right = right;
    m_primary = IsRightHanded() ? right : left;
    m_secondary = IsRightHanded() ? left : right;
    for (const std::shared_ptr<VRDevice>& device : m_devices) {
        if (!device || device->GetDeviceType() != VRDevice::HandController)
            continue;
        // A hand controller that is not a VRController has no inputs to use.
        ControllerPtr controller(device, device->ToController());
        if (!controller)
            continue;
        // With only a left hand, primary starts out null. The left controller is passed over
        // because it is already the secondary, and the next other one becomes primary.
        if (!m_primary && controller != m_secondary)
            m_primary = controller;
        else if (!m_secondary && controller != m_primary)
            m_secondary = controller;
    }
}
