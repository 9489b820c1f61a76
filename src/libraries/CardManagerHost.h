// ICardManagerHost: what the card manager needs of the application core,
// which sits above the data libraries and implements it. Through it the
// manager reads the current view (projects, the world transform, the
// camera), fills the two project slots and drives the menu stack and the
// narration, all of which belong to the core.
//
// Ownership: the core outlives the managers it hosts; a manager keeps a
// plain pointer.
//
// Thread safety: application thread only.
#pragma once

#include <memory>

class BaseProject;
class IProjectCore;
class VolumeLibrary;
class VoxelProject;

namespace SB {
class Camera;
}

class ICardManagerHost {
public:
    virtual ~ICardManagerHost() = default;
    // The same core as the projects see it: the multiplayer client, the
    // narration player's state, the key frames, the VR world transform.
    virtual IProjectCore* GetProjectCore() = 0;
    // The projects library; null where there is none.
    virtual VolumeLibrary* GetVolumeLibrary() = 0;
    // The two project slots; null while empty.
    virtual BaseProject* GetProject() const = 0;
    virtual VoxelProject* GetAttachedProject() = 0;
    // Replaces the main project (ending the attached one too).
    virtual void SetProject(std::unique_ptr<BaseProject> project) = 0;
    virtual void SetAttachedProject(std::unique_ptr<VoxelProject> project) = 0;
    // The application camera; null without a window.
    virtual SB::Camera* GetCamera() const = 0;

    // --- Menu stack ---
    // Pops every state and pushes the idle and the main menu state; nothing
    // without a menu machine.
    virtual void ResetMenuStack() = 0;
    // Pushes the project viewing state, whose initialisation makes the new
    // empty main project; returns the number of states on the stack then (0
    // without a menu machine).
    virtual int PushProjectViewingState() = 0;
    // The tool menus for a project of `channelCount` channels.
    virtual void RefreshToolMenus(int channelCount) = 0;

    // --- Narration ---
    // Ends the narration player's restoring of a recorded state.
    virtual void SetNarrationRestoringState(bool restoring) = 0;
    // Whether the key frames play their intro sequence.
    virtual void SetPlayIntroSequence(bool play) = 0;
};
