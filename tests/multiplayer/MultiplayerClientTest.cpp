/*
 * Checks what the client's update calls do to the world state and, in a session, to the outgoing
 * data. Before a session an update goes straight into the local view: a field at a fixed offset of
 * the global block, or a slot of the dynamic state. The tests read those places back, often byte
 * for byte, to show that the right bytes changed and the neighbouring ones did not. Where the
 * session state matters, a test client sets the state and user id directly, without a server, and
 * hands out the update that would be sent.
 */
#include "multiplayer/MultiplayerClient.h"

#include "support/TestMultiplayerClient.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;

// This must differ from the identity, because UpdateMeshTransforms treats an identity matrix as a
// removal.
const glm::mat4 kPlaced = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, -2.0f, 3.5f));

// The bytes of one block field.
std::string FieldBytes(const StateSync::WorldState& world, const StateSync::BlockField& field)
{
    // Copying by offset and size keeps embedded zero bytes and works at odd offsets, where a typed
    // pointer would be misaligned.
    return std::string(world.GlobalBlock() + field.offset, field.size);
}

// Gives the value's memory as it stands, so the argument needs the exact width of the field:
// int32_t(4) yields four bytes, a plain character only one.
template <typename T> std::string BytesOf(const T& value)
{
    return std::string(reinterpret_cast<const char*>(&value), sizeof(T));
}

// The client works on the world state it is given, reset when it starts.
TEST(MultiplayerClientTest, WritesTheWorldStateItIsGiven)
{
    // The client keeps using this object through a pointer, so it is declared first and outlives
    // the client.
    StateSync::WorldState world;
    MultiplayerClient client(&world);
    ASSERT_TRUE(world.HasBlocks());
    EXPECT_EQ(&client.GetWorldState(), &world);
    client.UpdateProjectTransform(kPlaced);
    EXPECT_EQ(FieldBytes(world, G::ProjectTransformation), BytesOf(kPlaced));
    // The flag is kept in the world state itself, so holders of that object see it without asking
    // the client.
    client.SetHasChanged(true);
    EXPECT_TRUE(world.IsChanged());
}

