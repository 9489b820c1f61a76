// CorePrivateServerJoin: the application's join object of a private-server
// launch (IPrivateServerJoin): the room service through the core's
// ServerSecretaryRelay, the narration player and the multiplayer client of
// the core.
//
// Two neighbours of a join are not built yet, and stand in here, marked:
//   - the voice recorder: none exists, so nothing records and there is
//     nothing to stop;
//   - client sessions: the multiplayer client has no Init, Connect,
//     Disconnect or Deinit yet. The join logs each step and keeps the server
//     it was asked to join (GetJoinedServer), which the session code will
//     connect to.
//
// Ownership: Core owns the one join object and hands the launch-command
// handler a plain pointer; the relay and the core outlive it.
//
// Thread safety: application thread only (FindPrivateRoom blocks it until
// the room service has answered).
#pragma once

#include "app/core/PrivateServerJoin.h"

#include <optional>

class Core;
class ServerSecretaryRelay;

class CorePrivateServerJoin : public IPrivateServerJoin {
public:
    CorePrivateServerJoin(Core& core, ServerSecretaryRelay& relay) : m_core(core), m_relay(relay) {}

    ServerInfo FindPrivateRoom(const std::string& accessCode) override;
    std::string GetLocalProcessorHash() override;

    int GetNarrationState() override;
    void StopNarrationPlaying() override;
    void StopNarrationRecording() override;

    bool IsVoiceRecording() override;
    void StopVoiceRecording() override;

    int GetClientState() override;
    void ClientInit() override;
    void ClientConnect(const ServerInfo& server, const std::string& password) override;
    void ClientDisconnect() override;
    void ClientDeinit() override;

    // The server of the last join; none before one.
    const std::optional<ServerInfo>& GetJoinedServer() const { return m_joined; }
    // Joins so far, so that a host can tell a new one.
    int GetJoinCount() const { return m_joinCount; }

private:
    Core& m_core;
    ServerSecretaryRelay& m_relay;
    std::optional<ServerInfo> m_joined;
    int m_joinCount = 0;
};
