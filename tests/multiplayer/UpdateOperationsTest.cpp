// The update operations, one row per operation of the client's table, each
// run before a session (0), connected (2), recording (3) and paused (4),
// with and without a narration playing: the record bytes it sends, or what
// it writes into the local view, or nothing.
#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/UpdateOperations.h"

#include "support/LogCapture.h"
#include "support/TestMultiplayerClient.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorTable.h"

#include "foundation/MemoryFile.h"
#include "foundation/Scrambler.h"
#include "foundation/Serialisation.h"
#include "foundation/VoiceAudioKey.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

// Named, so that nothing here meets the other suites of a unity build.
namespace UpdateOperationsTesting {

namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;
using MultiplayerUpdates::Op;
using LumivoxTest::TestMultiplayerClient;

// The slot given to clients that do not record. It is not 0, so a record carrying the user's slot
// differs from one sent while recording, where slot 0 is expected, and from the local view, where
// the user's own values are looked up at entry 0.
constexpr int32_t kSlot = 2;

// Two matrices that differ, one a translation and one a scale, so that a call taking both shows it
// if they change places. They are compared exactly; the values are copied, not computed again.
const glm::mat4 kM = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, -2.0f, 3.5f));
const glm::mat4 kM2 = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
const glm::vec3 kV(0.5f, 1.5f, -2.5f);
const glm::ivec4 kIV(3, 1, 0, 2);

// Record bytes as a test spells them out.
class RecordBytes {
public:
    // Appends the object's bytes as they lie in memory, so the type of the argument sets the
    // width: uint32_t(201) gives four bytes, true gives one. Cast literals to the type the record
    // uses, and pass no type with padding or pointers, whose bytes would not be a stable
    // expectation.
    template <typename T>
    RecordBytes& Put(const T& value)
    {
        m_bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    // Strings travel as a four-byte length and then the characters, with no terminator: "Ada"
    // takes 4 + 3 = 7 bytes, and an empty string just the four of its length.
    RecordBytes& Text(const std::string& text)
    {
        Put(static_cast<int32_t>(text.size()));
        m_bytes += text;
        return *this;
    }
    // The serialisation layer's encoding of an annotation list or map.
    template <typename T>
    RecordBytes& Encoded(const T& value)
    {
        m_bytes += Encode(value);
        return *this;
    }
    template <typename T>
    static std::string Encode(const T& value)
    {
        // The expectation comes from SB::WriteToFile itself, so a case built on it follows
        // whatever layout that layer writes; it checks which value was sent and where, not the
        // layout. The length is passed explicitly because the encoding may hold zero bytes.
        SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(file, value);
        return std::string(file.GetPointerConst(), file.GetSize());
    }
    // The implicit conversion lets a chain of Put and Text stand where a std::string parameter is
    // expected, as in the calls of Record and SlotHolds. Joining with + still needs an explicit
    // std::string(...), since the string operators are templates and do not look through a
    // conversion.
    operator std::string() const { return m_bytes; }

private:
    std::string m_bytes;
};

// Everything of a world state an operation could change.
std::string Snapshot(const StateSync::WorldState& world)
{
    // Blocks are copied with their sizes, so zero bytes inside them count, and the dynamic part
    // stops at its current end. Of the supplemental image only the name is included: a change of
    // the image under the same name would not show here.
    const D& dynamic = world.Dynamic();
    return std::string(world.GlobalBlock(), G::kSize) +
           std::string(world.AudioBlock(), StateSync::AudioBlock::kSize) +
           std::string(dynamic.Data(), static_cast<size_t>(dynamic.End())) + world.SupplementalImageName();
}

// The records a client has sent since it started, in order: the queued
// datagrams (fragment groups put back together), then this frame's
// datagram; while recording, the record stream's records.
std::string SentRecords(TestMultiplayerClient& client, const SB::FileHandle& stream)
{
    std::string records;
    // A recording client's records are looked for in the stream, not in datagrams. The frame is
    // run first, with no time passing, and the qualified name calls the base class's Update even
    // if the test client has one of its own.
    if (client.GetState() == MultiplayerClient::kStateRecording) {
        client.MultiplayerClient::Update(0.0f);
        const std::string bytes(stream.GetPointerConst(), stream.GetSize());
        size_t at = 0;
        // Each record in the stream has a 12-byte header whose last four bytes are the payload
        // size; the eight before it are skipped. A payload of 68 bytes, an id and a matrix, starts
        // at 12 and puts the next header at 80. The loop condition keeps the header read within
        // the bytes.
        while (at + 12 <= bytes.size()) {
            uint32_t size = 0;
            std::memcpy(&size, bytes.data() + at + 8, 4);
            records += bytes.substr(at + 12, size);
            at += 12 + size;
        }
        // Catches both kinds of broken ending: with fewer than 12 bytes left over, the position
        // stops short of the end, and a payload cut off by the end carries it past, since substr
        // quietly returns what there is.
        EXPECT_EQ(at, bytes.size()) << "the record stream ends with a whole record";
        return records;
    }
    // Fragments are joined in the order they were queued, without sorting by group id. The prefix
    // is cut from each datagram, and a later fragment loses four bytes more, so the repeated id
    // does not end up in the middle of a value.
    for (const std::string& datagram : client.GetPendingDatagrams()) {
        UDPPacketHeader header;
        EXPECT_TRUE(ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header));
        // Every fragment after the first repeats the state id.
        records += datagram.substr(header.groupID == 0 ? kPacketPrefixBytes : kPacketPrefixBytes + 4);
    }
    // The datagram still being filled holds the newest records, so it comes after the queued ones.
    return records + client.GetCurrentUpdateRecords();
}

