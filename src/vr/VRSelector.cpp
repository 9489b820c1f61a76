/*
 * The selector starts with a NullVR, so GetVR has a back end to hand out from construction on.
 */
#include "vr/VRSelector.h"

#include "vr/NullVR.h"

VRSelector::VRSelector() : m_vr(std::make_shared<NullVR>())
{
    m_vr->Init(0, 0);
}
