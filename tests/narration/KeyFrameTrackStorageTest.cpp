// The stored records of the key-frame tracks, held against bytes written
// here from the record's field table, and the checked reading of damaged
// and foreign records.
#include "narration/CameraTrack.h"
#include "narration/KeyFrameTrackStorage.h"
#include "narration/WorldStateTrack.h"

#include "projectstore/KeyFamilies.h"

#include "statesync/WireBytes.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using StateSync::BlockField;
using StateSync::DynamicState;
using StateSync::WorldState;
using StateSyncTest::StreamOf;
using StateSyncTest::WireBytes;
namespace G = StateSync::GlobalBlock;

namespace {

// One row of the stored global block: the bytes of the block it takes and
// the first version that stores it. The confetti entries are stored without
// their padding (9 of their 16 bytes).
struct StoredField {
    const char* name;
    // The place in the block in memory. The place in the record is not listed; it follows from the
    // order of the rows and the sizes before it.
    uint32_t offset;
    // The bytes taken from the block. For ConfettiBuffer this is the span in memory, 512, of which
    // 32 * 9 = 288 are stored.
    uint32_t size;
    // A row is stored when the block's version is at least this number.
    int32_t since;
};

// In the stored order, which is not the block's.
const StoredField kStoredFields[] = {
    {"first word", 0, 4, 1},
    {"word after AttachedProjectTransformation", 132, 4, 1},
    {"ProjectTransformation", 4, 64, 1},
    {"AttachedProjectTransformation", 68, 64, 1},
    {"Cutplanes", 136, 160, 1},
    {"HeadTransform", 296, 2048, 1},
    {"HandleTransforms first", 2344, 2048, 1},
    {"HandleTransforms second", 4392, 2048, 1},
    {"ShaderVariant", 6440, 4, 1},
    {"ShaderRenderID", 6444, 4, 1},
    {"ColorMatrix", 6448, 16, 1},
    {"ColorPalette", 6464, 4, 1},
    {"AttachedShaderVariant", 6468, 4, 1},
    {"AttachedShaderRenderID", 6472, 4, 1},
    {"AttachedColorMatrix", 6476, 16, 1},
    {"AttachedColorPalette", 6492, 4, 1},
    {"CountingPointUniqueID", 6496, 4, 1},
    {"ROI minimum", 6500, 12, 1},
    {"ROI maximum", 6512, 12, 1},
    {"RotationCount", 6524, 4, 1},
    {"RotationDirection", 6528, 12, 1},
    {"RotationPoint", 6540, 12, 1},
    {"version", 6552, 4, 1},
    {"MeshTransformation", 6556, 64, 2},
    {"AttachedMeshTransformation", 6620, 64, 2},
    {"UserColors", 6684, 128, 3},
    {"ShouldClearWhiteboard", 6812, 1, 4},
    {"AreMenusOpen", 6813, 4, 4},
    {"SurfaceGlobalOpacity", 6817, 4, 5},
    {"UserEmotions", 6821, 32, 6},
    {"ConfettiBuffer", 6853, 512, 7},
    {"IsRoomOn", 7365, 1, 8},
    {"SkyboxID", 7366, 4, 8},
    {"NarrationState", 7370, 1, 9},
    {"InactiveUsers", 7371, 32, 9},
    {"MutedUsers", 7403, 4, 10},
    {"PartyMode", 7407, 8, 10},
    {"RoiLocked", 7415, 1, 11},
    {"NarrationMenuState", 7416, 2, 11},
    {"NarrationMenuTransform", 7418, 64, 11},
    {"NarrationViewerPosition", 7482, 12, 12},
    {"NarrationViewerLookDirection", 7494, 12, 12},
    {"RoomBrightness", 7506, 4, 13},
    {"UseAutoBrightness", 7510, 1, 13},
    {"MVDTransformation", 7512, 64, 14},
    {"MVDAxisIndex", 7576, 16, 14},
    {"AreLeftRadialMenusOpen", 7592, 4, 15},
    {"AreRightRadialMenusOpen", 7596, 4, 15},
    {"OverlapMasks", 7600, 1, 15},
    {"CutMeshes", 7601, 1, 16},
    {"MeshCutDistance", 7602, 4, 16},
    {"TimepointID", 7606, 4, 17},
    {"AttachedTimepointID", 7610, 4, 17},
    {"IsMoviePlaying", 7614, 1, 17},
    {"IsAttachedMoviePlaying", 7615, 1, 17},
    {"FrameHz", 7616, 1, 17},
    {"AttachedFrameHz", 7617, 1, 17},
    {"MultiTrackingHash", 7618, 65, 18},
    {"FurnitureSettingID", 7683, 1, 19},
    {"ChairCount", 7684, 1, 20},
    {"UserAvatarVersions", 7685, 32, 21},
    {"IsMirrorModeEnabled", 7717, 1, 22},
    {"UserAudioBufferMeans", 7718, 128, 23},
    {"RayCasterTransform", 7846, 64, 24},
    {"IsRayCasterSaved", 7910, 1, 24},
    {"DroneCameraTransform", 7911, 64, 25},
    {"MVDSource", 7511, 1, 26},
    {"SpinData", 7975, 1, 27},
};

// The stored global block of `state`, from the table.
std::string StoredGlobal(const WorldState& state)
{
    // The version comes from the block itself, the same field that is stored as the "version" row,
    // so a record says by its own bytes which fields follow.
    const int32_t version = state.Get<int32_t>(G::BlockVersion);
    std::string bytes;
    for (const StoredField& field : kStoredFields) {
        // A field newer than the version is left out altogether, with no filler, so the fields
        // after it move up.
        if (field.since > version)
            continue;
        if (std::string_view(field.name) == "ConfettiBuffer") {
            // One entry of 16 bytes for each of 32 users; the last 7 bytes of each are the padding
            // that is dropped.
            for (uint32_t user = 0; user < 32; ++user)
                bytes.append(state.GlobalBlock() + field.offset + user * 16, 9);
            continue;
        }
        bytes.append(state.GlobalBlock() + field.offset, field.size);
    }
    return bytes;
}

// The stored variable-size part of `state`.
std::string StoredDynamic(const DynamicState& dynamic)
{
    // The slot count, one offset per slot, the length of the data and then the data, all numbers
    // in 64 bits. With 28 slots the data starts after 8 + 28 * 8 + 8 = 240 bytes.
    WireBytes part;
    part.Put(uint64_t(28));
    for (int slot = 0; slot < 28; ++slot)
        part.Put(uint64_t(dynamic.Offset(slot)));
    part.Put(uint64_t(dynamic.End()));
    part.Raw(std::string(dynamic.Data(), dynamic.End()));
    return part.Bytes();
}

// A variable-size part written by hand: `count` slots, each a string.
std::string HandDynamic(const std::vector<std::string>& slots, uint64_t countField, uint64_t lengthDelta = 0,
                        int badOffsetSlot = -1)
{
    // The count field is a separate argument from the slots so that it can be set freely, and the
    // last two arguments put one fault each into an otherwise well-formed part: a length that is
    // too large, or one offset outside the data.
    WireBytes data;
    std::vector<uint64_t> offsets;
    for (const std::string& text : slots) {
        // The offset is taken before the text is added, so it marks the slot's first byte.
        offsets.push_back(data.Size());
        data.Str(text);
    }
    WireBytes part;
    part.Put(countField);
    // The bad slot points 40 bytes past the end of the data; the other offsets stay right, so the
    // reader has to check them one by one.
    for (size_t i = 0; i < offsets.size(); ++i)
        part.Put(static_cast<int>(i) == badOffsetSlot ? uint64_t(data.Size() + 40) : offsets[i]);
    part.Put(uint64_t(data.Size() + lengthDelta));
    part.Raw(data.Bytes());
    return part.Bytes();
}

// A reset state whose block bytes all differ from the defaults (a pattern),
// at `version`.
WorldState PatternedState(int32_t version)
{
    WorldState state;
    state.Reset();
    // The step of 7 is odd, so the byte values repeat only after 256 bytes. Most fields that were
    // swapped or shifted would therefore show up as different bytes.
    for (size_t i = 0; i < G::kSize; ++i)
        state.GlobalBlock()[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    // Set after the pattern, which covers the version field too and would otherwise overwrite it.
    state.Set(G::BlockVersion, version);
    return state;
}

// One key frame as it lies in a record. The count of key frames stands once in front of all of
// them and is added by the callers.
std::string KeyFrame(int32_t time, const std::string& global, const std::string& dynamic, int32_t hold)
{
    return WireBytes().I32(time).Raw(global).Raw(dynamic).I32(hold).Bytes();
}

// Runs the real writer into an empty stream and returns its bytes, to be compared with those built
// by hand.
std::string WorldRecordBytes(const WorldStateKeyFrames& frames)
{
    SB::FileHandle file = StateSyncTest::EmptyStream();
    Narration::WriteWorldStateTrack(file, frames);
    return StateSyncTest::BytesOf(file);
}

std::string SlotText(const WorldState& state, int slot)
{
    return std::string(state.Dynamic().SlotBytes(slot));
}

} // namespace

TEST(KeyFrameTrackStorage, AWorldStateIsStoredFieldByFieldInTheTablesOrderUpToItsVersion)
{
    // The newest layout, one in the middle and the oldest. At 12, for example, the fields from
    // RoomBrightness on are left out.
    for (int32_t version : {27, 12, 1}) {
        SCOPED_TRACE(version);
        WorldStateKeyFrames frames;
        frames[250].state = PatternedState(version);
        frames[250].state.Dynamic().SetSlot(DynamicState::OpenedProject, std::string("brain"));
        frames[250].hold = 1000;

        // The expected bytes come from the table above and not from the storage code, so a change
        // to the stored order, a size or a first version fails here instead of agreeing with
        // itself.
        const std::string expected =
            KeyFrame(250, StoredGlobal(frames[250].state), StoredDynamic(frames[250].state.Dynamic()), 1000);
        EXPECT_EQ(WorldRecordBytes(frames), WireBytes().I32(1).Bytes() + expected);
    }
    // All 68 fields at version 27: the block less the confetti padding.
    EXPECT_EQ(std::size(kStoredFields), 68u);
    // 32 entries lose 7 bytes each, 224 in all. As nothing else may be missing, this also shows
    // that the table leaves no gap in the block.
    EXPECT_EQ(StoredGlobal(PatternedState(27)).size(), G::kSize - 32 * 7);
}

TEST(KeyFrameTrackStorage, AVersionOneStateReadsItsFieldsAndLeavesTheLaterOnesAtTheirDefaults)
{
    const WorldState stored = PatternedState(1);
    const std::string record = WireBytes().I32(1).Bytes() +
                               KeyFrame(0, StoredGlobal(stored), StoredDynamic(DynamicState()), 40);
    WorldStateKeyFrames frames;
    ASSERT_TRUE(Narration::ReadWorldStateTrack(StreamOf(record), frames));
    ASSERT_EQ(frames.size(), 1u);
    const WorldState& read = frames.at(0).state;
    WorldState defaults;
    defaults.Reset();
    // In memory the fields of version 1 are the front of the block, up to the version number at
    // 6552 to 6555, just before MeshTransformation at 6556. One comparison covers them all.
    EXPECT_EQ(std::memcmp(read.GlobalBlock(), stored.GlobalBlock(), G::MeshTransformation.offset), 0);
    // The stored state had the pattern in these bytes as well, but a version 1 record does not
    // carry them. The reader has to leave what Reset put there.
    EXPECT_EQ(std::memcmp(read.GlobalBlock() + G::MeshTransformation.offset,
                          defaults.GlobalBlock() + G::MeshTransformation.offset,
                          G::kSize - G::MeshTransformation.offset),
              0);
    // The hold comes last in the record, so reading it right shows that the reader took exactly
    // the bytes of a version 1 block and of the part after it.
    EXPECT_EQ(frames.at(0).hold, 40);
}

TEST(KeyFrameTrackStorage, DamagedOrForeignRecordsKeepTheKeyFramesBeforeTheDamage)
{
    const std::string global = StoredGlobal(PatternedState(27));
    // Each text names its own index, so a value that lands in the wrong slot can be recognised.
    std::vector<std::string> slots27;
    for (int i = 0; i < 27; ++i)
        slots27.push_back("slot" + std::to_string(i));
    std::vector<std::string> slots28 = slots27;
    slots28.push_back("last");
    std::vector<std::string> slots29 = slots28;
    slots29.push_back("newer");
    // The key frame in front of the damage in most rows. Its hold of 100 and time 0 differ from
    // those of the key frames after it.
    const std::string good = KeyFrame(0, global, HandDynamic(slots28, 28), 100);

    struct Case {
        const char* name;
        std::string record;
        bool intact;
        size_t frames;
        const char* logged;
    };
    // The damage is put into the second key frame where possible, so that the first must survive.
    // The count of 1000 is the exception: it is checked against the bytes before any key frame is
    // read, so even the good one is not taken. Two key frames at one time are not damage, and the
    // read still counts as intact.
    const Case cases[] = {
        {"27 slots", WireBytes().I32(1).Bytes() + KeyFrame(0, global, HandDynamic(slots27, 27), 5), true, 1, ""},
        {"29 slots", WireBytes().I32(2).Bytes() + good + KeyFrame(500, global, HandDynamic(slots29, 29), 5), false,
         1, "Cannot read this WorldState, which is from a newer version of Lumivox"},
        {"an offset past the length",
         WireBytes().I32(2).Bytes() + good + KeyFrame(500, global, HandDynamic(slots28, 28, 0, 5), 5), false, 1,
         "past its bytes"},
        {"a length past the record",
         WireBytes().I32(2).Bytes() + good + KeyFrame(500, global, HandDynamic(slots28, 28, 1u << 30), 5), false, 1,
         "cut short"},
        {"a record cut inside the block", WireBytes().I32(2).Bytes() + good + WireBytes().I32(500).Bytes() +
                                              global.substr(0, global.size() - 10),
         false, 1, "cut short inside its global block"},
        {"a count the bytes cannot hold", WireBytes().I32(1000).Bytes() + good, false, 0, "key-frame count"},
        {"two key frames at one time", WireBytes().I32(2).Bytes() + good + KeyFrame(0, global, HandDynamic(slots28, 28), 7),
         true, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LumivoxTest::LogCapture log;
        WorldStateKeyFrames frames;
        // The return value and the key frames are separate answers: a damaged record returns false
        // and still hands over what was read before the fault.
        EXPECT_EQ(Narration::ReadWorldStateTrack(StreamOf(c.record), frames), c.intact);
        ASSERT_EQ(frames.size(), c.frames);
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
        if (c.frames == 0)
            continue;
        const WorldState& state = frames.begin()->second.state;
        // Writing the block that was read back through the table has to give the stored bytes
        // again, so the fields are compared without the confetti padding, which no record holds.
        EXPECT_EQ(StoredGlobal(state), global);
        // In a record of 27 slots the last one, index 26, belongs in slot 27 of today's layout.
        // Slot 26 is the one such records lack and stays empty, while slots up to 25 keep their
        // index.
        if (std::string_view(c.name) == "27 slots") {
            EXPECT_TRUE(state.Dynamic().IsSlotEmpty(26));
            EXPECT_EQ(SlotText(state, 27), WireBytes().Str("slot26").Bytes());
            EXPECT_EQ(SlotText(state, 25), WireBytes().Str("slot25").Bytes());
        } else {
            EXPECT_EQ(SlotText(state, 27), WireBytes().Str("last").Bytes());
        }
        if (std::string_view(c.name) == "two key frames at one time") {
            EXPECT_EQ(frames.at(0).hold, 7) << "the later one";
        }
    }
}

TEST(KeyFrameTrackStorage, CameraRecordsAreSixteenFloatsBetweenTimeAndHold)
{
    CameraKeyFrames frames;
    KeyFrameTransform value;
    value.position = glm::vec3(1, 2, 3);
    // The constructor takes w first, but the record stores x, y, z, w. Here y is the negative
    // part, so a mixed-up order shows in the bytes.
    value.rotation = glm::quat(0.5f, 0.5f, -0.5f, 0.5f); // w first
    value.scale = 2.0f;
    frames[40] = {value, 60};
    SB::FileHandle file = StateSyncTest::EmptyStream();
    Narration::WriteCameraTrack(file, frames);
    // The 16 floats are position 3, rotation 4 and scale 1, then 3 zeros, an identity rotation of
    // 4 and a 1. With the count, the time and the hold the record has 4 + 4 + 64 + 4 = 76 bytes.
    const std::string expected = WireBytes()
                                     .I32(1)
                                     .I32(40)
                                     .F32(1).F32(2).F32(3)
                                     .F32(0.5f).F32(-0.5f).F32(0.5f).F32(0.5f) // x, y, z, w
                                     .F32(2)
                                     .Floats(3, 0.0f)
                                     .Floats(3, 0.0f).F32(1) // the identity
                                     .F32(1)
                                     .I32(60)
                                     .Bytes();
    EXPECT_EQ(StateSyncTest::BytesOf(file), expected);

    CameraKeyFrames read;
    ASSERT_TRUE(Narration::ReadCameraTrack(StreamOf(expected), read));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read.at(40).value.rotation, value.rotation);
    EXPECT_EQ(read.at(40).value.position, value.position);

    CameraKeyFrames none;
    // A count of 0 is a valid record of an empty track, not a damaged one.
    EXPECT_TRUE(Narration::ReadCameraTrack(StreamOf(WireBytes().I32(0).Bytes()), none));
    EXPECT_TRUE(none.empty());

    // The same start twice keeps the later; a cut record reads nothing.
    const std::string frame = expected.substr(4);
    std::string twice = WireBytes().I32(2).Bytes() + frame + frame;
    // The last four bytes are the hold of the second copy. Making it 7, lowest byte first, tells
    // the two apart.
    std::memcpy(twice.data() + twice.size() - 4, "\x07\0\0\0", 4);
    CameraKeyFrames later;
    ASSERT_TRUE(Narration::ReadCameraTrack(StreamOf(twice), later));
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later.at(40).hold, 7);
    LumivoxTest::LogCapture log;
    CameraKeyFrames cut;
    // 50 of the 76 bytes end among the floats, while the count still promises a whole key frame.
    EXPECT_FALSE(Narration::ReadCameraTrack(StreamOf(expected.substr(0, 50)), cut));
    EXPECT_TRUE(cut.empty());
}

