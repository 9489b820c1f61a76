/*
 * Feeds wire records, a uint32 id followed by a payload, to StateProcessorRegister and to
 * ApplyFixedRecords, and checks what they do to a WorldState. The table in Cases gives a valid
 * payload per processor and the bytes it must leave; several tests reuse it as a whole input, as a
 * filled target or as the source of damaged records. A test usually starts from FreshState,
 * applies records, and compares copies of the whole state taken by ImageOf, so that a stray write
 * shows as well as a missing one. The faster paths, which take a whole input or a gated run, are
 * held to the result of applying the same records one at a time.
 */
#include "statesync/StateProcessorRegister.h"
#include "statesync/StateProcessorTable.h"

#include "LargestAllocation.h"
#include "WireBytes.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "foundation/DiskFile.h"
#include "foundation/MemoryFile.h"

#include "foundation/Sha256.h"

#include <glm/mat4x4.hpp>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <random>

using StateSync::DrawingNode;
using StateSync::DynamicState;
using StateSync::StateProcessorRegister;
using StateSync::WorldState;
using StateSyncTest::StreamOf;
using StateSyncTest::WireBytes;
namespace G = StateSync::GlobalBlock;

namespace {

// Tells how an expectation's position is read: as a byte offset for Block and Audio, as a slot
// number for Dynamic, and not at all for the two image kinds, whose rows give 0.
enum class Where { Block, Dynamic, Audio, ImageName, ImageBytes };

struct Expect {
    // Takes the builder and stores its finished bytes, so that the table rows can be written as
    // WireBytes chains.
    Expect(Where where_, uint32_t at_, const WireBytes& bytes_) : where(where_), at(at_), bytes(bytes_.Bytes()) {}
    Where where;
    uint32_t at; // block or audio offset, or dynamic slot
    std::string bytes;
};

// One row of the table below. A processor that writes to two places, such as HandleTransforms, has
// two expectations.
struct ProcessorCase {
    ProcessorCase(uint32_t id_, const char* name_, const WireBytes& payload_, std::vector<Expect> expects_)
        : id(id_), name(name_), payload(payload_.Bytes()), expects(std::move(expects_))
    {
    }
    uint32_t id;
    const char* name;
    // Holds no id; Record puts it in front. A cut or patch position in the tests below therefore
    // counts from the first byte after the id.
    std::string payload;
    std::vector<Expect> expects;
};

// A per-user string vector at its default with one entry set.
WireBytes UserStrings(int user, const std::string& value)
{
    WireBytes bytes;
    // The count and the empty entries belong to the expected bytes because a dynamic slot is
    // compared whole, not just at the entry that was set.
    bytes.I32(32);
    for (int i = 0; i < 32; ++i)
        bytes.Str(i == user ? value : std::string());
    return bytes;
}

// 32 zeroed drawing nodes with one set to the given wire bytes.
WireBytes UserNodes(int user, const WireBytes& node)
{
    WireBytes bytes;
    bytes.I32(32);
    for (int i = 0; i < 32; ++i) {
        // A node takes 50 bytes on the wire: ten floats (40), a uint16 (2) and two int32 (8), as
        // in the DrawingPoints row. An unset node must have the same length for the following ones
        // to line up.
        if (i == user)
            bytes.Raw(node.Bytes());
        else
            bytes.Zeros(50);
    }
    return bytes;
}

std::string Samples(size_t count)
{
    std::string samples(count, '\0');
    // The bytes start 1, 14, 27 and, 13 being odd, repeat only after 256, so a copy that is
    // shifted by a few bytes or cut short does not pass for the right one.
    for (size_t i = 0; i < count; ++i)
        samples[i] = static_cast<char>(i * 13 + 1);
    return samples;
}

// One row per processor, in registration order: the payload after the id,
// and the bytes it must leave where it belongs. User rows use user slot 3.
const std::vector<ProcessorCase>& Cases()
{
    // User rows show the offset of slot 3. HeadTransform expects 488, which is 296 + 3 x 64, and
    // the audio record lies at 3 x 2,720 = 8,160. ConfettiBuffer entries are 16 bytes apart
    // although 9 are written: 6,853 + 3 x 16 = 6,901. Flags sent as 2 or 255 are expected back as
    // 1, and a user bit becomes a mask, 1 << 3 for slot 3. Appending rows expect a leading count
    // of 1 that the payload does not carry. The table is built on the first call and shared by
    // reference, so tests must copy a payload before changing it.
    static const std::vector<ProcessorCase> cases = {
        {201, "ProjectTransformation", WireBytes().Floats(16, 2.0f), {{Where::Block, 4, WireBytes().Floats(16, 2.0f)}}},
        {202, "AttachedProjectTransformation", WireBytes().Floats(16, 3.0f), {{Where::Block, 68, WireBytes().Floats(16, 3.0f)}}},
        {500, "OpenedProject", WireBytes().Str("brain.vxp"), {{Where::Dynamic, 0, WireBytes().Str("brain.vxp")}}},
        {501, "AttachedProject", WireBytes().Str("twin"), {{Where::Dynamic, 1, WireBytes().Str("twin")}}},
        {203, "Cutplanes", WireBytes().I32(10).Floats(40, 0.5f), {{Where::Block, 136, WireBytes().Floats(40, 0.5f)}}},
        {204, "HeadTransform", WireBytes().U32(3).Floats(16, 2.0f), {{Where::Block, 488, WireBytes().Floats(16, 2.0f)}}},
        {205, "HandleTransforms", WireBytes().U32(3).Floats(16, 2.0f).Floats(16, 3.0f), {{Where::Block, 2536, WireBytes().Floats(16, 2.0f)}, {Where::Block, 4584, WireBytes().Floats(16, 3.0f)}}},
        {504, "ToolNames", WireBytes().U32(3).Str("toolnames0").Str("toolnames1"), {{Where::Dynamic, 4, UserStrings(3, "toolnames0")}, {Where::Dynamic, 5, UserStrings(3, "toolnames1")}}},
        {505, "UserGeometry", WireBytes().U32(3).Str("usergeometry0"), {{Where::Dynamic, 6, UserStrings(3, "usergeometry0")}}},
        {400, "UserAudioBuffer", WireBytes().U32(3).Put(8.5).U32(2708).Raw(Samples(2708)), {{Where::Audio, 8160, WireBytes().Raw(Samples(2708)).Zeros(4).Put(8.5)}}},
        {214, "CountingPointUniqueID", WireBytes().I32(77), {{Where::Block, 6496, WireBytes().I32(77)}}},
        {215, "ROI", WireBytes().Floats(6, 1.5f), {{Where::Block, 6500, WireBytes().Floats(6, 1.5f)}}},
        {206, "ShaderVariant", WireBytes().I32(5), {{Where::Block, 6440, WireBytes().I32(5)}}},
        {502, "ShaderUniforms", WireBytes().Str("u=1"), {{Where::Dynamic, 2, WireBytes().Str("u=1")}}},
        {208, "ShaderRenderID", WireBytes().I32(6), {{Where::Block, 6444, WireBytes().I32(6)}}},
        {210, "ColorMatrix", WireBytes().I32(1).I32(2).I32(3).I32(4), {{Where::Block, 6448, WireBytes().I32(1).I32(2).I32(3).I32(4)}}},
        {212, "ColorPalette", WireBytes().I32(8), {{Where::Block, 6464, WireBytes().I32(8)}}},
        {522, "PaletteHash", WireBytes().Str("abc"), {{Where::Dynamic, 21, WireBytes().Str("abc")}}},
        {207, "AttachedShaderVariant", WireBytes().I32(9), {{Where::Block, 6468, WireBytes().I32(9)}}},
        {503, "AttachedShaderUniforms", WireBytes().Str("v=2"), {{Where::Dynamic, 3, WireBytes().Str("v=2")}}},
        {209, "AttachedShaderRenderID", WireBytes().I32(10), {{Where::Block, 6472, WireBytes().I32(10)}}},
        {211, "AttachedColorMatrix", WireBytes().I32(5).I32(6).I32(7).I32(8), {{Where::Block, 6476, WireBytes().I32(5).I32(6).I32(7).I32(8)}}},
        {213, "AttachedColorPalette", WireBytes().I32(11), {{Where::Block, 6492, WireBytes().I32(11)}}},
        {523, "AttachedPaletteHash", WireBytes().Str("def"), {{Where::Dynamic, 24, WireBytes().Str("def")}}},
        {520, "PaletteRaster", WireBytes().I32(0).I32(2).I32(2).I32(1).Put<uint8_t>(1).Put<uint8_t>(2).Zeros(2).Put<uint8_t>(3).Put<uint8_t>(4).Zeros(2), {{Where::Dynamic, 22, WireBytes().I32(0).I32(2).I32(2).I32(1).Put<uint8_t>(1).Put<uint8_t>(2).Zeros(2).Put<uint8_t>(3).Put<uint8_t>(4).Zeros(2)}}},
        {521, "AttachedPaletteRaster", WireBytes().I32(0).I32(1).I32(1).I32(1).Put<uint8_t>(5).Zeros(3), {{Where::Dynamic, 23, WireBytes().I32(0).I32(1).I32(1).I32(1).Put<uint8_t>(5).Zeros(3)}}},
        {506, "CountingPoints", WireBytes().I32(2).Floats(10, 1.0f), {{Where::Dynamic, 7, WireBytes().I32(2).Floats(10, 1.0f)}}},
        {507, "CountingPointColorMap", WireBytes().I32(1).I32(4).I32(5), {{Where::Dynamic, 8, WireBytes().I32(1).I32(4).I32(5)}}},
        {508, "ArrowDecorations", WireBytes().I32(1).Floats(22, 2.0f), {{Where::Dynamic, 9, WireBytes().I32(1).Floats(22, 2.0f)}}},
        {509, "BoxDecorations", WireBytes().I32(1).Floats(18, 3.0f), {{Where::Dynamic, 10, WireBytes().I32(1).Floats(18, 3.0f)}}},
        {510, "UserNames", WireBytes().U32(3).Str("usernames0"), {{Where::Dynamic, 11, UserStrings(3, "usernames0")}}},
        {511, "UserAffiliations", WireBytes().U32(3).Str("useraffiliations0"), {{Where::Dynamic, 12, UserStrings(3, "useraffiliations0")}}},
        {218, "UserColors", WireBytes().U32(3).U32(0xFF112233u), {{Where::Block, 6696, WireBytes().U32(0xFF112233u)}}},
        {216, "MeshTransformation", WireBytes().Floats(16, 2.0f), {{Where::Block, 6556, WireBytes().Floats(16, 2.0f)}}},
        {217, "AttachedMeshTransformation", WireBytes().Floats(16, 3.0f), {{Where::Block, 6620, WireBytes().Floats(16, 3.0f)}}},
        {512, "WhiteboardStrokes", WireBytes().Floats(9, 1.25f), {{Where::Dynamic, 13, WireBytes().I32(1).Floats(9, 1.25f)}}},
        {219, "ShouldClearWhiteboard", WireBytes().Put<uint8_t>(2), {{Where::Block, 6812, WireBytes().Put<uint8_t>(1)}}},
        {220, "AreMenusOpen", WireBytes().U32(0x80000001u), {{Where::Block, 6813, WireBytes().U32(0x80000001u)}}},
        {700, "SupplementalImage", WireBytes().Str("shot.png").Put<uint64_t>(5).Raw("abcde"), {{Where::ImageName, 0, WireBytes().Raw("shot.png")}, {Where::ImageBytes, 0, WireBytes().Raw("abcde")}}},
        {513, "AngleMeasurements", WireBytes().I32(1).Floats(10, 4.0f), {{Where::Dynamic, 14, WireBytes().I32(1).Floats(10, 4.0f)}}},
        {514, "LengthMeasurements", WireBytes().I32(2).I32(1).Floats(5, 5.0f).I32(0), {{Where::Dynamic, 15, WireBytes().I32(2).I32(1).Floats(5, 5.0f).I32(0)}}},
        {515, "SurfaceTagOpacities", WireBytes().I32(1).Str("skin").F32(0.5f), {{Where::Dynamic, 16, WireBytes().I32(1).Str("skin").F32(0.5f)}}},
        {221, "SurfaceGlobalOpacity", WireBytes().F32(0.5f), {{Where::Block, 6817, WireBytes().F32(0.5f)}}},
        {517, "TransferFunctionColors", WireBytes().I32(1).Floats(4, 6.0f), {{Where::Dynamic, 18, WireBytes().I32(1).Floats(4, 6.0f)}}},
        {518, "TransferFunctionOpacity", WireBytes().I32(2).Floats(4, 7.0f), {{Where::Dynamic, 19, WireBytes().I32(2).Floats(4, 7.0f)}}},
        {222, "UserEmotions", WireBytes().U32(3).Put<uint8_t>(4), {{Where::Block, 6824, WireBytes().Put<uint8_t>(4)}}},
        {223, "ConfettiBuffer", WireBytes().U32(3).Put(1.75).Put<uint8_t>(2), {{Where::Block, 6901, WireBytes().Put(1.75).Put<uint8_t>(1)}}},
        {224, "IsRoomOn", WireBytes().Put<uint8_t>(0), {{Where::Block, 7365, WireBytes().Put<uint8_t>(0)}}},
        {251, "FurnitureSettingID", WireBytes().Put<uint8_t>(0x7A), {{Where::Block, 7683, WireBytes().Put<uint8_t>(0x7A)}}},
        {252, "ChairCount", WireBytes().Put<uint8_t>(6), {{Where::Block, 7684, WireBytes().Put<uint8_t>(6)}}},
        {225, "SkyboxID", WireBytes().I32(12), {{Where::Block, 7366, WireBytes().I32(12)}}},
        {226, "NarrationState", WireBytes().Put<uint8_t>(3), {{Where::Block, 7370, WireBytes().Put<uint8_t>(3)}}},
        {231, "NarrationMenuState", WireBytes().Put<uint16_t>(0x0102), {{Where::Block, 7416, WireBytes().Put<uint16_t>(0x0102)}}},
        {232, "NarrationMenuTransform", WireBytes().Floats(16, 4.0f), {{Where::Block, 7418, WireBytes().Floats(16, 4.0f)}}},
        {227, "InactiveUsers", WireBytes().U32(3).Put<uint8_t>(2), {{Where::Block, 7374, WireBytes().Put<uint8_t>(1)}}},
        {228, "MutedUsers", WireBytes().U32(3).Put<uint8_t>(1), {{Where::Block, 7403, WireBytes().U32(1u << 3)}}},
        {229, "PartyMode", WireBytes().Put(6.25), {{Where::Block, 7407, WireBytes().Put(6.25)}}},
        {230, "RoiLocked", WireBytes().Put<uint8_t>(2), {{Where::Block, 7415, WireBytes().Put<uint8_t>(1)}}},
        {235, "RoomBrightness", WireBytes().F32(0.25f), {{Where::Block, 7506, WireBytes().F32(0.25f)}}},
        {236, "UseAutoBrightness", WireBytes().Put<uint8_t>(0), {{Where::Block, 7510, WireBytes().Put<uint8_t>(0)}}},
        {516, "MaskStrokes", WireBytes().Floats(4, 1.0f).U32(7).Floats(16, 2.0f), {{Where::Dynamic, 17, WireBytes().I32(1).Floats(4, 1.0f).U32(7).Floats(16, 2.0f)}}},
        {519, "IndependentMeshTransforms", WireBytes().Str("mesh").Floats(16, 2.0f), {{Where::Dynamic, 20, WireBytes().I32(1).Str("mesh").Floats(16, 2.0f)}}},
        {233, "NarrationViewerPosition", WireBytes().Floats(3, 5.0f), {{Where::Block, 7482, WireBytes().Floats(3, 5.0f)}}},
        {234, "NarrationViewerLookDirection", WireBytes().Floats(3, 6.0f), {{Where::Block, 7494, WireBytes().Floats(3, 6.0f)}}},
        {237, "MVDTransformation", WireBytes().Floats(16, 7.0f), {{Where::Block, 7512, WireBytes().Floats(16, 7.0f)}}},
        {238, "MVDAxisIndex", WireBytes().I32(2).I32(0).I32(1).I32(3), {{Where::Block, 7576, WireBytes().I32(2).I32(0).I32(1).I32(3)}}},
        {258, "MVDSource", WireBytes().Put<uint8_t>(2), {{Where::Block, 7511, WireBytes().Put<uint8_t>(2)}}},
        {239, "AreLeftRadialMenusOpen", WireBytes().U32(3).Put<uint8_t>(1), {{Where::Block, 7592, WireBytes().U32(1u << 3)}}},
        {240, "AreRightRadialMenusOpen", WireBytes().U32(3).Put<uint8_t>(1), {{Where::Block, 7596, WireBytes().U32(1u << 3)}}},
        {241, "OverlapMasks", WireBytes().Put<uint8_t>(1), {{Where::Block, 7600, WireBytes().Put<uint8_t>(1)}}},
        {242, "CutMeshes", WireBytes().Put<uint8_t>(255), {{Where::Block, 7601, WireBytes().Put<uint8_t>(1)}}},
        {243, "MeshCutDistance", WireBytes().F32(3.5f), {{Where::Block, 7602, WireBytes().F32(3.5f)}}},
        {244, "TimepointID", WireBytes().U32(13), {{Where::Block, 7606, WireBytes().U32(13)}}},
        {245, "AttachedTimepointID", WireBytes().U32(14), {{Where::Block, 7610, WireBytes().U32(14)}}},
        {246, "IsMoviePlaying", WireBytes().Put<uint8_t>(1), {{Where::Block, 7614, WireBytes().Put<uint8_t>(1)}}},
        {247, "IsAttachedMoviePlaying", WireBytes().Put<uint8_t>(1), {{Where::Block, 7615, WireBytes().Put<uint8_t>(1)}}},
        {248, "FrameHz", WireBytes().Put<uint8_t>(30), {{Where::Block, 7616, WireBytes().Put<uint8_t>(30)}}},
        {249, "AttachedFrameHz", WireBytes().Put<uint8_t>(25), {{Where::Block, 7617, WireBytes().Put<uint8_t>(25)}}},
        {524, "MultiTrackingSeries", WireBytes().I32(1).I32(5).Floats(3, 1.0f).I32(1).I32(9).Floats(3, 2.0f), {{Where::Dynamic, 25, WireBytes().I32(1).I32(5).Floats(3, 1.0f).I32(1).I32(9).Floats(3, 2.0f)}}},
        {250, "MultiTrackingHash", WireBytes().Raw(std::string(64, 'h')).Zeros(1), {{Where::Block, 7618, WireBytes().Raw(std::string(64, 'h')).Zeros(1)}}},
        {253, "UserAvatarVersions", WireBytes().U32(3).Put<uint8_t>(9), {{Where::Block, 7688, WireBytes().Put<uint8_t>(9)}}},
        {525, "UserAvatarURLs", WireBytes().U32(3).Str("useravatarurls0"), {{Where::Dynamic, 26, UserStrings(3, "useravatarurls0")}}},
        {526, "DrawingPoints", WireBytes().U32(3).Floats(10, 1.0f).Put<uint16_t>(7).I32(1).I32(0), {{Where::Dynamic, 27, UserNodes(3, WireBytes().Floats(10, 1.0f).Put<uint16_t>(7).I32(1).I32(0))}}},
        {259, "IsMirrorModeEnabled", WireBytes().Put<uint8_t>(1), {{Where::Block, 7717, WireBytes().Put<uint8_t>(1)}}},
        {254, "UserAudioBufferMeans", WireBytes().U32(3).I32(1234), {{Where::Block, 7730, WireBytes().I32(1234)}}},
        {255, "RayCasterTransform", WireBytes().Floats(16, 8.0f), {{Where::Block, 7846, WireBytes().Floats(16, 8.0f)}}},
        {256, "IsRayCasterSaved", WireBytes().Put<uint8_t>(1), {{Where::Block, 7910, WireBytes().Put<uint8_t>(1)}}},
        {257, "DroneCameraTransform", WireBytes().Floats(16, 9.0f), {{Where::Block, 7911, WireBytes().Floats(16, 9.0f)}}},
        {260, "SpinData", WireBytes().Put<uint8_t>(1), {{Where::Block, 7975, WireBytes().Put<uint8_t>(1)}}},
    };
    return cases;
}

// Everything of a world state a processor may change.
struct StateImage {
    // Copies, not views, so that an image taken before a record still shows the old bytes after
    // the record is applied.
    std::string block, audio, dynamic, imageName, image;
    // One start offset per dynamic slot. Comparing them shows a boundary that moved even where the
    // joined bytes are the same.
    std::array<uint64_t, 28> offsets{};
    // The same dynamic data cut up by slot, for tests that expect one particular slot to change.
    std::array<std::string, 28> slots;
    bool changed = false;

