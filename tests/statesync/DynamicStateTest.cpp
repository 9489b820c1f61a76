/*
 * Checks DynamicState, which keeps 28 slots of serialised values back to back in one buffer and
 * finds each by its offset. DefaultDynamicBytes and Header build the expected bytes by hand, while
 * FilledState and ExpectFilledValues form a pair that sets known values and looks for them after
 * each operation. The tests take a state through resizing, copying, writing, reading and
 * appending, then feed it damaged input, which must leave the target and the caller's values
 * unchanged. Slot order, slot count and default sizes are therefore fixed here, and a change to
 * any of them must be made in these helpers too.
 */
#include "statesync/DynamicState.h"

#include "LargestAllocation.h"
#include "WireBytes.h"

#include "support/AssertCapture.h"
#include "support/LogCapture.h"

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <gtest/gtest.h>

#include <map>

using StateSync::DrawingNode;
using StateSync::DynamicState;
using StateSyncTest::BytesOf;
using StateSyncTest::EmptyStream;
using StateSyncTest::StreamOf;
using StateSyncTest::WireBytes;

namespace {

// The default values in slot order, written by hand.
std::string DefaultDynamicBytes(std::array<uint64_t, 28>* offsets = nullptr)
{
    // A vector of 32 empty strings: the count, then a zero length of 4 bytes for each string, 4 +
    // 32 * 4 = 132 bytes.
    WireBytes userStrings;
    userStrings.I32(32).Zeros(32 * 4);
    const std::string empty(4, '\0');
    // A raster has four 32-bit values ahead of its voxels; an empty one is those 16 bytes alone.
    const std::string emptyRaster(16, '\0');
    const std::string slots[28] = {
        empty, empty, empty, empty, userStrings.Bytes(), userStrings.Bytes(), userStrings.Bytes(),
        empty, empty, empty, empty, userStrings.Bytes(), userStrings.Bytes(), empty,
        empty, empty, empty, empty, empty, empty, empty,
        empty, emptyRaster, emptyRaster, empty, empty, userStrings.Bytes(),
        WireBytes().I32(32).Zeros(32 * 50).Bytes(),
    };
    std::string all;
    for (int i = 0; i < 28; ++i) {
        // The offset is taken before the slot is appended, so it marks the slot's first byte and
        // slot 0 starts at 0.
        if (offsets)
            (*offsets)[i] = all.size();
        all += slots[i];
    }
    return all;
}

// A state whose slots hold values of several kinds, none at its default.
DynamicState FilledState()
{
    // Each value set here has its check in ExpectFilledValues; change both together. The kinds
    // differ on purpose: strings, vectors, maps, pairs, a raster and drawing nodes each take their
    // own way through the encoding.
    DynamicState state;
    state.SetSlot(DynamicState::OpenedProject, std::string("brain"));
    std::vector<std::string> names(32);
    names[3] = "Ada";
    state.SetSlot(DynamicState::UserNames, names);
    state.SetSlot(DynamicState::CountingPointColorMap, std::map<int, int>{{1, 7}, {4, -2}});
    state.SetSlot(DynamicState::SurfaceTagOpacities, std::map<std::string, float>{{"skull", 0.5f}});
    state.SetSlot(DynamicState::IndependentMeshTransforms, std::map<std::string, glm::mat4>{{"m", glm::mat4(2.0f)}});
    state.SetSlot(DynamicState::TransferFunctionOpacity, std::vector<std::pair<float, float>>{{0.f, 1.f}, {2.f, 3.f}});
    state.SetSlot(DynamicState::TransferFunctionColors,
                  std::vector<std::pair<float, glm::vec3>>{{0.25f, glm::vec3(1, 2, 3)}});
    state.SetSlot(DynamicState::PaletteRaster, Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 1)));
    std::vector<DrawingNode> nodes(32);
    nodes[5].command = DrawingNode::AddPoint;
    nodes[5].width = 3;
    state.SetSlot(DynamicState::DrawingPoints, nodes);
    return state;
}

