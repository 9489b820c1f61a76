#include "statesync/StateProcessorTable.h"

#include "statesync/CheckedReader.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <glm/mat4x4.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The runs of fixed-size records are built twice on x86-64: once for any
// processor, once with 64-byte moves, taken when the processor has them at
// load time. A matrix is then one load and one store; the 16-byte moves of
// the plain build cost more than the rest of the record's step.
#if defined(__x86_64__) && defined(__GNUC__)
#define LUMIVOX_WIDE_COPIES __attribute__((target_clones("avx512f", "default")))
#else
#define LUMIVOX_WIDE_COPIES
#endif

namespace StateSync {

namespace {

namespace G = GlobalBlock;
using D = DynamicState;

constexpr uint32_t kUserSlots = WorldState::kUserCount;
// A mask stroke is the largest element an appender carries.
constexpr size_t kLargestAppendedElement = 84;

constexpr FieldPart Part(const BlockField& field, uint32_t width, bool isBool = false)
{
    return FieldPart{field.offset, width, width, isBool};
}

constexpr ProcessorRow Row(uint32_t id, std::string_view name, ProcessorScope scope, ProcessorRow effect)
{
    effect.id = id;
    effect.name = name;
    effect.scope = scope;
    return effect;
}

constexpr ProcessorRow OfKind(ProcessorKind kind)
{
    ProcessorRow row;
    row.kind = kind;
    return row;
}

constexpr ProcessorRow Fixed(const BlockField& field, bool isBool = false)
{
    ProcessorRow row = OfKind(ProcessorKind::Field);
    row.parts[0] = FieldPart{field.offset, field.size, 0, isBool};
    row.partCount = 1;
    return row;
}

constexpr ProcessorRow Flag(const BlockField& field)
{
    return Fixed(field, true);
}

constexpr ProcessorRow NonZeroMatrix(const BlockField& field)
{
    ProcessorRow row = Fixed(field);
    row.kind = ProcessorKind::NonZeroMatrix;
    return row;
}

constexpr ProcessorRow CutplaneList()
{
    ProcessorRow row = Fixed(G::Cutplanes);
    row.kind = ProcessorKind::Cutplanes;
    return row;
}

constexpr ProcessorRow PerUser(FieldPart first, FieldPart second = FieldPart{})
{
    ProcessorRow row = OfKind(ProcessorKind::PerUserField);
    row.parts[0] = first;
    row.parts[1] = second;
    row.partCount = second.width > 0 ? 2 : 1;
    return row;
}

constexpr ProcessorRow Bit(const BlockField& mask)
{
    ProcessorRow row = Fixed(mask);
    row.kind = ProcessorKind::UserBit;
    return row;
}

constexpr ProcessorRow WithSlots(ProcessorKind kind, int first, int second = -1)
{
    ProcessorRow row = OfKind(kind);
    row.slots[0] = first;
    row.slots[1] = second;
    row.slotCount = second >= 0 ? 2 : 1;
    return row;
}

constexpr ProcessorRow Whole(int slot)
{
    return WithSlots(ProcessorKind::WholeValue, slot);
}

constexpr ProcessorRow Entries(int first, int second = -1)
{
    return WithSlots(ProcessorKind::UserEntry, first, second);
}

constexpr ProcessorRow Append(int slot)
{
    return WithSlots(ProcessorKind::Appender, slot);
}

constexpr ProcessorRow Drawing()
{
    return WithSlots(ProcessorKind::DrawingPoint, D::DrawingPoints);
}

constexpr ProcessorRow MeshTransforms()
{
    return WithSlots(ProcessorKind::MeshTransforms, D::IndependentMeshTransforms);
}

constexpr ProcessorRow Image()
{
    return OfKind(ProcessorKind::SupplementalImage);
}

constexpr ProcessorRow Audio()
{
    return OfKind(ProcessorKind::UserAudio);
}

constexpr ProcessorRow kRows[kProcessorCount] = {
    Row(201, "ProjectTransformation", ProcessorScope::Global, NonZeroMatrix(G::ProjectTransformation)),
    Row(202, "AttachedProjectTransformation", ProcessorScope::Global, NonZeroMatrix(G::AttachedProjectTransformation)),
    Row(500, "OpenedProject", ProcessorScope::Global, Whole(D::OpenedProject)),
    Row(501, "AttachedProject", ProcessorScope::Global, Whole(D::AttachedProject)),
    Row(203, "Cutplanes", ProcessorScope::Global, CutplaneList()),
    Row(204, "HeadTransform", ProcessorScope::User, PerUser(Part(G::HeadTransform, 64))),
    Row(205, "HandleTransforms", ProcessorScope::User, PerUser(Part(G::FirstHandTransforms, 64), Part(G::SecondHandTransforms, 64))),
    Row(504, "ToolNames", ProcessorScope::User, Entries(D::FirstToolNames, D::SecondToolNames)),
    Row(505, "UserGeometry", ProcessorScope::User, Entries(D::UserGeometry)),
    Row(400, "UserAudioBuffer", ProcessorScope::User, Audio()),
    Row(214, "CountingPointUniqueID", ProcessorScope::Global, Fixed(G::CountingPointUniqueID)),
    Row(215, "ROI", ProcessorScope::Global, Fixed(G::ROI)),
    Row(206, "ShaderVariant", ProcessorScope::Global, Fixed(G::ShaderVariant)),
    Row(502, "ShaderUniforms", ProcessorScope::Global, Whole(D::ShaderUniforms)),
    Row(208, "ShaderRenderID", ProcessorScope::Global, Fixed(G::ShaderRenderID)),
    Row(210, "ColorMatrix", ProcessorScope::Global, Fixed(G::ColorMatrix)),
    Row(212, "ColorPalette", ProcessorScope::Global, Fixed(G::ColorPalette)),
    Row(522, "PaletteHash", ProcessorScope::Global, Whole(D::PaletteHash)),
    Row(207, "AttachedShaderVariant", ProcessorScope::Global, Fixed(G::AttachedShaderVariant)),
    Row(503, "AttachedShaderUniforms", ProcessorScope::Global, Whole(D::AttachedShaderUniforms)),
    Row(209, "AttachedShaderRenderID", ProcessorScope::Global, Fixed(G::AttachedShaderRenderID)),
    Row(211, "AttachedColorMatrix", ProcessorScope::Global, Fixed(G::AttachedColorMatrix)),
    Row(213, "AttachedColorPalette", ProcessorScope::Global, Fixed(G::AttachedColorPalette)),
    Row(523, "AttachedPaletteHash", ProcessorScope::Global, Whole(D::AttachedPaletteHash)),
    Row(520, "PaletteRaster", ProcessorScope::Global, Whole(D::PaletteRaster)),
    Row(521, "AttachedPaletteRaster", ProcessorScope::Global, Whole(D::AttachedPaletteRaster)),
    Row(506, "CountingPoints", ProcessorScope::Global, Whole(D::CountingPoints)),
    Row(507, "CountingPointColorMap", ProcessorScope::Global, Whole(D::CountingPointColorMap)),
    Row(508, "ArrowDecorations", ProcessorScope::Global, Whole(D::ArrowDecorations)),
    Row(509, "BoxDecorations", ProcessorScope::Global, Whole(D::BoxDecorations)),
    Row(510, "UserNames", ProcessorScope::User, Entries(D::UserNames)),
    Row(511, "UserAffiliations", ProcessorScope::User, Entries(D::UserAffiliations)),
    Row(218, "UserColors", ProcessorScope::User, PerUser(Part(G::UserColors, 4))),
    Row(216, "MeshTransformation", ProcessorScope::Global, Fixed(G::MeshTransformation)),
    Row(217, "AttachedMeshTransformation", ProcessorScope::Global, Fixed(G::AttachedMeshTransformation)),
    Row(512, "WhiteboardStrokes", ProcessorScope::Global, Append(D::WhiteboardStrokes)),
    Row(219, "ShouldClearWhiteboard", ProcessorScope::Global, Flag(G::ShouldClearWhiteboard)),
    Row(220, "AreMenusOpen", ProcessorScope::User, Fixed(G::AreMenusOpen)),
    Row(700, "SupplementalImage", ProcessorScope::Global, Image()),
    Row(513, "AngleMeasurements", ProcessorScope::Global, Whole(D::AngleMeasurements)),
    Row(514, "LengthMeasurements", ProcessorScope::Global, Whole(D::LengthMeasurements)),
    Row(515, "SurfaceTagOpacities", ProcessorScope::Global, Whole(D::SurfaceTagOpacities)),
    Row(221, "SurfaceGlobalOpacity", ProcessorScope::Global, Fixed(G::SurfaceGlobalOpacity)),
    Row(517, "TransferFunctionColors", ProcessorScope::Global, Whole(D::TransferFunctionColors)),
    Row(518, "TransferFunctionOpacity", ProcessorScope::Global, Whole(D::TransferFunctionOpacity)),
    Row(222, "UserEmotions", ProcessorScope::User, PerUser(Part(G::UserEmotions, 1))),
    Row(223, "ConfettiBuffer", ProcessorScope::User, PerUser(FieldPart{G::ConfettiBuffer.offset, 8, G::kConfettiStride, false}, FieldPart{G::ConfettiBuffer.offset + G::kConfettiOnOffset, 1, G::kConfettiStride, true})),
    Row(224, "IsRoomOn", ProcessorScope::Global, Flag(G::IsRoomOn)),
    Row(251, "FurnitureSettingID", ProcessorScope::Global, Fixed(G::FurnitureSettingID)),
    Row(252, "ChairCount", ProcessorScope::Global, Fixed(G::ChairCount)),
    Row(225, "SkyboxID", ProcessorScope::Global, Fixed(G::SkyboxID)),
    Row(226, "NarrationState", ProcessorScope::Global, Fixed(G::NarrationState)),
    Row(231, "NarrationMenuState", ProcessorScope::Global, Fixed(G::NarrationMenuState)),
    Row(232, "NarrationMenuTransform", ProcessorScope::Global, Fixed(G::NarrationMenuTransform)),
    Row(227, "InactiveUsers", ProcessorScope::User, PerUser(Part(G::InactiveUsers, 1, true))),
    Row(228, "MutedUsers", ProcessorScope::User, Bit(G::MutedUsers)),
    Row(229, "PartyMode", ProcessorScope::User, Fixed(G::PartyMode)),
    Row(230, "RoiLocked", ProcessorScope::Global, Flag(G::RoiLocked)),
    Row(235, "RoomBrightness", ProcessorScope::Global, Fixed(G::RoomBrightness)),
    Row(236, "UseAutoBrightness", ProcessorScope::Global, Flag(G::UseAutoBrightness)),
    Row(516, "MaskStrokes", ProcessorScope::Global, Append(D::MaskStrokes)),
    Row(519, "IndependentMeshTransforms", ProcessorScope::Global, MeshTransforms()),
    Row(233, "NarrationViewerPosition", ProcessorScope::Global, Fixed(G::NarrationViewerPosition)),
    Row(234, "NarrationViewerLookDirection", ProcessorScope::Global, Fixed(G::NarrationViewerLookDirection)),
    Row(237, "MVDTransformation", ProcessorScope::Global, Fixed(G::MVDTransformation)),
    Row(238, "MVDAxisIndex", ProcessorScope::Global, Fixed(G::MVDAxisIndex)),
    Row(258, "MVDSource", ProcessorScope::Global, Fixed(G::MVDSource)),
    Row(239, "AreLeftRadialMenusOpen", ProcessorScope::User, Bit(G::AreLeftRadialMenusOpen)),
    Row(240, "AreRightRadialMenusOpen", ProcessorScope::User, Bit(G::AreRightRadialMenusOpen)),
    Row(241, "OverlapMasks", ProcessorScope::Global, Flag(G::OverlapMasks)),
    Row(242, "CutMeshes", ProcessorScope::Global, Flag(G::CutMeshes)),
    Row(243, "MeshCutDistance", ProcessorScope::Global, Fixed(G::MeshCutDistance)),
    Row(244, "TimepointID", ProcessorScope::Global, Fixed(G::TimepointID)),
    Row(245, "AttachedTimepointID", ProcessorScope::Global, Fixed(G::AttachedTimepointID)),
    Row(246, "IsMoviePlaying", ProcessorScope::Global, Flag(G::IsMoviePlaying)),
    Row(247, "IsAttachedMoviePlaying", ProcessorScope::Global, Flag(G::IsAttachedMoviePlaying)),
    Row(248, "FrameHz", ProcessorScope::Global, Fixed(G::FrameHz)),
    Row(249, "AttachedFrameHz", ProcessorScope::Global, Fixed(G::AttachedFrameHz)),
    Row(524, "MultiTrackingSeries", ProcessorScope::Global, Whole(D::MultiTrackingSeries)),
    Row(250, "MultiTrackingHash", ProcessorScope::Global, Fixed(G::MultiTrackingHash)),
    Row(253, "UserAvatarVersions", ProcessorScope::User, PerUser(Part(G::UserAvatarVersions, 1))),
    Row(525, "UserAvatarURLs", ProcessorScope::User, Entries(D::UserAvatarURLs)),
    Row(526, "DrawingPoints", ProcessorScope::Global, Drawing()),
    Row(259, "IsMirrorModeEnabled", ProcessorScope::Global, Flag(G::IsMirrorModeEnabled)),
    Row(254, "UserAudioBufferMeans", ProcessorScope::User, PerUser(Part(G::UserAudioBufferMeans, 4))),
    Row(255, "RayCasterTransform", ProcessorScope::Global, Fixed(G::RayCasterTransform)),
    Row(256, "IsRayCasterSaved", ProcessorScope::Global, Flag(G::IsRayCasterSaved)),
    Row(257, "DroneCameraTransform", ProcessorScope::Global, Fixed(G::DroneCameraTransform)),
    Row(260, "SpinData", ProcessorScope::Global, Flag(G::SpinData)),
};

// Copies the bytes from `start` up to the reader's position into `bytes`.
bool TakeRaw(CheckedReader& reader, size_t start, std::string& bytes)
{
    const size_t size = reader.Tell() - start;
    reader.SeekTo(start);
    return reader.AppendBytes(bytes, size);
}

bool ApplyWholeValue(const ProcessorRow& row, WorldState& state, CheckedReader& reader)
{
    const int slot = row.slots[0];
    const size_t start = reader.Tell();
    if (!SkipValue(reader, DynamicState::SlotKind(slot)))
        return false;
    if (const char* data = reader.Data()) {
        state.Dynamic().SetSlotBytes(slot, std::string_view(data + start, reader.Tell() - start));
        return true;
    }
    std::string bytes;
    if (!TakeRaw(reader, start, bytes))
        return false;
    state.Dynamic().SetSlotBytes(slot, bytes);
    return true;
}

// Replaces entry [userSlot] of the per-user string vector stored in `slot`
// within its bytes, when the vector has an entry per user: its encoding (a
// count, then each string's length and bytes) is the one a full rewrite
// would give. An unchanged entry is left alone. False, with nothing done,
// for any other stored value.
bool ReplaceUserString(DynamicState& dynamic, int slot, uint32_t userSlot, const std::string& value)
{
    const std::string_view stored = dynamic.SlotBytes(slot);
    size_t measured = 0;
    int32_t count = 0;
    if (stored.size() < 4 || !MeasureValue(stored, DynamicState::SlotKind(slot), measured) ||
        measured != stored.size())
        return false;
    std::memcpy(&count, stored.data(), 4);
    if (count < static_cast<int32_t>(kUserSlots))
        return false;
    size_t at = 4;
    int32_t length = 0;
    for (uint32_t i = 0;; ++i) {
        std::memcpy(&length, stored.data() + at, 4);
        if (i == userSlot)
            break;
        at += 4 + static_cast<size_t>(length);
    }
    const size_t end = at + 4 + static_cast<size_t>(length);
    if (stored.substr(at + 4, static_cast<size_t>(length)) == value)
        return true;
    const int32_t newLength = static_cast<int32_t>(value.size());
    std::string encoding;
    encoding.reserve(stored.size() - (end - at) + 4 + value.size());
    encoding.append(stored.data(), at);
    encoding.append(reinterpret_cast<const char*>(&newLength), 4);
    encoding += value;
    encoding.append(stored.data() + end, stored.size() - end);
    dynamic.SetSlotBytes(slot, encoding);
    return true;
}

// Entry [userSlot] of a per-user string vector. A stored vector with fewer
// entries than users (an old snapshot) is filled up to one per user first.
// Clients repeat their entries every frame, so the common case is one
// entry replaced (or kept) within the stored bytes.
void SetUserString(DynamicState& dynamic, int slot, uint32_t userSlot, std::string value)
{
    if (value.size() <= static_cast<size_t>(INT32_MAX) && ReplaceUserString(dynamic, slot, userSlot, value))
        return;
    std::vector<std::string> entries;
    dynamic.GetSlot(slot, entries);
    if (entries.size() < kUserSlots)
        entries.resize(kUserSlots);
    entries[userSlot] = std::move(value);
    dynamic.SetSlot(slot, entries);
}

bool ApplyAppender(const ProcessorRow& row, WorldState& state, CheckedReader& reader)
{
    // The element joins the slot later, with the others of its burst.
    const int slot = row.slots[0];
    const size_t elementSize = FixedElementSize(DynamicState::SlotKind(slot));
    char element[kLargestAppendedElement];
    if (elementSize > sizeof element || !reader.ReadBytes(element, elementSize))
        return false;
    return state.Dynamic().AppendElement(slot, std::string_view(element, elementSize));
}

bool ApplyMeshTransform(const ProcessorRow& row, WorldState& state, CheckedReader& reader)
{
    std::string key;
    glm::mat4 matrix;
    if (!reader.ReadString(key) || !reader.ReadBytes(reinterpret_cast<char*>(&matrix), sizeof matrix))
        return false;
    std::map<std::string, glm::mat4> transforms;
    state.Dynamic().GetSlot(row.slots[0], transforms);
    if (matrix == glm::mat4(1.0f))
        transforms.erase(key);
    else
        transforms[key] = matrix;
    state.Dynamic().SetSlot(row.slots[0], transforms);
    return true;
}

bool ApplySupplementalImage(WorldState& state, CheckedReader& reader)
{
    std::string name;
    uint64_t size = 0;
    if (!reader.ReadString(name) || !reader.Read(size) || size > reader.Remaining())
        return false;
    char* bytes = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!bytes) {
        Print(LOG_ERROR, "World state: no memory for a supplemental image of %llu bytes",
              static_cast<unsigned long long>(size));
        return false;
    }
    if (!reader.ReadBytes(bytes, static_cast<size_t>(size))) {
        std::free(bytes);
        return false;
    }
    state.SetSupplementalImage(std::move(name), SB::FileHandle(new SB::MemoryFileAppenable(bytes, size), SB::Path()));
    return true;
}

bool ApplyUserAudio(WorldState& state, CheckedReader& reader)
{
    uint32_t userSlot = 0;
    double timestamp = 0;
    uint32_t count = 0;
    if (!reader.Read(userSlot) || !reader.Read(timestamp) || !reader.Read(count) || count > reader.Remaining())
        return false;
    // Senders send exactly the buffer; a longer record never reaches the
    // padding or the timestamp, a shorter one leaves zeros after its samples.
    std::array<char, AudioBlock::kSampleBytes> samples{};
    const size_t kept = std::min<size_t>(count, samples.size());
    if (!reader.ReadBytes(samples.data(), kept) || !reader.Skip(count - kept))
        return false;
    if (userSlot >= kUserSlots)
        return true;
    char* record = state.AudioBlock() + userSlot * AudioBlock::kRecordSize;
    std::memcpy(record, samples.data(), samples.size());
    std::memcpy(record + AudioBlock::kTimestampOffset, &timestamp, sizeof timestamp);
    return true;
}

constexpr size_t FixedSizeOf(const ProcessorRow& row)
{
    switch (row.kind) {
    case ProcessorKind::Field:
    case ProcessorKind::NonZeroMatrix:
        return row.parts[0].width;
    case ProcessorKind::PerUserField:
        return 4 + size_t{row.parts[0].width} + (row.partCount > 1 ? row.parts[1].width : 0);
    case ProcessorKind::UserBit:
        return 4 + 1;
    default:
        return 0;
    }
}

// One part of a fixed value, stored for a user slot (0 for a plain field).
template <uint32_t Offset, uint32_t Width, uint32_t Stride, bool IsBool>
inline void StorePart(char* block, const char* value, uint32_t userSlot)
{
    char* destination = block + Offset + Stride * userSlot;
    std::memcpy(destination, value, Width);
    if constexpr (IsBool)
        *destination = *destination != 0 ? 1 : 0;
}

// The stores of a fixed row's value at `value` (past the user slot a
// per-user row's payload starts with) for `userSlot`, a user's slot (0 for a
// row that names none), with the row's offsets and widths built in: the row
// is a constant, so each copy is of a known size.
template <size_t Index>
[[gnu::always_inline]] inline void StoreFixedRow(char* block, const char* value, uint32_t userSlot)
{
    constexpr ProcessorRow row = kRows[Index];
    constexpr FieldPart first = row.parts[0];
    constexpr FieldPart second = row.parts[1];
    static_assert(FixedSizeOf(row) > 0 && FixedSizeOf(row) <= kLargestFixedPayload);
    if constexpr (row.kind == ProcessorKind::UserBit) {
        const bool on = value[0] != 0;
        char* mask = block + first.offset;
        uint32_t bits = 0;
        std::memcpy(&bits, mask, 4);
        bits = on ? bits | (1u << userSlot) : bits & ~(1u << userSlot);
        std::memcpy(mask, &bits, 4);
    } else {
        if constexpr (row.kind == ProcessorKind::NonZeroMatrix) {
            // No element differs from 0 when every one is +0 or -0: the
            // bits past the sign are all clear (a NaN's are not). Read in
            // place: an array on the stack would make the wide build align
            // its frame on every call.
            static_assert(first.width == 16 * sizeof(uint32_t));
            uint32_t magnitudes = 0;
            for (int element = 0; element < 16; ++element) {
                uint32_t bits = 0;
                std::memcpy(&bits, value + element * sizeof bits, sizeof bits);
                magnitudes |= bits & 0x7FFFFFFFu;
            }
            if (magnitudes == 0)
                return;
        }
        StorePart<first.offset, first.width, first.stride, first.isBool>(block, value, userSlot);
        if constexpr (row.partCount > 1)
            StorePart<second.offset, second.width, second.stride, second.isBool>(block, value + first.width, userSlot);
    }
}

// The applier of a fixed row: its payload's user slot read and checked,
// then its stores.
template <size_t Index>
[[gnu::always_inline]] inline void ApplyFixedRow(char* block, const char* payload)
{
    constexpr ProcessorRow row = kRows[Index];
    uint32_t userSlot = 0;
    if constexpr (row.kind == ProcessorKind::PerUserField || row.kind == ProcessorKind::UserBit) {
        std::memcpy(&userSlot, payload, 4);
        // A slot past the last names no user: consumed, not stored (for a
        // bit, taking it modulo 32 would change another user's bit).
        if (userSlot >= kUserSlots)
            return;
        payload += 4;
    }
    StoreFixedRow<Index>(block, payload, userSlot);
}

// One record of the row at `Index` in a run of fixed-size records: its
// payload's size once applied, or 0 when the row has no fixed size, its
// payload runs past `available` or (Gated) the gate holds it back (then
// nothing is applied). A global row goes to `sinkBlock` when there is one;
// anything else marks the state changed.
template <size_t Index, bool Gated, bool Sink>
[[gnu::always_inline]] inline size_t ApplyFixedRecord(char* stateBlock, char* sinkBlock, const char* payload,
                                                      size_t available, const FixedRecordGate* gate, uint32_t slot,
                                                      bool& changed)
{
    constexpr ProcessorRow row = kRows[Index];
    constexpr size_t size = FixedSizeOf(row);
    if constexpr (size == 0) {
        return 0;
    } else {
        if (available < size)
            return 0;
        if constexpr (Gated) {
            if (gate->held[Index])
                return 0;
            if constexpr (row.kind == ProcessorKind::PerUserField || row.kind == ProcessorKind::UserBit) {
                uint32_t named = 0;
                std::memcpy(&named, payload, 4);
                if (named != slot)
                    return 0;
            }
        }
        char* block = stateBlock;
        if constexpr (Sink) {
            if (row.scope == ProcessorScope::Global && sinkBlock)
                block = sinkBlock;
            else
                changed = true;
        }
        ApplyFixedRow<Index>(block, payload);
        return size;
    }
}

// The index in the table of the row of a type id (its first), or
// kProcessorCount.
constexpr size_t RowIndexOf(uint32_t id)
{
    size_t index = 0;
    while (index < kProcessorCount && kRows[index].id != id)
        ++index;
    return index;
}

// The two records most updates hold, one after the other: the sender's head
// and then its hands.
constexpr size_t kHeadRow = RowIndexOf(204);
constexpr size_t kHandsRow = RowIndexOf(205);
static_assert(kRows[kHeadRow].kind == ProcessorKind::PerUserField && kRows[kHeadRow].scope != ProcessorScope::Global &&
                  kRows[kHandsRow].kind == ProcessorKind::PerUserField &&
                  kRows[kHandsRow].scope != ProcessorScope::Global,
              "the pose pair is two per-user rows");

// The record's id and the user slot its payload starts with, as the input
// holds them.
inline uint64_t IdAndSlot(uint32_t id, uint32_t slot)
{
    const uint32_t words[2] = {id, slot};
    uint64_t both = 0;
    std::memcpy(&both, words, sizeof both);
    return both;
}

constexpr size_t kHeadRecordBytes = 4 + FixedSizeOf(kRows[kHeadRow]);
constexpr size_t kPosePairBytes = kHeadRecordBytes + 4 + FixedSizeOf(kRows[kHandsRow]);

// Whether a gated run for the user in `slot` starts with the pose pair,
// both records naming `slot` and lying whole in the `size` bytes at `data`,
// neither row held; if so the pair is applied as the run applies it record
// by record. One comparison for each record's id and slot in place of the
// run's dispatch and checks: a client sends the pair with every frame.
[[gnu::always_inline]] inline bool ApplyPosePair(const char* data, size_t size, size_t position, char* stateBlock,
                                                 const FixedRecordGate& gate, uint32_t slot)
{
    // Both rows' flags in one read.
    static_assert(kHandsRow == kHeadRow + 1 && sizeof(bool) == 1);
    uint16_t held = 0;
    std::memcpy(&held, &gate.held[kHeadRow], sizeof held);
    if (slot >= kUserSlots || position > size || size - position < kPosePairBytes || held != 0)
        return false;
    const char* head = data + position;
    uint64_t first = 0;
    uint64_t second = 0;
    std::memcpy(&first, head, sizeof first);
    std::memcpy(&second, head + kHeadRecordBytes, sizeof second);
    if ((first ^ IdAndSlot(kRows[kHeadRow].id, slot)) | (second ^ IdAndSlot(kRows[kHandsRow].id, slot)))
        return false;
    // Each value follows its record's id and slot.
    StoreFixedRow<kHeadRow>(stateBlock, head + 8, slot);
    StoreFixedRow<kHandsRow>(stateBlock, head + kHeadRecordBytes + 8, slot);
    return true;
}

// The run of ApplyFixedRecords, with or without a gate. Without a sink
// (Sink false) every record applied goes to `stateBlock`, and `changed` is
// left to the caller, who sees the position move.
//
// Inlined into each form and each of its builds, so that the wide build's
// copies are its own.
template <bool Gated, bool Sink>
[[gnu::always_inline]] inline size_t ApplyFixedRun(const char* data, size_t size, size_t position, size_t limit,
                                                   char* stateBlock, char* sinkBlock, const FixedRecordGate* gate,
                                                   uint32_t slot, bool& changed)
{
    // Every row is a case of its own, so each fixed row's copies are inlined
    // here with their offsets and widths as constants.
#define LUMIVOX_FIXED_ROW(index)                                                                              \
    case kRows[index].id:                                                                                     \
        applied =                                                                                             \
            ApplyFixedRecord<index, Gated, Sink>(stateBlock, sinkBlock, payload, available, gate, slot, anyToState); \
        break;
#define LUMIVOX_FIXED_ROWS_OF_TEN(tens)                                                                  \
    LUMIVOX_FIXED_ROW(tens##0) LUMIVOX_FIXED_ROW(tens##1) LUMIVOX_FIXED_ROW(tens##2)                     \
    LUMIVOX_FIXED_ROW(tens##3) LUMIVOX_FIXED_ROW(tens##4) LUMIVOX_FIXED_ROW(tens##5)                     \
    LUMIVOX_FIXED_ROW(tens##6) LUMIVOX_FIXED_ROW(tens##7) LUMIVOX_FIXED_ROW(tens##8)                     \
    LUMIVOX_FIXED_ROW(tens##9)
    static_assert(kProcessorCount == 89, "one case per row below");
    // Kept apart from `changed`, which the block's stores could alias.
    bool anyToState = false;
    // A gated run for a slot past the last user lets nothing through.
    if (Gated && slot >= kUserSlots)
        return position;
    size_t count = 0;
    // A start past the end reads nothing; the run never passes the end.
    // (Returning early instead makes g++ build the plain copies as string
    // moves.)
    const size_t end = position <= size ? size : position;
    while ((Gated || count < limit) && end - position >= 4) {
        uint32_t id = 0;
        std::memcpy(&id, data + position, 4);
        const char* payload = data + position + 4;
        const size_t available = end - position - 4;
        size_t applied = 0;
        switch (id) {
            LUMIVOX_FIXED_ROW(0) LUMIVOX_FIXED_ROW(1) LUMIVOX_FIXED_ROW(2) LUMIVOX_FIXED_ROW(3)
            LUMIVOX_FIXED_ROW(4) LUMIVOX_FIXED_ROW(5) LUMIVOX_FIXED_ROW(6) LUMIVOX_FIXED_ROW(7)
            LUMIVOX_FIXED_ROW(8) LUMIVOX_FIXED_ROW(9)
            LUMIVOX_FIXED_ROWS_OF_TEN(1) LUMIVOX_FIXED_ROWS_OF_TEN(2) LUMIVOX_FIXED_ROWS_OF_TEN(3)
            LUMIVOX_FIXED_ROWS_OF_TEN(4) LUMIVOX_FIXED_ROWS_OF_TEN(5) LUMIVOX_FIXED_ROWS_OF_TEN(6)
            LUMIVOX_FIXED_ROWS_OF_TEN(7)
            LUMIVOX_FIXED_ROW(80) LUMIVOX_FIXED_ROW(81) LUMIVOX_FIXED_ROW(82) LUMIVOX_FIXED_ROW(83)
            LUMIVOX_FIXED_ROW(84) LUMIVOX_FIXED_ROW(85) LUMIVOX_FIXED_ROW(86) LUMIVOX_FIXED_ROW(87)
            LUMIVOX_FIXED_ROW(88)
        default:
            break;
        }
        if (applied == 0)
            break;
        position += 4 + applied;
        ++count;
    }
#undef LUMIVOX_FIXED_ROWS_OF_TEN
#undef LUMIVOX_FIXED_ROW
    if (anyToState)
        changed = true;
    return position;
}

// The applier of one row, with the row's offsets and widths built in.
using FixedPayloadApplier = void (*)(char* block, const char* payload);

template <size_t Index>
constexpr FixedPayloadApplier FixedApplierFor()
{
    if constexpr (FixedSizeOf(kRows[Index]) > 0)
        return &ApplyFixedRow<Index>;
    else
        return nullptr;
}

template <size_t... Index>
constexpr std::array<FixedPayloadApplier, kProcessorCount> MakeFixedAppliers(std::index_sequence<Index...>)
{
    return {{FixedApplierFor<Index>()...}};
}

constexpr std::array<FixedPayloadApplier, kProcessorCount> kFixedAppliers =
    MakeFixedAppliers(std::make_index_sequence<kProcessorCount>());

} // namespace

const ProcessorRow (&ProcessorRows())[kProcessorCount]
{
    return kRows;
}

const ProcessorRow* FindProcessorRow(uint32_t id)
{
    // The supplemental image has the largest id.
    constexpr uint32_t kIdLimit = 701;
    static const std::array<const ProcessorRow*, kIdLimit> rows = [] {
        std::array<const ProcessorRow*, kIdLimit> byId{};
        for (const ProcessorRow& row : kRows)
            if (row.id < kIdLimit)
                byId[row.id] = &row;
        return byId;
    }();
    return id < kIdLimit ? rows[id] : nullptr;
}

bool SkipProcessorRow(const ProcessorRow& row, CheckedReader& reader)
{
    if (const size_t size = FixedPayloadSize(row))
        return reader.Skip(size);
    int32_t count = 0;
    switch (row.kind) {
    case ProcessorKind::Cutplanes:
        return reader.ReadCount(count, 16) && reader.Skip(static_cast<size_t>(count) * 16);
    case ProcessorKind::WholeValue:
        return SkipValue(reader, DynamicState::SlotKind(row.slots[0]));
    case ProcessorKind::UserEntry:
        if (!reader.Skip(4))
            return false;
        for (int i = 0; i < row.slotCount; ++i)
            if (!reader.ReadCount(count, 1) || !reader.Skip(static_cast<size_t>(count)))
                return false;
        return true;
    case ProcessorKind::DrawingPoint:
        return reader.Skip(4 + DrawingNode::kWireSize);
    case ProcessorKind::Appender:
        return reader.Skip(FixedElementSize(DynamicState::SlotKind(row.slots[0])));
    case ProcessorKind::MeshTransforms:
        return reader.ReadCount(count, 1) && reader.Skip(static_cast<size_t>(count)) && reader.Skip(64);
    case ProcessorKind::SupplementalImage: {
        uint64_t size = 0;
        return reader.ReadCount(count, 1) && reader.Skip(static_cast<size_t>(count)) && reader.Read(size) &&
               size <= reader.Remaining() && reader.Skip(static_cast<size_t>(size));
    }
    case ProcessorKind::UserAudio: {
        uint32_t samples = 0;
        return reader.Skip(4 + 8) && reader.Read(samples) && samples <= reader.Remaining() && reader.Skip(samples);
    }
    case ProcessorKind::Field:
    case ProcessorKind::NonZeroMatrix:
    case ProcessorKind::PerUserField:
    case ProcessorKind::UserBit:
        break; // skipped above
    }
    return false;
}

bool ApplyProcessorRow(const ProcessorRow& row, WorldState& state, const SB::FileHandle& update)
{
    CheckedReader reader(update);
    return ApplyProcessorRow(row, state, reader);
}

size_t FixedPayloadSize(const ProcessorRow& row)
{
    return FixedSizeOf(row);
}

void ApplyFixedPayload(const ProcessorRow& row, char* block, const char* payload)
{
    const std::less<const ProcessorRow*> before;
    const bool ofTheTable = !before(&row, std::begin(kRows)) && before(&row, std::end(kRows));
    const FixedPayloadApplier apply = ofTheTable ? kFixedAppliers[static_cast<size_t>(&row - kRows)] : nullptr;
    VXASSERT(apply != nullptr, "ApplyFixedPayload: a row of the table whose payload has a fixed size is needed");
    if (apply)
        apply(block, payload);
}

LUMIVOX_WIDE_COPIES size_t ApplyFixedRecords(const char* data, size_t size, size_t position, size_t limit,
                                             char* stateBlock, char* sinkBlock, bool& changed)
{
    return ApplyFixedRun<false, true>(data, size, position, limit, stateBlock, sinkBlock, nullptr, 0, changed);
}

namespace {

// The gated runs past the pose pair, apart from it, so that the pair's path
// (most updates' whole path) saves no registers.
LUMIVOX_WIDE_COPIES size_t ApplyGatedRun(const char* data, size_t size, size_t position, char* stateBlock,
                                         char* sinkBlock, const FixedRecordGate& gate, uint32_t slot, bool& changed)
{
    return ApplyFixedRun<true, true>(data, size, position, SIZE_MAX, stateBlock, sinkBlock, &gate, slot, changed);
}

LUMIVOX_WIDE_COPIES size_t ApplyGatedRun(const char* data, size_t size, size_t position, char* stateBlock,
                                         const FixedRecordGate& gate, uint32_t slot)
{
    bool unused = false;
    return ApplyFixedRun<true, false>(data, size, position, SIZE_MAX, stateBlock, nullptr, &gate, slot, unused);
}

} // namespace

LUMIVOX_WIDE_COPIES size_t ApplyFixedRecords(const char* data, size_t size, size_t position, char* stateBlock,
                                             char* sinkBlock, const FixedRecordGate& gate, uint32_t slot,
                                             bool& changed)
{
    if (ApplyPosePair(data, size, position, stateBlock, gate, slot)) {
        changed = true;
        position += kPosePairBytes;
        if (size - position < 4)
            return position;
    }
    return ApplyGatedRun(data, size, position, stateBlock, sinkBlock, gate, slot, changed);
}

LUMIVOX_WIDE_COPIES size_t ApplyFixedRecords(const char* data, size_t size, size_t position, char* stateBlock,
                                             const FixedRecordGate& gate, uint32_t slot)
{
    if (ApplyPosePair(data, size, position, stateBlock, gate, slot)) {
        position += kPosePairBytes;
        if (size - position < 4)
            return position;
    }
    return ApplyGatedRun(data, size, position, stateBlock, gate, slot);
}

int ProcessorRowIndex(uint32_t id)
{
    const ProcessorRow* row = FindProcessorRow(id);
    return row ? static_cast<int>(row - kRows) : -1;
}

bool ApplyProcessorRow(const ProcessorRow& row, WorldState& state, CheckedReader& reader)
{
    if (const size_t size = FixedPayloadSize(row)) {
        char payload[kLargestFixedPayload];
        if (!reader.ReadBytes(payload, size))
            return false;
        ApplyFixedPayload(row, state.GlobalBlock(), payload);
        return true;
    }
    uint32_t userSlot = 0;
    switch (row.kind) {
    case ProcessorKind::Cutplanes: {
        constexpr size_t kPlaneSize = 16;
        constexpr int32_t kPlanes = G::Cutplanes.size / kPlaneSize;
        int32_t count = 0;
        char planes[G::Cutplanes.size];
        if (!reader.ReadCount(count, kPlaneSize))
            return false;
        const size_t stored = static_cast<size_t>(std::min(count, kPlanes)) * kPlaneSize;
        if (!reader.ReadBytes(planes, stored) || !reader.Skip(static_cast<size_t>(count) * kPlaneSize - stored))
            return false;
        std::memcpy(state.GlobalBlock() + G::Cutplanes.offset, planes, stored);
        return true;
    }
    case ProcessorKind::WholeValue:
        return ApplyWholeValue(row, state, reader);
    case ProcessorKind::UserEntry: {
        std::string strings[2];
        if (!reader.Read(userSlot))
            return false;
        for (int i = 0; i < row.slotCount; ++i) {
            if (!reader.ReadString(strings[i]))
                return false;
        }
        if (userSlot >= kUserSlots)
            return true;
        for (int i = 0; i < row.slotCount; ++i)
            SetUserString(state.Dynamic(), row.slots[i], userSlot, std::move(strings[i]));
        return true;
    }
    case ProcessorKind::DrawingPoint: {
        char wire[DrawingNode::kWireSize];
        if (!reader.Read(userSlot) || !reader.ReadBytes(wire, sizeof wire))
            return false;
        if (userSlot >= kUserSlots)
            return true;
        std::vector<DrawingNode> nodes;
        state.Dynamic().GetDrawingNodes(nodes);
        if (nodes.size() < kUserSlots)
            nodes.resize(kUserSlots);
        nodes[userSlot] = DecodeDrawingNode(wire);
        state.Dynamic().SetSlot(DynamicState::DrawingPoints, nodes);
        return true;
    }
    case ProcessorKind::Appender:
        return ApplyAppender(row, state, reader);
    case ProcessorKind::MeshTransforms:
        return ApplyMeshTransform(row, state, reader);
    case ProcessorKind::SupplementalImage:
        return ApplySupplementalImage(state, reader);
    case ProcessorKind::UserAudio:
        return ApplyUserAudio(state, reader);
    case ProcessorKind::Field:
    case ProcessorKind::NonZeroMatrix:
    case ProcessorKind::PerUserField:
    case ProcessorKind::UserBit:
        break; // applied above
    }
    return false;
}

} // namespace StateSync
