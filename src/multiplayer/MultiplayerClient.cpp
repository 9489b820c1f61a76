#include "multiplayer/MultiplayerClient.h"

#include "annotations/OnionPointSeries.h"

#include "statesync/DynamicState.h"
#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessor.h"

#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace G = StateSync::GlobalBlock;
using D = StateSync::DynamicState;

namespace {

// The user whose per-user fields the local view keeps.
constexpr uint32_t kLocalUser = 0;
constexpr int kUserCount = StateSync::WorldState::kUserCount;

} // namespace

void MultiplayerClient::UpdateProjectTransform(const glm::mat4& m)
{
    m_world->Set(G::ProjectTransformation, m);
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& m)
{
    m_world->Set(G::AttachedProjectTransformation, m);
}

void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    // The session always carries ten planes, missing ones as zeros; the
    // local view keeps what a peer would see.
    constexpr uint32_t kPlaneCount = G::Cutplanes.size / sizeof(glm::vec4);
    for (uint32_t i = 0; i < kPlaneCount; ++i)
        m_world->Set(G::Cutplanes, i < planes.size() ? planes[i] : glm::vec4(0.0f), i);
}

void MultiplayerClient::UpdateMeshTransforms(const std::string& name, const glm::mat4& m)
{
    std::map<std::string, glm::mat4> transforms;
    m_world->Dynamic().GetSlot(D::IndependentMeshTransforms, transforms);
    // The identity is a mesh that follows its project again.
    if (m == glm::mat4(1.0f))
        transforms.erase(name);
    else
        transforms[name] = m;
    m_world->Dynamic().SetSlot(D::IndependentMeshTransforms, transforms);
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points)
{
    m_world->Dynamic().SetSlot(D::CountingPoints, points);
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts)
{
    m_world->Dynamic().SetSlot(D::CountingPointColorMap, counts);
}

void MultiplayerClient::UpdateCountingPointUniqueID(int32_t id)
{
    m_world->Set(G::CountingPointUniqueID, id);
}

void MultiplayerClient::UpdateMultiTrackingSeries(const OnionSeriesMap& series)
{
    m_world->Dynamic().SetSlotBytes(D::MultiTrackingSeries, Annotations::EncodeOnionSeriesMap(series));
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    // 64 characters and the terminating zero.
    std::array<char, G::MultiTrackingHash.size> text{};
    std::memcpy(text.data(), hash.data(), std::min(hash.size(), text.size() - 1));
    m_world->Set(G::MultiTrackingHash, text);
}

void MultiplayerClient::UpdateArrowDecorations(const Annotations::ArrowList& arrows)
{
    m_world->Dynamic().SetSlot(D::ArrowDecorations, arrows);
}

void MultiplayerClient::UpdateBoxDecorations(const Annotations::BoxList& boxes)
{
    m_world->Dynamic().SetSlot(D::BoxDecorations, boxes);
}

void MultiplayerClient::UpdateAngleMeasurements(const Annotations::AngleList& angles)
{
    m_world->Dynamic().SetSlot(D::AngleMeasurements, angles);
}

void MultiplayerClient::UpdateLengthMeasurements(const Annotations::MeasurementList& measurements)
{
    m_world->Dynamic().SetSlot(D::LengthMeasurements, measurements);
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    m_world->Dynamic().SetSlot(D::SurfaceTagOpacities, opacities);
}

void MultiplayerClient::UpdateRayCasterTransform(const glm::mat4& m)
{
    m_world->Set(G::RayCasterTransform, m);
}

void MultiplayerClient::UpdateIsRayCasterSaved(bool saved)
{
    m_world->Set(G::IsRayCasterSaved, saved);
}

void MultiplayerClient::UpdateMVDSource(int source)
{
    m_world->Set(G::MVDSource, static_cast<uint8_t>(source));
}

void MultiplayerClient::UpdateMVDTransform(const glm::mat4& m)
{
    m_world->Set(G::MVDTransformation, m);
}

void MultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    m_world->Set(G::MVDAxisIndex, axes);
}