// Reads into fresh locals, because a map slot merges into what the caller's map already holds.
// `when` names the stage in a failure message. The ASSERT lines leave just this helper, so the
// calling test goes on after one of them fails.
void ExpectFilledValues(const DynamicState& state, const char* when)
{
    std::string project;
    EXPECT_TRUE(state.GetSlot(DynamicState::OpenedProject, project)) << when;
    EXPECT_EQ(project, "brain") << when;
    std::vector<std::string> names;
    EXPECT_TRUE(state.GetSlot(DynamicState::UserNames, names)) << when;
    ASSERT_EQ(names.size(), 32u) << when;
    EXPECT_EQ(names[3], "Ada") << when;
    std::map<int, int> colors;
    EXPECT_TRUE(state.GetSlot(DynamicState::CountingPointColorMap, colors)) << when;
    EXPECT_EQ(colors, (std::map<int, int>{{1, 7}, {4, -2}})) << when;
    std::map<std::string, float> opacities;
    EXPECT_TRUE(state.GetSlot(DynamicState::SurfaceTagOpacities, opacities)) << when;
    EXPECT_EQ(opacities.at("skull"), 0.5f) << when;
    std::map<std::string, glm::mat4> transforms;
    EXPECT_TRUE(state.GetSlot(DynamicState::IndependentMeshTransforms, transforms)) << when;
    EXPECT_EQ(transforms.at("m"), glm::mat4(2.0f)) << when;
    std::vector<std::pair<float, float>> opacity;
    EXPECT_TRUE(state.GetSlot(DynamicState::TransferFunctionOpacity, opacity)) << when;
    EXPECT_EQ(opacity, (std::vector<std::pair<float, float>>{{0.f, 1.f}, {2.f, 3.f}})) << when;
    std::vector<std::pair<float, glm::vec3>> colorAnchors;
    EXPECT_TRUE(state.GetSlot(DynamicState::TransferFunctionColors, colorAnchors)) << when;
    ASSERT_EQ(colorAnchors.size(), 1u) << when;
    EXPECT_EQ(colorAnchors[0].second, glm::vec3(1, 2, 3)) << when;
    Raster palette;
    EXPECT_TRUE(state.GetSlot(DynamicState::PaletteRaster, palette)) << when;
    EXPECT_EQ(palette.GetSize(), glm::ivec3(3, 2, 1)) << when;
    std::vector<DrawingNode> nodes;
    EXPECT_TRUE(state.GetDrawingNodes(nodes)) << when;
    ASSERT_EQ(nodes.size(), 32u) << when;
    EXPECT_EQ(nodes[5].width, 3) << when;
}

std::string Serialised(const DynamicState& state)
{
    SB::FileHandle file = EmptyStream();
    state.Write(file);
    return BytesOf(file);
}

// Lays out the stored header: the slot count, one 64-bit offset for each slot, then the length of
// the bytes that follow. `count` may differ from 28 so that tests can state fewer or more slots,
// but at most 28 offsets are written, as the array holds no more.
std::string Header(uint64_t count, const std::array<uint64_t, 28>& offsets, uint64_t length)
{
    WireBytes header;
    header.Put(count);
    for (uint64_t i = 0; i < count && i < 28; ++i)
        header.Put(offsets[i]);
    header.Put(length);
    return header.Bytes();
}

} // namespace

TEST(DynamicState, DefaultIsTheDefaultsInSlotOrderAndSerialisesWithItsHeader)
{
    std::array<uint64_t, 28> offsets{};
    const std::string expected = DefaultDynamicBytes(&offsets);
    // Six string vectors of 132 bytes, two rasters of 16, nineteen empty values of 4 and the
    // drawing nodes' 4 + 32 * 50 = 1604 give 792 + 32 + 76 + 1604 = 2504. Checking the hand-made
    // bytes first tells a mistake in the helper from one in the state.
    ASSERT_EQ(expected.size(), 2504u);

    const DynamicState state;
    ASSERT_EQ(state.Size(), 2504u);
    EXPECT_EQ(std::string(state.Data(), state.Size()), expected);
    for (int slot = 0; slot < 28; ++slot)
        EXPECT_EQ(state.Offset(slot), offsets[slot]) << "slot " << slot;

    const std::string serialised = Serialised(state);
    // Slot count 8, offsets 28 * 8 = 224, length 8, then the values: 2744 bytes in all.
    EXPECT_EQ(serialised.size(), 8u + 224 + 8 + 2504);
    EXPECT_EQ(serialised, Header(28, offsets, 2504) + expected);
}

