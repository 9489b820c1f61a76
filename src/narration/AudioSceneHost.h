// IAudioSceneHost: what the audio scene needs of the application core,
// which sits above the narration and implements it: the neighbours that
// take the microphone's buffers (the multiplayer client, the narration
// player, the voice recorder), the capture manager that records what is
// heard into a video, the drone camera's switch, the local head and the
// room's seats. Any of them may be null where the application has none.
//
// Ownership: the core outlives its scene; the scene keeps a plain pointer.
//
// Thread safety: application thread only.
#pragma once

class AudioRecorder;
class CaptureManager;
class ISeatingRoom;
class MultiplayerClient;
class NarrationPlayer;

namespace SB {
class VRWorldTransform;
}

class IAudioSceneHost {
public:
    virtual ~IAudioSceneHost() = default;
    virtual MultiplayerClient* GetMultiplayerClient() = 0;
    virtual NarrationPlayer* GetNarrationPlayer() = 0;
    virtual AudioRecorder* GetAudioRecorder() = 0;
    virtual CaptureManager* GetCaptureManager() = 0;
    virtual bool GetIsDroneEnabled() = 0;
    virtual SB::VRWorldTransform* GetVRWorldTransform() = 0;
    virtual const ISeatingRoom* GetSeatingRoom() = 0;
};
