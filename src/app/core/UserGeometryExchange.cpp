/*
 * Carries glow geometry between the local renderer and the session through one UserGeometrySync.
 * Sending hands over the recorded string and empties it; drawing reads the world state's snapshot
 * and parses the slots that the client's mask or a narration admits.
 */
#include "app/core/UserGeometryExchange.h"

#include "multiplayer/MultiplayerClient.h"
#include "narration/NarrationPlayer.h"
#include "render/UserGeometrySync.h"
#include "statesync/DynamicState.h"

#include <algorithm>
#include <string>
#include <vector>

void SendLocalGeometry(UserGeometrySync& sync, MultiplayerClient& client)
{
    if (client.IsActiveState())
        client.UpdateUserGeometry(sync.GetGeometryString());
    // Emptied even when nothing was sent, so geometry recorded outside a session does not pile up
    // and go out on joining.
    sync.ClearGeometryString();
}

void DrawRemoteGeometry(UserGeometrySync& sync, const MultiplayerClient& client, int narrationState)
{
    const int state = client.GetState();
    const bool narration = narrationState == NarrationPlayer::kPlaying || narrationState == NarrationPlayer::kPaused;
    if (state != MultiplayerClient::kStateConnected && state != MultiplayerClient::kStatePaused && !narration)
        return;
    std::vector<std::string> strings;
    if (!client.GetWorldState().Dynamic().GetSlot(StateSync::DynamicState::UserGeometry, strings))
        return;
    const int own = client.GetUserId();
    const uint32_t slots = client.GetClientSlots();
    const size_t count = std::min(strings.size(), static_cast<size_t>(UserGeometrySync::kUserCount));
    for (size_t i = 0; i < count; ++i) {
        const int user = static_cast<int>(i);
        // With own id 2 and mask 0b0111, slots 0 and 1 are drawn; a narration admits slot 0 even
        // if its bit is clear or it is the own slot.
        const bool peer = user != own && (slots & (1u << i)) != 0;
        if (peer || (user == 0 && narration))
            sync.ParseGeometryString(strings[i], user);
    }
}
