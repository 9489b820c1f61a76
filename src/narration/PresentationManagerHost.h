// IPresentationManagerHost: what the presentation manager needs of the
// application core, which sits above the narration and implements it. The
// neighbours below the narration (the narration player, the libraries, the
// key-frame and capture managers) are handed out as they are; the
// application's own objects (HUD, podium, current preview, room, supplemental
// file manager) are reached through the operations below, so that the
// narration never links the application.
//
// Ownership: the core outlives the manager; the manager keeps a plain
// pointer.
//
// Thread safety: application thread only.
#pragma once

#include <string>

class CaptureManager;
class IKeyFrameTrackHost;
class KeyFrameManager;
class NarrationPlayer;
class PresentationLibrary;
class VolumeLibrary;

class IPresentationManagerHost {
public:
    virtual ~IPresentationManagerHost() = default;

    // --- Neighbours (null where the application has none) ---
    virtual NarrationPlayer* GetNarrationPlayer() = 0;
    virtual PresentationLibrary* GetPresentationLibrary() const = 0;
    virtual VolumeLibrary* GetVolumeLibrary() = 0;
    virtual KeyFrameManager* GetKeyFrameManager() = 0;
    virtual CaptureManager* GetCaptureManager() = 0;
    // What a presentation's video asks before each frame; null: every frame
    // is needed.
    virtual IKeyFrameTrackHost* GetKeyFrameTrackHost() = 0;
    // The running build; 0 plays every presentation.
    virtual int GetBuildNumber() const = 0;

    // --- The application's objects ---
    // A warning on the HUD for that long.
    virtual void ShowHUDWarning(const std::string& text, int durationMs) = 0;
    // The podium's mode: 0 the viewer's (presentations), 1 the recorder's.
    virtual void SetPodiumMode(int mode) = 0;
    // Marks the current preview to reload itself from the presentation.
    virtual void SetCurrentPreviewDirty() = 0;
    virtual void OpenRoomProgressBar(const std::string& title) = 0;
    // Shows the picture at that path (empty: none).
    virtual void SetSupplementalDisplayImage(const std::string& path) = 0;
    virtual void SetSupplementalSlideIndex(int index) = 0;
};