// Makes a check for one field of the global block. T is deduced from the value and decides how the
// field is read, hence casts such as uint8_t(5) in the cases. The field is captured by reference
// and must outlive the returned function, as the constants of G do; the value is copied.
template <typename T>
std::function<void(const StateSync::WorldState&)> Field(const StateSync::BlockField& field, T value,
                                                        uint32_t index = 0)
{
    return [&field, value, index](const StateSync::WorldState& world) {
        EXPECT_EQ(world.Get<T>(field, index), value) << field.name;
    };
}

// The bytes are captured by value because the cases pass temporaries, which are gone by the time
// the check runs.
std::function<void(const StateSync::WorldState&)> SlotHolds(int slot, const std::string& bytes)
{
    return [slot, bytes](const StateSync::WorldState& world) {
        EXPECT_EQ(std::string(world.Dynamic().SlotBytes(slot)), bytes) << "dynamic slot " << slot;
    };
}

// What a per-user text list looks like in the local view after one call: 32 entries, the user's
// own text first and the rest empty. Comparing the whole list also shows a write that landed in
// another user's entry.
std::vector<std::string> OwnEntry(const std::string& text)
{
    std::vector<std::string> list(32);
    list[0] = text;
    return list;
}

// The hash is sent at a fixed width with no length in front, so "abc" becomes its three characters
// and 62 zero bytes. A text longer than 65 would be cut by the same resize.
std::string Hash65(const std::string& text)
{
    std::string bytes = text;
    bytes.resize(65, '\0');
    return bytes;
}

// One row of the test table. The guard says when a playing narration silences the call, `sent`
// describes the sessions (states 2 and 3), and `local` the states without one (0 and 4). A null
// function is an expectation too: no bytes sent, or a world state left as it was.
struct Case {
    Op op;
    // 'A': nothing while a narration plays; 'R': nothing while one plays in
    // states other than 2 and 4; 'N': no guard.
    char guard;
    // Run eight times per case, for four states with and without a narration, on a new client each
    // time, so it must not use up or change what it captured.
    std::function<void(MultiplayerClient&)> call;
    // The records sent by the user of `slot` in `state` (2 or 3); null for
    // an operation that never sends.
    std::function<std::string(int32_t slot, int state)> sent;
    // The local view after the call (states 0 and 4); null where the local
    // view ignores the operation.
    std::function<void(const StateSync::WorldState&)> local;
};

// One A record: the id, the slot for a user-scoped one, the value.
std::function<std::string(int32_t, int)> Record(uint32_t id, const std::string& value, bool userScoped = false)
{
    // The state is ignored, so the same bytes are expected when connected and when recording,
    // apart from the slot. An operation whose records differ between the two needs a function of
    // its own, as AudioBuffer has.
    return [=](int32_t slot, int) {
        RecordBytes bytes;
        bytes.Put(id);
        // The slot sits between the id and the value. The avatar emotion 5 from slot 2 is
        // therefore 222, 2 and 5 in 4 + 4 + 1 = 9 bytes; without a slot it would be five.
        if (userScoped)
            bytes.Put(slot);
        return std::string(bytes) + value;
    };
}

template <typename T>
std::string Raw(const T& value)
{
    // Converts the builder to a string straight away, so that values can be joined with +.
    return RecordBytes().Put(value);
}

// The larger arguments of the cases, with some fields set away from their defaults so that a value
// lost on the way shows. The functions made by Cases refer to this object, so it has to live
// longer than they do.
struct Fixture {
    std::vector<int16_t> samples;
    Annotations::ColorPoint point{glm::vec3(1.0f, 2.0f, 3.0f), 4, 77};
    Annotations::Arrow arrow;
    Annotations::Box box;
    Annotations::AngleAnchor angle;
    Annotations::MeasurementList lengths;
    Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(3, 2, 1));
    OnionSeriesMap series;
    WhiteboardStroke stroke;
    MaskStroke mask;
    StateSync::DrawingNode node;
    SB::FileHandle image;

    Fixture()
    {
        // 1354 samples of two bytes make the 2708 bytes the audio case passes. With 100 and -300
        // taking turns, the mean of the magnitudes is 200 while the plain mean is -100, so a
        // loudness that ignored the sign of the samples differs from one that did not.
        for (int i = 0; i < 1354; ++i)
            samples.push_back(static_cast<int16_t>(i % 2 == 0 ? 100 : -300));
        arrow.a = glm::vec4(1.0f);
        arrow.id = 5;
        box.max = glm::vec4(2.0f);
        angle.angle = 45.0f;
        lengths = {{Annotations::MeasurementAnchor{kV, 0.0f, 0.0f}}};
        // One pixel is marked, so the comparison depends on the pixel data as well as on the size
        // and format.
        raster.GetData()[1] = 9;
        series[3] = OnionPointSeries(1, kV, glm::ivec3(255, 0, 0), nullptr);
        stroke.radius = 4.0f;
        stroke.color[0] = 200;
        mask.flags = 3;
        node.position = kV;
        node.strokeID = 6;
        // The escape ends after 89 because P is not a hexadecimal digit. The bytes need not form a
        // real picture: the cases look at the name and at which file object the handle holds, not
        // at the image's contents.
        const std::string png = "\x89PNG fake image bytes";
        image = SB::FileHandle(new SB::MemoryFile(png.data(), png.size()), SB::Path());
    }
};

