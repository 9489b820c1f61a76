// IKeyFrameTrackHost: what the key-frame tracks need of the application
// core beyond the projects' view of it (IProjectCore): the session's world
// state, the view camera and the projects whose placement and viewer
// position the tracks drive. The application core implements it; tests put
// a small host in its place.
//
// Ownership: the core outlives the key-frame manager and its tracks.
//
// Thread safety: application thread only.
#pragma once

class BaseProject;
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
};