    // The slots are left out because they repeat the dynamic bytes, which are compared together
    // with their offsets. The changed flag does take part, so a test that does not care about it
    // has to level it first.
    bool operator==(const StateImage& o) const
    {
        return block == o.block && audio == o.audio && dynamic == o.dynamic && imageName == o.imageName &&
               image == o.image && offsets == o.offsets && changed == o.changed;
    }
};

// Reads everything through the const interface of the state, so taking an image cannot itself set
// the changed flag through a setter.
StateImage ImageOf(const WorldState& state)
{
    StateImage image;
    image.block.assign(state.GlobalBlock(), state.GlobalBlockFile().GetSize());
    image.audio.assign(state.AudioBlock(), state.AudioBlockFile().GetSize());
    image.dynamic.assign(state.Dynamic().Data(), state.Dynamic().Size());
    for (int slot = 0; slot < 28; ++slot) {
        image.offsets[slot] = state.Dynamic().Offset(slot);
        // SlotBytes gives a view into the state's own buffer, so the bytes are copied out before a
        // later record can move them.
        image.slots[slot] = std::string(state.Dynamic().SlotBytes(slot));
    }
    image.imageName = state.SupplementalImageName();
    // Without a valid image there is no pointer to read from; the field then stays empty and
    // compares equal to that of another state without an image.
    if (state.SupplementalImage().Valid())
        image.image.assign(state.SupplementalImage().GetPointerConst(), state.SupplementalImage().GetSize());
    image.changed = state.IsChanged();
    return image;
}

// Puts the id before the payload as a little piece of input that can be applied alone or joined to
// others, since records carry no separator or total length.
std::string Record(uint32_t id, const std::string& payload)
{
    return WireBytes().U32(id).Raw(payload).Bytes();
}

WorldState FreshState()
{
    // Reset sets the defaults the tests rely on, and not all of them are zero: SkyboxID, for one,
    // reads -1 afterwards.
    WorldState state;
    state.Reset();
    return state;
}

// Applies one record; `consumed` receives the bytes read.
bool Apply(WorldState& state, const std::string& record, size_t* consumed = nullptr, bool divertGlobal = false)
{
    // The stream is made anew for each record, so the position reported starts from 0.
    SB::FileHandle input = StreamOf(record);
    const bool applied = StateProcessorRegister::ProcessState(&state, input, divertGlobal);
    // Set after a refusal too, so that tests can check how far the reader went before it gave up;
    // an unknown id, for example, leaves it at 4.
    if (consumed)
        *consumed = input.Tell();
    return applied;
}

const StateSync::ProcessorRow& RowOf(uint32_t id)
{
    // A plain search through the table, so that the row does not come from the lookup by id that
    // other tests exercise.
    for (const StateSync::ProcessorRow& row : StateSync::ProcessorRows()) {
        if (row.id == id)
            return row;
    }
    // An id missing from the table ends the test with an exception instead of handing out a
    // reference to nothing.
    throw std::logic_error("no such row");
}

// Each test gets its own capture of assertion dialogs, and TearDown fails the test if one was
// raised. Refusing bad input must therefore go through the return value, not through an assertion.
class StateProcessors : public ::testing::Test {
protected:
    // Called before each test because two of them look for the logged warning about an unknown
    // type, which must not depend on what an earlier test has already logged.
    void SetUp() override { StateProcessorRegister::ResumeWarnings(); }
    LumivoxTest::ThreadSafeAssertCapture m_dialogs;
    void TearDown() override { EXPECT_EQ(m_dialogs.Count(), 0u) << m_dialogs.All(); }
};

} // namespace

