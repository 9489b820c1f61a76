// MultiplayerClient: the update operations. The rows of the operation table
// whose body is A or B are generated here; the others are written below.
#include "multiplayer/MultiplayerClient.h"

#include "annotations/OnionPointSeries.h"

#include "network/TCPPacketManager.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorTable.h"

#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Scrambler.h"
#include "foundation/Serialisation.h"
#include "foundation/VoiceAudioKey.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;
using MultiplayerUpdates::Op;
using MultiplayerUpdates::Operation;
using MultiplayerUpdates::Row;

namespace {

constexpr int kUserCount = StateSync::WorldState::kUserCount;
// Ids of records that accompany another operation's: the ROI's locked and overlap flags, the
// avatar's version and the voice's loudness. Each follows a main record whose id comes from the
// operation table.
constexpr uint32_t kRoiLockedId = 230;
constexpr uint32_t kOverlapMasksId = 241;
constexpr uint32_t kAvatarVersionId = 253;
constexpr uint32_t kAudioMeanId = 254;
// The fixed-size values travel as their bytes; the annotation records among
// them have no gaps.
static_assert(sizeof(WhiteboardStroke) == 36);
static_assert(sizeof(MaskStroke) == kMaskStrokeSize);
static_assert(std::is_trivially_copyable_v<MaskStroke>);

// --- Value encodings of pattern A: a fixed value as its bytes, a string as
// its int32 length and bytes, a map as its int32 count and entries. ---

template <typename T>
constexpr bool kIsFixed = std::is_trivially_copyable_v<T>;

// Each WireSize must agree to the byte with the WireWrite of the same type: WriteRecord chooses
// between datagram and fragments by this size, and makes room for it, before anything is written.
template <typename T>
std::enable_if_t<kIsFixed<T>, size_t> WireSize(const T&)
{
    return sizeof(T);
}

size_t WireSize(const std::string& text)
{
    return 4 + text.size();
}

// Eight bytes an entry, an int32 key and an int32 value: three entries take 4 + 24 = 28 bytes.
size_t WireSize(const std::map<int32_t, int32_t>& map)
{
    return 4 + 8 * map.size();
}

template <typename Sink, typename T>
std::enable_if_t<kIsFixed<T>> WireWrite(Sink& sink, const T& value)
{
    sink(&value, sizeof value);
}

template <typename Sink>
void WireWrite(Sink& sink, const std::string& text)
{
    const int32_t length = static_cast<int32_t>(text.size());
    sink(&length, sizeof length);
    sink(text.data(), text.size());
}

// The map iterates by ascending key, so equal maps give equal bytes whatever order they were
// filled in.
template <typename Sink>
void WireWrite(Sink& sink, const std::map<int32_t, int32_t>& map)
{
    const int32_t count = static_cast<int32_t>(map.size());
    sink(&count, sizeof count);
    for (const auto& [key, value] : map) {
        sink(&key, sizeof key);
        sink(&value, sizeof value);
    }
}

// A value whose count or length int32 cannot hold.
template <typename T>
bool TooLongForItsCount(const T& value)
{
    // The limit is 134,217,727 characters or entries, well below what the int32 count holds, so
    // that a map's 8 bytes per entry (about 1.07 GB at the limit) stay within int32 too.
    if constexpr (kIsFixed<T>)
        return false;
    else
        return value.size() > static_cast<size_t>(INT32_MAX) / 16;
}

// --- Value encodings of pattern B: the dynamic state's (the serialisation
// layer's) encoding; the onion series in their world-state form. ---

template <typename T>
void FileWrite(SB::FileHandle& file, const T& value)
{
    if constexpr (kIsFixed<T>) {
        const bool wrote = file.Write(reinterpret_cast<const char*>(&value), sizeof value);
        VXASSERT(wrote, "MultiplayerClient: IO Error");
    } else {
        SB::WriteToFile(file, value);
    }
}

// Counting points in bulk: their encoding (three floats and two int32s,
// field after field) is their layout.
void FileWrite(SB::FileHandle& file, const std::vector<Annotations::ColorPoint>& points)
{
    // Adding a field to ColorPoint, or padding, stops the build here instead of silently changing
    // the bytes on the wire.
    static_assert(sizeof(Annotations::ColorPoint) == Annotations::kColorPointSize &&
                  std::is_trivially_copyable_v<Annotations::ColorPoint>);
    // An empty list writes a count of 0 and no bytes; points[0] stands inside sizeof, which does
    // not evaluate it.
    const bool wrote = file.WriteInt(static_cast<int32_t>(points.size())) &&
                       file.Write(reinterpret_cast<const char*>(points.data()), points.size() * sizeof points[0]);
    VXASSERT(wrote, "MultiplayerClient: IO Error");
}

void FileWrite(SB::FileHandle& file, const OnionSeriesMap& series)
{
    const std::string bytes = Annotations::EncodeOnionSeriesMap(series);
    const bool wrote = file.Write(bytes.data(), bytes.size());
    VXASSERT(wrote, "MultiplayerClient: IO Error");
}

// The processor row of a state id; null for an id no processor has.
const StateSync::ProcessorRow* ProcessorRowOf(uint32_t id)
{
    for (const StateSync::ProcessorRow& row : StateSync::ProcessorRows())
        if (row.id == id)
            return &row;
    return nullptr;
}

// A list of one entry per user whose entry 0 is `text`.
std::vector<std::string> OwnEntryList(const std::string& text)
{
    std::vector<std::string> entries(static_cast<size_t>(kUserCount));
    entries[0] = text;
    return entries;
}

} // namespace

