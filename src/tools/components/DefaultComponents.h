// The components every tool may carry besides its own: the devices and
// button labels, the menu button, the pointer beam, the object mover, the
// radial menu, teleporting and swiping. The finished ones live in file pairs
// of their own, included here; the object mover and teleporting are still
// the least component of their class, so that the tool list can name them,
// and are replaced here, under the same name.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/ToolComponent.h"
#include "tools/components/DefaultToolDevices.h"
#include "tools/components/DefaultToolMenuAction.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/components/SwipeControlComponent.h"

class DefaultToolObjectMover : public ToolComponent {
    using ToolComponent::ToolComponent;
};
class TeleportComponent : public ToolComponent {
    using ToolComponent::ToolComponent;
};