// Writes the list out by hand and compares it with the register's table, with the Cases table and
// with the hash, so that a change to one of them alone is noticed.
TEST_F(StateProcessors, VocabularyHasEveryTypeInOrderWithItsScopeAndHash)
{
    struct Type {
        uint32_t id;
        const char* name;
        bool global;
    };
    // The order is part of what is tested: rows are compared by index and the names go into the
    // hash one after the other. The ids are not sorted, so a new entry cannot simply be put where
    // its number would fall.
    const Type vocabulary[] = {
        {201, "ProjectTransformation", true},
        {202, "AttachedProjectTransformation", true},
        {500, "OpenedProject", true},
        {501, "AttachedProject", true},
        {203, "Cutplanes", true},
        {204, "HeadTransform", false},
        {205, "HandleTransforms", false},
        {504, "ToolNames", false},
        {505, "UserGeometry", false},
        {400, "UserAudioBuffer", false},
        {214, "CountingPointUniqueID", true},
        {215, "ROI", true},
        {206, "ShaderVariant", true},
        {502, "ShaderUniforms", true},
        {208, "ShaderRenderID", true},
        {210, "ColorMatrix", true},
        {212, "ColorPalette", true},
        {522, "PaletteHash", true},
        {207, "AttachedShaderVariant", true},
        {503, "AttachedShaderUniforms", true},
        {209, "AttachedShaderRenderID", true},
        {211, "AttachedColorMatrix", true},
        {213, "AttachedColorPalette", true},
        {523, "AttachedPaletteHash", true},
        {520, "PaletteRaster", true},
        {521, "AttachedPaletteRaster", true},
        {506, "CountingPoints", true},
        {507, "CountingPointColorMap", true},
        {508, "ArrowDecorations", true},
        {509, "BoxDecorations", true},
        {510, "UserNames", false},
        {511, "UserAffiliations", false},
        {218, "UserColors", false},
        {216, "MeshTransformation", true},
        {217, "AttachedMeshTransformation", true},
        {512, "WhiteboardStrokes", true},
        {219, "ShouldClearWhiteboard", true},
        {220, "AreMenusOpen", false},
        {700, "SupplementalImage", true},
        {513, "AngleMeasurements", true},
        {514, "LengthMeasurements", true},
        {515, "SurfaceTagOpacities", true},
        {221, "SurfaceGlobalOpacity", true},
        {517, "TransferFunctionColors", true},
        {518, "TransferFunctionOpacity", true},
        {222, "UserEmotions", false},
        {223, "ConfettiBuffer", false},
        {224, "IsRoomOn", true},
        {251, "FurnitureSettingID", true},
        {252, "ChairCount", true},
        {225, "SkyboxID", true},
        {226, "NarrationState", true},
        {231, "NarrationMenuState", true},
        {232, "NarrationMenuTransform", true},
        {227, "InactiveUsers", false},
        {228, "MutedUsers", false},
        {229, "PartyMode", false},
        {230, "RoiLocked", true},
        {235, "RoomBrightness", true},
        {236, "UseAutoBrightness", true},
        {516, "MaskStrokes", true},
        {519, "IndependentMeshTransforms", true},
        {233, "NarrationViewerPosition", true},
        {234, "NarrationViewerLookDirection", true},
        {237, "MVDTransformation", true},
        {238, "MVDAxisIndex", true},
        {258, "MVDSource", true},
        {239, "AreLeftRadialMenusOpen", false},
        {240, "AreRightRadialMenusOpen", false},
        {241, "OverlapMasks", true},
        {242, "CutMeshes", true},
        {243, "MeshCutDistance", true},
        {244, "TimepointID", true},
        {245, "AttachedTimepointID", true},
        {246, "IsMoviePlaying", true},
        {247, "IsAttachedMoviePlaying", true},
        {248, "FrameHz", true},
        {249, "AttachedFrameHz", true},
        {524, "MultiTrackingSeries", true},
        {250, "MultiTrackingHash", true},
        {253, "UserAvatarVersions", false},
        {525, "UserAvatarURLs", false},
        {526, "DrawingPoints", true},
        {259, "IsMirrorModeEnabled", true},
        {254, "UserAudioBufferMeans", false},
        {255, "RayCasterTransform", true},
        {256, "IsRayCasterSaved", true},
        {257, "DroneCameraTransform", true},
        {260, "SpinData", true},
    };
    // Both lists are counted before the loop, which indexes Cases and the row table with the same
    // i.
    ASSERT_EQ(std::size(vocabulary), 89u);
    ASSERT_EQ(Cases().size(), 89u);
    std::string names;
    for (size_t i = 0; i < std::size(vocabulary); ++i) {
        const StateSync::ProcessorRow& row = StateSync::ProcessorRows()[i];
        EXPECT_EQ(row.id, vocabulary[i].id) << i;
        EXPECT_EQ(row.name, vocabulary[i].name) << i;
        // Keeps the payload table in the same order as the vocabulary; other tests pick cases by
        // position.
        EXPECT_EQ(Cases()[i].id, vocabulary[i].id) << i;
        // Asks the register by id, while the row above came by index, so both ways in must agree
        // on the type.
        const StateSync::IStateProcessor* processor = StateProcessorRegister::Find(vocabulary[i].id);
        ASSERT_NE(processor, nullptr) << vocabulary[i].name;
        EXPECT_EQ(processor->IsGlobalState(), vocabulary[i].global) << vocabulary[i].name;
        // Gathered in list order with nothing in between, since that is the text the hash is taken
        // over.
        names += vocabulary[i].name;
    }
    const std::string expectedHash = "885ba075574de5ea2e8540eb84e2c537dd06520c252d4c6eabb5327bbdcd63ff";
    // First the hash of the names written here, with \"11\" added at the end, then the register's
    // own. If the first holds and the second fails, the register's names, their order or that
    // ending has changed.
    EXPECT_EQ(sha256(names + "11"), expectedHash);
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(), expectedHash);
    // Making another register must leave the shared table and its hash as they were, not add the
    // types a second time.
    StateProcessorRegister again;
    EXPECT_EQ(StateProcessorRegister::GetProcessorHash(), expectedHash);
    EXPECT_EQ(StateProcessorRegister::Find(999), nullptr);
}