// The fixture is itself the host of the tracks, so the tests pass `this` to them. The tracks take
// their snapshots from m_world; the project, the camera and the core are null, as these tests need
// none of them.
class KeyFrameTrackDatabaseTest : public ::testing::Test, public IKeyFrameTrackHost {
protected:
    void SetUp() override
    {
        m_world.Reset();
        m_db.SetPath(m_folder.Path() / "project");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    // TearDown runs before the members are destroyed, so the database is closed before its folder
    // goes away.
    void TearDown() override { m_db.CloseDB(); }

    IProjectCore* GetProjectCore() override { return nullptr; }
    StateSync::WorldState& GetWorldState() override { return m_world; }
    SB::Camera* GetCamera() const override { return nullptr; }
    BaseProject* GetProject() const override { return nullptr; }
    VoxelProject* GetCurrentProject() override { return nullptr; }

    std::string Key(const char* name) { return Narration::TrackRecordKey(m_db, name); }
    std::string Stored(const char* name)
    {
        std::string bytes;
        // A missing record gives a text of its own, so that it cannot be mistaken for one that is
        // stored but empty.
        return m_db.GetRaw(Key(name), bytes) ? bytes : std::string("(missing)");
    }

    LumivoxTest::TempDir m_folder;
    ProjectIO::DBAccessor m_db;
    WorldState m_world;
};

TEST_F(KeyFrameTrackDatabaseTest, SlotValuesSurviveStoreAndLoadByteForByte)
{
    DynamicState& slots = m_world.Dynamic();
    // A count followed by pattern bytes, set as raw slot bytes. The test is about the bytes coming
    // back unchanged, so the pattern need not mean anything as points.
    std::string points = WireBytes().I32(2).Bytes();
    for (int i = 0; i < 40; ++i)
        points += static_cast<char>(i * 3 + 1);
    slots.SetSlotBytes(DynamicState::CountingPoints, points);
    std::string arrows = WireBytes().I32(1).Bytes();
    for (int i = 0; i < 88; ++i)
        arrows += static_cast<char>(i + 9);
    slots.SetSlotBytes(DynamicState::ArrowDecorations, arrows);
    slots.SetSlot(DynamicState::ShaderUniforms, std::string("{\"Contrast\":\"2.5\"}"));

    WorldStateTrack track(this, nullptr);
    track.InjectDB(m_db);
    // The last argument asks for the track to be saved, so the record exists as soon as the call
    // returns and a second track can read it.
    track.AddKeyFrame(0, 1000, true);
    track.AddKeyFrame(3000, 0, true);

    // A second track on the same database has nothing in memory. What it holds after InjectDB can
    // come from the stored record alone.
    WorldStateTrack loaded(this, nullptr);
    loaded.InjectDB(m_db);
    ASSERT_EQ(loaded.GetKeyFrameTimes(), (std::map<int, int>{{0, 1000}, {3000, 0}}));
    // Goes through all slots, not just the three that were set, so a value spilling into a
    // neighbouring slot is caught too.
    for (int slot = 0; slot < DynamicState::kSlotCount; ++slot)
        EXPECT_EQ(SlotText(loaded.GetKeyFrames().at(3000).state, slot), SlotText(m_world, slot)) << slot;
    EXPECT_EQ(SlotText(loaded.GetKeyFrames().at(0).state, DynamicState::CountingPoints), points);
}

TEST_F(KeyFrameTrackDatabaseTest, ADamagedRecordIsNotWrittenBackUntilTheTrackIsCleared)
{
    const std::string global = StoredGlobal(PatternedState(27));
    std::vector<std::string> slots29(29, "x");
    std::vector<std::string> slots28(28, "y");
    // The first key frame can be read and the second has 29 slots, one more than the reader knows.
    // Writing the track back would lose that second key frame.
    const std::string damaged = WireBytes().I32(2).Bytes() + KeyFrame(0, global, HandDynamic(slots28, 28), 100) +
                                KeyFrame(900, global, HandDynamic(slots29, 29), 100);
    // Stored before the track is given the database, because InjectDB is what reads the record.
    ASSERT_TRUE(m_db.PutRaw(Key(ProjectIO::Keys::kWorldStateTrack), damaged));

    LumivoxTest::LogCapture log;
    WorldStateTrack track(this, nullptr);
    track.InjectDB(m_db);
    EXPECT_TRUE(log.Contains("Cannot read this WorldState, which is from a newer version of Lumivox"));
    EXPECT_TRUE(track.IsRecordDamaged());
    EXPECT_EQ(track.GetKeyFrameTimes(), (std::map<int, int>{{0, 100}}));
    // Edits still work in memory while the record is damaged, and they even ask to be saved, but
    // the stored bytes have to stay exactly as they were found.
    track.AddKeyFrame(2000, 10, true);
    EXPECT_EQ(track.MoveKeyFrame(0, 50, 100), true);
    EXPECT_EQ(Stored(ProjectIO::Keys::kWorldStateTrack), damaged);

    // Clearing the track removes the record and with it the reason to hold back, so the next edit
    // is written again.
    track.DeleteAllKeyFrames();
    EXPECT_EQ(Stored(ProjectIO::Keys::kWorldStateTrack), "(missing)");
    track.AddKeyFrame(2000, 10, true);
    // The expected record is made from the same world state the track has just taken, through the
    // same writer, so it holds the new key frame and nothing of the damaged record.
    WorldStateKeyFrames expected;
    m_world.CloneGlobalState(expected[2000].state);
    expected[2000].hold = 10;
    EXPECT_EQ(Stored(ProjectIO::Keys::kWorldStateTrack), WorldRecordBytes(expected));
}

TEST_F(KeyFrameTrackDatabaseTest, ACameraTrackGivenADatabaseDropsTheOlderRecordAndSavesItsEdits)
{
    ASSERT_TRUE(m_db.PutRaw(Key(ProjectIO::Keys::kLegacyCameraTrack), "old form"));
    CameraTrack track(this);
    track.AddKeyFrame(0, 10, glm::mat4(1.0f));
    EXPECT_EQ(Stored(ProjectIO::Keys::kCameraValueTrack), "(missing)") << "in memory until given a database";

    // Being given a database does two things: the record under the older key is deleted, and the
    // key frames in memory give way to what is stored. As nothing is stored under the current key,
    // the key frame at 0 is lost.
    track.InjectDB(m_db);
    EXPECT_TRUE(track.IsPersisted());
    EXPECT_EQ(Stored(ProjectIO::Keys::kLegacyCameraTrack), "(missing)");
    EXPECT_TRUE(track.GetKeyFrameTimes().empty()) << "replaced by the stored (missing) record";
    track.AddKeyFrame(500, 20, glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));

    CameraTrack loaded(this);
    loaded.InjectDB(m_db);
    EXPECT_EQ(loaded.GetKeyFrameTimes(), (std::map<int, int>{{500, 20}}));
    // The key frame was given as a matrix and is stored as parts. Its translation has to come back
    // as the position at the key frame's own time.
    EXPECT_EQ(loaded.Evaluate(500).position, glm::vec3(1, 2, 3));
    loaded.DeleteAllKeyFrames();
    // An emptied track leaves no record at all, instead of one with a count of 0.
    EXPECT_EQ(Stored(ProjectIO::Keys::kCameraValueTrack), "(missing)");
}
