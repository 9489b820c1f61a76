/*
 * Pins down the memory layout of WorldState's global block, its defaults, and what copying,
 * cloning, replacing and reading a state do to it. Offsets and sizes are mostly spelled out as
 * numbers, so a changed constant shows up as a mismatch instead of moving the expectation along
 * with it. Expected blocks are built as strings, patched at those offsets and compared whole,
 * which also catches writes to fields a test does not name. The stored form differs from the block
 * in field order and confetti padding, and the dynamic state follows it.
 */
#include "statesync/WorldState.h"

#include "WireBytes.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include <map>

using StateSync::BlockField;
using StateSync::DynamicState;
using StateSync::WorldState;
using StateSyncTest::BytesOf;
using StateSyncTest::EmptyStream;
using StateSyncTest::StreamOf;
using StateSyncTest::WireBytes;
namespace G = StateSync::GlobalBlock;

namespace {

// A new WorldState has no blocks, so tests that touch fields start from a reset one.
WorldState ResetState()
{
    WorldState state;
    state.Reset();
    return state;
}

// The explicit length keeps the zero bytes that fill much of the block.
std::string BlockBytes(const WorldState& state)
{
    return std::string(state.GlobalBlock(), state.GlobalBlockFile().GetSize());
}

// Overwrites in place without growing the string, so offset + sizeof(T) must lie within it. memcpy
// copes with unaligned offsets such as 7366.
template <typename T>
void PutAt(std::string& bytes, size_t offset, T value)
{
    std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

} // namespace

// Each row as the format has it; every constant must agree with its row.
TEST(WorldState, EveryBlockFieldHasItsOffsetSizeAndVersion)
{
    struct Row {
        const char* name;
        uint32_t offset, size;
        // The first block version that has the field.
        int32_t since;
    };
    // Rows follow the offsets, not the versions: MVDSource at 7511 has version 26, yet sits
    // between fields of versions 13 and 14.
    const Row rows[] = {
        {"SnapshotId", 0, 4, 1}, {"ProjectTransformation", 4, 64, 1}, {"AttachedProjectTransformation", 68, 64, 1},
        {"ClientCount", 132, 4, 1}, {"Cutplanes", 136, 160, 1}, {"HeadTransform", 296, 2048, 1},
        {"FirstHandTransforms", 2344, 2048, 1}, {"SecondHandTransforms", 4392, 2048, 1},
        {"ShaderVariant", 6440, 4, 1}, {"ShaderRenderID", 6444, 4, 1}, {"ColorMatrix", 6448, 16, 1},
        {"ColorPalette", 6464, 4, 1}, {"AttachedShaderVariant", 6468, 4, 1}, {"AttachedShaderRenderID", 6472, 4, 1},
        {"AttachedColorMatrix", 6476, 16, 1}, {"AttachedColorPalette", 6492, 4, 1},
        {"CountingPointUniqueID", 6496, 4, 1}, {"ROI", 6500, 24, 1}, {"RotationCount", 6524, 4, 1},
        {"RotationDirection", 6528, 12, 1}, {"RotationPoint", 6540, 12, 1}, {"BlockVersion", 6552, 4, 1},
        {"MeshTransformation", 6556, 64, 2}, {"AttachedMeshTransformation", 6620, 64, 2},
        {"UserColors", 6684, 128, 3}, {"ShouldClearWhiteboard", 6812, 1, 4}, {"AreMenusOpen", 6813, 4, 4},
        {"SurfaceGlobalOpacity", 6817, 4, 5}, {"UserEmotions", 6821, 32, 6}, {"ConfettiBuffer", 6853, 512, 7},
        {"IsRoomOn", 7365, 1, 8}, {"SkyboxID", 7366, 4, 8}, {"NarrationState", 7370, 1, 9},
        {"InactiveUsers", 7371, 32, 9}, {"MutedUsers", 7403, 4, 10}, {"PartyMode", 7407, 8, 10},
        {"RoiLocked", 7415, 1, 11}, {"NarrationMenuState", 7416, 2, 11}, {"NarrationMenuTransform", 7418, 64, 11},
        {"NarrationViewerPosition", 7482, 12, 12}, {"NarrationViewerLookDirection", 7494, 12, 12},
        {"RoomBrightness", 7506, 4, 13}, {"UseAutoBrightness", 7510, 1, 13}, {"MVDSource", 7511, 1, 26},
        {"MVDTransformation", 7512, 64, 14}, {"MVDAxisIndex", 7576, 16, 14},
        {"AreLeftRadialMenusOpen", 7592, 4, 15}, {"AreRightRadialMenusOpen", 7596, 4, 15},
        {"OverlapMasks", 7600, 1, 15}, {"CutMeshes", 7601, 1, 16}, {"MeshCutDistance", 7602, 4, 16},
        {"TimepointID", 7606, 4, 17}, {"AttachedTimepointID", 7610, 4, 17}, {"IsMoviePlaying", 7614, 1, 17},
        {"IsAttachedMoviePlaying", 7615, 1, 17}, {"FrameHz", 7616, 1, 17}, {"AttachedFrameHz", 7617, 1, 17},
        {"MultiTrackingHash", 7618, 65, 18}, {"FurnitureSettingID", 7683, 1, 19}, {"ChairCount", 7684, 1, 20},
        {"UserAvatarVersions", 7685, 32, 21}, {"IsMirrorModeEnabled", 7717, 1, 22},
        {"UserAudioBufferMeans", 7718, 128, 23}, {"RayCasterTransform", 7846, 64, 24},
        {"IsRayCasterSaved", 7910, 1, 24}, {"DroneCameraTransform", 7911, 64, 25}, {"SpinData", 7975, 1, 27},
    };
    // Has to stop the test on a mismatch, because the loop indexes both arrays with one counter.
    ASSERT_EQ(std::size(rows), std::size(G::kFields));
    // Carries the end of the previous field: IsRoomOn ends at 7365 + 1 = 7366, where SkyboxID
    // starts. The last row ends at 7975 + 1 = 7976, the block's size.
    uint32_t end = 0;
    for (size_t i = 0; i < std::size(rows); ++i) {
        const BlockField& field = G::kFields[i];
        EXPECT_EQ(field.name, rows[i].name);
        EXPECT_EQ(field.offset, rows[i].offset) << rows[i].name;
        EXPECT_EQ(field.size, rows[i].size) << rows[i].name;
        EXPECT_EQ(field.since, rows[i].since) << rows[i].name;
        EXPECT_EQ(field.offset, end) << rows[i].name << " leaves a gap or overlaps";
        end = field.End();
    }
    EXPECT_EQ(end, G::kSize);
}

TEST(WorldState, ResetGivesTheDefaultBlocksByteForByte)
{
    std::string expected(7976, '\0');
    // The two project matrices. Diagonal elements of a 4x4 float matrix are five floats, or 20
    // bytes, apart; the last one, at byte 60, is then overwritten with 1.2.
    for (size_t matrix : {4, 68}) {
        for (int i = 0; i < 4; ++i)
            PutAt(expected, matrix + 20 * i, 1.0f);
        PutAt(expected, matrix + 60, 1.2f);
    }
    // From ShaderVariant up to, but not including, CountingPointUniqueID at 6496, which stays
    // zero. An int32_t read from this range is -1.
    for (size_t i = 6440; i < 6496; ++i)
        expected[i] = char(0xFF);
    PutAt(expected, 6552, int32_t(27));
    // The first four bytes of UserColors; the other 124 stay zero.
    expected.replace(6684, 4, "\xDD\xDD\xDD\xFF");
    expected[7365] = 1;
    PutAt(expected, 7366, int32_t(-1));
    PutAt(expected, 7506, 1.0f);
    expected[7510] = 1;
    // DroneCameraTransform starts as an identity matrix, while the other matrices from 6556 on
    // start as zeros.
    for (int i = 0; i < 4; ++i)
        PutAt(expected, 7911 + 20 * i, 1.0f);

    WorldState state;
    EXPECT_FALSE(state.HasBlocks());
    // Both are set before Reset to show that it clears the changed flag and keeps the counter.
    state.SetCounter(9);
    state.SetChanged(true);
    state.Reset();
    ASSERT_TRUE(state.HasBlocks());
    EXPECT_EQ(BlockBytes(state), expected);
    EXPECT_EQ(state.Get<float>(G::ProjectTransformation, 15), 1.2f);
    EXPECT_EQ(state.Get<int32_t>(G::SkyboxID), -1);
    EXPECT_TRUE(state.Get<bool>(G::IsRoomOn));
    EXPECT_EQ(state.Get<int32_t>(G::BlockVersion), 27);
    EXPECT_EQ(std::string(state.AudioBlock(), state.AudioBlockFile().GetSize()), std::string(87048, '\0'));
    EXPECT_EQ(std::string(state.Dynamic().Data(), state.Dynamic().Size()),
              std::string(DynamicState().Data(), DynamicState().Size()));
    EXPECT_FALSE(state.SupplementalImage().Valid());
    EXPECT_FALSE(state.IsChanged());
    EXPECT_EQ(state.Counter(), 9u) << "Reset leaves the counter";
}

// Copy construction and assignment both share the global and audio blocks, so a write through one
// state is seen by the other. The dynamic state is separate in each, and the counter is carried
// over.
TEST(WorldState, CopiesShareTheBlocksButNotTheDynamicState)
{
    WorldState original = ResetState();
    original.SetCounter(5);
    WorldState copy(original);
    WorldState assigned;
    assigned = original;
    for (WorldState* other : {&copy, &assigned}) {
        EXPECT_EQ(other->Counter(), 5u);
        // Different values for the two copies, so that the second pass cannot succeed on what the
        // first one wrote.
        other->Set(G::SkyboxID, int32_t(other == &copy ? 3 : 4));
        EXPECT_EQ(original.Get<int32_t>(G::SkyboxID), other == &copy ? 3 : 4);
        other->AudioBlock()[10] = 1;
        EXPECT_EQ(original.AudioBlock()[10], 1);
        other->Dynamic().SetSlot(DynamicState::OpenedProject, std::string("changed"));
        // Starts as something other than the expected empty text, so a GetSlot that wrote nothing
        // would be noticed.
        std::string project = "none";
        original.Dynamic().GetSlot(DynamicState::OpenedProject, project);
        EXPECT_EQ(project, "");
    }
}

// The state the call is made on is the source; the argument is overwritten.
TEST(WorldState, AGlobalCloneCopiesTheGlobalBlockAndDynamicStateAndSharesNothing)
{
    WorldState source = ResetState();
    source.Set(G::SkyboxID, int32_t(9));
    source.Set(G::HeadTransform, glm::mat4(3.0f), 0);
    // The audio byte, image and changed flag are set on the source so that their absence from the
    // target shows they are not cloned.
    source.AudioBlock()[10] = 7;
    source.SetSupplementalImage("picture", StreamOf("png"));
    source.SetChanged(true);
    source.Dynamic().SetSlot(DynamicState::ShaderUniforms, std::string("{\"a\":\"1\"}"));

    WorldState target = ResetState();
    target.SetCounter(11);
    // A value that differs from both the source's 9 and the default -1, so the clone has to
    // overwrite it.
    target.Set(G::SkyboxID, int32_t(2));
    source.CloneGlobalState(target);

    EXPECT_EQ(BlockBytes(target), BlockBytes(source));
    EXPECT_EQ(target.Dynamic().SlotBytes(DynamicState::ShaderUniforms),
              source.Dynamic().SlotBytes(DynamicState::ShaderUniforms));
    // Everything else is a reset state's; the counter is the target's own.
    EXPECT_EQ(target.AudioBlock()[10], 0);
    EXPECT_EQ(target.SupplementalImageName(), "");
    EXPECT_FALSE(target.IsChanged());
    EXPECT_EQ(target.Counter(), 11u);
    // No file is shared in either direction.
    target.Set(G::SkyboxID, int32_t(4));
    target.Dynamic().SetSlot(DynamicState::ShaderUniforms, std::string("x"));
    EXPECT_EQ(source.Get<int32_t>(G::SkyboxID), 9);
    EXPECT_FALSE(target.Dynamic().SharesFileWith(source.Dynamic()));

    // A clone onto itself keeps the values; one of a state without blocks
    // gives the defaults.
    source.CloneGlobalState(source);
    EXPECT_EQ(source.Get<int32_t>(G::SkyboxID), 9);
    std::string uniforms;
    source.Dynamic().GetString(DynamicState::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, "{\"a\":\"1\"}");
    WorldState blockless;
    blockless.CloneGlobalState(target);
    EXPECT_EQ(BlockBytes(target), BlockBytes(ResetState()));
}

// A received snapshot's block replaces the state's: copies taken before
// (key frames, the client's history) keep the block they had.
TEST(WorldState, AReplacedGlobalBlockLeavesEarlierCopiesTheirs)
{
    WorldState state = ResetState();
    // Shares its block with state at this point. Writing the new bytes into that block, instead of
    // giving state another one, would change this copy too.
    const WorldState before(state);
    WorldState source = ResetState();
    source.Set(G::SkyboxID, int32_t(9));
    state.ReplaceGlobalBlock(std::string_view(source.GlobalBlock(), G::kSize));
    EXPECT_EQ(state.Get<int32_t>(G::SkyboxID), 9);
    EXPECT_NE(before.Get<int32_t>(G::SkyboxID), 9);
    source.Set(G::SkyboxID, int32_t(10));
    EXPECT_EQ(state.Get<int32_t>(G::SkyboxID), 9) << "a copy of the bytes";

    // Takes the assertion raised for the wrong length, so that the test can count it and go on to
    // check the block.
    LumivoxTest::ThreadSafeAssertCapture dialogs;
    state.ReplaceGlobalBlock(std::string_view(source.GlobalBlock(), G::kSize - 1));
    EXPECT_EQ(dialogs.Count(), 1u);
    EXPECT_EQ(state.Get<int32_t>(G::SkyboxID), 9) << "a short block changes nothing";
}

// Covers reading an old version in full: fields up to version 12 come from the input, later ones
// return to their defaults, and the result keeps version 12 instead of being raised to the current
// one.
TEST(WorldState, AVersionTwelveStateFillsItsFieldsAndLeavesTheLaterOnesAtTheirDefaults)
{
    // Written by hand as an older build stored it.
    WireBytes v12;
    // The client count comes second in the stored form, though it sits at offset 132 in the block,
    // behind the two project matrices.
    v12.U32(7).U32(3);                                 // snapshot id, client count
    v12.Floats(16, 2.0f).Floats(16, 3.0f);            // project transforms
    v12.Floats(40, 0.5f);                             // cut planes
    // 1 + 1 + 94 = 96 matrices: 32 heads, 32 first hands and 32 second hands. Only the head of
    // user 1 is non-zero.
    v12.Zeros(64).Floats(16, 4.0f).Zeros(64 * 94);    // user 1's head, the hands
    // Fifteen four-byte values fill 6440 to 6499, with no regard to which of them belong to the
    // 16-byte colour matrices.
    for (int i = 0; i < 15; ++i)                      // shader ids and colour matrices, unique id
        v12.I32(100 + i);
    // The closing 12 is BlockVersion. The groups after it follow in rising version order and stop
    // at that version.
    v12.Floats(6, 1.5f).I32(2).Floats(6, 0.25f).I32(12); // ROI, rotation, version
    v12.Floats(16, 5.0f).Floats(16, 6.0f);             // version 2: mesh transforms
    v12.U32(0x11223344).Zeros(124);                    // 3: user colours
    v12.Put<uint8_t>(1).U32(0x5);                      // 4: clear whiteboard, menus
    v12.F32(0.75f);                                    // 5: surface opacity
    v12.Put<uint8_t>(9).Zeros(31);                     // 6: emotions
    // A stored entry takes nine bytes, a double and a flag, against 16 in the block. User 1 is
    // therefore preceded by 9 bytes here but by 16 in the expected block.
    v12.Zeros(9).Put(2.5).Put<uint8_t>(1).Zeros(9 * 30); // 7: confetti, user 1
    v12.Put<uint8_t>(0).I32(8);                        // 8: room off, skybox
    v12.Put<uint8_t>(2).Zeros(1).Put<uint8_t>(1).Zeros(30); // 9: narration state, user 1 inactive
    v12.U32(6).Put(4.5);                               // 10: muted users, party mode
    v12.Put<uint8_t>(1).Put<uint16_t>(0x0102).Floats(16, 7.0f); // 11: ROI lock, narration menu
    v12.Floats(3, 8.0f).Floats(3, 9.0f);               // 12: narration viewer
    // The dynamic state comes straight after the global block's fields, written by its own Write.
    SB::FileHandle dynamic = EmptyStream();
    DynamicState names;
    names.SetSlot(DynamicState::OpenedProject, std::string("stored"));
    names.Write(dynamic);
    v12.Raw(BytesOf(dynamic));

    WorldState state = ResetState();
    // RoomBrightness arrived in version 13, so the input has no value for it and the read must
    // bring back 1.0.
    state.Set(G::RoomBrightness, 0.25f); // a value the stored state must not keep
    state.SetChanged(true);
    SB::FileHandle input = StreamOf(v12.Bytes());
    ASSERT_TRUE(state.ReadVersioned(input));
    // The input is consumed exactly, with no byte left over or read past the end.
    EXPECT_EQ(input.Tell(), v12.Size());

    // Starts from the defaults and patches in what the input holds, so fields later than version
    // 12 are checked as well.
    std::string expected = BlockBytes(ResetState());
    auto put = [&](uint32_t offset, const std::string& bytes) { expected.replace(offset, bytes.size(), bytes); };
    put(0, WireBytes().U32(7).Bytes());
    put(132, WireBytes().U32(3).Bytes());
    put(4, WireBytes().Floats(16, 2.0f).Floats(16, 3.0f).Bytes());
    put(136, WireBytes().Floats(40, 0.5f).Bytes());
    // User 1's matrix lies 64 bytes into HeadTransform.
    put(296 + 64, WireBytes().Floats(16, 4.0f).Bytes());
    for (int i = 0; i < 15; ++i)
        put(6440 + 4 * i, WireBytes().I32(100 + i).Bytes());
    // Also puts 12 over the default 27 at offset 6552.
    put(6500, WireBytes().Floats(6, 1.5f).I32(2).Floats(6, 0.25f).I32(12).Bytes());
    // 6556 + 2 * 64 = 6684, so the colours land on UserColors and replace its default first entry.
    put(6556, WireBytes().Floats(16, 5.0f).Floats(16, 6.0f).U32(0x11223344).Zeros(124).Bytes());
    put(6812, WireBytes().Put<uint8_t>(1).U32(5).F32(0.75f).Put<uint8_t>(9).Bytes());
    // Nine bytes at the start of user 1's 16-byte entry; the seven padding bytes behind them stay
    // zero.
    put(6853 + 16, WireBytes().Put(2.5).Put<uint8_t>(1).Bytes());
    put(7365, WireBytes().Put<uint8_t>(0).I32(8).Put<uint8_t>(2).Zeros(1).Put<uint8_t>(1).Bytes());
    put(7403, WireBytes().U32(6).Put(4.5).Put<uint8_t>(1).Put<uint16_t>(0x0102).Floats(16, 7.0f).Bytes());
    put(7482, WireBytes().Floats(3, 8.0f).Floats(3, 9.0f).Bytes());
    EXPECT_EQ(BlockBytes(state), expected);
    EXPECT_EQ(state.Get<float>(G::RoomBrightness), 1.0f);
    EXPECT_TRUE(state.Get<bool>(G::UseAutoBrightness));
    // A successful read clears the changed flag set above.
    EXPECT_FALSE(state.IsChanged());
    std::string project;
    EXPECT_TRUE(state.Dynamic().GetSlot(DynamicState::OpenedProject, project));
    EXPECT_EQ(project, "stored");

    // Written again at its own version, the state gives the same bytes.
    SB::FileHandle rewritten = EmptyStream();
    // Works because the read kept BlockVersion at 12; writing at version 27 would add the later
    // fields.
    state.WriteVersioned(rewritten);
    EXPECT_EQ(BytesOf(rewritten), v12.Bytes());
}

// Version 30 is beyond the current 27: it is stored in the current layout and still reads back as
// 30.
TEST(WorldState, VersionedEncodingRoundTripsAndReadsNewerVersionsAsTheCurrentOne)
{
    WorldState state = ResetState();
    // A distinct byte everywhere except the confetti padding, which the
    // encoding does not keep.
    for (uint32_t i = 0; i < G::kSize; ++i)
        state.GlobalBlock()[i] = static_cast<char>(i * 7 + 1);
    for (uint32_t user = 0; user < 32; ++user) {
        // Padding begins after the nine bytes that are stored: for user 1 at 6853 + 16 + 9 = 6878.
        char* padding = state.GlobalBlock() + G::ConfettiBuffer.offset + user * 16 + 9;
        std::memset(padding, 0, 7);
    }
    for (int32_t version : {27, 30}) {
        // Has to follow the fill, which put pattern bytes over BlockVersion as well.
        state.Set(G::BlockVersion, version);
        SB::FileHandle file = EmptyStream();
        state.WriteVersioned(file);
        // The block loses seven padding bytes for each of 32 users, 7976 - 224 = 7752, and the
        // dynamic state adds 2744, which makes 10496.
        EXPECT_EQ(file.GetSize(), 7976u - 32 * 7 + 8 + 224 + 8 + 2504) << version;
        // Left without Reset on purpose: reading must also work on a state that has no blocks yet.
        WorldState read;
        SB::FileHandle input = StreamOf(BytesOf(file));
        ASSERT_TRUE(read.ReadVersioned(input)) << version;
        EXPECT_EQ(BlockBytes(read), BlockBytes(state)) << version;
    }
}

// Reading is all or nothing: a failure partway through must not leave the target with some of the
// new fields.
TEST(WorldState, ACutOrRefusedStoredStateLeavesTheTargetAsItWas)
{
    LumivoxTest::ThreadSafeAssertCapture dialogs;
    LumivoxTest::LogCapture log;
    WorldState source = ResetState();
    SB::FileHandle file = EmptyStream();
    source.WriteVersioned(file);
    const std::string whole = BytesOf(file);
    std::string newerDynamic = whole;
    // The dynamic state is the last 2744 bytes and opens with its version as a uint64_t. Raising
    // that to 29 gives a complete input that is refused only after the global block has been read
    // past.
    PutAt(newerDynamic, whole.size() - (8 + 224 + 8 + 2504), uint64_t(29));

    std::vector<std::pair<std::string, std::string>> cases{{"newer dynamic state", newerDynamic}};
    // Steps of 61 put the cuts at varying positions inside fields, from empty input up to 10492 of
    // 10496 bytes.
    for (size_t cut = 0; cut < whole.size(); cut += 61)
        cases.emplace_back("cut at " + std::to_string(cut), whole.substr(0, cut));
    for (const auto& [name, bytes] : cases) {
        WorldState target = ResetState();
        target.Set(G::SkyboxID, int32_t(5));
        target.SetChanged(true);
        const std::string before = BlockBytes(target);
        // Holding the handle lets the test compare file identity, so even a swap to another file
        // with equal bytes would fail.
        const SB::FileHandle blockBefore = target.GlobalBlockFile();
        SB::FileHandle input = StreamOf(bytes);
        EXPECT_FALSE(target.ReadVersioned(input)) << name;
        EXPECT_EQ(target.GlobalBlockFile().GetFile(), blockBefore.GetFile()) << name;
        EXPECT_EQ(BlockBytes(target), before) << name;
        EXPECT_TRUE(target.IsChanged()) << name;
    }
    EXPECT_TRUE(log.Contains("Cannot read this WorldState, which is from a newer version of Lumivox"));
    // Bad input is a normal failure, reported by the return value, not by an assertion.
    EXPECT_EQ(dialogs.Count(), 0u) << dialogs.All();
}
