// NarrationPlayer: plays recorded narrations back. This is the least the
// projects and the menus need until the narration subsystem is built: it
// keeps the database of the project it was given, from which the narrations
// will be read, and a state and a restoring flag that tests and hosts set
// (nothing plays yet). It is to be replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one player.
//
// Thread safety: application thread only.
#pragma once

#include "narration/CaptureManagerHost.h"
#include "projects/ProjectHost.h"
#include "projectstore/DBAccessor.h"

class NarrationPlayer : public INarrationPlayer, public INarrationCapture {
public:
    // The player's states.
    enum State : int { kIdle = 0, kRecording = 1, kPlaying = 2, kPaused = 3, kAwaitingSave = 4 };

    void InjectDB(const ProjectIO::DBAccessor& db) override { m_db = db; }

    int GetState() const override { return m_state; }
    void SetState(int state) { m_state = state; }
    // The playing clock: seconds played, advanced by Update while playing
    // (the application's frame, or a video capture's clock).
    double GetElapsedSeconds() const override { return m_elapsedSeconds; }
    void Update(float dt) override
    {
        if (m_state == kPlaying)
            m_elapsedSeconds += dt;
    }
    // Whether the recorded viewer position is applied to the view (tests
    // and hosts set it until playback is built).
    bool GetHasAppliedViewerPosition() const override { return m_hasAppliedViewerPosition; }
    void SetHasAppliedViewerPosition(bool applied) { m_hasAppliedViewerPosition = applied; }
    // True while the player restores a recorded state.
    bool GetIsRestoringState() const { return m_isRestoringState; }
    void SetIsRestoringState(bool restoring) { m_isRestoringState = restoring; }
    // Holds a narration being played where it is; other states are left
    // alone.
    void PausePlaying()
    {
        if (m_state == kPlaying)
            m_state = kPaused;
    }
    // Ends a narration being played or paused; other states are left alone.
    void StopPlaying()
    {
        if (m_state == kPlaying || m_state == kPaused)
            m_state = kIdle;
    }

    // Ends a recording; other states are left alone.
    void StopRecording()
    {
        if (m_state == kRecording)
            m_state = kIdle;
    }

private:
    ProjectIO::DBAccessor m_db;
    int m_state = kIdle;
    bool m_isRestoringState = false;
    double m_elapsedSeconds = 0.0;
    bool m_hasAppliedViewerPosition = false;
};