// Uses the first slot, whose change of size shifts all the others, and then the last, which has
// none after it. Comparing with the offsets taken at the start shows that shrinking closes the gap
// again, although the buffer keeps its size.
TEST(DynamicState, ResizingASlotMovesOnlyTheLaterOffsetsAndKeepsEveryValue)
{
    DynamicState state = FilledState();
    ExpectFilledValues(state, "filled");
    std::array<uint64_t, 28> before{};
    for (int slot = 0; slot < 28; ++slot)
        before[slot] = state.Offset(slot);
    const size_t sizeBefore = state.Size();

    // Ten more characters take the slot from 4 + 5 = 9 bytes to 19, so each later slot must start
    // 10 bytes further on.
    state.SetSlot(DynamicState::OpenedProject, std::string("brain") + std::string(10, 'x'));
    EXPECT_EQ(state.Offset(0), before[0]);
    for (int slot = 1; slot < 28; ++slot)
        EXPECT_EQ(state.Offset(slot), before[slot] + 10) << "slot " << slot;
    EXPECT_EQ(state.Size(), sizeBefore + 10);

    state.SetSlot(DynamicState::OpenedProject, std::string("brain"));
    for (int slot = 0; slot < 28; ++slot)
        EXPECT_EQ(state.Offset(slot), before[slot]) << "slot " << slot;
    EXPECT_EQ(state.Size(), sizeBefore + 10) << "the file never shrinks";
    ExpectFilledValues(state, "set back");

    // A slot that keeps shrinking and growing does not grow the state, nor
    // what is shipped of it.
    const size_t grown = state.Size();
    const size_t shipped = Serialised(state).size();
    // "brain and more" needs 4 + 14 = 18 bytes and the buffer already has room for 19, so no round
    // should have to grow it. A state that added room on each growth would swell over a long
    // session.
    for (int i = 0; i < 100; ++i)
        state.SetSlot(DynamicState::OpenedProject, std::string(i % 2 ? "brain" : "brain and more"));
    state.SetSlot(DynamicState::OpenedProject, std::string("brain"));
    EXPECT_EQ(state.Size(), grown);
    EXPECT_EQ(Serialised(state).size(), shipped);
    ExpectFilledValues(state, "after toggling");

    // Growing and shrinking the last slot moves no offset at all.
    state.SetSlot(DynamicState::DrawingPoints, std::vector<DrawingNode>(40));
    // The slot goes from 4 + 40 * 50 = 2004 bytes to 104. Bytes of the longer value may remain
    // behind the shorter one, so the count in the value decides where reading ends.
    state.SetSlot(DynamicState::DrawingPoints, std::vector<DrawingNode>(2));
    for (int slot = 0; slot < 28; ++slot)
        EXPECT_EQ(state.Offset(slot), before[slot]) << "slot " << slot;
    std::vector<DrawingNode> nodes;
    ASSERT_TRUE(state.GetDrawingNodes(nodes));
    EXPECT_EQ(nodes.size(), 2u) << "the reader stops after the value's own count";
}

TEST(DynamicState, CopyIsDeepAndAssignmentShares)
{
    DynamicState original = FilledState();
    DynamicState copy(original);
    // A copy must have a buffer of its own: the change made through it next would otherwise show
    // in the original.
    EXPECT_FALSE(copy.SharesFileWith(original));
    copy.SetSlot(DynamicState::OpenedProject, std::string("other"));
    ExpectFilledValues(original, "after changing a copy");

    DynamicState assigned;
    assigned = original;
    // Assignment, unlike copy construction, makes both objects refer to the same buffer, so code
    // that needs an independent state has to construct a copy.
    EXPECT_TRUE(assigned.SharesFileWith(original));
    EXPECT_EQ(std::string(assigned.Data(), assigned.Size()), std::string(original.Data(), original.Size()));
}

