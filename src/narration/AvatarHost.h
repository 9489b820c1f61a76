// IAvatarManager: what the capture needs of the users' avatars. A video of
// a session waits for the local user's avatar before its pictures are
// taken, so the avatar manager of the scene objects implements this and the
// application core hands it out (IKeyFrameTrackHost::GetAvatarManager).
//
// Ownership: the application core owns the avatar manager for the session.
//
// Thread safety: application thread only.
#pragma once

class IAvatarManager {
public:
    virtual ~IAvatarManager() = default;
    // Whether the avatar of user slot `slot` is loaded and shown.
    virtual bool HasUserAvatar(int slot) const = 0;
};