void MultiplayerClient::UpdateFrameHz(uint8_t index)
{
    m_world->Set(G::FrameHz, index);
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    m_world->Set(G::AttachedFrameHz, index);
}

void MultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    m_world->Set(G::IsMoviePlaying, playing);
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    m_world->Set(G::IsAttachedMoviePlaying, playing);
}

void MultiplayerClient::UpdateTimepointID(unsigned frame)
{
    m_world->Set(G::TimepointID, static_cast<uint32_t>(frame));
}

void MultiplayerClient::UpdateAttachedTimepointID(unsigned frame)
{
    m_world->Set(G::AttachedTimepointID, static_cast<uint32_t>(frame));
}

void MultiplayerClient::UpdateRotationCount(int count)
{
    if (IsLocalMode())
        m_world->Set(G::RotationCount, static_cast<int32_t>(count));
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3& axis)
{
    if (IsLocalMode())
        m_world->Set(G::RotationDirection, axis);
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3& pivot)
{
    if (IsLocalMode())
        m_world->Set(G::RotationPoint, pivot);
}

void MultiplayerClient::UpdateShaderRenderID(int id)
{
    m_world->Set(G::ShaderRenderID, static_cast<int32_t>(id));
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int id)
{
    m_world->Set(G::AttachedShaderRenderID, static_cast<int32_t>(id));
}

void MultiplayerClient::UpdateShaderVariant(int variant)
{
    m_world->Set(G::ShaderVariant, static_cast<int32_t>(variant));
}

void MultiplayerClient::UpdateAttachedShaderVariant(int variant)
{
    m_world->Set(G::AttachedShaderVariant, static_cast<int32_t>(variant));
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& text)
{
    m_world->Dynamic().SetSlot(D::ShaderUniforms, text);
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text)
{
    m_world->Dynamic().SetSlot(D::AttachedShaderUniforms, text);
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4& ids)
{
    m_world->Set(G::ColorMatrix, ids);
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& ids)
{
    m_world->Set(G::AttachedColorMatrix, ids);
}

void MultiplayerClient::UpdateColorPalette(int number)
{
    m_world->Set(G::ColorPalette, static_cast<int32_t>(number));
}

void MultiplayerClient::UpdateAttachedColorPalette(int number)
{
    m_world->Set(G::AttachedColorPalette, static_cast<int32_t>(number));
}

void MultiplayerClient::UpdateNewColorPalette(const std::string& key)
{
    m_world->Dynamic().SetSlot(D::PaletteHash, key);
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string& key)
{
    m_world->Dynamic().SetSlot(D::AttachedPaletteHash, key);
}

void MultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    m_world->Dynamic().SetSlot(D::PaletteRaster, raster);
}

void MultiplayerClient::UpdateAttachedRasterPalette(const Raster& raster)
{
    m_world->Dynamic().SetSlot(D::AttachedPaletteRaster, raster);
}

void MultiplayerClient::UpdateTransferFunctionColors(const ColorAnchorList& anchors)
{
    m_world->Dynamic().SetSlot(D::TransferFunctionColors, anchors);
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const OpacityAnchorList& anchors)
{
    m_world->Dynamic().SetSlot(D::TransferFunctionOpacity, anchors);
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    m_world->Set(G::SurfaceGlobalOpacity, opacity);
}

void MultiplayerClient::UpdateMeshTransform(const glm::mat4& m)
{
    m_world->Set(G::MeshTransformation, m);
}

void MultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& m)
{
    m_world->Set(G::AttachedMeshTransformation, m);
}

void MultiplayerClient::UpdateCutMeshes(bool cut)
{
    m_world->Set(G::CutMeshes, cut);
}

void MultiplayerClient::UpdateMeshCutDistance(float distance)
{
    m_world->Set(G::MeshCutDistance, distance);
}

void MultiplayerClient::UpdateSkyboxID(int32_t word)
{
    if (!IsLocalMode())
        m_world->Set(G::SkyboxID, word);
}