// --- The machinery of the generated bodies ---

template <typename... Values>
void MultiplayerClient::WriteRecord(uint32_t id, const int32_t* slot, const Values&... values)
{
    // Tested before the first byte is written, so a refused value leaves no partial record in the
    // datagram.
    if ((TooLongForItsCount(values) || ...)) {
        Print(LOG_WARNING, "C: a value of state %u is too long to send", id);
        return;
    }
    // Decided at compile time: when all values have a fixed size, the lambdas and the fragment
    // path below are not built for them.
    if constexpr ((kIsFixed<Values> && ...)) {
        // A fixed record goes straight into the datagram at its end.
        constexpr size_t kValueBytes = (sizeof(Values) + ... + size_t{0});
        // Counts the slot even for records without one, so a fixed record that compiles fits an
        // empty datagram in either form.
        static_assert(sizeof id + sizeof(int32_t) + kValueBytes <= kMaxPayloadBytes);
        const size_t size = sizeof id + (slot ? sizeof *slot : 0) + kValueBytes;
        // Has to run before `at` is computed: it may queue the current datagram and start another,
        // which moves m_updateLength.
        CheckUpdatePacketSize(size);
        char* at = m_datagramBuffer.data() + m_updateLength;
        std::memcpy(at, &id, sizeof id);
        at += sizeof id;
        if (slot) {
            std::memcpy(at, slot, sizeof *slot);
            at += sizeof *slot;
        }
        ((std::memcpy(at, &values, sizeof values), at += sizeof values), ...);
        m_updateLength += size;
        return;
    }
    const size_t size = sizeof id + (slot ? sizeof *slot : 0) + (WireSize(values) + ... + size_t{0});
    // One writer for both destinations, so a record has the same bytes in a shared datagram as in
    // fragments.
    auto writeAll = [&](auto& sink) {
        sink(&id, sizeof id);
        if (slot)
            sink(slot, sizeof *slot);
        (WireWrite(sink, values), ...);
    };
    // A user's text of 100 characters takes 4 (id) + 4 (slot) + 4 (length) + 100 = 112 bytes and
    // joins the frame's other records.
    if (size <= kMaxPayloadBytes) {
        CheckUpdatePacketSize(size);
        auto toDatagram = [this](const void* bytes, size_t count) { WriteToUpdatePacket(bytes, count); };
        writeAll(toDatagram);
        return;
    }
    // Only texts and maps grow this long; their ids are ones the server and
    // the clients reassemble from fragments.
    VXASSERT(id >= 500 && id < 600, "MultiplayerClient: a record of %zu bytes for state %u", size, id);
    std::string record;
    record.reserve(size);
    auto toRecord = [&record](const void* bytes, size_t count) {
        record.append(static_cast<const char*>(bytes), count);
    };
    writeAll(toRecord);
    SendVariableRecord(record);
}