// Applies each case to a state of its own, writes the expected bytes into the image taken
// beforehand, and then compares the two images. For HeadTransform, bytes 488 to 551 of the block
// must be the sixteen floats, and the rest of the block must still be that of a fresh state.
TEST_F(StateProcessors, EveryProcessorWritesItsPayloadWhereItBelongsAndNothingElse)
{
    for (const ProcessorCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        // A new state per case, so that what one processor wrote cannot hide a stray write of the
        // next.
        WorldState state = FreshState();
        StateImage expected = ImageOf(state);
        size_t consumed = 0;
        ASSERT_TRUE(Apply(state, Record(c.id, c.payload), &consumed));
        // Four bytes of id and the whole payload. Reading less or more would make the next record
        // in a stream start at the wrong byte.
        EXPECT_EQ(consumed, 4 + c.payload.size());
        const StateImage after = ImageOf(state);
        EXPECT_TRUE(after.changed);
        for (const Expect& e : c.expects) {
            switch (e.where) {
            case Where::Block:
                // Checks the target bytes on their own first, so that a failure here points at the
                // value and one after the loop at a write elsewhere.
                EXPECT_EQ(after.block.substr(e.at, e.bytes.size()), e.bytes);
                // The replacement has the length it replaces, so the expected block keeps its size
                // and later offsets stay right.
                expected.block.replace(e.at, e.bytes.size(), e.bytes);
                break;
            case Where::Audio:
                EXPECT_EQ(after.audio.substr(e.at, e.bytes.size()), e.bytes);
                expected.audio.replace(e.at, e.bytes.size(), e.bytes);
                break;
            case Where::Dynamic:
                // A slot is compared whole, including its count and the entries of other users.
                EXPECT_EQ(after.slots[e.at], e.bytes) << "slot " << e.at;
                expected.slots[e.at] = e.bytes;
                break;
            // The image's name and bytes are checked here but not copied into the expected image,
            // because the comparisons after the loop do not look at them.
            case Where::ImageName:
                EXPECT_EQ(after.imageName, e.bytes);
                break;
            case Where::ImageBytes:
                EXPECT_EQ(after.image, e.bytes);
                break;
            }
        }
        // Compared inside EXPECT_TRUE so that a failure prints the message and not both blocks in
        // full.
        EXPECT_TRUE(after.block == expected.block) << "other block bytes changed";
        EXPECT_TRUE(after.audio == expected.audio) << "other audio bytes changed";
        // Covers the slots the case does not name as well, which must still hold their defaults.
        EXPECT_EQ(after.slots, expected.slots);
    }
}

TEST_F(StateProcessors, RecordsRunBackToBackInOneInput)
{
    std::string input;
    // One input holding a record of each type in table order. A processor that consumed a wrong
    // number of bytes would make the next id unreadable.
    for (const ProcessorCase& c : Cases())
        input += Record(c.id, c.payload);
    WorldState state = FreshState();
    SB::FileHandle stream = StreamOf(input);
    int applied = 0;
    // The size test comes first, because a call at the end of the stream would find no id to read.
    // The loop also stops at a refusal, which then shows as a count below 89.
    while (stream.Tell() < stream.GetSize() && StateProcessorRegister::ProcessState(&state, stream, false))
        ++applied;
    EXPECT_EQ(applied, 89);
    EXPECT_EQ(stream.Tell(), input.size());
}

// Records read from a stream on disk (a stored narration) take the reader's
// path without a memory pointer: the same bytes, the same refusals.
TEST_F(StateProcessors, RecordsFromADiskStreamApplyAsFromMemory)
{
    std::string input;
    for (const ProcessorCase& c : Cases())
        input += Record(c.id, c.payload);
    // The third case, OpenedProject, with three bytes of payload: too few even for the length of
    // its string. It goes behind the good records in the file.
    const std::string cut = Record(Cases()[2].id, Cases()[2].payload.substr(0, 3));
    LumivoxTest::TempDir folder;
    const SB::Path path = folder.Path() / "records";
    {
        // The inner scope closes the writing handle before the file is opened again for reading.
        SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_WRITE), path);
        file.Write((input + cut).data(), input.size() + cut.size());
    }
    // The reference: the same good records, without the cut one, applied from memory.
    WorldState fromMemory = FreshState();
    SB::FileHandle memory = StreamOf(input);
    while (memory.Tell() < memory.GetSize())
        ASSERT_TRUE(StateProcessorRegister::ProcessState(&fromMemory, memory, false));

    WorldState fromDisk = FreshState();
    SB::FileHandle disk(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
    // The point of the test. If this stream offered a pointer, the reader would take the same path
    // as for memory and the comparison would prove nothing.
    ASSERT_EQ(disk.GetPointerConst(), nullptr);
    // Counts records instead of watching the end of the file, since the cut record still lies
    // behind them.
    for (size_t i = 0; i < Cases().size(); ++i)
        ASSERT_TRUE(StateProcessorRegister::ProcessState(&fromDisk, disk, false)) << Cases()[i].name;
    // The position is now the first byte of the cut record, so the next call meets exactly that
    // one.
    EXPECT_EQ(disk.Tell(), input.size());
    const StateImage before = ImageOf(fromDisk);
    EXPECT_FALSE(StateProcessorRegister::ProcessState(&fromDisk, disk, false));
    // The refusal must leave no half-written string and must not touch the changed flag or the
    // other slots.
    EXPECT_TRUE(ImageOf(fromDisk) == before);
    // Also shows that the refused record made no difference between the two ways of reading.
    EXPECT_TRUE(ImageOf(fromDisk) == ImageOf(fromMemory));
}