// Builds the whole table anew on each call. Values made here are copied into the functions, but
// `f` is captured by reference, so do not pass a temporary Fixture. An operation added to the
// client's table needs a row here, or the first test fails for want of a case.
std::vector<Case> Cases(const Fixture& f)
{
    using C = MultiplayerClient;
    std::vector<glm::vec4> twoPlanes = {glm::vec4(0.0f, 0.0f, 1.0f, 0.5f), glm::vec4(1.0f, 0.0f, 0.0f, -1.0f)};
    // The record has room for ten planes whatever the number given: the count 10, the two planes,
    // then eight planes of zeros. That is 4 + 10 * 16 = 164 bytes after the id.
    std::string tenPlanes = Raw(int32_t(10)) + Raw(twoPlanes[0]) + Raw(twoPlanes[1]) + std::string(8 * 16, '\0');
    // An ordered map, so the pairs are written by ascending key and the expected bytes can be
    // spelled out: the count 2, then 1, 2, 3, 4.
    const std::map<int32_t, int32_t> counts{{1, 2}, {3, 4}};
    const std::map<std::string, float> opacities{{"skin", 0.5f}};
    const ColorAnchorList colours{{0.0f, glm::vec3(1.0f, 0.0f, 0.0f)}, {1.0f, glm::vec3(0.0f, 1.0f, 0.0f)}};
    const OpacityAnchorList opacity{{0.0f, 0.0f}, {1.0f, 1.0f}};
    char nodeWire[StateSync::DrawingNode::kWireSize];
    StateSync::EncodeDrawingNode(f.node, nodeWire);
    const std::string node(nodeWire, sizeof nodeWire);
    // The samples seen as bytes. The length is a literal that has to stay twice the number of
    // samples in the fixture, or this would read past them or leave some out.
    const std::string samples(reinterpret_cast<const char*>(f.samples.data()), 2708);
    // The mean of |100| and |-300|.
    const int32_t loudness = 200;

    // The record ids are written out here instead of being taken from the client's table, so an id
    // changed there makes a case fail rather than moving the expectation along with it.
    return {
        {Op::ProjectTransform, 'A', [](C& c) { c.UpdateProjectTransform(kM); }, Record(201, Raw(kM)),
         Field(G::ProjectTransformation, kM)},
        {Op::AttachedProjectTransform, 'A', [](C& c) { c.UpdateAttachedProjectTransform(kM); }, Record(202, Raw(kM)),
         Field(G::AttachedProjectTransformation, kM)},
        {Op::Cutplanes, 'A', [=](C& c) { c.UpdateCutplanes(twoPlanes); }, Record(203, tenPlanes),
         [=](const StateSync::WorldState& w) {
             // The count at the front of the record is not part of the field in the global block,
             // so the first four bytes are dropped. The whole field is compared, which includes
             // the eight planes filled with zeros.
             EXPECT_EQ(std::string(w.GlobalBlock() + G::Cutplanes.offset, G::Cutplanes.size), tenPlanes.substr(4));
         }},
        {Op::HeadTransform, 'R', [](C& c) { c.UpdateHeadTransform(kM); }, Record(204, Raw(kM), true),
         Field(G::HeadTransform, kM, 0)},
        {Op::HandleTransforms, 'R', [](C& c) { c.UpdateHandleTransforms(kM, kM2); },
         Record(205, Raw(kM) + Raw(kM2), true),
         [](const StateSync::WorldState& w) {
             // Each hand has a field of its own although both travel in one record; the two
             // different matrices show which went where.
             EXPECT_EQ(w.Get<glm::mat4>(G::FirstHandTransforms, 0), kM);
             EXPECT_EQ(w.Get<glm::mat4>(G::SecondHandTransforms, 0), kM2);
         }},
        {Op::ShaderVariant, 'A', [](C& c) { c.UpdateShaderVariant(4); }, Record(206, Raw(int32_t(4))),
         Field(G::ShaderVariant, int32_t(4))},
        {Op::AttachedShaderVariant, 'A', [](C& c) { c.UpdateAttachedShaderVariant(5); }, Record(207, Raw(int32_t(5))),
         Field(G::AttachedShaderVariant, int32_t(5))},
        {Op::ShaderRenderID, 'A', [](C& c) { c.UpdateShaderRenderID(6); }, Record(208, Raw(int32_t(6))),
         Field(G::ShaderRenderID, int32_t(6))},
        {Op::AttachedShaderRenderID, 'A', [](C& c) { c.UpdateAttachedShaderRenderID(7); },
         Record(209, Raw(int32_t(7))), Field(G::AttachedShaderRenderID, int32_t(7))},
        {Op::ColorMatrix, 'A', [](C& c) { c.UpdateColorMatrix(kIV); }, Record(210, Raw(kIV)),
         Field(G::ColorMatrix, kIV)},
        {Op::AttachedColorMatrix, 'A', [](C& c) { c.UpdateAttachedColorMatrix(kIV); }, Record(211, Raw(kIV)),
         Field(G::AttachedColorMatrix, kIV)},
        {Op::ColorPalette, 'A', [](C& c) { c.UpdateColorPalette(8); }, Record(212, Raw(int32_t(8))),
         Field(G::ColorPalette, int32_t(8))},
        {Op::AttachedColorPalette, 'A', [](C& c) { c.UpdateAttachedColorPalette(9); }, Record(213, Raw(int32_t(9))),
         Field(G::AttachedColorPalette, int32_t(9))},
        {Op::CountingPointUniqueID, 'A', [](C& c) { c.UpdateCountingPointUniqueID(99); }, Record(214, Raw(int32_t(99))),
         Field(G::CountingPointUniqueID, int32_t(99))},
        {Op::ROI, 'A', [](C& c) { c.UpdateROI({kV, -kV}, true, true); },
         [](int32_t, int) {
             // One call makes three records, in this order: the two corners, the lock flag and the
             // overlap flag, of 28, 5 and 5 bytes. The last two have ids of their own and are
             // applied separately by a receiver.
             return Raw(uint32_t(215)) + Raw(kV) + Raw(-kV) + Raw(uint32_t(230)) + Raw(true) + Raw(uint32_t(241)) +
                    Raw(true);
         },
         [](const StateSync::WorldState& w) {
             EXPECT_EQ(w.Get<glm::vec3>(G::ROI, 0), kV);
             EXPECT_EQ(w.Get<glm::vec3>(G::ROI, 1), -kV);
             EXPECT_TRUE(w.Get<bool>(G::RoiLocked));
             EXPECT_TRUE(w.Get<bool>(G::OverlapMasks));
         }},
        {Op::MeshTransform, 'A', [](C& c) { c.UpdateMeshTransform(kM); }, Record(216, Raw(kM)),
         Field(G::MeshTransformation, kM)},
        {Op::AttachedMeshTransform, 'A', [](C& c) { c.UpdateAttachedMeshTransform(kM); }, Record(217, Raw(kM)),
         Field(G::AttachedMeshTransformation, kM)},
        {Op::UserColor, 'R', [](C& c) { c.UpdateUserColor(0x11223344); }, Record(218, Raw(int32_t(0x11223344)), true),
         nullptr},
        {Op::ShouldClearWhiteboard, 'R', [](C& c) { c.UpdateShouldClearWhiteboard(true); }, Record(219, Raw(true)),
         nullptr},
        // From slot 2 the bit of 0b0100 is cleared; from slot 0 (recording) 0b0001.
        {Op::AreMenusOpen, 'R', [](C& c) { c.UpdateAreMenusOpen(0b0110, false); },
         [](int32_t slot, int) { return Raw(uint32_t(220)) + Raw(uint32_t(0b0110) & ~(1u << slot)); }, nullptr},
        {Op::SurfaceGlobalOpacity, 'A', [](C& c) { c.UpdateSurfaceGlobalOpacity(0.25f); }, Record(221, Raw(0.25f)),
         Field(G::SurfaceGlobalOpacity, 0.25f)},
        {Op::AvatarEmotion, 'R', [](C& c) { c.UpdateAvatarEmotion(5); }, Record(222, Raw(uint8_t(5)), true),
         Field(G::UserEmotions, uint8_t(5), 0)},
        {Op::Confetti, 'R', [](C& c) { c.UpdateConfetti({2.5, true}); }, Record(223, Raw(2.5) + Raw(true), true),
         [](const StateSync::WorldState& w) {
             // The field holds two values of different types, so it is read twice: the time as a
             // double at its start and the switch as a single byte at its own offset.
             EXPECT_EQ(w.Get<double>(G::ConfettiBuffer, 0), 2.5);
             EXPECT_EQ(w.Get<uint8_t>(G::ConfettiBuffer, G::kConfettiOnOffset), 1);
         }},
        {Op::IsRoomOn, 'A', [](C& c) { c.UpdateIsRoomOn(false); }, Record(224, Raw(false)), nullptr},
        {Op::SkyboxID, 'A', [](C& c) { c.UpdateSkyboxID(5); }, Record(225, Raw(int32_t(5))), nullptr},
        {Op::NarrationState, 'R', [](C& c) { c.UpdateNarrationState(2); }, Record(226, Raw(uint8_t(2))), nullptr},
        {Op::IsMuted, 'R',
         [](C& c) {
             // UpdateIsMuted takes no argument and sends the flag the client holds, so the flag
             // has to be set first. A single record is expected from the two calls, which means
             // that setting the flag must send nothing by itself.
             c.SetIsMuted(true);
             c.UpdateIsMuted();
         },
         Record(228, Raw(uint8_t(1)), true), nullptr},
        {Op::PartyMode, 'R', [](C& c) { c.UpdatePartyMode(1.5); }, Record(229, Raw(1.5)), Field(G::PartyMode, 1.5)},
        {Op::NarrationMenuState, 'R', [](C& c) { c.UpdateNarrationMenuState(0x0203); },
         Record(231, Raw(uint16_t(0x0203))), nullptr},
        {Op::NarrationMenuTransform, 'A', [](C& c) { c.UpdateNarrationMenuTransform(kM); }, Record(232, Raw(kM)),
         nullptr},
        {Op::NarrationViewerPosition, 'A', [](C& c) { c.UpdateNarrationViewerPosition(kV); }, Record(233, Raw(kV)),
         nullptr},
        {Op::NarrationViewerLookDirection, 'A', [](C& c) { c.UpdateNarrationViewerLookDirection(-kV); },
         Record(234, Raw(-kV)), nullptr},
        {Op::RoomBrightnessValue, 'A', [](C& c) { c.UpdateRoomBrightnessValue(0.5f); }, Record(235, Raw(0.5f)),
         Field(G::RoomBrightness, 0.5f)},
        {Op::AutoBrightness, 'A', [](C& c) { c.UpdateAutoBrightness(false); }, Record(236, Raw(false)),
         Field(G::UseAutoBrightness, false)},
        {Op::MVDTransform, 'A', [](C& c) { c.UpdateMVDTransform(kM); }, Record(237, Raw(kM)),
         Field(G::MVDTransformation, kM)},
        {Op::MVDAxisIndex, 'A', [](C& c) { c.UpdateMVDAxisIndex(kIV); }, Record(238, Raw(kIV)),
         Field(G::MVDAxisIndex, kIV)},
        {Op::AreLeftRadialMenusOpen, 'N', [](C& c) { c.UpdateAreLeftRadialMenusOpen(true); },
         Record(239, Raw(true), true), nullptr},
        {Op::AreRightRadialMenusOpen, 'N', [](C& c) { c.UpdateAreRightRadialMenusOpen(true); },
         Record(240, Raw(true), true), nullptr},
        {Op::CutMeshes, 'A', [](C& c) { c.UpdateCutMeshes(true); }, Record(242, Raw(true)), Field(G::CutMeshes, true)},
        {Op::MeshCutDistance, 'A', [](C& c) { c.UpdateMeshCutDistance(3.0f); }, Record(243, Raw(3.0f)),
         Field(G::MeshCutDistance, 3.0f)},
        {Op::TimepointID, 'A', [](C& c) { c.UpdateTimepointID(12); }, Record(244, Raw(uint32_t(12))),
         Field(G::TimepointID, uint32_t(12))},
        {Op::AttachedTimepointID, 'A', [](C& c) { c.UpdateAttachedTimepointID(13); }, Record(245, Raw(uint32_t(13))),
         Field(G::AttachedTimepointID, uint32_t(13))},
        {Op::IsMoviePlaying, 'A', [](C& c) { c.UpdateIsMoviePlaying(true); }, Record(246, Raw(true)),
         Field(G::IsMoviePlaying, true)},
        {Op::IsAttachedMoviePlaying, 'A', [](C& c) { c.UpdateIsAttachedMoviePlaying(true); }, Record(247, Raw(true)),
         Field(G::IsAttachedMoviePlaying, true)},
        {Op::FrameHz, 'A', [](C& c) { c.UpdateFrameHz(30); }, Record(248, Raw(uint8_t(30))),
         Field(G::FrameHz, uint8_t(30))},
        {Op::AttachedFrameHz, 'A', [](C& c) { c.UpdateAttachedFrameHz(24); }, Record(249, Raw(uint8_t(24))),
         Field(G::AttachedFrameHz, uint8_t(24))},
        {Op::MultiTrackingHash, 'A', [](C& c) { c.UpdateMultiTrackingHash("abc"); }, Record(250, Hash65("abc")),
         [](const StateSync::WorldState& w) {
             // All 65 bytes are compared, so the zeros after the text count as well; leftovers of
             // a longer hash would show.
             EXPECT_EQ(std::string(w.GlobalBlock() + G::MultiTrackingHash.offset, 65), Hash65("abc"));
         }},
        {Op::ConferenceTableID, 'A', [](C& c) { c.UpdateConferenceTableID(2); }, Record(251, Raw(uint8_t(2))), nullptr},
        {Op::ChairCount, 'A', [](C& c) { c.UpdateChairCount(6); }, Record(252, Raw(uint8_t(6))), nullptr},
        {Op::RayCasterTransform, 'A', [](C& c) { c.UpdateRayCasterTransform(kM); }, Record(255, Raw(kM)),
         Field(G::RayCasterTransform, kM)},
        {Op::IsRayCasterSaved, 'A', [](C& c) { c.UpdateIsRayCasterSaved(true); }, Record(256, Raw(true)),
         Field(G::IsRayCasterSaved, true)},
        {Op::DroneCameraTransform, 'A', [](C& c) { c.UpdateDroneCameraTransform(kM); }, Record(257, Raw(kM)),
         Field(G::DroneCameraTransform, kM)},
        {Op::MVDSource, 'A', [](C& c) { c.UpdateMVDSource(2); }, Record(258, Raw(uint8_t(2))),
         Field(G::MVDSource, uint8_t(2))},
        {Op::IsMirrorModeEnabled, 'A', [](C& c) { c.UpdateIsMirrorModeEnabled(true); }, Record(259, Raw(true)),
         Field(G::IsMirrorModeEnabled, true)},
        {Op::SpinData, 'A', [](C& c) { c.UpdateSpinData(true); }, Record(260, Raw(true)), Field(G::SpinData, true)},
        {Op::OpenedProject, 'A', [](C& c) { c.UpdateOpenedProject("Brain"); }, Record(500, RecordBytes().Text("Brain")),
         SlotHolds(D::OpenedProject, RecordBytes().Text("Brain"))},
        {Op::AttachedProject, 'A', [](C& c) { c.UpdateAttachedProject("Skull"); }, Record(501, RecordBytes().Text("Skull")),
         SlotHolds(D::AttachedProject, RecordBytes().Text("Skull"))},
        {Op::ShaderUniforms, 'A', [](C& c) { c.UpdateShaderUniforms("{\"Stride\":\"1\"}"); },
         Record(502, RecordBytes().Text("{\"Stride\":\"1\"}")), SlotHolds(D::ShaderUniforms, RecordBytes().Text("{\"Stride\":\"1\"}"))},
        {Op::AttachedShaderUniforms, 'A', [](C& c) { c.UpdateAttachedShaderUniforms("{}"); },
         Record(503, RecordBytes().Text("{}")), SlotHolds(D::AttachedShaderUniforms, RecordBytes().Text("{}"))},
        {Op::ToolNames, 'R', [](C& c) { c.UpdateToolNames("grab", "count"); },
         Record(504, RecordBytes().Text("grab").Text("count"), true),
         [](const StateSync::WorldState& w) {
             // The two names share one record but land in two lists, each at the user's entry 0,
             // although the client was given slot 2.
             EXPECT_EQ(w.Dynamic().GetSlotValue<std::vector<std::string>>(D::FirstToolNames), OwnEntry("grab"));
             EXPECT_EQ(w.Dynamic().GetSlotValue<std::vector<std::string>>(D::SecondToolNames), OwnEntry("count"));
         }},
        {Op::UserGeometry, 'R', [](C& c) { c.UpdateUserGeometry("geometry"); },
         Record(505, RecordBytes().Text("geometry"), true),
         [](const StateSync::WorldState& w) {
             EXPECT_EQ(w.Dynamic().GetSlotValue<std::vector<std::string>>(D::UserGeometry), OwnEntry("geometry"));
         }},
        {Op::CountingPoints, 'A', [&f](C& c) { c.UpdateCountingPoints({f.point, f.point}); },
         Record(506, RecordBytes::Encode(std::vector<Annotations::ColorPoint>{f.point, f.point})),
         SlotHolds(D::CountingPoints, RecordBytes::Encode(std::vector<Annotations::ColorPoint>{f.point, f.point}))},
        {Op::CountingPointColorMap, 'A', [=](C& c) { c.UpdateCountingPointColorMap(counts); },
         Record(507, Raw(int32_t(2)) + Raw(int32_t(1)) + Raw(int32_t(2)) + Raw(int32_t(3)) + Raw(int32_t(4))),
         SlotHolds(D::CountingPointColorMap, RecordBytes::Encode(counts))},
        {Op::ArrowDecorations, 'A', [&f](C& c) { c.UpdateArrowDecorations({f.arrow}); },
         Record(508, RecordBytes::Encode(Annotations::ArrowList{f.arrow})),
         SlotHolds(D::ArrowDecorations, RecordBytes::Encode(Annotations::ArrowList{f.arrow}))},
        {Op::BoxDecorations, 'A', [&f](C& c) { c.UpdateBoxDecorations({f.box}); },
         Record(509, RecordBytes::Encode(Annotations::BoxList{f.box})),
         SlotHolds(D::BoxDecorations, RecordBytes::Encode(Annotations::BoxList{f.box}))},
        {Op::UserName, 'R', [](C& c) { c.UpdateUserName("Ada"); }, Record(510, RecordBytes().Text("Ada"), true), nullptr},
        {Op::UserAffiliation, 'R', [](C& c) { c.UpdateUserAffiliation("Lab"); }, Record(511, RecordBytes().Text("Lab"), true),
         nullptr},
        {Op::WhiteboardStrokes, 'R', [&f](C& c) { c.UpdateWhiteboardStrokes(f.stroke); },
         Record(512, RecordBytes::Encode(f.stroke)), nullptr},
        {Op::AngleMeasurements, 'A', [&f](C& c) { c.UpdateAngleMeasurements({f.angle}); },
         Record(513, RecordBytes::Encode(Annotations::AngleList{f.angle})),
         SlotHolds(D::AngleMeasurements, RecordBytes::Encode(Annotations::AngleList{f.angle}))},
        {Op::LengthMeasurements, 'A', [&f](C& c) { c.UpdateLengthMeasurements(f.lengths); },
         Record(514, RecordBytes::Encode(f.lengths)), SlotHolds(D::LengthMeasurements, RecordBytes::Encode(f.lengths))},
        {Op::SurfaceTagOpacities, 'A', [=](C& c) { c.UpdateSurfaceTagOpacities(opacities); },
         Record(515, RecordBytes::Encode(opacities)), SlotHolds(D::SurfaceTagOpacities, RecordBytes::Encode(opacities))},
        {Op::RoiMask, 'R', [&f](C& c) { c.UpdateRoiMask(f.mask); }, Record(516, RecordBytes::Encode(f.mask)), nullptr},
        {Op::TransferFunctionColors, 'A', [=](C& c) { c.UpdateTransferFunctionColors(colours); },
         Record(517, RecordBytes::Encode(colours)), SlotHolds(D::TransferFunctionColors, RecordBytes::Encode(colours))},
        {Op::TransferFunctionOpacity, 'A', [=](C& c) { c.UpdateTransferFunctionOpacity(opacity); },
         Record(518, RecordBytes::Encode(opacity)), SlotHolds(D::TransferFunctionOpacity, RecordBytes::Encode(opacity))},
        {Op::MeshTransforms, 'R', [](C& c) { c.UpdateMeshTransforms("jaw", kM); },
         Record(519, RecordBytes().Text("jaw").Put(kM)),
         [](const StateSync::WorldState& w) {
             // The extra parentheses are needed: the preprocessor would otherwise split the
             // macro's arguments at the comma between the map's template parameters. The map holds
             // just the mesh named in the call, with no entries for others.
             EXPECT_EQ((w.Dynamic().GetSlotValue<std::map<std::string, glm::mat4>>(D::IndependentMeshTransforms)),
                       (std::map<std::string, glm::mat4>{{"jaw", kM}}));
         }},
        {Op::RasterPalette, 'A', [&f](C& c) { c.UpdateRasterPalette(f.raster); }, Record(520, RecordBytes::Encode(f.raster)),
         SlotHolds(D::PaletteRaster, RecordBytes::Encode(f.raster))},
        {Op::AttachedRasterPalette, 'A', [&f](C& c) { c.UpdateAttachedRasterPalette(f.raster); },
         Record(521, RecordBytes::Encode(f.raster)), SlotHolds(D::AttachedPaletteRaster, RecordBytes::Encode(f.raster))},
        {Op::NewColorPalette, 'A', [](C& c) { c.UpdateNewColorPalette("key"); }, Record(522, RecordBytes().Text("key")),
         SlotHolds(D::PaletteHash, RecordBytes().Text("key"))},
        {Op::NewAttachedColorPalette, 'A', [](C& c) { c.UpdateNewAttachedColorPalette("key2"); },
         Record(523, RecordBytes().Text("key2")), SlotHolds(D::AttachedPaletteHash, RecordBytes().Text("key2"))},
        {Op::MultiTrackingSeries, 'A', [&f](C& c) { c.UpdateMultiTrackingSeries(f.series); },
         Record(524, Annotations::EncodeOnionSeriesMap(f.series)),
         SlotHolds(D::MultiTrackingSeries, Annotations::EncodeOnionSeriesMap(f.series))},
        {Op::UserAvatarInfo, 'R', [](C& c) { c.UpdateUserAvatarInfo("http://a/b.glb", 3, false); },
         [](int32_t slot, int) {
             // The call gives two records, the address under 525 and the avatar number under 253,
             // and both carry the slot. The last argument is false here, which keeps the user's
             // own slot; with true the records are sent as user 0. The address has 14 characters,
             // so the records take 26 and 9 bytes.
             return std::string(
                 RecordBytes().Put(uint32_t(525)).Put(slot).Text("http://a/b.glb").Put(uint32_t(253)).Put(slot).Put(
                     uint8_t(3)));
         },
         nullptr},
        {Op::DrawingPoints, 'A', [&f](C& c) { c.UpdateDrawingPoints(f.node); }, Record(526, node, true), nullptr},
        // Scrambled on the way to the server, plain into the recording.
        {Op::AudioBuffer, 'R', [&f](C& c) { c.UpdateAudioBuffer(f.samples.data(), 2708, 1.25); },
         [=](int32_t slot, int state) {
             // Works on a copy because the scrambling changes the bytes in place, and the captured
             // samples must stay plain for the runs that follow.
             std::string bytes = samples;
             if (state != MultiplayerClient::kStateRecording)
                 XorScrambleWithString(bytes.data(), bytes.size(), VoiceAudioKey().c_str());
             // The voice record has 20 bytes before the samples: id, slot, time and byte count.
             // With its 2708 bytes it is longer than one datagram, so when connected it arrives
             // here through the joining of fragments in SentRecords. The loudness follows as a
             // record of its own, as a plain number.
             return std::string(RecordBytes().Put(uint32_t(400)).Put(slot).Put(1.25).Put(uint32_t(2708))) + bytes +
                    std::string(RecordBytes().Put(uint32_t(254)).Put(slot).Put(loudness));
         },
         [=](const StateSync::WorldState& w) {
             // The local view holds the samples unscrambled, as in the recording.
             EXPECT_EQ(std::string(w.AudioBlock(), 2708), samples);
             double time = 0;
             // Copied out instead of read through a cast pointer, so nothing depends on the
             // alignment of the timestamp within the block.
             std::memcpy(&time, w.AudioBlock() + StateSync::AudioBlock::kTimestampOffset, 8);
             EXPECT_EQ(time, 1.25);
             EXPECT_EQ(w.Get<int32_t>(G::UserAudioBufferMeans, 0), loudness);
         }},
        // The TCP side channel is its own test; the recording keeps the name
        // with an empty image.
        {Op::SupplementalImage, 'A', [&f](C& c) { c.UpdateSupplementalImage("slide", f.image); },
         [](int32_t, int state) {
             // When connected, no update record may appear for the image, neither queued nor in
             // the current datagram.
             if (state != MultiplayerClient::kStateRecording)
                 return std::string();
             // The recorded form is the id, the name with its length and a 64-bit image size of
             // zero, with no image bytes after it: 4 + 4 + 5 + 8 = 21 bytes for "slide".
             return std::string(RecordBytes().Put(uint32_t(700)).Text("slide").Put(uint64_t(0)));
         },
         [&f](const StateSync::WorldState& w) {
             EXPECT_EQ(w.SupplementalImageName(), "slide");
             EXPECT_EQ(w.SupplementalImage().GetFile(), f.image.GetFile()) << "shared, not copied";
         }},
        {Op::RotationCount, 'N', [](C& c) { c.UpdateRotationCount(3); }, nullptr,
         Field(G::RotationCount, int32_t(3))},
        {Op::RotationDirection, 'N', [](C& c) { c.UpdateRotationDirection(kV); }, nullptr,
         Field(G::RotationDirection, kV)},
        {Op::RotationPoint, 'N', [](C& c) { c.UpdateRotationPoint(-kV); }, nullptr, Field(G::RotationPoint, -kV)},
    };
}

