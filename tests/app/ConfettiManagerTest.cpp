// The confetti manager: the party launched by a new synchronised party time
// or directly, the streams that follow each user's confetti entry frame by
// frame (from a world state the test writes), the local stream from the
// emitter, and bursts that all fall in the end, also those of a peer whose
// hands the world state does not hold yet.
#include "ApplicationTestSupport.h"

#include "support/TestMultiplayerClient.h"

#include "app/vrscene/ConfettiManager.h"
#include "foundation/InteractiveObject.h"
#include "foundation/VRWorldTransform.h"
#include "render/GeometryRenderer.h"
#include "statesync/GlobalBlock.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

namespace {

namespace G = StateSync::GlobalBlock;

constexpr float kFrame = 1.0f / 60.0f;
const glm::vec3 kFirstHand(1.0f, 0.0f, 1.0f);
const glm::vec3 kSecondHand(0.0f, 1.0f, 1.0f);

class ConfettiManagerTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        InitialisedApplicationTest::SetUp();
        m_core = m_app.GetCore();
        m_client = &LumivoxTest::InstallTestClient(*m_core);
        m_confetti = std::make_unique<ConfettiManager>(m_core);
    }

    StateSync::WorldState& Shared() { return m_client->GetWorldStateForWriting(); }
    void SetEntry(int slot, double time, bool secondHand)
    {
        const auto n = static_cast<uint32_t>(slot);
        Shared().Set(G::ConfettiBuffer, time, n * (G::kConfettiStride / sizeof(double)));
        Shared().Set(G::ConfettiBuffer, uint8_t(secondHand ? 1 : 0), n * G::kConfettiStride + G::kConfettiOnOffset);
    }
    void SetHands(int slot, const glm::mat4& first, const glm::mat4& second)
    {
        Shared().Set(G::FirstHandTransforms, first, static_cast<uint32_t>(slot));
        Shared().Set(G::SecondHandTransforms, second, static_cast<uint32_t>(slot));
    }
    // One frame with the world state's changed flag as given; the new
    // bursts' origins.
    std::vector<glm::vec3> Frame(bool changed = true)
    {
        m_client->SetHasChanged(changed);
        const size_t before = m_confetti->GetBursts().size();
        m_confetti->Update(kFrame);
        m_core->GetGeometryRenderer()->Clear(false);
        std::vector<glm::vec3> origins;
        for (size_t i = before; i < m_confetti->GetBursts().size(); ++i)
            origins.push_back(m_confetti->GetBursts()[i].origin);
        return origins;
    }

    Core* m_core = nullptr;
    LumivoxTest::TestMultiplayerClient* m_client = nullptr;
    std::unique_ptr<ConfettiManager> m_confetti;
};

TEST_F(ConfettiManagerTest, APartyComesWithEachNewNonZeroPartyTime)
{
    struct Step {
        double partyTime;
        bool changed;
        int parties;
    };
    // 0 never launches; the same time twice launches once; a time seen while
    // the world state has not changed is not read until it has.
    const std::vector<Step> steps = {{0.0, true, 0}, {5.0, true, 1}, {5.0, true, 1}, {0.0, true, 1},
                                     {5.0, true, 1}, {9.0, false, 1}, {9.0, true, 2}, {7.5, true, 3}};
    int parties = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        Shared().Set(G::PartyMode, steps[i].partyTime);
        const size_t added = Frame(steps[i].changed).size();
        EXPECT_EQ(m_confetti->GetPartyCount(), steps[i].parties) << "step " << i;
        EXPECT_EQ(added, steps[i].parties > parties ? 48u : 0u) << "step " << i;
        parties = steps[i].parties;
    }
}

TEST_F(ConfettiManagerTest, APartyIsFortyEightBurstsOnTheBorderOfTheGrid)
{
    m_confetti->LaunchParty();
    const std::vector<ConfettiBurst>& bursts = m_confetti->GetBursts();
    ASSERT_EQ(bursts.size(), 48u);
    std::set<std::tuple<float, float, float>> cells;
    for (const ConfettiBurst& burst : bursts) {
        cells.insert({burst.origin.x, burst.origin.y, burst.origin.z});
        EXPECT_EQ(burst.direction, glm::vec3(0.0f, 0.0f, 1.0f));
        EXPECT_EQ(burst.origin.z, 0.0f);
        const bool borderX = std::abs(std::abs(burst.origin.x) - 2.0f) < 1e-5f;
        const bool borderY = std::abs(burst.origin.y + 2.0f) < 1e-5f || std::abs(burst.origin.y - 2.02f) < 1e-5f;
        EXPECT_TRUE(borderX || borderY) << burst.origin.x << ", " << burst.origin.y;
    }
    EXPECT_EQ(cells.size(), 24u);
    // Each burst was drawn at its start: 20 points apiece.
    EXPECT_EQ(m_core->GetGeometryRenderer()->GetPointIndices().size(), 48u * ConfettiBurst::kParticleCount);
}