// A whole input applied at once ends as the same input applied record by
// record until its end or its first refusal: the state, its changed flag,
// the position and the answer; from each kind of stream, diverted or not.
TEST_F(StateProcessors, ProcessStatesEndsAsRecordByRecord)
{
    LumivoxTest::LogCapture log;
    std::string everything;
    for (const ProcessorCase& c : Cases())
        everything += Record(c.id, c.payload);
    // A head and a hands record for 33 users, slots 0 to 32, so the last pair names a user past
    // the end. The values rise with the slot, which lets a record landing at the wrong user show.
    std::string frame;
    for (uint32_t user = 0; user < 33; ++user) {
        frame += Record(204, WireBytes().U32(user).Floats(16, 1.0f + user).Bytes());
        frame += Record(205, WireBytes().U32(user).Floats(32, 2.0f + user).Bytes());
    }
    // Two records of global scope and, despite the name, a third that belongs to a user: 228 mutes
    // slot 7. When global updates are diverted, the first two go to the sink and the third still
    // applies.
    const std::string globals = Record(225, WireBytes().I32(6).Bytes()) + Record(201, WireBytes().Floats(16, 4.0f).Bytes()) +
                                Record(228, WireBytes().U32(7).Put<uint8_t>(1).Bytes());
    // The member whole says whether the input runs to its end, that is, whether ProcessStates must
    // answer true.
    struct Input {
        const char* name;
        std::string bytes;
        bool whole;
    };
    // The unknown id has good records behind it, which must stay unapplied. The cut record
    // promises 32 floats and carries 20. The general record, a string of variable length, sits
    // between fixed-size ones, so a run of those has to be left and taken up again.
    const Input inputs[] = {
        {"every processor", everything, true},
        {"a frame with globals", frame + globals + frame, true},
        {"an unknown id inside", frame + Record(999, WireBytes().I32(1).Bytes()) + globals, false},
        {"cut short at the end", frame + globals + Record(205, WireBytes().U32(2).Floats(20, 1.0f).Bytes()), false},
        {"a general record between", globals + Record(500, WireBytes().Str("brain").Bytes()) + frame, true},
        {"empty", std::string(), true},
    };
    enum class Stream { Appenable, NoCopy, Disk };
    LumivoxTest::TempDir folder;
    // Opens the same bytes in one of three ways. The file name matters for the disk stream alone
    // and keeps the two handles of one round apart.
    const auto open = [&](const std::string& bytes, Stream kind, const char* name) {
        switch (kind) {
        case Stream::Appenable:
            return StreamOf(bytes);
        case Stream::NoCopy:
            // This stream uses the caller's bytes in place, so the string must outlive the handle;
            // the entries of inputs do.
            return SB::FileHandle(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
        case Stream::Disk:
            // Leaves the switch for the code below, which writes the bytes to a file and opens it
            // again.
            break;
        }
        const SB::Path path = folder.Path() / name;
        {
            // Closed at the end of the inner scope, so that the reading handle sees the finished
            // file.
            SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_WRITE), path);
            file.Write(bytes.data(), bytes.size());
        }
        return SB::FileHandle(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
    };
    for (const Input& input : inputs) {
        for (Stream kind : {Stream::Appenable, Stream::NoCopy, Stream::Disk}) {
            for (bool divertGlobal : {false, true}) {
                SCOPED_TRACE(std::string(input.name) + ", stream " + std::to_string(int(kind)) +
                             (divertGlobal ? ", diverted" : ""));
                WorldState one = FreshState();
                // Remains open while the second stream is made, hence the different file names
                // \"one\" and \"all\".
                SB::FileHandle first = open(input.bytes, kind, "one");
                bool oneWhole = true;
                // The reference run. An empty input never enters the loop and counts as whole, as
                // it must for ProcessStates too.
                while (first.Tell() < first.GetSize()) {
                    if (!StateProcessorRegister::ProcessState(&one, first, divertGlobal)) {
                        oneWhole = false;
                        break;
                    }
                }
                // The reference run may have logged the unknown type already. Resuming the
                // warnings and clearing the log makes the check below depend on the second run
                // alone.
                StateProcessorRegister::ResumeWarnings();
                log.Clear();
                WorldState all = FreshState();
                SB::FileHandle second = open(input.bytes, kind, "all");
                EXPECT_EQ(StateProcessorRegister::ProcessStates(&all, second, divertGlobal), input.whole);
                EXPECT_EQ(oneWhole, input.whole);
                // Holds after a refusal too: both must stop at the same byte, not just give the
                // same answer.
                EXPECT_EQ(second.Tell(), first.Tell());
                EXPECT_TRUE(ImageOf(all) == ImageOf(one));
                // Each of the inputs that is not empty has at least one user record that gets
                // applied, so the flag is set even when the global records are diverted.
                EXPECT_EQ(all.IsChanged(), !input.bytes.empty());
                // The warning is expected exactly when the four bytes of id 999 occur in the
                // input.
                EXPECT_EQ(log.Contains("Unknown state processor type"), input.bytes.find(Record(999, "")) != std::string::npos);
            }
        }
    }
    // A frame applied at once lands where its records say, users past the
    // last excepted; diverted, the globals go to the sink.
    WorldState state = FreshState();
    // Diverted, with users 0 to 32 in the frame and the three records of globals behind it.
    SB::FileHandle stream = StreamOf(frame + globals);
    ASSERT_TRUE(StateProcessorRegister::ProcessStates(&state, stream, true));
    // User 31 was sent 1 + 31 = 32 in its sixteen floats; index 31 x 16 is the first of them.
    EXPECT_EQ(state.Get<float>(G::HeadTransform, 31 * 16), 32.0f);
    // User 5 was sent 2 + 5 = 7 for both hands; index 5 x 16 + 15 = 95 is the last float of the
    // second hand.
    EXPECT_EQ(state.Get<float>(G::SecondHandTransforms, 5 * 16 + 15), 7.0f);
    // Record 225 went to the sink, so the value set by Reset remains.
    EXPECT_EQ(state.Get<int32_t>(G::SkyboxID), -1);
    EXPECT_EQ(state.Get<uint32_t>(G::MutedUsers), 1u << 7);
    // The records for user 32 were read over, not refused, and so were the diverted ones.
    EXPECT_EQ(stream.Tell(), frame.size() + globals.size());
}

// A gated run applies, in order, the fixed-size records the gate lets
// through, as ProcessState applies them one at a time, and stops at the
// first other record: unknown, not of a fixed size, cut short, of a row the
// gate holds, naming another slot than the run's, or any record at all when
// the run's slot names no user. Random frames, with hostile records mixed
// in, through each gated form; most open with a head and hands.
TEST_F(StateProcessors, AGatedRunEndsAsTheRecordsItLetsThroughAppliedOneByOne)
{
    // Rows whose payload has the same size each time; the function gives 0 for the others.
    // Pointers into the table are kept, not copies.
    std::vector<const StateSync::ProcessorRow*> fixedRows;
    for (const StateSync::ProcessorRow& row : StateSync::ProcessorRows())
        if (StateSync::FixedPayloadSize(row) > 0)
            fixedRows.push_back(&row);
    // Among the fixed-size rows, these two kinds start their payload with the user slot, which the
    // run compares with its own.
    const auto namesSlot = [](const StateSync::ProcessorRow& row) {
        return row.kind == StateSync::ProcessorKind::PerUserField || row.kind == StateSync::ProcessorKind::UserBit;
    };
    // A fixed seed gives the same rounds each time, so the round number in a failure is enough to
    // find the input again.
    std::mt19937 random(20261217);
    const auto below = [&random](size_t bound) { return static_cast<size_t>(random() % bound); };
    // The two overloads of ApplyFixedRecords and, for the longer one, a null sink and a real one.
    // A null sink means that global records apply to the main block.
    enum class Form { NoSink, WithoutSink, IntoSink };
    const auto blockOf = [](const WorldState& state) {
        return std::string(state.GlobalBlock(), state.GlobalBlockFile().GetSize());
    };
    // Fixed-size records write the global block alone: four states, put back
    // to their first block before each form.
    WorldState one = FreshState(), oneSink = FreshState(), all = FreshState(), allSink = FreshState();
    const std::string freshBlock = blockOf(one);
    // Puts back the bytes and clears the changed flag, since both are compared after each form. It
    // is much cheaper than building four states 1,500 times.
    const auto restart = [&freshBlock](WorldState& state) {
        std::memcpy(state.GlobalBlock(), freshBlock.data(), freshBlock.size());
        state.SetChanged(false);
    };
    for (int round = 0; round < 500; ++round) {
        StateSync::FixedRecordGate gate;
        // One round in eight takes a slot from 32 to 34. Such a run must apply nothing, not even
        // records that name no slot.
        const uint32_t slot = below(8) == 0 ? 32 + static_cast<uint32_t>(below(3)) : static_cast<uint32_t>(below(32));
        // Up to three rows are held. The same row may be drawn twice, so fewer may end up set.
        for (int held = static_cast<int>(below(4)); held > 0; --held)
            gate.held[below(StateSync::kProcessorCount)] = true;
        // Mostly records the gate lets through, some that end the run.
        std::string input;
        const size_t records = 1 + below(12);
        for (size_t i = 0; i < records; ++i) {
            const StateSync::ProcessorRow& row = *fixedRows[below(fixedRows.size())];
            std::string payload(StateSync::FixedPayloadSize(row), '\0');
            // A quarter of the bytes are forced to zero, so that flags and user bits are cleared
            // as well as set.
            for (char& byte : payload)
                byte = static_cast<char>(below(4) == 0 ? 0 : random());
            if (namesSlot(row)) {
                // Mostly the run's own slot. One time in six it is drawn from 0 to 39, which takes
                // in other users and slots past the last, and may still hit the same one.
                const uint32_t named = below(6) == 0 ? static_cast<uint32_t>(below(40)) : slot;
                std::memcpy(payload.data(), &named, sizeof named);
            }
            std::string record = Record(row.id, payload);
            // Three draws out of 24 put a record in place that ends the run: an unknown id, one of
            // variable length, or one cut short.
            switch (below(24)) {
            case 0:
                record = Record(999, WireBytes().I32(1).Bytes());
                break;
            case 1:
                record = Record(500, WireBytes().Str("brain").Bytes());
                break;
            case 2:
                // Keeps anything from no byte to all but the last. Records added afterwards follow
                // directly, so the gap is filled with their bytes and what comes next is read out
                // of step; both ways of applying must read it alike.
                record.resize(below(record.size()));
                break;
            default:
                break;
            }
            input += record;
        }
        // Most rounds open with the pair nearly every update starts with, the
        // sender's head and then its hands, which the run takes whole when
        // both name the run's slot: here also naming another slot or one
        // past the last, with an unknown id, cut short, or of a held row.
        if (below(4) != 0) {
            std::string pose;
            for (const uint32_t id : {204u, 205u}) {
                // Takes the payload size from the row and not from a number here, so the pair
                // stays well formed if the table changes.
                std::string payload(StateSync::FixedPayloadSize(*StateSync::FindProcessorRow(id)), '\0');
                for (char& byte : payload)
                    byte = static_cast<char>(random());
                const uint32_t named = below(6) == 0 ? static_cast<uint32_t>(below(40)) : slot;
                std::memcpy(payload.data(), &named, sizeof named);
                // One time in twelve the payload follows an id that no row has, which must stop
                // the run before it.
                pose += Record(below(12) == 0 ? 999 : id, payload);
            }
            if (below(8) == 0)
                pose.resize(below(pose.size()));
            // Holds the head's or the hands' row, so that the pair is let through in part or not
            // at all. Looking the index up by id keeps this right if the table is reordered.
            if (below(8) == 0)
                gate.held[static_cast<size_t>(StateSync::ProcessorRowIndex(below(2) == 0 ? 204 : 205))] = true;
            // Goes in front of the other records, which then follow as the rest of the update.
            input = pose + input;
        }
        // One time in three the run starts somewhere else, often in the middle of a record. The
        // draw reaches one past the end of the input, where the run must return the start it was
        // given.
        const size_t start = below(3) == 0 ? below(input.size() + 2) : 0;
        for (Form form : {Form::NoSink, Form::WithoutSink, Form::IntoSink}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", form " + std::to_string(static_cast<int>(form)));
            // One at a time, as far as the gate lets through.
            for (WorldState* state : {&one, &oneSink, &all, &allSink})
                restart(*state);
            size_t position = start;
            // The position is compared with the size before the subtraction: both are unsigned,
            // and a start past the end would otherwise wrap to a huge remainder. A slot of 32 or
            // more keeps the loop from starting at all.
            while (position <= input.size() && input.size() - position >= 4 && slot < 32) {
                uint32_t id = 0;
                std::memcpy(&id, input.data() + position, 4);
                const StateSync::ProcessorRow* row = StateSync::FindProcessorRow(id);
                const size_t size = row ? StateSync::FixedPayloadSize(*row) : 0;
                // The tests stand in this order on purpose. An unknown id gives size 0 and ends
                // the run before its row index is used to look into the gate.
                if (size == 0 || input.size() - position - 4 < size ||
                    gate.held[static_cast<size_t>(StateSync::ProcessorRowIndex(id))])
                    break;
                uint32_t named = 0;
                std::memcpy(&named, input.data() + position + 4, 4);
                if (namesSlot(*row) && named != slot)
                    break;
                // Only the form with a sink splits the records: global rows go to the sink's
                // state, user rows to the main one.
                const bool toSink = form == Form::IntoSink && row->scope == StateSync::ProcessorScope::Global;
                // The record is applied from a stream of its own, so it cannot take bytes from its
                // neighbours. A refusal here would mean that the loop above lets through something
                // it should have stopped at.
                ASSERT_TRUE(Apply(toSink ? oneSink : one, input.substr(position, 4 + size)));
                position += 4 + size;
            }
            // At once.
            bool changed = false;
            // Starts apart from the expected position, so that a call returning nothing useful
            // cannot pass by chance where the run has moved.
            size_t reached = 0;
            switch (form) {
            case Form::NoSink:
                reached =
                    StateSync::ApplyFixedRecords(input.data(), input.size(), start, all.GlobalBlock(), gate, slot);
                break;
            case Form::WithoutSink:
                // The null pointer picks the longer overload without a sink; global records then
                // land in the main block.
                reached = StateSync::ApplyFixedRecords(input.data(), input.size(), start, all.GlobalBlock(), nullptr,
                                                       gate, slot, changed);
                // The flag follows from having moved at all. A record without visible effect, such
                // as an all-zero project matrix, still counts.
                EXPECT_EQ(changed, reached != start);
                break;
            case Form::IntoSink:
                // Both blocks are handed over at once, and the run sorts each record into one of
                // them.
                reached = StateSync::ApplyFixedRecords(input.data(), input.size(), start, all.GlobalBlock(),
                                                       allSink.GlobalBlock(), gate, slot, changed);
                // The reference state is marked by records applied to it and not by those that
                // went to the sink, so a run of nothing but global records must report no change.
                EXPECT_EQ(changed, one.IsChanged());
                break;
            }
            // The place where the run stops is compared as well as the blocks, since the caller
            // goes on from there.
            EXPECT_EQ(reached, position);
            EXPECT_TRUE(blockOf(all) == blockOf(one));
            // Checked in the forms without a sink too, where both sink blocks must still be as
            // restarted.
            EXPECT_TRUE(blockOf(allSink) == blockOf(oneSink));
        }
    }
}