// Every row of the client's table has a case here, and its id and name are
// those of the state processor that applies its records.
TEST(UpdateOperationsTest, TheTableMatchesTheProcessorsAndEveryRowIsTested)
{
    const Fixture fixture;
    std::set<Op> tested;
    // The insertion fails for an operation already in the set, so two cases for the same one are
    // reported here, and the loop below finds the operations that have none.
    for (const Case& c : Cases(fixture))
        EXPECT_TRUE(tested.insert(c.op).second) << MultiplayerUpdates::Row(c.op).method << " twice";
    std::set<uint32_t> ids;
    for (const MultiplayerUpdates::Operation& row : MultiplayerUpdates::kOperations) {
        SCOPED_TRACE(std::string(row.method));
        EXPECT_EQ(tested.count(row.op), 1u) << "no case";
        // A row without an id has no record and so no processor to be compared with; it still
        // needs a case, which was checked just before.
        if (row.id == 0)
            continue;
        EXPECT_TRUE(ids.insert(row.id).second) << "id " << row.id << " twice";
        bool found = false;
        // The search goes on after a match, so if several processors had the same id, each of them
        // would be compared with the row.
        for (const StateSync::ProcessorRow& processor : StateSync::ProcessorRows())
            if (processor.id == row.id) {
                found = true;
                EXPECT_EQ(processor.name, row.name);
                // The record carries a slot exactly when its processor reads one.
                using K = StateSync::ProcessorKind;
                const bool readsSlot = processor.kind == K::PerUserField || processor.kind == K::UserBit ||
                                       processor.kind == K::UserEntry || processor.kind == K::DrawingPoint ||
                                       processor.kind == K::UserAudio;
                // Both directions matter. A processor that reads no slot would take the four slot
                // bytes as the start of the value, and one that expects a slot would take the
                // value's first bytes for it; either way the reading goes wrong from there on.
                EXPECT_EQ(row.scope == MultiplayerUpdates::Scope::User, readsSlot);
            }
        EXPECT_TRUE(found) << "no processor for " << row.id;
    }
}

