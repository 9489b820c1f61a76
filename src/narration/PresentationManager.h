// PresentationManager: plays presentations, the ".vxp" files of narrations
// and slides (the help menu's tutorials among them). This is the least the
// menus need until presentations are built: it refuses a file the resources
// do not hold, as the real manager does, and otherwise records the request
// as the presentation being played without reading or playing anything.
// It is to be replaced, not wrapped, by the presentation subsystem.
//
// Ownership: the application core owns the one manager.
//
// Thread safety: application thread only.
#pragma once

#include "narration/CaptureManagerHost.h"

#include "foundation/IFile.h"

#include <vector>

class PresentationManager : public IPresentationCapture {
public:
    // 1 while a presentation is being presented, else 0.
    int GetState() const override { return m_state; }
    // Seconds of the presentation before its current narration (none are
    // played yet: 0).
    double GetElapsedSeconds() const override { return m_elapsedSeconds; }
    // The narration player adds each narration's length when it ends.
    void SetElapsedSeconds(double seconds) { m_elapsedSeconds = seconds; }

    // `name` is a path within the resources. False (logged) when the
    // resources hold no such file; otherwise the file becomes the playing
    // presentation, the state 1, and the answer true. Every request is
    // recorded, refused ones too. `option` is the presentation's start mode,
    // kept for the real manager.
    bool PlayPresentation(const SB::Path& name, int option = 0);
    // Ends the presentation: state 0.
    void StopPlaying();

    // Every path PlayPresentation was given, in order.
    const std::vector<SB::Path>& GetRequests() const { return m_requests; }
    // The presentation being played; empty while none is.
    const SB::Path& GetPlayingPresentation() const { return m_playing; }

private:
    int m_state = 0;
    double m_elapsedSeconds = 0.0;
    SB::Path m_playing;
    std::vector<SB::Path> m_requests;
};