// Before a session every operation with a place in the local view writes
// its global field, byte for byte what the state processor of its id
// writes; the unaligned fields included.
TEST(MultiplayerClientTest, LocalUpdatesWriteTheirGlobalFields)
{
    // One update call, the field it must write and the exact bytes expected there.
    struct Row {
        const char* name;
        StateSync::BlockField field;
        std::function<void(MultiplayerClient&)> update;
        std::string bytes;
    };
    // The colour matrix row captures this by reference, so it has to live as long as the rows.
    const glm::ivec4 ids(3, 1, 0, 2);
    const Row rows[] = {
        {"project", G::ProjectTransformation, [](MultiplayerClient& c) { c.UpdateProjectTransform(kPlaced); },
         BytesOf(kPlaced)},
        {"attached project", G::AttachedProjectTransformation,
         [](MultiplayerClient& c) { c.UpdateAttachedProjectTransform(kPlaced); }, BytesOf(kPlaced)},
        {"mesh", G::MeshTransformation, [](MultiplayerClient& c) { c.UpdateMeshTransform(kPlaced); }, BytesOf(kPlaced)},
        {"shader variant", G::ShaderVariant, [](MultiplayerClient& c) { c.UpdateShaderVariant(4); },
         BytesOf(int32_t(4))},
        {"colour matrix", G::ColorMatrix, [&](MultiplayerClient& c) { c.UpdateColorMatrix(ids); }, BytesOf(ids)},
        {"palette", G::AttachedColorPalette, [](MultiplayerClient& c) { c.UpdateAttachedColorPalette(7); },
         BytesOf(int32_t(7))},
        {"counting id", G::CountingPointUniqueID, [](MultiplayerClient& c) { c.UpdateCountingPointUniqueID(99); },
         BytesOf(int32_t(99))},
        {"surface opacity (offset 6817)", G::SurfaceGlobalOpacity,
         [](MultiplayerClient& c) { c.UpdateSurfaceGlobalOpacity(0.25f); }, BytesOf(0.25f)},
        {"room brightness", G::RoomBrightness, [](MultiplayerClient& c) { c.UpdateRoomBrightnessValue(0.5f); },
         BytesOf(0.5f)},
        {"automatic brightness", G::UseAutoBrightness, [](MultiplayerClient& c) { c.UpdateAutoBrightness(false); },
         std::string(1, '\0')},
        {"frame rate", G::FrameHz, [](MultiplayerClient& c) { c.UpdateFrameHz(30); }, std::string(1, '\x1e')},
        {"time point", G::AttachedTimepointID, [](MultiplayerClient& c) { c.UpdateAttachedTimepointID(12); },
         BytesOf(uint32_t(12))},
        {"playing", G::IsMoviePlaying, [](MultiplayerClient& c) { c.UpdateIsMoviePlaying(true); },
         std::string(1, '\1')},
        {"scatter-plot source", G::MVDSource, [](MultiplayerClient& c) { c.UpdateMVDSource(2); }, std::string(1, '\2')},
        {"ray caster", G::RayCasterTransform, [](MultiplayerClient& c) { c.UpdateRayCasterTransform(kPlaced); },
         BytesOf(kPlaced)},
        {"cut meshes", G::CutMeshes, [](MultiplayerClient& c) { c.UpdateCutMeshes(true); }, std::string(1, '\1')},
        {"mesh cut distance", G::MeshCutDistance, [](MultiplayerClient& c) { c.UpdateMeshCutDistance(3.0f); },
         BytesOf(3.0f)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new client for each row starts from a freshly reset block, so no earlier row can hide
        // a stray write.
        MultiplayerClient client;
        // Taken before the update, so that the loop below can compare each byte outside the
        // half-open range from offset to End().
        const std::string before(client.GetWorldState().GlobalBlock(), G::kSize);
        row.update(client);
        const std::string after(client.GetWorldState().GlobalBlock(), G::kSize);
        EXPECT_EQ(FieldBytes(client.GetWorldState(), row.field), row.bytes);
        // Nothing outside the field moved.
        for (size_t i = 0; i < G::kSize; ++i)
            if (i < row.field.offset || i >= row.field.End())
                ASSERT_EQ(before[i], after[i]) << "byte " << i;
    }
}

// The frame-rate update leaves its neighbour, the attached playing flag.
TEST(MultiplayerClientTest, AFrameRateLeavesTheAttachedPlayingFlag)
{
    MultiplayerClient client;
    // The flag is set first so that the frame rate has something to damage. The rate is a single
    // byte; written as a four-byte integer, 30 would also put zeros into the three bytes behind
    // it.
    client.UpdateIsAttachedMoviePlaying(true);
    client.UpdateFrameHz(30);
    EXPECT_EQ(client.GetWorldState().Get<uint8_t>(G::FrameHz), 30);
    EXPECT_TRUE(client.GetWorldState().Get<bool>(G::IsAttachedMoviePlaying));
}

// The key-frame rotation is the local user's own: kept while idle or
// paused, left alone in a session and never sent.
TEST(MultiplayerClientTest, TheRotationIsKeptOnlyInTheLocalView)
{
    for (int state : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(state);
        LumivoxTest::TestMultiplayerClient client;
        client.SetUserId(1);
        client.SetState(state);
        client.UpdateRotationCount(3);
        client.UpdateRotationDirection(glm::vec3(0.0f, 0.0f, 1.0f));
        client.UpdateRotationPoint(glm::vec3(1.5f, -2.0f, 4.0f));
        const StateSync::WorldState& world = client.GetWorldState();
        // Only states 0 and 4 write the local view. In 1, 2 and 3 the fields keep the zeros of the
        // reset, which is what the comparisons below expect.
        const bool local = state == 0 || state == 4;
        EXPECT_EQ(world.Get<int32_t>(G::RotationCount), local ? 3 : 0);
        EXPECT_EQ(world.Get<glm::vec3>(G::RotationDirection), local ? glm::vec3(0.0f, 0.0f, 1.0f) : glm::vec3(0.0f));
        EXPECT_EQ(world.Get<glm::vec3>(G::RotationPoint), local ? glm::vec3(1.5f, -2.0f, 4.0f) : glm::vec3(0.0f));
    }
}

TEST(MultiplayerClientTest, CutPlanesFillTheTenPlanesWithZerosBehindThem)
{
    MultiplayerClient client;
    // Two planes more than the field holds, so that a copy of the whole list would run past its
    // end.
    std::vector<glm::vec4> planes(12, glm::vec4(1.0f, 2.0f, 3.0f, 4.0f));
    client.UpdateCutplanes(planes);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(client.GetWorldState().Get<glm::vec4>(G::Cutplanes, i), planes[i]);
    // The block was reset to zeros here, so any spill from planes eleven and twelve would show up
    // in this matrix.
    EXPECT_EQ(client.GetWorldState().Get<glm::mat4>(G::HeadTransform, 0), glm::mat4(0.0f))
        << "the eleventh plane does not reach the head transforms";

    // The field still holds ten planes from the first call. A shorter list must clear the other
    // nine, or old planes would go on cutting.
    client.UpdateCutplanes({glm::vec4(0.0f, 0.0f, 1.0f, 0.5f)});
    EXPECT_EQ(client.GetWorldState().Get<glm::vec4>(G::Cutplanes, 0), glm::vec4(0.0f, 0.0f, 1.0f, 0.5f));
    for (uint32_t i = 1; i < 10; ++i)
        EXPECT_EQ(client.GetWorldState().Get<glm::vec4>(G::Cutplanes, i), glm::vec4(0.0f));
}

TEST(MultiplayerClientTest, TheTrackingHashIsCutTo64CharactersAndEndsWithAZero)
{
    MultiplayerClient client;
    // The field is 65 bytes wide: 64 characters and the closing zero. Of the 70 given, the last
    // six are dropped.
    client.UpdateMultiTrackingHash(std::string(70, 'a'));
    std::string field = FieldBytes(client.GetWorldState(), G::MultiTrackingHash);
    EXPECT_EQ(field, std::string(64, 'a') + '\0');
    client.UpdateMultiTrackingHash("short");
    field = FieldBytes(client.GetWorldState(), G::MultiTrackingHash);
    // All 65 bytes are compared, 5 characters and 60 zeros, so leftovers of the longer hash would
    // be found.
    EXPECT_EQ(field, std::string("short") + std::string(60, '\0'));
}

TEST(MultiplayerClientTest, RegionOfInterestWritesItsThreeFields)
{
    MultiplayerClient client;
    // The two vectors become elements 0 and 1 of one field, and each flag goes to a field of its
    // own.
    client.UpdateROI({glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(4.0f, 5.0f, 6.0f)}, true, true);
    const StateSync::WorldState& world = client.GetWorldState();
    EXPECT_EQ(world.Get<glm::vec3>(G::ROI, 0), glm::vec3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(world.Get<glm::vec3>(G::ROI, 1), glm::vec3(4.0f, 5.0f, 6.0f));
    EXPECT_TRUE(world.Get<bool>(G::RoiLocked));
    EXPECT_TRUE(world.Get<bool>(G::OverlapMasks));
}

// The slots a local update replaces as a whole, read back with GetSlot.
TEST(MultiplayerClientTest, LocalUpdatesReplaceTheirDynamicSlots)
{
    MultiplayerClient client;
    // A reference rather than a copy, so the reads at the end see the updates made in between.
    const StateSync::DynamicState& slots = client.GetWorldState().Dynamic();
    client.UpdateShaderUniforms("{\"Stride\":\"1\"}");
    client.UpdateNewAttachedColorPalette("key");
    client.UpdateSurfaceTagOpacities({{"skin", 0.5f}});
    client.UpdateTransferFunctionOpacity({{0.0f, 0.0f}, {1.0f, 1.0f}});
    client.UpdateCountingPoints({Annotations::ColorPoint {glm::vec3(1.0f), 2, 3}});
    client.UpdateOpenedProject("Brain");
    EXPECT_EQ(slots.GetSlotValue<std::string>(D::ShaderUniforms), "{\"Stride\":\"1\"}");
    EXPECT_EQ(slots.GetSlotValue<std::string>(D::AttachedPaletteHash), "key");
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    EXPECT_EQ((slots.GetSlotValue<std::map<std::string, float>>(D::SurfaceTagOpacities)),
              (std::map<std::string, float> {{"skin", 0.5f}}));
    EXPECT_EQ(slots.GetSlotValue<OpacityAnchorList>(D::TransferFunctionOpacity),
              (OpacityAnchorList {{0.0f, 0.0f}, {1.0f, 1.0f}}));
    EXPECT_EQ(slots.GetSlotValue<std::vector<Annotations::ColorPoint>>(D::CountingPoints).size(), 1u);
    EXPECT_EQ(slots.GetSlotValue<std::string>(D::OpenedProject), "Brain");
}

TEST(MultiplayerClientTest, AnIdentityMeshTransformRemovesTheMeshFromSlot20)
{
    MultiplayerClient client;
    client.UpdateMeshTransforms("skull", kPlaced);
    client.UpdateMeshTransforms("jaw", kPlaced);
    // The entry is erased instead of being stored as an identity, so the map below holds the jaw
    // alone. Code that reads the slot has to take a missing name as an unmoved mesh.
    client.UpdateMeshTransforms("skull", glm::mat4(1.0f));
    const auto transforms =
        client.GetWorldState().Dynamic().GetSlotValue<std::map<std::string, glm::mat4>>(D::IndependentMeshTransforms);
    EXPECT_EQ(transforms, (std::map<std::string, glm::mat4> {{"jaw", kPlaced}}));
}

// Before a session the hands are user 0's; in one they are sent with the
// own slot and the local view waits for the server's echo.
TEST(MultiplayerClientTest, HandsGoToUserZeroLocallyAndToTheOwnSlotInASession)
{
    // The two hands get different matrices, so swapping them would be noticed.
    const glm::mat4 left = glm::translate(glm::mat4(1.0f), glm::vec3(-1.0f, 0.0f, 0.0f));
    LumivoxTest::TestMultiplayerClient client;
    // The id is set before the session on purpose: the first update must still go to index 0 and
    // leave index 5 at zero.
    client.SetUserId(5);
    client.UpdateHandleTransforms(left, kPlaced);
    EXPECT_EQ(client.GetWorldState().Get<glm::mat4>(G::FirstHandTransforms, 0), left);
    EXPECT_EQ(client.GetWorldState().Get<glm::mat4>(G::SecondHandTransforms, 0), kPlaced);
    EXPECT_EQ(client.GetWorldState().Get<glm::mat4>(G::FirstHandTransforms, 5), glm::mat4(0.0f));
    client.SetState(2);
    // The matrices change places, so the data sent cannot be mistaken for the earlier local
    // update.
    client.UpdateHandleTransforms(kPlaced, left);
    EXPECT_EQ(client.GetWorldState().Get<glm::mat4>(G::FirstHandTransforms, 5), glm::mat4(0.0f));
    // The update is 136 bytes long: 205 in four bytes, the slot in four, then the first and second
    // hand in 64 each. The order and widths are part of what is checked.
    EXPECT_EQ(client.TakeOutgoingUpdate(), BytesOf(uint32_t(205)) + BytesOf(int32_t(5)) + BytesOf(kPlaced) + BytesOf(left));
}

} // namespace