// Builds the payload a peer's record would have after its id and passes it to ApplyLocally, so
// that local and received changes share one layout. The id travels as an argument, not in the
// payload.
template <typename... Values>
void MultiplayerClient::ApplyRecord(uint32_t id, bool userScoped, const Values&... values)
{
    const int32_t localSlot = 0;
    if constexpr ((kIsFixed<Values> && ...)) {
        // Sized with room for the slot in either case; the length passed on is the distance `at`
        // has moved, which leaves that room out when there is no slot.
        char payload[sizeof localSlot + (sizeof(Values) + ... + size_t{0})];
        char* at = payload;
        if (userScoped) {
            std::memcpy(at, &localSlot, sizeof localSlot);
            at += sizeof localSlot;
        }
        ((std::memcpy(at, &values, sizeof values), at += sizeof values), ...);
        ApplyLocally(id, payload, static_cast<size_t>(at - payload));
    } else {
        std::string payload;
        auto toPayload = [&payload](const void* bytes, size_t count) {
            payload.append(static_cast<const char*>(bytes), count);
        };
        if (userScoped)
            toPayload(&localSlot, sizeof localSlot);
        (WireWrite(toPayload, values), ...);
        ApplyLocally(id, payload.data(), payload.size());
    }
}

// Writes into the world state in one of two ways: a row with a fixed payload size is copied into
// the global block, and one whose size is 0 is parsed from a file by its processor.
void MultiplayerClient::ApplyLocally(uint32_t id, const char* payload, size_t size)
{
    const StateSync::ProcessorRow* row = ProcessorRowOf(id);
    VXASSERT(row != nullptr, "MultiplayerClient: no processor for state %u", id);
    // Stands beside the assertion so that an unknown id is ignored even where the assertion lets
    // execution go on.
    if (!row)
        return;
    if (const size_t fixed = StateSync::FixedPayloadSize(*row)) {
        // ApplyFixedPayload is given no length, so a payload that is too short has to be dropped
        // here.
        if (size < fixed)
            return;
        // The local view takes the matrix it is given: a closing project
        // clears its placement with zeros, which a peer's record may not.
        if (row->kind == StateSync::ProcessorKind::NonZeroMatrix)
            std::memcpy(m_world->GlobalBlock() + row->parts[0].offset, payload, row->parts[0].width);
        else
            StateSync::ApplyFixedPayload(*row, m_world->GlobalBlock(), payload);
        return;
    }
    // The processors read from a file, so the payload is wrapped in one; the const_cast only meets
    // the constructor's parameter type.
    SB::FileHandle file(new SB::MemoryFileNoCopy(const_cast<char*>(payload), size), SB::Path());
    StateSync::ApplyProcessorRow(*row, *m_world, file);
}

// The shared body of the pattern A operations. RouteOf decides once per call; the local view gets
// slot 0, as it has one user, while a sent record carries the slot the server assigned.
template <typename... Values>
void MultiplayerClient::UpdateWithRecord(Op op, const Values&... values)
{
    const Operation& row = Row(op);
    const bool userScoped = row.scope == MultiplayerUpdates::Scope::User;
    switch (RouteOf(row)) {
    case Route::Skip:
        return;
    case Route::Local:
        ApplyRecord(row.id, userScoped, values...);
        return;
    case Route::Send: {
        const int32_t slot = m_userId;
        WriteRecord(row.id, userScoped ? &slot : nullptr, values...);
        return;
    }
    }
}

