// IKeyFrameTrackHost: what the key-frame tracks and their manager need of
// the application core beyond the projects' view of it (IProjectCore): the
// session's world state, the view camera, the projects whose placement and
// viewer position the tracks drive, and the few application objects the
// manager's view reset and capture switch reach. The application core implements it; tests put
// a small host in its place.
//
// Ownership: the core outlives the key-frame manager and its tracks.
//
// Thread safety: application thread only.
#pragma once

class BaseProject;
class IAvatarManager;
class IProjectCore;
class VoxelProject;

namespace SB {
class Camera;
}

namespace StateSync {
class WorldState;
}

class IKeyFrameTrackHost {
public:
    virtual ~IKeyFrameTrackHost() = default;
    // Null where the host has no application around it (tests): the tracks
    // then draw nothing and move no view.
    virtual IProjectCore* GetProjectCore() = 0;
    virtual StateSync::WorldState& GetWorldState() = 0;
    // The view camera; null where there is none.
    virtual SB::Camera* GetCamera() const = 0;
    // The main project; null while none is open.
    virtual BaseProject* GetProject() const = 0;
    // The attached project when it is current, else the main one when it is
    // a volume project; null otherwise.
    virtual VoxelProject* GetCurrentProject() = 0;

    // --- What the key-frame manager needs besides ---
    // The attached (second) project; null while none is open.
    virtual VoxelProject* GetAttachedProject() { return nullptr; }
    virtual bool GetIsDroneEnabled() { return false; }
    // The VR selector's state: 0 off, 1 selecting, 2 Oculus device, 3
    // OpenVR device.
    virtual int GetVRSelectorState() { return 0; }
    // Closes every open menu.
    virtual void CloseOpenMenus() {}
    // Puts the desktop view back to its start (the application's reset).
    virtual void ResetDesktopView() {}
    // The users' avatars, which a video capture waits for; null where there
    // are none.
    virtual IAvatarManager* GetAvatarManager() { return nullptr; }
};