// Runs each case eight times and sorts each run into one of three outcomes: nothing happens, the
// local view changes and nothing is sent, or records are sent and the world state stays as it was.
TEST(UpdateOperationsTest, EveryOperationInEveryStateWithAndWithoutANarration)
{
    LumivoxTest::LogCapture log;
    const Fixture fixture;
    for (const Case& c : Cases(fixture)) {
        SCOPED_TRACE(std::string(MultiplayerUpdates::Row(c.op).method));
        for (const int state : {0, 2, 3, 4}) {
            for (const bool narration : {false, true}) {
                SCOPED_TRACE("state " + std::to_string(state) + (narration ? ", narration playing" : ""));
                // A new client and stream for each run, since SentRecords returns everything sent
                // since the client started and the world state is compared with its own beginning.
                TestMultiplayerClient client;
                SB::FileHandle stream(new SB::MemoryFileAppenable(), SB::Path());
                if (state == MultiplayerClient::kStateRecording) {
                    // Recording is entered through its own call because it needs the stream to
                    // write to. No user id is set on this path, and the records are expected under
                    // slot 0.
                    client.Record(stream);
                } else {
                    client.SetState(state);
                    client.SetUserId(kSlot);
                }
                client.SetIsNarrationPlaying(narration);
                // Taken after the state, the user id and the narration flag are set, so that
                // changes made by the setup are not blamed on the operation.
                const std::string before = Snapshot(client.GetWorldState());
                c.call(client);
                // In the recording state this also runs a frame, so the comparisons of the world
                // state below cover that frame as well as the call.
                const std::string sent = SentRecords(client, stream);
                const bool local = state == 0 || state == 4;
                // With a narration playing, guard 'A' stops the call in all four states and 'R' in
                // 0 and 3 alone; 'N' does not stop it. Without a narration no case counts as
                // guarded.
                const bool guarded =
                    narration && (c.guard == 'A' || (c.guard == 'R' && state != 2 && state != 4));
                // Tested first, because a guarded call must leave no trace even where the case has
                // a local check or expects records. The same holds for a case with no local check
                // in states 0 and 4.
                if (guarded || (local && !c.local)) {
                    EXPECT_EQ(sent, "");
                    EXPECT_TRUE(Snapshot(client.GetWorldState()) == before) << "the world state changed";
                } else if (local) {
                    EXPECT_EQ(sent, "");
                    c.local(client.GetWorldState());
                } else {
                    const int32_t slot = state == MultiplayerClient::kStateRecording ? 0 : kSlot;
                    // An empty std::function throws when called, so a null `sent` is turned into
                    // the expectation of no bytes.
                    EXPECT_EQ(sent, c.sent ? c.sent(slot, state) : std::string());
                    EXPECT_TRUE(Snapshot(client.GetWorldState()) == before) << "a session waits for the server";
                }
            }
        }
    }
}

} // namespace UpdateOperationsTesting