// Gathers the behaviour that a plain write of the payload does not show. Each block has a state of
// its own, so their order does not matter.
TEST_F(StateProcessors, SpecialCasesOfTheVocabulary)
{
    LumivoxTest::LogCapture log;
    // Kept untouched as the reference for the cases in which nothing may change.
    const WorldState reset = FreshState();

    // An all-zero project matrix is ignored, yet counts as an update.
    {
        WorldState state = FreshState();
        // 64 zero bytes are sixteen zero floats, a matrix that would flatten the project to a
        // point.
        ASSERT_TRUE(Apply(state, WireBytes().U32(201).Zeros(64).Bytes()));
        EXPECT_EQ(ImageOf(state).block, ImageOf(reset).block);
        EXPECT_TRUE(state.IsChanged());
    }
    // A user slot past the last is consumed in full and changes nothing.
    {
        WorldState state = FreshState();
        size_t consumed = 0;
        ASSERT_TRUE(Apply(state, WireBytes().U32(204).U32(32).Floats(16, 3.0f).Bytes(), &consumed));
        // Id, slot and matrix, 72 bytes. Stopping at the bad slot would leave the matrix to be
        // read as the next records.
        EXPECT_EQ(consumed, 4u + 4 + 64);
        EXPECT_EQ(ImageOf(state).block, ImageOf(reset).block);
    }
    // While diverted, global updates go to the sink and user updates apply.
    {
        WorldState state = FreshState();
        size_t consumed = 0;
        ASSERT_TRUE(Apply(state, WireBytes().U32(225).I32(4).Bytes(), &consumed, true));
        // The diverted record is still read to its end, 4 + 4 bytes, but the state keeps its value
        // and its changed flag stays down.
        EXPECT_EQ(consumed, 8u);
        EXPECT_EQ(state.Get<int32_t>(G::SkyboxID), -1);
        EXPECT_FALSE(state.IsChanged());
        ASSERT_TRUE(Apply(state, WireBytes().U32(204).U32(2).Floats(16, 3.0f).Bytes(), nullptr, true));
        // Index 2 x 16 = 32 is the first float of user 2. The divert flag was set for this record
        // too, but it belongs to a user.
        EXPECT_EQ(state.Get<float>(G::HeadTransform, 2 * 16), 3.0f);
        EXPECT_TRUE(state.IsChanged());
    }
    // The identity removes a mesh's own transform, any other matrix sets it.
    {
        WorldState state = FreshState();
        glm::mat4 moved(1.0f);
        // In glm the first index is the column, so this moves along x by 5 and makes the matrix
        // differ from the identity in one element.
        moved[3][0] = 5.0f;
        auto meshRecord = [](const std::string& key, const glm::mat4& m) {
            return WireBytes().U32(519).Str(key).Put(m).Bytes();
        };
        ASSERT_TRUE(Apply(state, meshRecord("a", moved)));
        ASSERT_TRUE(Apply(state, meshRecord("b", moved)));
        // A second matrix under the same key replaces the first instead of adding an entry.
        ASSERT_TRUE(Apply(state, meshRecord("b", glm::mat4(2.0f))));
        // Sent after \"b\", so the removal has to find its key and not just drop the last entry.
        ASSERT_TRUE(Apply(state, meshRecord("a", glm::mat4(1.0f))));
        std::map<std::string, glm::mat4> transforms;
        ASSERT_TRUE(state.Dynamic().GetSlot(DynamicState::IndependentMeshTransforms, transforms));
        // One entry is left: \"a\" was removed, and \"b\" has the matrix sent last, with 2 on its
        // diagonal.
        EXPECT_EQ(transforms, (std::map<std::string, glm::mat4>{{"b", glm::mat4(2.0f)}}));
    }
    // An unknown id: only it is consumed, nothing applied, the input stops.
    {
        WorldState state = FreshState();
        size_t consumed = 0;
        log.Clear();
        EXPECT_FALSE(Apply(state, WireBytes().U32(999).I32(1).Bytes(), &consumed));
        // The four bytes behind the id stay unread. Without a row nothing tells how long the
        // payload is, so the reader cannot skip to the next record.
        EXPECT_EQ(consumed, 4u);
        EXPECT_TRUE(log.Contains("Unknown state processor type")) << log.Text();
        // The changed flag is part of the image, so an unknown record does not count as an update,
        // unlike the all-zero matrix above.
        EXPECT_TRUE(ImageOf(state) == ImageOf(reset));
    }
    // A slot past 31 changes no bit, even one it equals modulo 32.
    for (uint32_t id : {228u, 239u, 240u}) {
        // Slot 33 equals 1 modulo 32, so a bare shift could set bit 1. Slot 31 sets the top bit,
        // and slot 0 is set and cleared again, which leaves 0x80000000 and nothing else.
        WorldState state = FreshState();
        ASSERT_TRUE(Apply(state, WireBytes().U32(id).U32(33).Put<uint8_t>(1).Bytes()));
        ASSERT_TRUE(Apply(state, WireBytes().U32(id).U32(31).Put<uint8_t>(1).Bytes()));
        ASSERT_TRUE(Apply(state, WireBytes().U32(id).U32(0).Put<uint8_t>(1).Bytes()));
        ASSERT_TRUE(Apply(state, WireBytes().U32(id).U32(0).Put<uint8_t>(0).Bytes()));
        // Takes the offset from the row, so that one check can read the mask of any of the three
        // types.
        const StateSync::BlockField mask{"mask", RowOf(id).parts[0].offset, 4, 1};
        EXPECT_EQ(state.Get<uint32_t>(mask), 0x80000000u) << id;
    }
    // A stored per-user vector shorter than the users is filled up first.
    {
        WorldState state = FreshState();
        // Two entries where there should be one per user, so user 5 has none to replace.
        state.Dynamic().SetSlot(DynamicState::UserNames, std::vector<std::string>{"zero", "one"});
        ASSERT_TRUE(Apply(state, WireBytes().U32(510).U32(5).Str("five").Bytes()));
        std::vector<std::string> names;
        ASSERT_TRUE(state.Dynamic().GetSlot(DynamicState::UserNames, names));
        // Filled up to 32, not merely to the six entries that slot 5 would need.
        ASSERT_EQ(names.size(), 32u);
        EXPECT_EQ(names[0], "zero");
        EXPECT_EQ(names[1], "one");
        EXPECT_EQ(names[5], "five");

    }
    // A vector with an entry per user (or more) has the one entry replaced;
    // the bytes are those of the whole vector written again.
    {
        WorldState state = FreshState();
        // Eight entries more than there are users; they must survive each replacement.
        std::vector<std::string> expected(40);
        // The lengths run from 0 to 6 and start again, so the entries begin at uneven offsets and
        // some are empty.
        for (size_t i = 0; i < expected.size(); ++i)
            expected[i] = std::string(i % 7, static_cast<char>('a' + i % 26));
        state.Dynamic().SetSlot(DynamicState::UserNames, expected);
        // Covers the ways a length can change: entry 0 grows from nothing, 5 becomes empty and
        // later grows again, 31 shrinks from three bytes to one, and 6 gets the value it already
        // has. The copy of expected[6] is taken before the loop changes the vector.
        const std::pair<uint32_t, std::string> entries[] = {
            {0, "longer than it was"}, {5, ""}, {31, "x"}, {6, expected[6]}, {5, "back"}};
        for (const auto& [slot, value] : entries) {
            ASSERT_TRUE(Apply(state, WireBytes().U32(510).U32(slot).Str(value).Bytes()));
            expected[slot] = value;
            // Writes the expected vector in one go into another state. Equal bytes show that the
            // replacement moved what lies behind the entry and corrected its length.
            WorldState rewritten = FreshState();
            rewritten.Dynamic().SetSlot(DynamicState::UserNames, expected);
            EXPECT_EQ(state.Dynamic().SlotBytes(DynamicState::UserNames),
                      rewritten.Dynamic().SlotBytes(DynamicState::UserNames))
                << slot << " " << value;
        }
    }
    // A stored vector that is not one whole vector is never spliced into:
    // the entry lands in the vector read back and filled up, as for an
    // old snapshot.
    {
        // Writes the count as given, whether or not it matches the lengths that follow. A negative
        // length is written with no bytes behind it.
        auto vectorOf = [](int32_t count, const std::vector<int32_t>& lengths) {
            WireBytes bytes;
            bytes.I32(count);
            for (const int32_t length : lengths)
                bytes.I32(length).Raw(std::string(length > 0 ? static_cast<size_t>(length) : 0, 'q'));
            return bytes.Bytes();
        };
        const std::vector<int32_t> whole(32, 2);
        // Entry 7 claims -1 bytes while the others are sound, so checking the count alone would
        // not find the damage.
        std::vector<int32_t> negative = whole;
        negative[7] = -1;
        const std::string full = vectorOf(32, whole);
        // Each of these bytes would make an entry's place uncertain, or leave something over, if
        // it were looked for by stepping through the lengths.
        const std::string cases[] = {
            vectorOf(32, whole) + "x",         // a byte past the vector
            full.substr(0, full.size() - 1),   // cut inside the last entry
            vectorOf(33, whole),               // one entry more than held
            vectorOf(1 << 20, {2}),            // a count past the bytes
            vectorOf(-32, {}),                 // a negative count
            vectorOf(32, negative),            // a negative length
        };
        for (size_t i = 0; i < std::size(cases); ++i) {
            WorldState state = FreshState();
            state.Dynamic().SetSlotBytes(DynamicState::UserNames, cases[i]);
            std::vector<std::string> expected;
            // The answer is left unread because a damaged vector may not read back whole. What
            // does come back, filled up to 32, is the base to which the new entry is added.
            state.Dynamic().GetSlot(DynamicState::UserNames, expected);
            // Taking the larger size keeps entries past the 32nd, should more have been read back.
            expected.resize(std::max<size_t>(expected.size(), 32));
            expected[3] = "three";
            ASSERT_TRUE(Apply(state, WireBytes().U32(510).U32(3).Str("three").Bytes())) << i;
            WorldState rewritten = FreshState();
            // Written through SetSlot, so the expected bytes are a sound vector again: after the
            // record, the damage must be gone from the slot.
            rewritten.Dynamic().SetSlot(DynamicState::UserNames, expected);
            EXPECT_EQ(state.Dynamic().SlotBytes(DynamicState::UserNames),
                      rewritten.Dynamic().SlotBytes(DynamicState::UserNames))
                << i;
        }
    }
    {
        WorldState state = FreshState();
        // One node where there should be 32. The record names the last user, so the vector has to
        // be filled up before the node can be stored.
        state.Dynamic().SetSlot(DynamicState::DrawingPoints, std::vector<DrawingNode>(1));
        ASSERT_TRUE(Apply(state, WireBytes().U32(526).U32(31).Floats(10, 1.0f).Put<uint16_t>(1).I32(1).I32(0).Bytes()));
        std::vector<DrawingNode> nodes;
        ASSERT_TRUE(state.Dynamic().GetDrawingNodes(nodes));
        ASSERT_EQ(nodes.size(), 32u);
        EXPECT_EQ(nodes[31].command, DrawingNode::AddPoint);
    }
    // Cut planes: at most ten are stored, every one sent is consumed.
    for (int32_t count : {0, 3, 10, 12}) {
        WorldState state = FreshState();
        // A mark in the last of the 40 floats. With 3 planes sent, floats 0 to 11 are 0.5, 12 to
        // 38 stay 0 and the mark stays; with 10 or 12 it is overwritten.
        state.Set(G::Cutplanes, 9.0f, 39);
        size_t consumed = 0;
        ASSERT_TRUE(Apply(state, WireBytes().U32(203).I32(count).Floats(4 * count, 0.5f).Bytes(), &consumed));
        // For 12 planes that is 8 + 192 = 200 bytes, though only 160 of them are stored. The
        // surplus has to be read over, or the next record would start inside it.
        EXPECT_EQ(consumed, 8u + 16 * count);
        const int stored = std::min(count, 10);
        for (int i = 0; i < 40; ++i)
            EXPECT_EQ(state.Get<float>(G::Cutplanes, i), i < 4 * stored ? 0.5f : (i == 39 ? 9.0f : 0.0f)) << count;
    }
    // Audio: a short buffer is followed by zeros, a long one never reaches
    // the padding or the timestamp.
    for (uint32_t count : {100u, 2708u, 3000u}) {
        // The sizes are one below, one at and one above what a record holds: 2,708 sample bytes, 4
        // of padding and 8 of timestamp make up 2,720.
        WorldState state = FreshState();
        // Fills the record of user 2 with a value that is neither zero nor left to chance, so that
        // bytes set to zero can be told from bytes left alone.
        std::memset(state.AudioBlock() + 2 * 2720, 0x55, 2720);
        size_t consumed = 0;
        ASSERT_TRUE(Apply(state, WireBytes().U32(400).U32(2).Put(3.5).U32(count).Raw(Samples(count)).Bytes(), &consumed));
        // Id, slot, timestamp and count take 20 bytes before the samples. With 3,000 samples 3,020
        // bytes are consumed, while 2,708 are kept.
        EXPECT_EQ(consumed, 20u + count);
        const std::string record(state.AudioBlock() + 2 * 2720, 2720);
        const size_t kept = std::min<size_t>(count, 2708);
        EXPECT_EQ(record.substr(0, kept), Samples(kept)) << count;
        // With 100 samples, bytes 100 to 2,707 must be zero, or the end of an earlier buffer would
        // still be there behind the new one.
        EXPECT_EQ(record.substr(kept, 2708 - kept), std::string(2708 - kept, '\0')) << count;
        // The padding keeps the fill value, which shows that neither the samples nor the zeros ran
        // past their 2,708 bytes.
        EXPECT_EQ(record.substr(2708, 4), std::string(4, '\x55')) << count;
        double timestamp = 0;
        std::memcpy(&timestamp, record.data() + 2712, 8);
        EXPECT_EQ(timestamp, 3.5) << count;
    }
    // Appenders keep what the slot held.
    {
        WorldState state = FreshState();
        ASSERT_TRUE(Apply(state, WireBytes().U32(512).Floats(9, 1.0f).Bytes()));
        // The record carries one element without a count. Joining it means raising the count in
        // the slot from 1 to 2 and adding the 36 bytes at the end.
        ASSERT_TRUE(Apply(state, WireBytes().U32(512).Floats(9, 2.0f).Bytes()));
        EXPECT_EQ(std::string(state.Dynamic().SlotBytes(DynamicState::WhiteboardStrokes)),
                  WireBytes().I32(2).Floats(9, 1.0f).Floats(9, 2.0f).Bytes());
    }
}

