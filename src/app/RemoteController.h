// The hand of another user of a shared session is a plain VRController (its
// pose set directly, no inputs). This name stays only for the remote menu
// display's declarations until that display takes VRController itself.
#pragma once

#include "vr/VRDevice.h"

using RemoteController = VRController;