void MultiplayerClient::UpdateIsRoomOn(bool on)
{
    if (!IsLocalMode())
        m_world->Set(G::IsRoomOn, on);
}

void MultiplayerClient::UpdateAutoBrightness(bool on)
{
    m_world->Set(G::UseAutoBrightness, on);
}

void MultiplayerClient::UpdateRoomBrightnessValue(float brightness)
{
    m_world->Set(G::RoomBrightness, brightness);
}

void MultiplayerClient::UpdateConferenceTableID(uint8_t mode)
{
    if (!IsLocalMode())
        m_world->Set(G::FurnitureSettingID, mode);
}

void MultiplayerClient::UpdateChairCount(uint8_t count)
{
    if (!IsLocalMode())
        m_world->Set(G::ChairCount, count);
}

void MultiplayerClient::UpdateNarrationMenuState(uint16_t code)
{
    if (!IsLocalMode())
        m_world->Set(G::NarrationMenuState, code);
}

void MultiplayerClient::UpdateAreMenusOpen(uint32_t menusOpen, bool open)
{
    if (IsLocalMode() || m_userId < 0 || m_userId >= kUserCount)
        return;
    const uint32_t bit = 1u << m_userId;
    m_world->Set(G::AreMenusOpen, open ? (menusOpen | bit) : (menusOpen & ~bit));
}

void MultiplayerClient::UpdateNarrationMenuTransform(const glm::mat4& m)
{
    if (!IsLocalMode())
        m_world->Set(G::NarrationMenuTransform, m);
}

void MultiplayerClient::UpdateWhiteboardStrokes(const WhiteboardStroke& stroke)
{
    if (IsLocalMode())
        return;
    std::vector<WhiteboardStroke> strokes;
    m_world->Dynamic().GetSlot(D::WhiteboardStrokes, strokes);
    strokes.push_back(stroke);
    m_world->Dynamic().SetSlot(D::WhiteboardStrokes, strokes);
}

void MultiplayerClient::UpdateShouldClearWhiteboard(bool clear)
{
    if (IsLocalMode())
        return;
    m_world->Set(G::ShouldClearWhiteboard, clear);
    if (clear)
        m_world->Dynamic().SetSlot(D::WhiteboardStrokes, std::vector<WhiteboardStroke>());
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    // A client paused for a playback leaves the shared state to the recording.
    if (m_state == kStatePaused)
        return;
    m_world->Dynamic().SetSlot(D::OpenedProject, name);
    if (m_state == kStateRecording && name != "\n")
        m_recordedProjects.insert(name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    if (m_state == kStatePaused)
        return;
    m_world->Dynamic().SetSlot(D::AttachedProject, name);
    if (m_state == kStateRecording && name != "\n")
        m_recordedProjects.insert(name);
}

void MultiplayerClient::UpdateHandleTransforms(const glm::mat4& left, const glm::mat4& right)
{
    uint32_t user = kLocalUser;
    if (!IsLocalMode()) {
        if (m_userId < 0 || m_userId >= kUserCount)
            return;
        user = static_cast<uint32_t>(m_userId);
    }
    m_world->Set(G::FirstHandTransforms, left, user);
    m_world->Set(G::SecondHandTransforms, right, user);
}

void MultiplayerClient::UpdateToolNames(const std::string& left, const std::string& right)
{
    ++m_toolNameUpdates;
    if (IsLocalMode()) {
        std::vector<std::string> lefts(kUserCount);
        std::vector<std::string> rights(kUserCount);
        lefts[0] = left;
        rights[0] = right;
        m_world->Dynamic().SetSlot(D::FirstToolNames, lefts);
        m_world->Dynamic().SetSlot(D::SecondToolNames, rights);
        return;
    }
    if (m_state != 2 || m_userId < 0 || m_userId >= kUserCount)
        return;
    // What the session would echo back: this user's entry of both lists.
    for (const auto& [slot, name] : {std::pair<int, const std::string&>(D::FirstToolNames, left),
                                     std::pair<int, const std::string&>(D::SecondToolNames, right)}) {
        std::vector<std::string> names;
        m_world->Dynamic().GetSlot(slot, names);
        if (names.size() < static_cast<size_t>(kUserCount))
            names.resize(kUserCount);
        names[static_cast<size_t>(m_userId)] = name;
        m_world->Dynamic().SetSlot(slot, names);
    }
}

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap)
{
    m_world->Set(G::ROI, box.first, 0);
    m_world->Set(G::ROI, box.second, 1);
    m_world->Set(G::RoiLocked, locked);
    m_world->Set(G::OverlapMasks, overlap);
}