// The shared body of the pattern B operations, whose values may be of any length. Sending over the
// network serialises straight into pooled fragments; the local view and the recording need the
// record in one piece and take the path through a growable file.
template <typename... Values>
void MultiplayerClient::UpdateWithFragments(Op op, const Values&... values)
{
    const Operation& row = Row(op);
    const Route route = RouteOf(row);
    if (route == Route::Skip)
        return;
    if (route == Route::Send && m_state != kStateRecording) {
        // The id, the slot and the values once, straight into the fragments.
        SB::FileHandle& fragments = BeginFragments();
        fragments.WriteUInt(row.id);
        if (row.scope == MultiplayerUpdates::Scope::User)
            fragments.WriteInt(m_userId);
        (FileWrite(fragments, values), ...);
        FinishFragments();
        return;
    }
    // The id, the slot and the values once, in one growable file.
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    file.WriteUInt(row.id);
    // As in ApplyRecord, the local view's only user is entry 0, whatever slot was held before a
    // pause.
    if (row.scope == MultiplayerUpdates::Scope::User)
        file.WriteInt(route == Route::Local ? 0 : m_userId);
    (FileWrite(file, values), ...);
    // ApplyLocally takes the id as an argument, so the payload starts past its four bytes; a
    // recorded record keeps them.
    if (route == Route::Local)
        ApplyLocally(row.id, file.GetPointerConst() + sizeof row.id, file.GetSize() - sizeof row.id);
    else
        SendVariableRecord(std::string_view(file.GetPointerConst(), file.GetSize()));
}

// --- The generated bodies ---

#define LUMIVOX_UNPAREN(...) __VA_ARGS__
// The table gives `values` in parentheses so that a list with commas stays one macro argument;
// LUMIVOX_UNPAREN takes them off again, turning (a, b) into the two arguments a, b.
#define LUMIVOX_BODY_A(op, parameters, values) \
    void MultiplayerClient::Update##op parameters { UpdateWithRecord(Op::op, LUMIVOX_UNPAREN values); }
#define LUMIVOX_BODY_B(op, parameters, values) \
    void MultiplayerClient::Update##op parameters { UpdateWithFragments(Op::op, LUMIVOX_UNPAREN values); }
// Expands to nothing, so a row marked Own needs a body written by hand below. The header declares
// a virtual method for every row, and one left without a body fails at link time.
#define LUMIVOX_BODY_Own(op, parameters, values)
#define LUMIVOX_DEFINE_UPDATE(op, id, name, scope, pattern, guard, local, encoding, parameters, values, body) \
    LUMIVOX_BODY_##body(op, parameters, values)

LUMIVOX_UPDATE_OPERATIONS(LUMIVOX_DEFINE_UPDATE)

#undef LUMIVOX_DEFINE_UPDATE
#undef LUMIVOX_BODY_Own
#undef LUMIVOX_BODY_B
#undef LUMIVOX_BODY_A
#undef LUMIVOX_UNPAREN

// --- The bodies of their own ---

void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    // Always ten planes: the ones past ten dropped, missing ones as zeros.
    constexpr size_t kPlanes = G::Cutplanes.size / sizeof(glm::vec4);
    std::array<glm::vec4, kPlanes> ten;
    ten.fill(glm::vec4(0.0f));
    std::copy_n(planes.begin(), std::min(planes.size(), kPlanes), ten.begin());
    // The count is sent although it does not vary. Count and planes come to 4 + 10 * 16 = 164
    // bytes, a fixed size, so the record takes the direct path of WriteRecord.
    UpdateWithRecord(Op::Cutplanes, static_cast<int32_t>(kPlanes), ten);
}

// One call makes three records. The ROI row's route, and with it its narration guard, decides for
// all of them, so they are applied, sent or skipped together.
void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap)
{
    const Operation& row = Row(Op::ROI);
    const Route route = RouteOf(row);
    if (route == Route::Local) {
        ApplyRecord(row.id, false, box.first, box.second);
        ApplyRecord(kRoiLockedId, false, locked);
        ApplyRecord(kOverlapMasksId, false, overlap);
    } else if (route == Route::Send) {
        WriteRecord(row.id, nullptr, box.first, box.second);
        WriteRecord(kRoiLockedId, nullptr, locked);
        WriteRecord(kOverlapMasksId, nullptr, overlap);
    }
}