TEST(DynamicState, SerialisationRoundTripsAndFewerSlotsTakeTheLastOffset)
{
    const DynamicState filled = FilledState();
    DynamicState read;
    SB::FileHandle input = StreamOf(Serialised(filled));
    ASSERT_TRUE(read.Read(input));
    ExpectFilledValues(read, "read back");

    // As a field of a record, through the serialisation layer.
    SB::FileHandle asField = EmptyStream();
    SB::WriteToFile(asField, std::vector<DynamicState>{filled, DynamicState()});
    // Writing left the position at the end of the stream; reading has to begin at the first byte
    // again.
    asField.Seek(0);
    std::vector<DynamicState> fields;
    SB::ReadFromFile(asField, fields);
    ASSERT_EQ(fields.size(), 2u);
    ExpectFilledValues(fields[0], "read as a field");
    EXPECT_EQ(std::string(fields[1].Data(), fields[1].Size()), DefaultDynamicBytes());

    // Three slots: the rest start where the third does, so they are empty
    // and leave a reader's value alone.
    const std::string bytes = WireBytes().Str("a").Str("b").Str("cc").Bytes();
    // Each string is a 4-byte length and its text: "a" takes bytes 0 to 4, "b" 5 to 9, and "cc"
    // starts at 10. The array's remaining zeros are not written, since Header is given a count of
    // 3.
    std::array<uint64_t, 28> offsets{0, 5, 10};
    DynamicState few;
    SB::FileHandle fewInput = StreamOf(Header(3, offsets, bytes.size()) + bytes);
    ASSERT_TRUE(few.Read(fewInput));
    for (int slot = 3; slot < 28; ++slot)
        EXPECT_EQ(few.Offset(slot), 10u) << slot;
    std::string value = "untouched";
    // Slot 1 lies between offsets 5 and 10, so it still decodes normally in a state with fewer
    // slots.
    EXPECT_TRUE(few.GetSlot(DynamicState::AttachedProject, value));
    EXPECT_EQ(value, "b");
    std::vector<std::string> tools{"kept"};
    // An empty slot makes GetSlot return false without touching the argument, so a caller can
    // preset its own default.
    EXPECT_FALSE(few.GetSlot(DynamicState::FirstToolNames, tools));
    EXPECT_EQ(tools, std::vector<std::string>{"kept"});
}

TEST(DynamicState, GetStringReadsAStringSlotAndLeavesEmptyForAnEmptySlot)
{
    DynamicState state;
    state.SetSlot(DynamicState::AttachedProject, std::string("second"));
    // The stale text shows that GetString overwrites its argument in each case, where GetSlot
    // would leave it alone when there is nothing to decode.
    std::string out = "stale";
    state.GetString(DynamicState::AttachedProject, out);
    EXPECT_EQ(out, "second");
    state.GetString(DynamicState::ShaderUniforms, out); // its default, the empty string
    EXPECT_EQ(out, "");

    // A slot without bytes (fewer stored slots) leaves the text empty too.
    const std::string bytes = WireBytes().Str("a").Str("b").Bytes();
    std::array<uint64_t, 28> offsets{0, 5};
    DynamicState few;
    // Only two offsets are stored, so the slot read below has no bytes of its own, not even a zero
    // length.
    SB::FileHandle input = StreamOf(Header(2, offsets, bytes.size()) + bytes);
    ASSERT_TRUE(few.Read(input));
    out = "stale";
    few.GetString(DynamicState::ShaderUniforms, out);
    EXPECT_EQ(out, "");
}

// With a count of zero no offset says where a value starts, so the 10 bytes of "orphan" can't be
// assigned to a slot. The reader must still step over them by the stored length, or whatever
// follows in the stream would be read from the wrong place.
TEST(DynamicState, AStoredSlotCountOfZeroReadsAsTheDefaultStateAndPassesItsBytes)
{
    const std::string bytes = WireBytes().Str("orphan").Bytes();
    std::array<uint64_t, 28> offsets{};
    SB::FileHandle input = StreamOf(Header(0, offsets, bytes.size()) + bytes + "next");
    DynamicState read;
    // Gives the target a value other than the default, so the check below also proves that reading
    // replaced it.
    read.SetSlot(DynamicState::OpenedProject, std::string("before"));
    ASSERT_TRUE(read.Read(input));
    // Compares up to End() and not Size(), because the buffer doesn't shrink and may be longer
    // than its values after "before" was set.
    EXPECT_EQ(std::string(read.Data(), read.End()), DefaultDynamicBytes());
    EXPECT_EQ(input.Tell(), input.GetSize() - 4); // the record goes on after the part
}

