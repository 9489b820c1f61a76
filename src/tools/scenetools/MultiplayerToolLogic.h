// MultiplayerToolLogic: the controller side of the session tool, the tool a
// user holds while taking part in a shared session.
//
// The touchpad's radial menu steps the slide show (right next, left
// previous; the podium is switched to showing slides first), starts a
// party (up, "Party Mode") and mutes or unmutes the own microphone (down,
// "Mute"/"Unmute"); the centre cancels. While the current slide is a card
// file (".vxc") reached with the slide buttons, up and down become a launch
// prompt instead: "Launch Data" opens the card's view, "Don't Launch Data"
// puts party mode and mute back for that slide until another card slide,
// or a slide step, brings the prompt again.
//
// The trigger toggles the spin of the open project about its Z axis for
// everyone: recording a narration, the new value is sent and applied at
// once; connected, the negation of the replicated spin flag is sent and the
// project follows when the world state comes back (two presses before that
// send the same value); without a session the project alone changes.
//
// The grip, and the trigger's release when the confetti stream leaves from
// this hand's controller, stop the own confetti stream and, in a session,
// tell the others. What starts a stream is not this component's business.
//
// The touchpad press and release do their part (marking the up and down
// directions for a rebuild; refreshing the mute label) and then pass the
// event on: the radial menu, below this component in the tool's queue,
// opens on that press and clicks on that release.
//
// The tool is disabled in every session state but connected.
//
// The icons are loaded by the first update (the tool list is read before a
// GL context is current).
//
// Ownership: owned by its tool; the radial callbacks hold only a pointer to
// this component and belong to the tool's RadialMenuComponent. The session
// client, the slide library and file manager, the podium, the preview, the
// confetti manager and the narration player are the core's.
// Thread safety: application thread only.
#pragma once

#include "tools/ToolComponent.h"

#include "foundation/IFile.h"

#include <memory>
#include <string>

namespace SB {
class Texture;
}

class Core;
class MultiplayerClient;
class RadialMenuComponent;

class MultiplayerToolLogic : public ToolComponent {
public:
    enum Icon : int { kConfetti, kNext, kPrevious, kMicOff, kMicOn, kCheckMark, kCross, kIconCount };
    static constexpr const char* kIconFiles[kIconCount] = {"confetti.pvr", "next_icon.pvr", "previous_icon.pvr",
                                                           "micOff.pvr",   "micOn.pvr",     "checkMark.pvr",
                                                           "x.pvr"};

    // Fixes the directions that never change: "Cancel" in the centre, the
    // slide steps right and left (their icons come with the first update).
    explicit MultiplayerToolLogic(Tool* tool);
    ~MultiplayerToolLogic() override;

    // Trigger: the spin toggle (consumed, with or without a project);
    // touchpad: the up and down directions are rebuilt; grip: the own
    // confetti stream stops.
    bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Touchpad: the mute label is refreshed while the prompt is held back;
    // trigger: a stream leaving from this controller stops (consumed).
    bool OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // Reads no parameters.
    void Init(const pugi::xml_node& element) override;
    // Drops a stream of this controller whose trigger is no longer held,
    // then rebuilds the up and down directions when asked to.
    void Update(float seconds) override;
    bool IsHidden() override { return false; }
    // True unless the session client is connected (state 2).
    bool IsDisabled() override;

    // What the radial callbacks run.
    void NextSlide() { StepSlide(true); }
    void PreviousSlide() { StepSlide(false); }
    void PartyMode();
    void ToggleMute();
    void LaunchCard();
    void DeclineCard();

    // Up and down: the normal layout or the launch prompt, as the current
    // slide and the suppression say.
    void RebuildRadialMenu();

    bool GetLaunchPromptSuppressed() const { return m_launchPromptSuppressed; }
    bool GetRadialDirty() const { return m_radialDirty; }
    const std::string& GetDeclinedSlidePath() const { return m_declinedSlidePath; }
    // The icon a direction shows (Icon), -1 before one was set.
    int GetShownIcon(int direction) const { return direction >= 0 && direction < 5 ? m_shownIcons[direction] : -1; }

private:
    Core* TheCore() const;
    MultiplayerClient* Client() const;
    RadialMenuComponent* Radial() const;
    bool IsClientActive() const;
    // The current slide's path; empty without one (an index outside the
    // active files list, the blank place after the last slide among them).
    SB::Path CurrentSlide() const;
    // The current slide when it is a card file; empty otherwise.
    SB::Path CurrentCard() const;
    bool IsEmitterThisController() const;
    // Detaches the confetti emitter and, in a session, sends the stop.
    void StopConfetti();
    void StepSlide(bool next);
    void SpinProject();
    void LoadIcons();
    void SetDirection(int direction, Icon icon, const char* label);
    void ShowMuteButton();

    bool m_launchPromptSuppressed = true;
    bool m_radialDirty = true;
    std::string m_declinedSlidePath;
    bool m_iconsLoaded = false;
    std::shared_ptr<SB::Texture> m_icons[kIconCount];
    int m_shownIcons[5] = {-1, -1, -1, -1, -1};
};