void MultiplayerClient::UpdateAreMenusOpen(uint32_t menusOpen, bool open)
{
    if (RouteOf(Row(Op::AreMenusOpen)) != Route::Send)
        return;
    // Without a slot of its own the user has no bit to change.
    uint32_t mask = menusOpen;
    // The range test also keeps the shift count from being negative. With slot 2, opening turns
    // mask 0001 into 0101, and closing turns 0101 back into 0001; the other users' bits stay as
    // the caller gave them.
    if (m_userId >= 0 && m_userId < kUserCount) {
        const uint32_t bit = 1u << m_userId;
        mask = open ? (mask | bit) : (mask & ~bit);
    }
    WriteRecord(Row(Op::AreMenusOpen).id, nullptr, mask);
}

void MultiplayerClient::UpdateIsMuted()
{
    // Acts only on the Send route, and only with a slot: the record says whose microphone it is
    // about, and -1 names nobody.
    if (RouteOf(Row(Op::IsMuted)) != Route::Send || m_userId < 0)
        return;
    const int32_t slot = m_userId;
    const uint8_t muted = m_isMuted ? 1 : 0;
    WriteRecord(Row(Op::IsMuted).id, &slot, muted);
}

void MultiplayerClient::UpdateAreLeftRadialMenusOpen(bool open)
{
    if (RouteOf(Row(Op::AreLeftRadialMenusOpen)) != Route::Send)
        return;
    // Set only once the record is known to go out, so the getter tells what was last reported, not
    // what was last asked for. UpdateWithRecord works out the route again and reaches the same
    // answer, as nothing it depends on changes in between.
    m_leftRadialMenusOpen = open;
    UpdateWithRecord(Op::AreLeftRadialMenusOpen, open);
}

void MultiplayerClient::UpdateAreRightRadialMenusOpen(bool open)
{
    if (RouteOf(Row(Op::AreRightRadialMenusOpen)) != Route::Send)
        return;
    m_rightRadialMenusOpen = open;
    UpdateWithRecord(Op::AreRightRadialMenusOpen, open);
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    // 64 characters at most and zeros after them: 65 bytes whatever the text.
    std::array<char, G::MultiTrackingHash.size> text{};
    // Copies one byte less than the array holds, so at least one zero ends the text even when the
    // hash is cut.
    std::memcpy(text.data(), hash.data(), std::min(hash.size(), text.size() - 1));
    UpdateWithRecord(Op::MultiTrackingHash, text);
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    const Route route = RouteOf(Row(Op::OpenedProject));
    UpdateWithRecord(Op::OpenedProject, name);
    // A name that is a lone line feed is still written as a record but is not remembered as a
    // project.
    if (route == Route::Send && m_state == kStateRecording && name != "\n")
        m_recordedProjects.insert(name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    const Route route = RouteOf(Row(Op::AttachedProject));
    UpdateWithRecord(Op::AttachedProject, name);
    // Attached projects join the same set as opened ones, so GetRecordedProjects returns both
    // kinds, each name once.
    if (route == Route::Send && m_state == kStateRecording && name != "\n")
        m_recordedProjects.insert(name);
}

void MultiplayerClient::UpdateToolNames(const std::string& left, const std::string& right)
{
    // Counted before the route is known, so skipped and local calls count as well.
    ++m_toolNameUpdates;
    switch (RouteOf(Row(Op::ToolNames))) {
    case Route::Skip:
        return;
    case Route::Local:
        // The local view has one user: its names are entry 0 of fresh lists.
        m_world->Dynamic().SetSlot(D::FirstToolNames, OwnEntryList(left));
        m_world->Dynamic().SetSlot(D::SecondToolNames, OwnEntryList(right));
        return;
    case Route::Send: {
        const int32_t slot = m_userId;
        // Both names share one record: "pen" and "mask" take 4 + 4 + (4 + 3) + (4 + 4) = 23 bytes.
        WriteRecord(Row(Op::ToolNames).id, &slot, left, right);
        return;
    }
    }
}

// The local view gets a whole new list with the text in entry 0, set directly and not through a
// processor. Only the Send route reaches UpdateWithFragments, which then picks fragments or the
// record stream.
void MultiplayerClient::UpdateUserGeometry(const std::string& text)
{
    const Route route = RouteOf(Row(Op::UserGeometry));
    if (route == Route::Local)
        m_world->Dynamic().SetSlot(D::UserGeometry, OwnEntryList(text));
    else if (route == Route::Send)
        UpdateWithFragments(Op::UserGeometry, text);
}

void MultiplayerClient::UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asLocalUser)
{
    if (RouteOf(Row(Op::UserAvatarInfo)) != Route::Send)
        return;
    // Both records use this one slot, so the address and the version land on the same user;
    // asLocalUser puts them in entry 0 in place of the own slot.
    const int32_t slot = asLocalUser ? 0 : m_userId;
    WriteRecord(Row(Op::UserAvatarInfo).id, &slot, url);
    WriteRecord(kAvatarVersionId, &slot, version);
}

