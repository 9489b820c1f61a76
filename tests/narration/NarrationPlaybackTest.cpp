// The narration player's replay on recordings built byte by byte: the
// clock, damaged records, the session (records as state-update datagrams),
// the viewpoint and the restore, presentation fades, redubbing, play-all
// and the closing steps.
#include "narration/NarrationPlayer.h"

#include "multiplayer/UDPPacketHeader.h"

#include "multiplayer/SessionTestSupport.h"

#include "support/LogCapture.h"

#include "narration/NarrationTestHost.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>
#include <limits>

namespace NarrationPlaybackTests {

using NarrationTest::Host;
using NarrationTest::RecordingBytes;
namespace Block = StateSync::GlobalBlock;

// These numbers open each update inside a record's payload, ahead of its value. They are typed
// uint32_t because hand-built payloads append them as raw bytes, so a narrower type would shift
// what follows.
constexpr uint32_t kProjectTransform = 201;
constexpr uint32_t kHeadTransform = 204;
constexpr uint32_t kViewerPosition = 233;
constexpr uint32_t kLookDirection = 234;
constexpr uint32_t kSpin = 260;
constexpr uint32_t kOpenedProject = 500;
constexpr uint32_t kToolNames = 504;

// Each record places the project at its own x, so the x found later tells which record was applied
// last.
glm::mat4 Moved(float x)
{
    return glm::translate(glm::mat4(1.0f), glm::vec3(x, 0.0f, 0.0f));
}

// glm stores matrices by column, so [3][0] is the x of the translation. A fresh world reads 0
// here, which the tests take to mean that no transform has been applied yet.
float PlacedX(const Host& host)
{
    return host.world.Get<glm::mat4>(Block::ProjectTransformation)[3][0];
}

// Plays until the player is idle (at most `frames` frames).
void PlayOut(NarrationPlayer& player, double dt = 0.1, int frames = 1000)
{
    // The frame limit keeps a narration that fails to end from hanging the test; the defaults
    // allow 1000 * 0.1 = 100 seconds. The default step also stays well below the frame length at
    // which the player's clock stands still.
    for (int i = 0; i < frames && player.GetState() != NarrationPlayer::kIdle; ++i)
        player.Update(dt);
}

// A record is due as soon as the clock has reached its time, so a frame of zero length must
// already apply the one at 0. The record at 1.0 keeps the narration playing and must not show yet.
TEST(NarrationPlaybackClockTest, FirstRecordAtZeroAppliesWithoutTime)
{
    Host host;
    host.PutNarration("a", RecordingBytes()
                               .Add(0.0, RecordingBytes::Update(kProjectTransform, Moved(4.0f)))
                               .Add(1.0, RecordingBytes::Update(kProjectTransform, Moved(5.0f)))
                               .Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    // Cleared after Play so that the flag checked below can come from nothing but the record
    // applied in Update.
    host.world.SetChanged(false);
    player.Update(0.0);
    EXPECT_EQ(PlacedX(host), 4.0f);
    EXPECT_TRUE(host.world.IsChanged());
    EXPECT_EQ(player.GetState(), NarrationPlayer::kPlaying);
}

TEST(NarrationPlaybackClockTest, LongFramesStandStillAndFastForwardLastsOneFrame)
{
    Host host;
    // The empty record at 100 seconds holds the narration open, so its end cannot disturb the
    // clock readings.
    host.PutNarration("a", RecordingBytes().Add(0.0, "").Add(100.0, "").Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    // A frame of 0.6 s is not counted at all, rather than cut down to a limit, while the next one
    // of 0.5 s counts in full. Tests that need more time than that have to split it into several
    // frames.
    player.Update(0.6);
    EXPECT_EQ(player.GetElapsedSeconds(), 0.0);
    player.Update(0.5);
    EXPECT_DOUBLE_EQ(player.GetElapsedSeconds(), 0.5);
    // The multiplier scales the frame's time: 0.5 + 0.5 * 2 = 1.5.
    player.SetNextTimeMultiplier(2.0f);
    player.Update(0.5);
    EXPECT_DOUBLE_EQ(player.GetElapsedSeconds(), 1.5);

    // With fast forward pressed the factor serves one frame: 1.5 + 0.1 * 3 = 1.8. It then falls
    // back to 1, so the following frame adds a plain 0.1 and gives 1.9. The comparisons allow a
    // small error because 0.1 has no exact binary form.
    player.SetNextTimeMultiplier(3.0f);
    player.SetFastForwardPressed(true);
    player.Update(0.1);
    EXPECT_NEAR(player.GetElapsedSeconds(), 1.8, 1e-6);
    EXPECT_EQ(player.GetNextTimeMultiplier(), 1.0f);
    player.Update(0.1);
    EXPECT_NEAR(player.GetElapsedSeconds(), 1.9, 1e-6);
    // Paused: the clock stands.
    ASSERT_TRUE(player.PausePlaying());
    player.Update(0.1);
    EXPECT_NEAR(player.GetElapsedSeconds(), 1.9, 1e-6);
}

// A damaged length ends the narration at its record; the records before it
// stay applied and nothing is read past the recording.
TEST(NarrationPlaybackDamageTest, BadLengthsEndTheNarrationThere)
{
    // The length is the one written into the damaged record, whatever the tail really holds;
    // int32_t lets it be negative.
    struct Case {
        const char* name;
        int32_t length;
        std::string tail;
    };
    // The tail is a well-formed update to x = 9 in each case. A player that ignored the bad length
    // and read the bytes anyway would show 9, which tells that mistake apart from the others.
    const Case cases[] = {
        {"negative", -1, RecordingBytes::Update(kProjectTransform, Moved(9.0f))},
        {"huge", std::numeric_limits<int32_t>::max(), RecordingBytes::Update(kProjectTransform, Moved(9.0f))},
        {"past the end", 10000, RecordingBytes::Update(kProjectTransform, Moved(9.0f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        RecordingBytes bytes;
        // Three outcomes can be told apart by x: 4 means the narration ended at the damage, 9 that
        // the damaged record was applied, and 7 that the player skipped it and went on.
        bytes.Add(0.0, RecordingBytes::Update(kProjectTransform, Moved(4.0f)));
        bytes.AddWithLength(0.5, c.length, c.tail);
        bytes.Add(0.6, RecordingBytes::Update(kProjectTransform, Moved(7.0f)));
        host.PutNarration("a", bytes.Bytes());
        NarrationPlayer player(&host);
        ASSERT_TRUE(player.Play("a"));
        player.Update(0.0);
        EXPECT_EQ(PlacedX(host), 4.0f);
        // Two half-second frames bring the clock to 1.0, past the damaged record at 0.5 and the
        // intact one at 0.6. A single frame of 1.0 would be too long to count.
        player.Update(0.5);
        player.Update(0.5);
        EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
        EXPECT_EQ(PlacedX(host), 4.0f);
    }
}

// An unknown number gives no way to tell how long its value is, so the updates behind it in the
// same payload cannot be found. The next record starts at a place known from the record's own
// length, and playback picks up again there.
TEST(NarrationPlaybackDamageTest, AnUnknownUpdateEndsItsPayloadOnly)
{
    Host host;
    std::string payload = RecordingBytes::Update(kProjectTransform, Moved(4.0f));
    payload += RecordingBytes::Update(uint32_t{9999}, uint32_t{0});
    // Placed behind the unknown update on purpose: the spin flag must stay false, while the
    // transform ahead of the unknown one still takes effect.
    payload += RecordingBytes::Update(kSpin, true);
    host.PutNarration("a", RecordingBytes()
                               .Add(0.0, payload)
                               .Add(0.2, RecordingBytes::Update(kProjectTransform, Moved(6.0f)))
                               .Add(9.0, "")
                               .Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    player.Update(0.0);
    EXPECT_EQ(PlacedX(host), 4.0f);
    EXPECT_FALSE(host.world.Get<bool>(Block::SpinData));
    // 0.3 s passes the record at 0.2, which shows that the damage stayed within one payload. The
    // empty record at 9.0 is still to come.
    player.Update(0.3);
    EXPECT_EQ(PlacedX(host), 6.0f);
}

// Inside a session every record due goes out as one state-update datagram
// (fragments above the datagram's room); the local world state waits for
// the session.
TEST(NarrationPlaybackSessionTest, RecordsGoToTheSessionAsDatagrams)
{
    // Passing true gives the host the test client that Session() returns, whose state and user id
    // can be set directly and whose waiting datagrams can be read.
    Host host(true);
    LumivoxTest::TestMultiplayerClient& session = host.Session();
    session.SetState(MultiplayerClient::kStateConnected);
    session.SetUserId(1);
    const std::string small = RecordingBytes::Update(kProjectTransform, Moved(4.0f));
    const std::string large(2000, '\0');
    // Over 1500 bytes of text plus the update's number, which is more than one datagram can carry.
    // It should leave as two fragments, counted further down.
    std::string big;
    RecordingBytes::Append(big, uint32_t{502}); // shader uniforms: a long text
    big += RecordingBytes::String(std::string(1500, 'u'));
    host.PutNarration("a", RecordingBytes().Add(0.0, small).Add(0.5, big).Add(9.0, "").Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    // The session announces the narration back.
    host.world.Set(Block::NarrationState, uint8_t{2});
    // Connecting and starting the narration may already have queued datagrams, so the checks count
    // from here instead of assuming an empty queue.
    const size_t before = session.GetPendingDatagrams().size();
    player.Update(0.0);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kPlaying);
    std::vector<std::string> sent = session.GetPendingDatagrams();
    ASSERT_EQ(sent.size(), before + 1);
    const std::string& datagram = sent.back();
    // The payload follows the prefix directly and nothing comes after it. The exact size matters
    // because the substr comparison below then covers the whole remainder.
    ASSERT_EQ(datagram.size(), kPacketPrefixBytes + small.size());
    EXPECT_EQ(datagram.substr(0, 4), "vx01");
    UDPPacketHeader header;
    ASSERT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header));
    EXPECT_EQ(header.type, 104);
    EXPECT_EQ(header.sequence, 0u);
    EXPECT_EQ(datagram.substr(kPacketPrefixBytes), small);
    // The world still reads 0: inside a session the player sends the record but does not apply it.
    // Applying it here as well would put the local state ahead of what the session has confirmed.
    EXPECT_EQ(PlacedX(host), 0.0f);

    player.Update(0.5);
    sent = session.GetPendingDatagrams();
    // The large record as fragments (after the frame's own datagram, which
    // the client sends first).
    int fragments = 0;
    // Starts at before + 1 to pass over the datagram of the first record, which was checked above.
    // A group size above 1 marks a fragment, so the frame's own single datagram is held to the
    // size limit but not counted.
    for (size_t i = before + 1; i < sent.size(); ++i) {
        EXPECT_LE(sent[i].size(), kMaxDatagramBytes);
        ASSERT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(sent[i].data()), sent[i].size(), header));
        if (header.groupSize > 1)
            ++fragments;
    }
    EXPECT_EQ(fragments, 2);
    // What the session echoes is what the narration holds.
    session.EchoOutgoingUpdate();
    // The transform reaches the world by way of the echo, so the 4 appears now and not when the
    // record was played.
    EXPECT_EQ(PlacedX(host), 4.0f);
}

// The same through a client joined to a scripted server on 127.0.0.1: the
// record arrives there as a state update of its own.
class NarrationServerTest : public LumivoxTest::SessionTest {};

// The test client above shows what is queued; here a joined client has to deliver it. The order
// matters: join first, hand client and world to the host, then build the player on that host.
TEST_F(NarrationServerTest, APlayedRecordReachesTheServerAsAStateUpdate)
{
    Join();
    Host host;
    // The host must use the fixture's joined client together with that client's world; otherwise
    // the player would write to a state the session does not touch.
    host.UseClient(m_client, m_world);
    const std::string small = RecordingBytes::Update(kProjectTransform, Moved(4.0f));
    host.PutNarration("a", RecordingBytes().Add(0.0, small).Add(9.0, "").Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    m_world.Set(Block::NarrationState, uint8_t{2}); // the session's answer
    player.Update(0.0);
    EXPECT_EQ(m_world.Get<glm::mat4>(Block::ProjectTransformation)[3][0], 0.0f) << "the player left it to the session";
    // The player's Update hands the record to the client, and the client's own frame then gets it
    // sent. Without this call the search below could come up empty.
    m_client.Update(0.01f);
    // Other state updates may arrive as well, so type 104 alone proves nothing and the whole
    // payload is compared. The size is tested first because substr throws when its start lies past
    // the end of the string.
    bool found = false;
    for (const LumivoxTest::FakeSessionServer::Datagram& datagram : DrainSent(500))
        if (datagram.header.type == 104 && datagram.bytes.size() > kPacketPrefixBytes &&
            datagram.bytes.substr(kPacketPrefixBytes) == small)
            found = true;
    EXPECT_TRUE(found);
}

// While connected, the player takes its state from the world's NarrationState instead of from
// local calls: 2 makes it play and 0 makes it idle, without Play or StopPlaying being called here.
TEST(NarrationPlaybackSessionTest, ThePlayerFollowsTheSessionsNarrationState)
{
    Host host(true);
    NarrationPlayer player(&host);
    host.Session().SetState(MultiplayerClient::kStateConnected);
    player.Update(0.1);
    EXPECT_EQ(player.GetAreMenusDirty(), std::make_pair(true, true));
    // Both flags are lowered so that finding them raised after the next frame proves that the
    // change to playing raised them again.
    player.SetAreMenusDirty({false, false});
    host.world.Set(Block::NarrationState, uint8_t{2});
    host.world.Set(Block::NarrationMenuState, uint16_t{0x0105});
    player.Update(0.1);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kPlaying);
    EXPECT_EQ(player.GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_EQ(host.syncedMenus.back(), 0x0105); // the mirrored menu
    host.world.Set(Block::NarrationState, uint8_t{0});
    // Emptied first so that the list afterwards holds just what the stop synced: a single 0, which
    // takes the mirrored menu away.
    host.syncedMenus.clear();
    player.Update(0.1);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    EXPECT_EQ(host.syncedMenus, std::vector<uint16_t>{0});
    // A value no player has leaves the state alone.
    host.world.Set(Block::NarrationState, uint8_t{77});
    player.Update(0.1);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
}

// Builds the opening viewpoint: where the viewer was, where they looked, and the head of user 0 as
// a transform. A viewer position equal to the head plays back as first person, a different one as
// third person; the tests choose their arguments by that.
std::string Viewpoint(const glm::vec3& position, const glm::vec3& direction, const glm::vec3& head)
{
    return RecordingBytes::Update(kViewerPosition, position) + RecordingBytes::Update(kLookDirection, direction) +
           RecordingBytes::UserUpdate(kHeadTransform, 0, glm::translate(glm::mat4(1.0f), head));
}

TEST(NarrationPlaybackViewpointTest, DesktopViewGoesToTheRecordedViewpointOnce)
{
    Host host;
    const glm::vec3 position(1.0f, 2.0f, 3.0f);
    host.PutNarration("a", RecordingBytes()
                               .Add(0.0, Viewpoint(position, glm::vec3(1.0f, 0.0f, 0.0f), position))
                               .Add(9.0, "")
                               .Bytes());
    NarrationPlayer player(&host);
    // A nonzero rotation beforehand shows that the desktop view resets it to 0. The recorded
    // direction goes into the camera instead, whose view direction must come out along x.
    host.vrWorld.SetRotation(1.0f);
    ASSERT_TRUE(player.Play("a"));
    player.Update(0.0);
    EXPECT_TRUE(player.GetHasAppliedViewerPosition());
    EXPECT_EQ(player.GetLastViewerPosition(), position);
    EXPECT_FALSE(player.GetIsThirdPerson());
    EXPECT_EQ(host.vrWorld.GetRotation(), 0.0f);
    EXPECT_EQ(host.vrWorld.GetTranslation(), position);
    EXPECT_NEAR(host.camera.GetViewDirection().x, 1.0f, 1e-5f);
    // Applied once: a user's move afterwards stands.
    host.vrWorld.SetTranslation(glm::vec3(0.0f));
    player.Update(0.1);
    EXPECT_EQ(host.vrWorld.GetTranslation(), glm::vec3(0.0f));
}

// With head tracking the world's rotation has to supply the heading, which comes from the
// horizontal part of the look direction. Straight down and the zero vector have none, so
// normalising that part would bring NaN into the placement.
TEST(NarrationPlaybackViewpointTest, HeadTrackedViewLookingStraightDownStaysFinite)
{
    for (const glm::vec3 direction : {glm::vec3(0.0f, 0.0f, -1.0f), glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f)}) {
        Host host;
        host.virtualDisplay = true;
        const glm::vec3 position(1.0f, 2.0f, 3.0f);
        host.PutNarration("a",
                          RecordingBytes().Add(0.0, Viewpoint(position, direction, glm::vec3(5.0f))).Add(9.0, "").Bytes());
        NarrationPlayer player(&host);
        // 0.25 is neither the result of a reset nor likely as a computed heading, so finding it
        // unchanged means the rotation was kept.
        host.vrWorld.SetRotation(0.25f);
        ASSERT_TRUE(player.Play("a"));
        player.Update(0.0);
        ASSERT_TRUE(player.GetHasAppliedViewerPosition());
        EXPECT_TRUE(player.GetIsThirdPerson());
        // The check is on where the head ends up in the world, not on the translation, because
        // rotation and head offset both enter into it. The tolerance covers the rounding of that
        // chain.
        const glm::vec3 head = host.vrWorld.GetWorldHeadPosition();
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(head[i], position[i], 1e-4f) << i;
        EXPECT_TRUE(std::isfinite(host.vrWorld.GetRotation()));
        // Picks out the two directions without a horizontal part; in this list both of them have x
        // = 0 and the sideways one has x = 1.
        if (direction.x == 0.0f) {
            EXPECT_EQ(host.vrWorld.GetRotation(), 0.25f); // no heading: kept
        }
    }
}

// A restore applies the opening record and returns to idle instead of playing on. A viewer away
// from the head is taken as the drone's view and switches the drone on at that position; a viewer
// at the head switches it off.
TEST(NarrationPlaybackRestoreTest, DroneOrHeadViewpointAndTools)
{
    struct Case {
        const char* name;
        glm::vec3 viewer;
        bool drone;
    };
    const glm::vec3 head(1.0f, 1.0f, 1.0f);
    for (const Case& c : {Case{"from the drone", glm::vec3(4.0f, 0.0f, 2.0f), true}, Case{"from the head", head, false}}) {
        SCOPED_TRACE(c.name);
        Host host;
        // Starts as the opposite of the expected value, so that the check below fails if the
        // restore leaves the drone alone.
        host.droneEnabled = !c.drone;
        std::string opening = Viewpoint(c.viewer, glm::vec3(0.0f, 1.0f, 0.0f), head);
        opening += RecordingBytes::TextUpdate(kOpenedProject, "\n");
        // Written by hand because this update carries an int32 and two strings, not one value. The
        // expected list below pairs the second name with true and puts it first, so the order of
        // the two strings matters.
        std::string tools;
        RecordingBytes::Append(tools, kToolNames);
        RecordingBytes::Append(tools, int32_t{0});
        tools += RecordingBytes::String("Pointer") + RecordingBytes::String("Cutter");
        host.PutNarration("a", RecordingBytes().Add(0.0, opening + tools).Add(9.0, "").Bytes());
        NarrationPlayer player(&host);
        ASSERT_TRUE(player.RestoreState("a"));
        player.Update(0.0);
        EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
        EXPECT_EQ(host.droneEnabled, c.drone);
        if (c.drone) {
            EXPECT_EQ(host.dronePosition, c.viewer);
        }
        EXPECT_EQ(host.handTools, (std::vector<std::pair<bool, std::string>>{{true, "Cutter"}, {false, "Pointer"}}));
        // Recorded without a project, none open: the restore is over.
        EXPECT_FALSE(player.GetIsRestoringState());
    }
}

TEST(NarrationPlaybackPresentationTest, FadesOutClosesProjectsAndFadesIn)
{
    Host host;
    NarrationPlayer player(&host);
    // Deeper than the level the presentation leaves, so the drop to 1 after the fade can be seen.
    host.menuDepth = 4;
    // A presentation receives its recording as an open file, so nothing is put into the narration
    // library for this test.
    const SB::FileHandle recording = NarrationTest::MemoryFileWith(
        RecordingBytes().Add(0.0, RecordingBytes::Update(kProjectTransform, Moved(4.0f))).Add(9.0, "").Bytes());
    ASSERT_TRUE(player.PlayPresentation("part one", recording));
    // Half-second frames: darker over the first second, black for the next.
    for (int frame = 0; frame < 3; ++frame)
        player.Update(0.5);
    EXPECT_EQ(host.fades, (std::vector<float>{0.5f, 1.0f, 1.0f}));
    EXPECT_EQ(host.closeProjectsCalls, 0);
    // The fourth half-second frame completes the two seconds. Projects are closed at that point,
    // while the picture is black, and once only; the narration's clock has not started, so no
    // record shows yet.
    player.Update(0.5);
    EXPECT_EQ(host.closeProjectsCalls, 1);
    EXPECT_EQ(host.menuDepth, 1u);
    EXPECT_EQ(PlacedX(host), 0.0f); // two seconds of fade only
    EXPECT_EQ(player.GetElapsedSeconds(), 0.0);
    // Then the records from time 0 while it brightens.
    player.Update(0.5);
    EXPECT_EQ(PlacedX(host), 4.0f);
    EXPECT_EQ(host.fades.back(), 1.0f);
    // The clock now counts narration time: the picture is still fully dark at 0.5 s and half
    // bright at 1.5 s, so it brightens during the second second. The 1.5 is the three frames since
    // the fade-out ended.
    player.Update(0.5);
    player.Update(0.5);
    EXPECT_FLOAT_EQ(host.fades.back(), 0.5f);
    EXPECT_DOUBLE_EQ(player.GetElapsedSeconds(), 1.5);
}

// With no live voice and no recorded one to remove, redubbing must reproduce the recording byte
// for byte, including times and record boundaries. The flag must also drop by itself at the end,
// or the next narration would be redubbed too.
TEST(NarrationPlaybackRedubTest, WithoutVoiceItCopiesThePlayedPart)
{
    Host host;
    const RecordingBytes bytes = RecordingBytes()
                                     .Add(0.0, RecordingBytes::Update(kProjectTransform, Moved(4.0f)))
                                     .Add(0.5, RecordingBytes::Update(kSpin, false))
                                     .Add(1.0, RecordingBytes::Update(kProjectTransform, Moved(5.0f)));
    host.PutNarration("a", bytes.Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    player.SetIsRedubbingAudio(true);
    PlayOut(player);
    EXPECT_FALSE(player.GetIsRedubbingAudio());
    EXPECT_EQ(host.RecordingInLibrary(player, "a"), bytes.Bytes());
}

// Redubbing removes voices from inside payloads, not whole records: a record left with nothing
// disappears, while one that also held an update keeps the update at its old time.
TEST(NarrationPlaybackRedubTest, TheLiveVoiceReplacesTheRecordedOne)
{
    Host host;
    // A voice on its own, and one sharing its record with an update.
    const std::string update = RecordingBytes::Update(kProjectTransform, Moved(4.0f));
    host.PutNarration("a", RecordingBytes()
                               .Add(0.0, RecordingBytes::Voice(0.0, 7))
                               .Add(0.5, RecordingBytes::Voice(0.5, 8) + update)
                               .Bytes());
    NarrationPlayer player(&host);
    ASSERT_TRUE(player.Play("a"));
    player.SetIsRedubbingAudio(true);
    // The buffer is handed over by its size in bytes: 1354 samples of two bytes make 2708.
    const std::vector<int16_t> live(1354, 42);
    player.UpdateAudioBuffer(live.data(), 2708, 1.0);
    player.Update(0.0);
    player.Update(0.5);
    PlayOut(player);

    std::string liveRecord = RecordingBytes::Voice(0.0, 42);
    // The live voice is saved under the narration's time 0.0, not the 1.0 passed with the buffer.
    // The voice with 7 is gone along with its record, and the record at 0.5 has lost its voice
    // with 8.
    RecordingBytes expected;
    expected.Add(0.0, liveRecord).Add(0.5, update);
    EXPECT_EQ(host.RecordingInLibrary(player, "a"), expected.Bytes());
}

TEST(NarrationPlaybackEndTest, PlayAllGoesOnInLibraryOrderAndStopsAfterTheLast)
{
    Host host;
    host.PutNarration("one", RecordingBytes().Add(0.0, RecordingBytes::Update(kProjectTransform, Moved(1.0f))).Bytes());
    host.PutNarration("two", RecordingBytes().Add(0.0, RecordingBytes::Update(kProjectTransform, Moved(2.0f))).Bytes());
    NarrationPlayer player(&host);
    // The order is taken from the library rather than assumed to be the order of adding, so the
    // checks below work with either narration first.
    const std::vector<std::string> names = player.GetRecordingNames();
    ASSERT_EQ(names.size(), 2u);
    ASSERT_TRUE(player.Play(names[0]));
    player.SetIsPlayingAll(true);
    player.Update(0.1); // the first's record
    // The end is noticed in the frame after the last record, and that same frame starts the next
    // narration. Its record is applied one frame later.
    player.Update(0.1); // its end: the next follows
    EXPECT_EQ(player.GetPlayingNarrationName(), names[1]);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kPlaying);
    player.Update(0.1);
    EXPECT_EQ(PlacedX(host), names[1] == "one" ? 1.0f : 2.0f);
    player.Update(0.1);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    EXPECT_FALSE(player.GetIsPlayingAll());
}

// The presentation's seconds grow with the narration's clock: 10.0 + 0.5 = 10.5. The last frame,
// which finds the end, adds nothing.
TEST(NarrationPlaybackEndTest, APresentationsClockAdvancesAndTheStopIsTold)
{
    Host host;
    host.presentationState = 1;
    host.presentationSeconds = 10.0;
    host.PutNarration("a", RecordingBytes().Add(0.0, "").Add(0.5, RecordingBytes::Update(kSpin, false)).Bytes());
    NarrationPlayer player(&host);
    int stops = 0;
    struct Counter : CSharpCallback {
        explicit Counter(int& n) : count(n) {}
        void PerformVoidCallback() override { ++count; }
        int& count;
    } callback(stops);
    player.SetNarrationStopCallback(&callback);
    ASSERT_TRUE(player.Play("a"));
    player.Update(0.5);
    player.Update(0.1);
    EXPECT_EQ(player.GetState(), NarrationPlayer::kIdle);
    EXPECT_DOUBLE_EQ(host.presentationSeconds, 10.5);
    EXPECT_EQ(stops, 1);
    EXPECT_EQ(host.slideIndex, 0); // a presentation keeps its slide
    // The callback is declared after the player and so is destroyed first. Clearing the pointer
    // keeps the player from holding a dead object during its own destruction.
    player.SetNarrationStopCallback(nullptr);
}

// Spinning and the playing callback are part of each frame, even with no narration loaded: the
// player stays idle throughout this test.
TEST(NarrationPlaybackCloseTest, SpinTurnsAboutTheVerticalAxisInPlace)
{
    Host host;
    NarrationPlayer player(&host);
    host.world.Set(Block::SpinData, true);
    const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 4.0f, 5.0f));
    host.world.Set(Block::ProjectTransformation, placed);
    int frames = 0;
    struct Counter : CSharpCallback {
        explicit Counter(int& n) : count(n) {}
        void PerformVoidCallback() override { ++count; }
        int& count;
    } callback(frames);
    player.SetNarrationPlayingCallback(&callback);
    // An idle frame of a full second counts whole, unlike one during playback. It turns the
    // project by -0.5 radians, so the first column becomes (cos(-0.5), sin(-0.5)), about (0.878,
    // -0.479).
    player.Update(1.0);
    const glm::mat4 turned = host.world.Get<glm::mat4>(Block::ProjectTransformation);
    // The turn must leave the translation exactly as it was. Multiplying the rotation on from the
    // outside would swing the project around the world's origin instead.
    EXPECT_EQ(glm::vec3(turned[3]), glm::vec3(3.0f, 4.0f, 5.0f));
    EXPECT_NEAR(turned[0][0], std::cos(-0.5f), 1e-6f);
    EXPECT_NEAR(turned[0][1], std::sin(-0.5f), 1e-6f);
    EXPECT_EQ(turned[2][2], 1.0f);
    EXPECT_EQ(frames, 1);
    player.SetNarrationPlayingCallback(nullptr);
}

} // namespace NarrationPlaybackTests