void MultiplayerClient::UpdateRoiMask(const MaskStroke& stroke)
{
    if (IsRecordingGuarded() || IsLocalMode())
        return;
    SB::FileHandle scratch(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(scratch, stroke);
    const uint32_t id = StateSync::IStateProcessor::MaskStrokes;
    if (!BeginRecord(sizeof id + scratch.GetSize()))
        return;
    WriteToUpdatePacket(&id, sizeof id);
    WriteToUpdatePacket(scratch.GetPointerConst(), scratch.GetSize());
}

// --- The profile records ---

namespace {

using Types = StateSync::IStateProcessor::Types;

// u32 id, int32 slot, then `value` as the record's value.
std::string UserRecord(uint32_t id, int32_t slot, const std::string& value)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    file.WriteUInt(id);
    file.WriteInt(slot);
    file.WriteString(value);
    return std::string(file.GetPointerConst(), file.GetSize());
}

} // namespace

void MultiplayerClient::SendUserRecord(uint32_t id, int32_t slot, const void* value, size_t size)
{
    if (!BeginRecord(sizeof id + sizeof slot + size))
        return;
    WriteToUpdatePacket(&id, sizeof id);
    WriteToUpdatePacket(&slot, sizeof slot);
    WriteToUpdatePacket(value, size);
}

void MultiplayerClient::SendUserString(uint32_t id, int32_t slot, const std::string& value)
{
    const std::string record = UserRecord(id, slot, value);
    // A value too long for one datagram travels in fragments.
    if (record.size() > kMaxPayloadBytes) {
        SendVariableRecord(record);
        return;
    }
    CheckUpdatePacketSize(record.size());
    WriteToUpdatePacket(record.data(), record.size());
}

void MultiplayerClient::UpdateUserName(const std::string& name)
{
    if (IsRecordingGuarded() || IsLocalMode())
        return;
    SendUserString(Types::UserNames, m_userId, name);
}

void MultiplayerClient::UpdateUserAffiliation(const std::string& affiliation)
{
    if (IsRecordingGuarded() || IsLocalMode())
        return;
    SendUserString(Types::UserAffiliations, m_userId, affiliation);
}

void MultiplayerClient::UpdateUserColor(int32_t argb)
{
    if (IsRecordingGuarded() || IsLocalMode())
        return;
    SendUserRecord(Types::UserColors, m_userId, &argb, sizeof argb);
}

void MultiplayerClient::UpdateIsMuted()
{
    if (IsRecordingGuarded() || IsLocalMode() || m_userId < 0)
        return;
    const uint8_t muted = m_isMuted ? 1 : 0;
    SendUserRecord(Types::MutedUsers, m_userId, &muted, sizeof muted);
}

void MultiplayerClient::UpdateUserAvatarInfo(const std::string& url, uint8_t version, bool asLocalUser)
{
    if (IsRecordingGuarded() || IsLocalMode())
        return;
    const int32_t slot = asLocalUser ? 0 : m_userId;
    SendUserString(Types::UserAvatarURLs, slot, url);
    SendUserRecord(Types::UserAvatarVersions, slot, &version, sizeof version);
}

void MultiplayerClient::UpdateAvatarEmotion(uint8_t emotion)
{
    if (IsRecordingGuarded())
        return;
    if (IsLocalMode()) {
        m_world->Set(G::UserEmotions, emotion, kLocalUser);
        return;
    }
    SendUserRecord(Types::UserEmotions, m_userId, &emotion, sizeof emotion);
}
