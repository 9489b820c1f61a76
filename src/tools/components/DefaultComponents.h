// The components every tool may carry besides its own: the devices and
// button labels, the menu button, the pointer beam, the object mover, the
// radial menu, teleporting and swiping. Each is for now the least component
// of its class, so that the tool list can name it; the real component
// replaces its class here, under the same name.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/ToolComponent.h"

class DefaultToolDevices : public ToolComponent {
    using ToolComponent::ToolComponent;
};
class DefaultToolMenuAction : public ToolComponent {
    using ToolComponent::ToolComponent;
};
class LinePointerComponent : public ToolComponent {
    using ToolComponent::ToolComponent;
};
class RadialMenuComponent : public ToolComponent {
    using ToolComponent::ToolComponent;
};
class SwipeControlComponent : public ToolComponent {
    using ToolComponent::ToolComponent;
};