namespace {

// The payload with `bytes` written over it at `at`.
std::string Patched(std::string payload, size_t at, const std::string& bytes)
{
    // Works on its own copy, since the payload is taken by value, and leaves the table as it is.
    // The position must lie so that the bytes fit inside; otherwise replace would make the payload
    // longer.
    payload.replace(at, bytes.size(), bytes);
    return payload;
}

} // namespace

// Damaged records from peers: each is refused (false) or, for a user slot
// past the last, consumed without effect; the target's bytes stay as they
// were, nothing near a claimed size is allocated and no dialog appears.
TEST_F(StateProcessors, DamagedRecordsLeaveTheTargetAsItWas)
{
    using StateSync::ProcessorKind;
    // One damaged record and the answer expected for it. Where refused is false, the record is
    // well formed but names a user that does not exist.
    struct Fault {
        std::string name;
        std::string record;
        bool refused;
    };
    std::vector<Fault> faults;
    const std::string minusOne = WireBytes().I32(-1).Bytes();
    const std::string huge = WireBytes().I32(INT32_MAX).Bytes();
    for (const ProcessorCase& c : Cases()) {
        const StateSync::ProcessorRow& row = RowOf(c.id);
        // Cuts the payload at each length from 0 to one byte short of whole, so each field is cut
        // at its start and in its middle. The audio case alone gives 4 + 8 + 4 + 2,708 = 2,724
        // faults.
        for (size_t cut = 0; cut < c.payload.size(); ++cut)
            faults.push_back({std::string(c.name) + " cut at " + std::to_string(cut),
                              Record(c.id, c.payload.substr(0, cut)), true});
        // Where the first count lies, if the payload has one.
        size_t countAt = std::string::npos;
        // Finds the first field that claims a size, by the kind of the row. Strings count too,
        // since they begin with their length.
        switch (row.kind) {
        case ProcessorKind::Cutplanes:
        case ProcessorKind::MeshTransforms:
        case ProcessorKind::SupplementalImage:
            countAt = 0;
            break;
        case ProcessorKind::WholeValue:
            // A raster's first int32 is its type; its width is a count.
            countAt = DynamicState::SlotKind(row.slots[0]) == StateSync::ValueKind::Raster ? 4 : 0;
            break;
        case ProcessorKind::UserEntry:
            // The user slot takes the first four bytes, and the length of the string follows.
            countAt = 4;
            break;
        // Kinds without such a field here, or whose count is damaged by hand further down, as with
        // audio, leave the position unset.
        default:
            break;
        }
        // The two ends of the range: a negative count that would become huge if taken as unsigned,
        // and the largest positive one, which no payload here can fill.
        if (countAt != std::string::npos) {
            faults.push_back({std::string(c.name) + " count -1", Record(c.id, Patched(c.payload, countAt, minusOne)), true});
            faults.push_back({std::string(c.name) + " count 2^31-1", Record(c.id, Patched(c.payload, countAt, huge)), true});
        }
        // The kinds whose payload begins with a user slot, so that patching its first four bytes
        // changes the slot and nothing else.
        const bool perUser = row.kind == ProcessorKind::PerUserField || row.kind == ProcessorKind::UserBit ||
                             row.kind == ProcessorKind::UserEntry || row.kind == ProcessorKind::DrawingPoint ||
                             row.kind == ProcessorKind::UserAudio;
        if (perUser) {
            // The first slot past the last user and one well beyond it. The rest of the payload is
            // intact, so these are expected to apply without effect.
            for (uint32_t slot : {32u, 255u})
                faults.push_back({std::string(c.name) + " slot " + std::to_string(slot),
                                  Record(c.id, Patched(c.payload, 0, WireBytes().U32(slot).Bytes())), false});
        }
    }
    // A 64-bit size at its maximum: adding the current position to it would wrap round to a small
    // number and seem to fit.
    faults.push_back({"embedded size 2^64-1",
                      Record(700, WireBytes().Str("shot.png").Put<uint64_t>(UINT64_MAX).Raw("abcde").Bytes()), true});
    // The count claims nearly 4 GiB while 2,708 bytes follow. Cutting it down to what the audio
    // record holds is not enough, as the claimed bytes have to be there to be consumed.
    faults.push_back({"audio byte count 2^32-1",
                      Record(400, WireBytes().U32(1).Put(1.0).U32(UINT32_MAX).Raw(Samples(2708)).Bytes()), true});
    // The first two of the four bytes of id 201. The length is given because the text holds a zero
    // byte, at which a plain literal would end.
    faults.push_back({"id cut short", std::string("\xC9\x00", 2), true});

    // A target whose slots hold values, so that a slot rewritten from a
    // default would show.
    WorldState target = FreshState();
    for (const ProcessorCase& c : Cases())
        ASSERT_TRUE(Apply(target, Record(c.id, c.payload))) << c.name;
    // Filling the target has set the flag; it is cleared so that the image taken next starts from
    // a state without changes.
    target.SetChanged(false);
    const StateImage before = ImageOf(target);

    // Made after the target is filled and the faults are built, so those allocations do not count.
    // The images taken in the loop do.
    StateSyncTest::LargestAllocation allocations;
    for (const Fault& f : faults) {
        const bool applied = Apply(target, f.record);
        EXPECT_EQ(applied, !f.refused) << f.name;
        StateImage after = ImageOf(target);
        after.changed = before.changed; // a consumed record without effect still counts as an update
        // One target serves the whole list, so a fault that left damage behind would also fail the
        // ones after it; the first name reported is the one to look at.
        EXPECT_TRUE(after == before) << f.name;
        target.SetChanged(false);
    }
    // One MiB leaves room for the copies ImageOf makes, yet lies far below the 2 GiB and more that
    // the damaged counts claim.
    EXPECT_LT(allocations.Bytes(), size_t(1) << 20);
}

