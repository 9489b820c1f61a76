#include "tools/Toolchain.h"

#include "app/Core.h"
#include "app/VirtualDisplay.h"

void Toolchain::OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right)
{
    (void)devices;
    m_left = std::move(left);
    m_right = std::move(right);
    if (m_right)
        m_right->SetIsRight(true);
    if (m_left)
        m_left->SetIsRight(false);
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetControllers(m_right, m_left);
}
