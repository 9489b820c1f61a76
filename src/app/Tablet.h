// Tablet: the hand-held menu panel of the VR interface. For now only what the
// volume renderer asks of it: whether it is shown (never, until the tablet
// itself is built).
//
// Ownership: one per application, owned by Core.
//
// Thread safety: application thread only.
#pragma once

#include "volumerender/VolumeRenderHost.h"

class Tablet : public ITablet {
public:
    bool IsShown() override { return false; }
};