// A burst of appends costs what the elements cost, however much the later
// slots hold; diverted appends are consumed and kept nowhere.
TEST_F(StateProcessors, AppendsCostWhatTheyAddAndDivertedOnesAreNotKept)
{
    WorldState state = FreshState();
    // 8 MB behind the strokes: one tracking series of 500,000 frames.
    const std::string series = WireBytes().I32(1).I32(7).Zeros(12).I32(500000).Zeros(500000 * 16).Bytes();
    // The series is slot 25 and the strokes are slot 13, so an insertion into the strokes would
    // have to move these 8,000,024 bytes.
    state.Dynamic().SetSlotBytes(DynamicState::MultiTrackingSeries, series);
    constexpr int kStrokes = 30000;
    std::string input;
    // Each record is 40 bytes, 4 of id and 36 of stroke, 1,200,000 in all. The floats hold the
    // stroke's number, which is exact at this size and shows the order later.
    for (int i = 0; i < kStrokes; ++i)
        input += WireBytes().U32(512).Floats(9, static_cast<float>(i)).Bytes();
    SB::FileHandle file = StreamOf(input);
    const auto started = std::chrono::steady_clock::now();
    // Goes in as one input, which gives the register the chance to gather the appends.
    ASSERT_TRUE(StateProcessorRegister::ProcessStates(&state, file, false));
    std::vector<std::array<float, 9>> strokes;
    // Read before the clock is stopped, so that work put off until the slot is looked at is timed
    // as well.
    const std::string_view slot = state.Dynamic().SlotBytes(DynamicState::WhiteboardStrokes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Moving the 8 MB once per stroke takes some 10 s.
    EXPECT_LT(seconds, 2.0);
    // A count of four bytes and 30,000 x 36 behind it, 1,080,004 in all. Checked first, as the
    // reads below rely on it.
    ASSERT_EQ(slot.size(), 4u + kStrokes * 36);
    int32_t count = 0;
    std::memcpy(&count, slot.data(), 4);
    EXPECT_EQ(count, kStrokes);
    // The first two, the middle and the last. Stroke i starts at 4 + 36 x i, so stroke 15,000 is
    // read at 540,004; a lost or doubled stroke before it would shift the value.
    for (int i : {0, 1, kStrokes / 2, kStrokes - 1}) {
        float first = -1.0f;
        std::memcpy(&first, slot.data() + 4 + static_cast<size_t>(i) * 36, 4);
        EXPECT_EQ(first, static_cast<float>(i));
    }
    // The large value behind the strokes has to come through the move byte for byte.
    EXPECT_EQ(std::string(state.Dynamic().SlotBytes(DynamicState::MultiTrackingSeries)), series);
    EXPECT_TRUE(state.IsChanged());

    // Diverted, the strokes go nowhere: nothing is held for them.
    WorldState other = FreshState();
    // Starts after the second state is built, so its own buffers are not counted.
    StateSyncTest::LargestAllocation allocations;
    // The first run left the stream at its end; from there the second would find nothing to do and
    // pass without testing anything.
    file.Seek(0);
    ASSERT_TRUE(StateProcessorRegister::ProcessStates(&other, file, true));
    // Consumed to the end although nothing is kept, so that records behind such a run would still
    // be found.
    EXPECT_EQ(file.Tell(), input.size());
    // Gathering the strokes before dropping them would need more than 1 MB in one piece, well
    // above these 64 KiB.
    EXPECT_LT(allocations.Bytes(), size_t(64) << 10);
    // The slot is still the empty vector of a fresh state, a count of zero and no elements.
    EXPECT_EQ(std::string(other.Dynamic().SlotBytes(DynamicState::WhiteboardStrokes)), WireBytes().I32(0).Bytes());
}
