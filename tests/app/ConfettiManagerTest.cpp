// The confetti manager: a party throws its bursts around the head and the
// manager steps them into the renderer until each has fallen.
#include "app/vrscene/ConfettiManager.h"

#include "foundation/VRWorldTransform.h"
#include "render/GeometryRenderer.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>

namespace {

TEST(ConfettiManagerTest, APartyIsRecordedAndItsBurstsStartAroundTheHead)
{
    GeometryRenderer renderer(0);
    SB::VRWorldTransform world;
    world.SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
    const glm::vec3 head = world.GetWorldHeadPosition();
    ConfettiManager confetti(&renderer, &world);
    confetti.LaunchParty();
    EXPECT_EQ(confetti.GetPartyCount(), 1);
    ASSERT_EQ(confetti.GetBursts().size(), static_cast<size_t>(ConfettiManager::kBurstsPerParty));
    for (const ConfettiBurst& burst : confetti.GetBursts()) {
        EXPECT_NEAR(glm::length(burst.origin - head), ConfettiManager::kPartyRadius, 1e-5f);
        EXPECT_GT(burst.direction.z, 0.0f) << "thrown upwards";
    }
    confetti.LaunchParty();
    EXPECT_EQ(confetti.GetPartyCount(), 2);
    EXPECT_EQ(confetti.GetBursts().size(), static_cast<size_t>(2 * ConfettiManager::kBurstsPerParty));
}

TEST(ConfettiManagerTest, BurstsAreDrawnEachFrameUntilTheyHaveFallen)
{
    GeometryRenderer renderer(0);
    ConfettiManager confetti(&renderer, nullptr);
    confetti.Update(0.02f);
    EXPECT_TRUE(renderer.GetVertices().empty()) << "nothing to draw before a party";

    confetti.LaunchParty();
    confetti.Update(0.02f);
    EXPECT_EQ(renderer.GetPointIndices().size(),
              static_cast<size_t>(ConfettiManager::kBurstsPerParty * ConfettiBurst::kParticleCount));
    renderer.Clear(false);

    int frames = 1;
    while (!confetti.GetBursts().empty() && frames < 100000) {
        confetti.Update(0.02f);
        renderer.Clear(false);
        ++frames;
    }
    EXPECT_TRUE(confetti.GetBursts().empty()) << "every burst falls below the floor in the end";
    confetti.Update(0.02f);
    EXPECT_TRUE(renderer.GetVertices().empty());
}

} // namespace
