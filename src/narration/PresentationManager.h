// PresentationManager: plays presentations (PresentationFile), the ".vxp"
// files of narrations and supplementary files, among them the help menu's
// tutorials. It reads a presentation, refuses it when the running build is
// older than the file asks, hands the narrations one after the other to the
// narration player and keeps the presentation's position and elapsed time
// for the host, the podium and the capture. It also tells which of a
// presentation's projects the projects library lacks, gives durations and
// captures a presentation to a video.
//
// States (GetState): 0 idle, 1 playing a presentation. The application calls
// Update once per frame; when the player has gone idle it starts the next
// narration, and after the last one the presentation ends (and a video being
// captured of it ends with it). While the state is 1 the narration player
// adds each narration's seconds to the elapsed seconds, so the presentation
// time is GetElapsedSeconds plus the player's.
//
// Ownership: the application core owns the one manager and is its host; the
// host outlives it. The callback objects belong to the host, which clears
// them (null) before they go.
//
// Thread safety: application thread only.
#pragma once

#include "narration/CaptureManagerHost.h"
#include "narration/PresentationManagerHost.h"

#include "libraries/CSharpCallback.h"
#include "libraries/PresentationFile.h"

#include "foundation/FileHandle.h"
#include "foundation/Location.h"

#include <string>
#include <vector>

class PresentationManager : public IPresentationCapture {
public:
    // The warnings' texts and how long they show.
    static constexpr const char* kUpdateRequiredWarning = "Update Required";
    static constexpr const char* kMissingProjectsWarning = "You are missing projects \nshown in this presentation";
    static constexpr int kWarningMs = 3000;
    static constexpr const char* kVideoProgressTitle = "Recording Presentation Video";

    // A null host: a manager that plays nothing.
    explicit PresentationManager(IPresentationManagerHost* host);
    PresentationManager(const PresentationManager&) = delete;
    PresentationManager& operator=(const PresentationManager&) = delete;

    // The presentation at `path` of `location` (the resources by default);
    // a default record when it does not open (logged) or does not read.
    PresentationFile ReadPresentationFile(const SB::Path& path, SB::Location::Type location = SB::Location::Resources);
    // Plays the library presentation `name` (without extension) from the
    // narration `index`: the podium shows the viewer's side and the preview
    // reloads. False when the library has no such presentation (the elapsed
    // time is reset and the play callback called all the same), when the
    // build is too old ("Update Required"), when `index` is not one of its
    // narrations, or when the player refuses the narration.
    bool PlayPresentation(const std::string& name, int index = 0);
    // A name given as a literal is a name, not a path.
    bool PlayPresentation(const char* name, int index = 0) { return PlayPresentation(std::string(name), index); }
    // Plays the presentation at `path` among the resources from its first
    // narration (the tutorials). False when the resources hold no such file
    // (logged), the build is too old, it has no narration, or the player
    // refuses the narration. Leaves the podium, the preview, the elapsed
    // time and the callbacks alone.
    bool PlayPresentation(const SB::Path& path);
    // Per frame: once the player is idle, the next narration or the end.
    // `dt` is not used.
    void Update(double dt);
    // Ends the presentation: state 0, index 0, no slide. The caller stops the
    // narration being played.
    void StopPlaying();
    // Chooses the narration Update starts next: `index` (0 <= index < n),
    // the first when `index` >= n, the end when `index` < 0. Nothing without
    // narrations.
    void SetNarrationIndex(int index);
    int GetNarrationIndex() const { return m_narrationIndex; }

    // The names of the library presentation's projects whose hash the
    // projects library does not know, in order; a non-empty answer is also
    // shown as a warning. Empty when the presentation is not listed.
    std::vector<std::string> CheckProjects(const std::string& name);
    // Captures the presentation just started to "<title>.mp4" (or the first
    // free "<title>2.mp4", ...) in the user's videos folder, of the size the
    // settings give; the video ends with the presentation. Refused (logged)
    // while no presentation plays, or when its title is no plain file name.
    void RecordVideo();

    // Seconds of the library presentation `name` (0 when it does not open, or
    // when `name` is no plain file name).
    int GetPresentationDuration(const std::string& name);
    int GetCurrentPlayingPresentationDuration() const;
    // Seconds of the current presentation before the narration `name`; the
    // whole presentation's when no narration has that name.
    float GetElapsedPresentationTime(const std::string& narrationName) const;
    // A copy; the embedded files are shared.
    PresentationFile GetCurrentPresentation() const { return m_currentPresentation; }
    SB::Path GetCurrentPresentationFilePath() const { return m_currentPresentationFilePath; }
    int GetCurrentNarrationsSize() const { return static_cast<int>(m_currentPresentation.narrations.size()); }

    // Seconds of the presentation before its current narration.
    double GetElapsedSeconds() const override { return m_elapsedSeconds; }
    void SetElapsedSeconds(double seconds) { m_elapsedSeconds = seconds; }
    // 1 while a presentation plays, else 0.
    int GetState() const override { return m_state; }
    // Tests and hosts put the manager in a state directly.
    void SetState(int state) { m_state = state; }

    // --- Host callbacks (not owned; null clears) ---
    // A presentation was started by name (also when it was not found).
    void SetPlayPresentationCallback(CSharpCallback* callback) { m_playPresentationCallback = callback; }
    // StopPlaying ran.
    void SetStopPresentationCallback(CSharpCallback* callback) { m_stopPresentationCallback = callback; }
    // Update moved to another narration or ended the presentation.
    void SetUpdateHighlightedNarrationCallback(CSharpCallback* callback)
    {
        m_updateHighlightedNarrationCallback = callback;
    }

    // The sum of the narrations' seconds, summed as unsigned 32-bit values.
    static int SumDurations(const PresentationFile& presentation);

private:
    // False (warned) when the running build is older than the file asks.
    bool PassesBuildTest(const PresentationFile& presentation);
    // Starts the narration `index` of the current presentation.
    bool PlayNarration(int index);
    static void Call(CSharpCallback* callback);

    IPresentationManagerHost* m_host;
    PresentationFile m_currentPresentation;
    SB::Path m_currentPresentationFilePath;
    int m_narrationIndex = 0;
    double m_elapsedSeconds = 0.0;
    int m_state = 0;
    CSharpCallback* m_updateHighlightedNarrationCallback = nullptr;
    CSharpCallback* m_playPresentationCallback = nullptr;
    CSharpCallback* m_stopPresentationCallback = nullptr;
};
