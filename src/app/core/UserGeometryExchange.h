// The per-frame exchange of the users' glow geometry in a session: the
// local user's recorded geometry string goes out as the own UserGeometry
// entry, and the other users' strings (dynamic slot 6) are drawn into the
// application's renderer. The recording and the parsing are the
// UserGeometrySync's; these steps add the session around them.
//
// Thread safety: application thread only.
#pragma once

class MultiplayerClient;
class UserGeometrySync;

// Sends the recorded string as the own UserGeometry while the client takes
// part in a session (connected or recording), then empties it in any case.
void SendLocalGeometry(UserGeometrySync& sync, MultiplayerClient& client);

// Draws the other users' strings through `sync` while the client is
// connected or paused, or a narration plays or is paused: every slot of
// the client's slot mask but the own one, and slot 0 (the recorded user)
// during a narration. `narrationState` is the narration player's state.
// A snapshot may carry fewer than 32 strings; only those present are read.
void DrawRemoteGeometry(UserGeometrySync& sync, const MultiplayerClient& client, int narrationState);
