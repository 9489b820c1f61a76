// AvatarManager: the users' avatars in the virtual room. This is the least
// the capture needs until the VR scene objects are built: no avatar is ever
// loaded, so none is shown. It is to be completed in place by that
// subsystem.
//
// Ownership: the application core owns the one avatar manager.
//
// Thread safety: application thread only.
#pragma once

#include "narration/AvatarHost.h"

class AvatarManager : public IAvatarManager {
public:
    bool HasUserAvatar(int slot) const override
    {
        (void)slot;
        return false;
    }
};
