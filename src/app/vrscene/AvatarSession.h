// IAvatarSession: what the avatar manager reads of the shared session every
// frame: the multiplayer client (the local user's slot, the occupied slots
// and the world state with every user's avatar address and version) and
// whether the narration player is playing or paused, which makes its
// recorded users show up without a session. The application core implements
// it; tests give a client of their own.
//
// Ownership: the implementer outlives the avatar manager.
//
// Thread safety: application thread only.
#pragma once

class MultiplayerClient;

class IAvatarSession {
public:
    virtual ~IAvatarSession() = default;
    // Never null while the manager runs.
    virtual MultiplayerClient* GetMultiplayerClient() = 0;
    // The narration player's state (NarrationPlayer::kPlaying, kPaused, ...).
    virtual int GetNarrationPlayerState() = 0;
};
