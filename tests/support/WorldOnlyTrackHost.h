// Test helper: a key-frame track host with a world state and nothing else:
// no projects, no camera, no application around it, so the tracks and their
// clock draw nothing and move no view.
#pragma once

#include "narration/KeyFrameTrackHost.h"

#include "statesync/WorldState.h"

namespace LumivoxTest {

class WorldOnlyTrackHost : public IKeyFrameTrackHost {
public:
    WorldOnlyTrackHost() { m_world.Reset(); }
    IProjectCore* GetProjectCore() override { return nullptr; }
    StateSync::WorldState& GetWorldState() override { return m_world; }
    SB::Camera* GetCamera() const override { return nullptr; }
    BaseProject* GetProject() const override { return nullptr; }
    VoxelProject* GetCurrentProject() override { return nullptr; }

    StateSync::WorldState m_world;
};

} // namespace LumivoxTest
