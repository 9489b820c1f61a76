// The session's exchange of user geometry: the own string goes out once a
// frame and is emptied, the others' strings are drawn for the users the
// session has, never the own one, and nothing is drawn outside a session
// unless a narration plays the recorded user.
#include "app/core/UserGeometryExchange.h"

#include "support/TestMultiplayerClient.h"

#include "narration/NarrationPlayer.h"
#include "render/GeometryRenderer.h"
#include "render/UserGeometrySync.h"
#include "statesync/DynamicState.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

// The client double, with the strings it was asked to send.
class SendingClient : public LumivoxTest::TestMultiplayerClient {
public:
    void UpdateUserGeometry(const std::string& text) override { sent.push_back(text); }
    std::vector<std::string> sent;
};

// One point at (slot, 0, 0) for each of `count` user slots.
std::vector<std::string> PointPerUser(int count)
{
    std::vector<std::string> strings;
    for (int i = 0; i < count; ++i)
        strings.push_back(std::to_string(i) + ".000,0.000,0.000,0.010,255,255,255,255;p:");
    return strings;
}

// The slots whose point was drawn.
std::set<int> DrawnUsers(const GeometryRenderer& renderer)
{
    std::set<int> users;
    for (const int32_t index : renderer.GetPointIndices())
        users.insert(static_cast<int>(renderer.GetVertices()[static_cast<size_t>(index)].x));
    return users;
}

TEST(UserGeometryExchangeTest, TheOwnStringIsSentInASessionAndEmptiedEveryFrame)
{
    struct Row {
        int state;
        bool sent;
    };
    for (const Row row : {Row{0, false}, Row{1, false}, Row{2, true}, Row{3, true}, Row{4, false}}) {
        GeometryRenderer renderer(0);
        UserGeometrySync sync(&renderer);
        SendingClient client;
        client.SetState(row.state);
        renderer.AddVertex(glm::vec3(1.0f), 0.5f, glm::ivec4(1, 2, 3, 4));
        sync.CommitPoints();
        renderer.CommitPoints();
        const std::string recorded = sync.GetGeometryString();
        SendLocalGeometry(sync, client);
        EXPECT_EQ(client.sent, row.sent ? std::vector<std::string>{recorded} : std::vector<std::string>{})
            << "state " << row.state;
        EXPECT_TRUE(sync.GetGeometryString().empty()) << "state " << row.state;
    }
}

TEST(UserGeometryExchangeTest, OtherUsersOfTheSessionAreDrawnNeverTheOwn)
{
    struct Row {
        const char* name;
        int state;
        int narration;
        int own;
        uint32_t slots;
        std::set<int> drawn;
    };
    const int playing = NarrationPlayer::kPlaying;
    const int paused = NarrationPlayer::kPaused;
    const std::vector<Row> rows = {
        {"connected: the slot mask but the own slot", 2, 0, 1, 0b1111u, {0, 2, 3}},
        {"paused session", 4, 0, 3, 0b101000u, {5}},
        {"idle, no narration", 0, 0, -1, 0b1111u, {}},
        {"recording draws nothing", 3, 0, 1, 0b1111u, {}},
        {"narration playing: the recorded user", 0, playing, -1, 0u, {0}},
        {"narration paused", 0, paused, -1, 0u, {0}},
        {"narration recording is no playback", 0, NarrationPlayer::kRecording, -1, 0b11u, {}},
    };
    for (const Row& row : rows) {
        GeometryRenderer renderer(0);
        UserGeometrySync sync(&renderer);
        LumivoxTest::TestMultiplayerClient client;
        client.SetState(row.state);
        client.SetUserId(row.own);
        client.SetClientSlots(row.slots);
        client.GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::UserGeometry, PointPerUser(32));
        DrawRemoteGeometry(sync, client, row.narration);
        EXPECT_EQ(DrawnUsers(renderer), row.drawn) << row.name;
    }
}

// A snapshot's slot 6 may hold fewer than 32 strings: only those present
// are read, whatever the slot mask says.
TEST(UserGeometryExchangeTest, AShortSlotIsReadAsFarAsItGoes)
{
    GeometryRenderer renderer(0);
    UserGeometrySync sync(&renderer);
    LumivoxTest::TestMultiplayerClient client;
    client.SetState(2);
    client.SetUserId(0);
    client.SetClientSlots(0xFFFFFFFFu);
    client.GetWorldStateForWriting().Dynamic().SetSlot(StateSync::DynamicState::UserGeometry, PointPerUser(2));
    DrawRemoteGeometry(sync, client, 0);
    EXPECT_EQ(DrawnUsers(renderer), (std::set<int>{1}));
}

} // namespace