void MultiplayerClient::UpdateDrawingPoints(const StateSync::DrawingNode& node)
{
    if (RouteOf(Row(Op::DrawingPoints)) != Route::Send)
        return;
    // Encoding into a byte array of fixed size makes the node a fixed value, which lets it take
    // the direct path into the datagram.
    std::array<char, StateSync::DrawingNode::kWireSize> wire;
    StateSync::EncodeDrawingNode(node, wire.data());
    UpdateWithRecord(Op::DrawingPoints, wire);
}

// Sends one voice buffer as two records, the samples and their loudness, or applies both to slot 0
// in the local view. The loudness is measured on the caller's samples before muting and
// scrambling, so it stays true to what was captured.
void MultiplayerClient::UpdateAudioBuffer(const int16_t* samples, uint32_t byteCount, double time)
{
    const Operation& row = Row(Op::AudioBuffer);
    const Route route = RouteOf(row);
    if (route == Route::Skip)
        return;
    // A receiver's voice record holds 2,708 bytes: a longer buffer would
    // overflow every one of them.
    if (byteCount > kMaxAudioBytes) {
        Print(LOG_WARNING, "C: a voice buffer of %u bytes is longer than %u and is not sent", byteCount,
              kMaxAudioBytes);
        return;
    }
    // A null pointer is accepted only with a count of 0; an empty buffer still goes out, as a
    // 20-byte head and a loudness of 0.
    if (byteCount > 0 && !samples)
        return;
    // The loudness of what was captured, muted or not: the mean absolute
    // value of the samples present (at most 1,354).
    const uint32_t sampleCount = std::min(byteCount / 2, kLoudnessSamples);
    int64_t sum = 0;
    // Widened to 32 bits first because 32,768, the absolute value of the lowest sample, does not
    // fit int16. Samples 100, -300 and 200 sum to 600 and give a loudness of 200.
    for (uint32_t i = 0; i < sampleCount; ++i)
        sum += std::abs(static_cast<int32_t>(samples[i]));
    const int32_t loudness = sampleCount > 0 ? static_cast<int32_t>(sum / sampleCount) : 0;

    // The voice record: slot, time, n, the n bytes (zeros while muted).
    constexpr size_t kHead = 4 + 4 + 8 + 4;
    std::array<char, kHead + kMaxAudioBytes> record{};
    const uint32_t id = row.id;
    const int32_t slot = route == Route::Local ? 0 : m_userId;
    // The offsets follow the record's order: id at 0, slot at 4, time at 8, byte count at 16,
    // samples from 20.
    std::memcpy(record.data(), &id, 4);
    std::memcpy(record.data() + 4, &slot, 4);
    std::memcpy(record.data() + 8, &time, 8);
    std::memcpy(record.data() + 16, &byteCount, 4);
    char* bytes = record.data() + kHead;
    if (!m_isMuted && byteCount > 0)
        std::memcpy(bytes, samples, byteCount);

    if (route == Route::Local) {
        // Starts at the slot, past the id, so the payload is 16 + byteCount bytes long.
        ApplyLocally(id, record.data() + 4, kHead - 4 + byteCount);
        ApplyRecord(kAudioMeanId, true, loudness);
        return;
    }
    // The recording keeps the samples plain; the network gets them scrambled
    // with the key every participant shares.
    if (m_state != kStateRecording && byteCount > 0) {
        const std::string key = VoiceAudioKey();
        // Changes the copy inside the record, so the caller's samples stay as they were. The byte
        // count in the head stays plain.
        XorScrambleWithString(bytes, byteCount, key.c_str());
    }
    // A full buffer makes 20 + 2,708 = 2,728 bytes, more than one datagram holds, so the voice
    // goes as a variable record while the small loudness record joins the update datagram.
    SendVariableRecord(std::string_view(record.data(), kHead + byteCount));
    WriteRecord(kAudioMeanId, &slot, loudness);
}

