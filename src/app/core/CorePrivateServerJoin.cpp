/*
 * Carries out the steps of a private-server join by passing them on: room lookups and the
 * processor hash go to the relay, the rest to the narration player, recorder or multiplayer client
 * that the core returns at the moment of the call. Any of those three may be null; a query then
 * gives a resting value and a command does nothing. ClientConnect also records the server and
 * raises the join count.
 */
#include "app/core/CorePrivateServerJoin.h"

#include "app/core/Core.h"
#include "multiplayer/ServerSecretaryRelay.h"

#include "foundation/Log.h"

ServerInfo CorePrivateServerJoin::FindPrivateRoom(const std::string& accessCode)
{
    return m_relay.FindPrivateRoom(accessCode);
}

std::string CorePrivateServerJoin::GetLocalProcessorHash()
{
    return m_relay.GetLocalProcessorHash();
}

int CorePrivateServerJoin::GetNarrationState()
{
    const NarrationPlayer* player = m_core.GetNarrationPlayer();
    return player ? player->GetState() : NarrationPlayer::kIdle;
}

void CorePrivateServerJoin::StopNarrationPlaying()
{
    if (NarrationPlayer* player = m_core.GetNarrationPlayer())
        player->StopPlaying();
}

void CorePrivateServerJoin::StopNarrationRecording()
{
    if (NarrationPlayer* player = m_core.GetNarrationPlayer())
        player->StopRecording();
}

bool CorePrivateServerJoin::IsVoiceRecording()
{
    const AudioRecorder* recorder = m_core.GetAudioRecorder();
    return recorder && recorder->GetState() == AudioRecorder::Recording;
}

void CorePrivateServerJoin::StopVoiceRecording()
{
    if (AudioRecorder* recorder = m_core.GetAudioRecorder())
        recorder->StopRecording();
}

int CorePrivateServerJoin::GetClientState()
{
    const MultiplayerClient* client = m_core.GetMultiplayerClient();
    // A missing client reads as state 0, for which DDEHandler still calls ClientInit and
    // ClientConnect, so the join is recorded.
    return client ? client->GetState() : 0;
}

void CorePrivateServerJoin::ClientInit()
{
    Print(LOG_INFO, "C: Preparing the multiplayer client for a private server");
    if (MultiplayerClient* client = m_core.GetMultiplayerClient())
        client->Init();
}

void CorePrivateServerJoin::ClientConnect(const ServerInfo& server, const std::string& password)
{
    Print(LOG_INFO, "C: Joining private server %s (%s)", server.name.c_str(), ip2str(server.address).c_str());
    // Recorded before the client is looked up, so both change even when there is none. The count
    // tells two joins of the same server apart.
    m_joined = server;
    ++m_joinCount;
    if (MultiplayerClient* client = m_core.GetMultiplayerClient())
        client->Connect(server, password);
}

void CorePrivateServerJoin::ClientDisconnect()
{
    Print(LOG_INFO, "C: Leaving the current server for a private server");
    if (MultiplayerClient* client = m_core.GetMultiplayerClient())
        client->Disconnect();
}

void CorePrivateServerJoin::ClientDeinit()
{
    if (MultiplayerClient* client = m_core.GetMultiplayerClient())
        client->Deinit();
}