// One peer's entry frame by frame: which hand streams, and where each
// frame's new burst starts.
TEST_F(ConfettiManagerTest, EachUsersEntryStartsAndStopsTheStreamOfTheHandItNames)
{
    m_client->SetState(2);
    m_client->SetUserId(1);
    m_client->SetClientSlots(0b1010u);
    SetHands(3, glm::translate(glm::mat4(1.0f), kFirstHand), glm::translate(glm::mat4(1.0f), kSecondHand));
    struct Step {
        double time;
        bool secondHandFlag;
        bool first, second;     // the stream flags afterwards
        const glm::vec3* from;  // the hand of the new burst, or none
    };
    const std::vector<Step> steps = {
        {0.0, false, false, false, nullptr},
        {1.0, false, true, false, &kFirstHand},
        {1.0, false, true, false, &kFirstHand},       // the same time changes nothing
        {2.0, true, true, true, &kSecondHand},        // the second hand takes precedence
        {0.0, false, false, true, &kSecondHand},      // stops the first hand only
        {0.0, true, false, true, &kSecondHand},       // the same time: the flag is not read
        {0.0, false, false, true, &kSecondHand},
        {3.0, true, false, true, &kSecondHand},
        {0.0, true, false, false, nullptr},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SetEntry(3, step.time, step.secondHandFlag);
        const std::vector<glm::vec3> added = Frame();
        EXPECT_EQ(m_confetti->IsStreaming(3, false), step.first) << "step " << i;
        EXPECT_EQ(m_confetti->IsStreaming(3, true), step.second) << "step " << i;
        if (step.from) {
            ASSERT_EQ(added.size(), 1u) << "step " << i;
            EXPECT_EQ(added[0], *step.from) << "step " << i;
        } else {
            EXPECT_TRUE(added.empty()) << "step " << i;
        }
    }
}

TEST_F(ConfettiManagerTest, StreamsKeepTheirFlagsWhileTheWorldStateIsUnchanged)
{
    SetHands(2, glm::translate(glm::mat4(1.0f), kFirstHand), glm::mat4(1.0f));
    SetEntry(2, 1.0, false);
    EXPECT_EQ(Frame().size(), 1u) << "idle, every slot's entry is read";
    SetEntry(2, 0.0, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Frame(false).size(), 0u) << "not read without a change";
    EXPECT_TRUE(m_confetti->IsStreaming(2, false));
    EXPECT_EQ(Frame(true).size(), 0u);
    EXPECT_FALSE(m_confetti->IsStreaming(2, false));
}

TEST_F(ConfettiManagerTest, ConnectedTheOwnEntryNeverStreamsFromTheWorldState)
{
    m_client->SetState(2);
    m_client->SetUserId(4);
    m_client->SetClientSlots(0b10000u);
    SetHands(4, glm::translate(glm::mat4(1.0f), kFirstHand), glm::mat4(1.0f));
    SetEntry(4, 1.0, false);
    EXPECT_TRUE(Frame().empty());
    EXPECT_TRUE(Frame().empty());
    EXPECT_TRUE(m_confetti->IsStreaming(4, false)) << "the flag follows the entry all the same";
}

TEST_F(ConfettiManagerTest, TheEmitterStreamsOneBurstPerFrameAlongItsMinusZ)
{
    auto emitter = std::make_shared<InteractivePoint>();
    const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), 0.7f, glm::vec3(0.0f, 1.0f, 0.0f));
    emitter->SetTransform(glm::vec3(0.2f, 0.3f, 1.1f), turn);
    m_confetti->SetEmitterObject(emitter);
    EXPECT_EQ(m_confetti->GetEmitterObject(), emitter);
    const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
    for (int frame = 0; frame < 3; ++frame) {
        const std::vector<glm::vec3> added = Frame(false);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(added[0], world.ToWorldPoint(emitter->GetPosition()));
        const glm::vec3 expected = glm::normalize(-glm::vec3(world.ToWorldMatrix(turn)[2]));
        const glm::vec3 direction = m_confetti->GetBursts().back().direction;
        EXPECT_NEAR(glm::distance(direction, expected), 0.0f, 1e-5f);
    }
    m_confetti->SetEmitterObject(nullptr);
    EXPECT_TRUE(Frame(false).empty());
}

// Before a peer sends its hands their matrices are all zeros (or, from a
// broken peer, no numbers): its stream must still fall like any other, or
// every frame would add a burst that is never removed.
TEST_F(ConfettiManagerTest, APeerStreamingBeforeItSendsHandsLeavesNoBurstBehind)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const glm::mat4& hand : {glm::mat4(0.0f), glm::mat4(nan)}) {
        m_confetti = std::make_unique<ConfettiManager>(m_core);
        SetHands(6, hand, hand);
        SetEntry(6, 1.0, false);
        // Twelve seconds of streaming: no burst lives ten of them.
        size_t most = 0;
        for (int frame = 0; frame < 720; ++frame) {
            Frame(frame == 0);
            most = std::max(most, m_confetti->GetBursts().size());
        }
        EXPECT_LT(most, 600u);
        SetEntry(6, 0.0, false);
        Frame(true);
        for (int frame = 0; frame < 600; ++frame)
            Frame(false);
        EXPECT_TRUE(m_confetti->GetBursts().empty());
    }
}

} // namespace