// Inputs from peers and files that must be refused whole: false, the target's
// offsets and bytes as they were, no dialog.
TEST(DynamicState, ReaderRefusesDamagedStatesAndLeavesTheTarget)
{
    // Captures assertion dialogs: damaged input is an expected event and must be reported by the
    // return value and the log, never by an assertion. The count is checked after the last case.
    LumivoxTest::ThreadSafeAssertCapture dialogs;
    LumivoxTest::LogCapture log;
    std::array<uint64_t, 28> offsets{};
    const std::string body = DefaultDynamicBytes(&offsets);
    const std::string whole = Header(28, offsets, body.size()) + body;

    struct Case {
        std::string name;
        std::string bytes;
        const char* logged;
    };
    std::vector<Case> cases;
    std::array<uint64_t, 28> decreasing = offsets;
    // Slots 5 and 6 start at 148 and 280; swapped, the offsets fall from 280 to 148, which would
    // give a slot a negative size.
    std::swap(decreasing[5], decreasing[6]);
    std::array<uint64_t, 28> pastLength = offsets;
    // Offset 2505 in a state of 2504 bytes: the order is still rising, so just the comparison with
    // the length can catch it.
    pastLength[27] = body.size() + 1;
    // Header writes 28 offsets for a count of 29. The 0 passed as length then stands where the
    // 29th offset belongs, and the eight zero bytes take the place of the length.
    cases.push_back({"newer version", Header(29, offsets, 0) + std::string(8, '\0') + body,
                     "Cannot read this WorldState, which is from a newer version of Lumivox"});
    cases.push_back({"decreasing offsets", Header(28, decreasing, body.size()) + body, "refused"});
    cases.push_back({"offset past the length", Header(28, pastLength, body.size()) + body, "refused"});
    cases.push_back({"length past the bytes", Header(28, offsets, body.size() + 1) + body, "cut short"});
    cases.push_back({"length of 2^64-1", Header(28, offsets, UINT64_MAX) + body, "cut short"});
    // The header is 8 + 224 + 8 = 240 bytes, so steps of one cut it at every position, and the
    // first bytes of the values as well. Beyond that, steps of 97 sample the rest, which keeps the
    // number of cases small.
    for (size_t cut = 0; cut < whole.size(); cut += (cut < 260 ? 1 : 97))
        cases.push_back({"cut at " + std::to_string(cut), whole.substr(0, cut), ""});

    // Created after the cases are built, so that the large test inputs themselves stay out of the
    // measurement.
    StateSyncTest::LargestAllocation allocations;
    for (const Case& c : cases) {
        // Each case starts from a new filled state, so that damage done by one case can't hide or
        // cause a failure in the next.
        DynamicState target = FilledState();
        const std::string bytesBefore(target.Data(), target.Size());
        log.Clear();
        SB::FileHandle input = StreamOf(c.bytes);
        EXPECT_FALSE(target.Read(input)) << c.name;
        EXPECT_EQ(std::string(target.Data(), target.Size()), bytesBefore) << c.name;
        ExpectFilledValues(target, c.name.c_str());
        EXPECT_TRUE(log.Contains(c.logged)) << c.name << ": " << log.Text();
    }
    // The bound is 1 MiB. A stated length such as 2^64-1 must be checked against the bytes at hand
    // before memory is taken for it.
    EXPECT_LT(allocations.Bytes(), size_t(1) << 20);
    EXPECT_EQ(dialogs.Count(), 0u) << dialogs.All();
}

