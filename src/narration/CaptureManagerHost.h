// What the capture manager needs of its neighbours: the key-frame manager
// (a video of key frames), the narration player and the presentation
// manager (videos of their playback, stepped by the video's clock), the
// drone camera (whose receiver comes back when another one is done), the
// room (its screen and progress bar) and the world state (the narrator's
// head). The application core implements ICaptureManagerHost; the player
// and the presentation manager implement their parts. Tests put small
// stand-ins in their place.
//
// Ownership: the core outlives the capture manager.
//
// Thread safety: application thread only.
#pragma once

#include <memory>

class ICaptureReceiver;
class IRoomManager;
class KeyFrameManager;

namespace StateSync {
class WorldState;
}

// The narration player as a video capture drives it.
class INarrationCapture {
public:
    // The player's state; 2 while a narration plays.
    static constexpr int kPlaying = 2;

    virtual ~INarrationCapture() = default;
    virtual int GetState() const = 0;
    // Seconds played of the narration (of the presentation's current one).
    virtual double GetElapsedSeconds() const = 0;
    // Whether the recorded viewer position has been applied to the view.
    virtual bool GetHasAppliedViewerPosition() const = 0;
    // Plays on by `dt` seconds.
    virtual void Update(double dt) = 0;
};

// The presentation manager as a video capture reads it.
class IPresentationCapture {
public:
    // The manager's state; 1 while a presentation plays.
    static constexpr int kPlaying = 1;

    virtual ~IPresentationCapture() = default;
    virtual int GetState() const = 0;
    // Seconds of the presentation before its current narration.
    virtual double GetElapsedSeconds() const = 0;
};

class ICaptureManagerHost {
public:
    virtual ~ICaptureManagerHost() = default;
    // Null where there is none.
    virtual KeyFrameManager* GetKeyFrameManager() = 0;
    virtual INarrationCapture* GetNarrationCapture() = 0;
    virtual IPresentationCapture* GetPresentationCapture() = 0;
    virtual IRoomManager* GetRoomManager() = 0;
    virtual StateSync::WorldState& GetWorldState() = 0;
    // The drone camera: whether it is on, and its receiver (null while off).
    virtual bool GetIsDroneEnabled() = 0;
    virtual std::shared_ptr<ICaptureReceiver> GetDroneCaptureReceiver() = 0;
};
