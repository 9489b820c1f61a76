// The components every tool may carry besides its own: the devices and
// button labels, the menu button, the pointer beam, the object mover, the
// radial menu, teleporting and swiping. Each lives in its own file pair;
// this header gathers them for the registry and the tools that name them.
//
// Ownership and thread safety as for every ToolComponent.
#pragma once

#include "tools/ToolComponent.h"
#include "tools/components/DefaultToolDevices.h"
#include "tools/components/DefaultToolMenuAction.h"
#include "tools/components/DefaultToolObjectMover.h"
#include "tools/components/LinePointerComponent.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/components/SwipeControlComponent.h"
#include "tools/components/TeleportComponent.h"