TEST(DynamicState, SlotsDecodeAsTheSerialisationReadsAndRefuseValuesOfAnotherType)
{
    DynamicState state = FilledState();
    // A map keeps the entries the slot does not hold; a vector takes the count.
    std::map<int, int> colors{{1, 100}, {9, 9}};
    ASSERT_TRUE(state.GetSlot(DynamicState::CountingPointColorMap, colors));
    EXPECT_EQ(colors, (std::map<int, int>{{1, 7}, {4, -2}, {9, 9}}));
    // Starts longer than the stored value: the five elements must be replaced by the stored two,
    // not kept or extended.
    std::vector<std::pair<float, float>> opacity(5, {9.f, 9.f});
    ASSERT_TRUE(state.GetSlot(DynamicState::TransferFunctionOpacity, opacity));
    EXPECT_EQ(opacity.size(), 2u);

    // Handing a slot a value of another type is a programming error.
    LumivoxTest::ThreadSafeAssertCapture dialogs;
    // A refused SetSlot must not write anything, since bytes of the wrong type would make the slot
    // unreadable later. One dialog is expected for each of the two calls.
    const std::string before(state.Data(), state.Size());
    state.SetSlot(DynamicState::CountingPoints, std::vector<std::string>{"not points"});
    state.SetSlot(DynamicState::UserNames, std::string("not a vector"));
    EXPECT_EQ(dialogs.Count(), 2u) << dialogs.All();
    EXPECT_TRUE(dialogs.Contains("DynamicState::SetSlot")) << dialogs.All();
    EXPECT_EQ(std::string(state.Data(), state.Size()), before);
}

TEST(DynamicState, DamagedSlotBytesAreNotDecoded)
{
    LumivoxTest::ThreadSafeAssertCapture dialogs;
    LumivoxTest::LogCapture log;
    struct Case {
        const char* name;
        int slot;
        std::string bytes;
    };
    const Case cases[] = {
        {"string longer than its slot", DynamicState::OpenedProject, WireBytes().I32(9).Raw("abc").Bytes()},
        {"string vector with a huge count", DynamicState::UserNames, WireBytes().I32(INT32_MAX).Bytes()},
        {"map cut inside an entry", DynamicState::CountingPointColorMap, WireBytes().I32(2).I32(1).I32(2).I32(3).Bytes()},
        {"raster without its voxels", DynamicState::PaletteRaster, WireBytes().I32(0).I32(4).I32(4).I32(1).Bytes()},
        {"slot with bytes after its value", DynamicState::ShaderUniforms, WireBytes().Str("x").Zeros(3).Bytes()},
    };
    // SetSlotBytes stores the bytes unchecked, which gets damaged values past the typed setter.
    // The kind of the slot then picks the matching variable to decode into; the others serve as
    // controls, and all must keep their values.
    for (const Case& c : cases) {
        DynamicState state;
        state.SetSlotBytes(c.slot, c.bytes);
        std::string text = "kept";
        std::vector<std::string> strings{"kept"};
        std::map<int, int> map{{1, 1}};
        Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(1, 1, 1));
        bool decoded = false;
        switch (StateSync::DynamicState::SlotKind(c.slot)) {
        case StateSync::ValueKind::String:
            decoded = state.GetSlot(c.slot, text);
            break;
        case StateSync::ValueKind::StringVector:
            decoded = state.GetSlot(c.slot, strings);
            break;
        case StateSync::ValueKind::IntIntMap:
            decoded = state.GetSlot(c.slot, map);
            break;
        default:
            decoded = state.GetSlot(c.slot, raster);
            break;
        }
        EXPECT_FALSE(decoded) << c.name;
        EXPECT_EQ(text, "kept") << c.name;
        EXPECT_EQ(strings, std::vector<std::string>{"kept"}) << c.name;
        EXPECT_EQ(map, (std::map<int, int>{{1, 1}})) << c.name;
        EXPECT_EQ(raster.GetSize(), glm::ivec3(1, 1, 1)) << c.name;
        // The last case begins with a whole string "x" in 5 bytes and is refused for the 3 bytes
        // after it: a value has to fill its slot exactly.
        EXPECT_TRUE(log.Contains("does not hold a whole value")) << c.name;
    }
    EXPECT_EQ(dialogs.Count(), 0u) << dialogs.All();
}