void MultiplayerClient::UpdateSupplementalImage(const std::string& name, const SB::FileHandle& image)
{
    const Operation& row = Row(Op::SupplementalImage);
    const Route route = RouteOf(row);
    if (route == Route::Skip)
        return;
    if (route == Route::Local) {
        m_world->SetSupplementalImage(name, image);
        return;
    }
    // The recording and an invalid handle carry an empty image.
    const bool embed = m_state != kStateRecording && image.Valid();
    const uint64_t imageBytes = embed ? image.GetSize() : 0;
    // The length counts its own 8 bytes, then the id, the name with its int32 length, and the
    // image with its 64-bit size. A 5-letter name and a 100-byte image give 8 + 4 + 4 + 5 + 8 +
    // 100 = 129.
    const uint64_t length = 8 + 4 + 4 + name.size() + 8 + imageBytes;
    // Refused before the message is built, so an oversized image is not copied. The measure is
    // this client's own reassembly limit; a recording has none.
    if (m_state != kStateRecording && length > m_tcpReassembler.GetMessageLimit()) {
        Print(LOG_WARNING, "C: the image \"%s\" (%llu bytes) is larger than a session message may be; not sent",
              name.c_str(), static_cast<unsigned long long>(imageBytes));
        return;
    }
    SB::FileHandle message(new SB::MemoryFileAppenable(), SB::Path());
    message.WriteUInt64(length);
    message.WriteUInt(row.id);
    SB::WriteToFile(message, name);
    if (embed)
        SB::WriteToFile(message, image);
    else
        message.WriteUInt64(0);
    // The receiver finds the end of the message by the length in front, so a message of any other
    // size would shift everything after it on the stream. The check comes before the first chunk
    // is queued.
    if (message.GetSize() != length) {
        Print(LOG_ERROR, "C: the image \"%s\" could not be read whole; not sent", name.c_str());
        return;
    }
    const char* bytes = message.GetPointerConst();
    if (m_state == kStateRecording) {
        // The record stream writes a length of its own, so the 8-byte one in front is left out and
        // the body starts at the id.
        WriteRecordStream(bytes + 8, static_cast<size_t>(length - 8));
        return;
    }
    if (!m_tcp)
        return;
    // One message in chunks; no keep-alive may fall between them.
    m_tcp->SetHoldKeepAlive(true);
    // A message of 70,000 bytes goes as chunks of 32,768, 32,768 and 4,464. The chunk size also
    // has to stay below 65,536, as the packet takes its size as 16 bits.
    for (uint64_t at = 0; at < length; at += kTCPChunkBytes) {
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(kTCPChunkBytes, length - at));
        m_tcp->PushPacket(Network::Packet(bytes + at, static_cast<uint16_t>(chunk)));
    }
    m_tcp->SetHoldKeepAlive(false);
}

// This and the two rotation methods after it set one value in the global block, and only on the
// Local route; during a session or a recording they do nothing.
void MultiplayerClient::UpdateRotationCount(int count)
{
    if (RouteOf(Row(Op::RotationCount)) == Route::Local)
        m_world->Set(G::RotationCount, static_cast<int32_t>(count));
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3& axis)
{
    if (RouteOf(Row(Op::RotationDirection)) == Route::Local)
        m_world->Set(G::RotationDirection, axis);
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3& pivot)
{
    if (RouteOf(Row(Op::RotationPoint)) == Route::Local)
        m_world->Set(G::RotationPoint, pivot);
}
