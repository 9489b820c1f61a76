// IPrivateServerJoin: what joining a private session server by its access
// code needs of the room-service client, the narration player, the voice
// recorder and the multiplayer client. The launch-command handler drives a
// join through it; the application implements it once those objects exist,
// and tests put recording doubles in their place.
//
// Ownership: the implementer's; the handler holds a plain pointer.
//
// Thread safety: application thread only.
#pragma once

#include "multiplayer/ServerInfo.h"

#include <string>

class IPrivateServerJoin {
public:
    virtual ~IPrivateServerJoin() = default;

    // --- Room service ---
    // The server with `accessCode`, named "DNE" when there is none. The code
    // is outside input: the client must send it as escaped data (see
    // online/RoomServiceRequest.h), never in a path or a command.
    virtual ServerInfo FindPrivateRoom(const std::string& accessCode) = 0;
    // The hash of this build's state processors; a server of another hash
    // is incompatible.
    virtual std::string GetLocalProcessorHash() = 0;

    // --- Narration player: 1 recording, 2 playing ---
    virtual int GetNarrationState() = 0;
    virtual void StopNarrationPlaying() = 0;
    virtual void StopNarrationRecording() = 0;

    // --- Voice recorder ---
    virtual bool IsVoiceRecording() = 0;
    virtual void StopVoiceRecording() = 0;

    // --- Multiplayer client: 0 not initialised, 1 ready, 2 connected ---
    virtual int GetClientState() = 0;
    virtual void ClientInit() = 0;
    virtual void ClientConnect(const ServerInfo& server, const std::string& password) = 0;
    virtual void ClientDisconnect() = 0;
    virtual void ClientDeinit() = 0;
};