// AppendElement takes one encoded element without a count, and the state has to keep the slot's
// count in step. The test mixes two slots and changes others in between, so that elements still
// waiting must survive the shifting offsets and keep their order within their own slot.
TEST(DynamicState, AppendedElementsJoinTheirSlotInOrderWhereverTheStateIsRead)
{
    // A whiteboard stroke is 9 floats, 36 bytes; a mask stroke is 4 floats, a 32-bit number and 16
    // floats, 16 + 4 + 64 = 84 bytes. The repeated value identifies each element in the
    // comparisons.
    const auto stroke = [](float value) { return WireBytes().Floats(9, value).Bytes(); };
    const auto mask = [](float value) { return WireBytes().Floats(4, value).U32(7).Floats(16, value).Bytes(); };
    DynamicState state = FilledState();
    state.SetSlotBytes(DynamicState::WhiteboardStrokes, WireBytes().I32(1).Raw(stroke(0.5f)).Bytes());
    const uint64_t before = state.ValueBytes();
    ASSERT_TRUE(state.AppendElement(DynamicState::WhiteboardStrokes, stroke(1.0f)));
    ASSERT_TRUE(state.AppendElement(DynamicState::MaskStrokes, mask(2.0f)));
    ASSERT_TRUE(state.AppendElement(DynamicState::WhiteboardStrokes, stroke(3.0f)));
    // Appending adds just the elements' own bytes, as the count is already part of each slot. The
    // size queries must include the waiting elements: the whiteboard slot has its count and three
    // strokes, 4 + 108 = 112 bytes.
    EXPECT_EQ(state.ValueBytes(), before + 36 + 84 + 36);
    EXPECT_EQ(state.SlotSize(DynamicState::WhiteboardStrokes), 4u + 3 * 36);
    // Other slots read and resize while the elements wait.
    std::string project;
    EXPECT_TRUE(state.GetSlot(DynamicState::OpenedProject, project));
    state.SetSlot(DynamicState::ShaderUniforms, std::string("uniforms"));
    state.SetSlotBytes(DynamicState::AngleMeasurements, WireBytes().I32(2).Floats(20, 1.0f).Bytes());
    ASSERT_TRUE(state.AppendElement(DynamicState::MaskStrokes, mask(4.0f)));

    const std::string strokes = WireBytes().I32(3).Raw(stroke(0.5f)).Raw(stroke(1.0f)).Raw(stroke(3.0f)).Bytes();
    const std::string masks = WireBytes().I32(2).Raw(mask(2.0f)).Raw(mask(4.0f)).Bytes();
    // A copy, a serialisation and the slots themselves see every element.
    const DynamicState copy(state);
    EXPECT_EQ(std::string(copy.SlotBytes(DynamicState::WhiteboardStrokes)), strokes);
    EXPECT_EQ(std::string(copy.SlotBytes(DynamicState::MaskStrokes)), masks);
    DynamicState read;
    ASSERT_TRUE(read.Read(StreamOf(Serialised(state))));
    EXPECT_EQ(std::string(read.SlotBytes(DynamicState::WhiteboardStrokes)), strokes);
    EXPECT_EQ(std::string(read.SlotBytes(DynamicState::MaskStrokes)), masks);
    // The uniforms add 8 bytes, the two angles 80.
    EXPECT_EQ(state.End(), before + 2 * 36 + 2 * 84 + 8 + 80);
    ExpectFilledValues(read, "after appends");
    std::string uniforms;
    read.GetString(DynamicState::ShaderUniforms, uniforms);
    EXPECT_EQ(uniforms, "uniforms");

    // A slot set whole drops what waited for it; a damaged slot restarts.
    ASSERT_TRUE(state.AppendElement(DynamicState::WhiteboardStrokes, stroke(9.0f)));
    state.SetSlotBytes(DynamicState::WhiteboardStrokes, WireBytes().I32(0).Bytes());
    EXPECT_EQ(std::string(state.SlotBytes(DynamicState::WhiteboardStrokes)), WireBytes().I32(0).Bytes());
    LumivoxTest::LogCapture log;
    // The slot claims five strokes but holds none. Raising that count to six would keep it
    // unreadable, so the append must discard the old bytes, log it and begin again with a count of
    // 1.
    state.SetSlotBytes(DynamicState::WhiteboardStrokes, WireBytes().I32(5).Bytes());
    ASSERT_TRUE(state.AppendElement(DynamicState::WhiteboardStrokes, stroke(6.0f)));
    EXPECT_EQ(std::string(state.SlotBytes(DynamicState::WhiteboardStrokes)), WireBytes().I32(1).Raw(stroke(6.0f)).Bytes());
    EXPECT_TRUE(log.Contains("does not hold a whole value"));
}
