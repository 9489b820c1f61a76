#include "multiplayer/MultiplayerClient.h"

#include "annotations/OnionPointSeries.h"

#include "foundation/MemoryFile.h"
#include "foundation/WorldStateBuffer.h"

void MultiplayerClient::UpdateProjectTransform(const glm::mat4& m)
{
    m_world.m_projectTransform = m;
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& m)
{
    m_world.m_attachedProjectTransform = m;
}

void MultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    m_world.m_cutplanes = planes;
}

void MultiplayerClient::UpdateMeshTransforms(const std::string& name, const glm::mat4& m)
{
    m_world.m_meshTransforms[name] = m;
}

void MultiplayerClient::UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points)
{
    m_world.m_dynamic.SetSlot(StateSync::WorldStateBuffer::kCountingPointsSlot, points);
}

void MultiplayerClient::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts)
{
    m_world.m_dynamic.SetSlot(StateSync::WorldStateBuffer::kCountingPointColorMapSlot, counts);
}

void MultiplayerClient::UpdateCountingPointUniqueID(int32_t id)
{
    m_world.m_countingPointUniqueID = id;
}

void MultiplayerClient::UpdateMultiTrackingSeries(const OnionSeriesMap& series)
{
    m_world.m_dynamic.SetSlotBytes(StateSync::WorldStateBuffer::kMultiTrackingSeriesSlot,
                                   Annotations::EncodeOnionSeriesMap(series));
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    // 65 bytes with the terminator.
    constexpr size_t kHashCapacity = 64;
    m_world.m_multiTrackingHash = hash.substr(0, kHashCapacity);
}

void MultiplayerClient::UpdateArrowDecorations(const Annotations::ArrowList& arrows)
{
    m_world.m_dynamic.SetSlot(StateSync::WorldStateBuffer::kArrowDecorationsSlot, arrows);
}

void MultiplayerClient::UpdateBoxDecorations(const Annotations::BoxList& boxes)
{
    m_world.m_dynamic.SetSlot(StateSync::WorldStateBuffer::kBoxDecorationsSlot, boxes);
}

void MultiplayerClient::UpdateAngleMeasurements(const Annotations::AngleList& angles)
{
    m_world.m_dynamic.SetSlot(StateSync::WorldStateBuffer::kAngleMeasurementsSlot, angles);
}

void MultiplayerClient::UpdateLengthMeasurements(const Annotations::MeasurementList& measurements)
{
    m_world.m_dynamic.SetSlot(StateSync::WorldStateBuffer::kLengthMeasurementsSlot, measurements);
}

void MultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    m_world.m_surfaceTagOpacities = opacities;
}

void MultiplayerClient::UpdateRayCasterTransform(const glm::mat4& m)
{
    m_world.m_rayCasterTransform = m;
}

void MultiplayerClient::UpdateIsRayCasterSaved(bool saved)
{
    m_world.m_isRayCasterSaved = saved;
}

void MultiplayerClient::UpdateMVDSource(int source)
{
    m_world.m_mvdSource = source;
}

void MultiplayerClient::UpdateMVDTransform(const glm::mat4& m)
{
    m_world.m_mvdTransform = m;
}

void MultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    m_world.m_mvdAxisIndex = axes;
}

void MultiplayerClient::UpdateFrameHz(uint8_t index)
{
    m_world.m_frameHz = index;
}

void MultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    m_world.m_attachedFrameHz = index;
}

void MultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    m_world.m_isMoviePlaying = playing;
}

void MultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    m_world.m_isAttachedMoviePlaying = playing;
}

void MultiplayerClient::UpdateTimepointID(unsigned frame)
{
    m_world.m_timepointID = frame;
}

void MultiplayerClient::UpdateAttachedTimepointID(unsigned frame)
{
    m_world.m_attachedTimepointID = frame;
}

void MultiplayerClient::UpdateShaderRenderID(int id)
{
    m_world.m_shaderRenderID = id;
}

void MultiplayerClient::UpdateAttachedShaderRenderID(int id)
{
    m_world.m_attachedShaderRenderID = id;
}

void MultiplayerClient::UpdateShaderVariant(int variant)
{
    m_world.m_shaderVariant = variant;
}

void MultiplayerClient::UpdateAttachedShaderVariant(int variant)
{
    m_world.m_attachedShaderVariant = variant;
}

void MultiplayerClient::UpdateShaderUniforms(const std::string& text)
{
    m_world.m_shaderUniforms = text;
}

void MultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text)
{
    m_world.m_attachedShaderUniforms = text;
}

void MultiplayerClient::UpdateColorMatrix(const glm::ivec4& ids)
{
    m_world.m_colorMatrix = ids;
}

void MultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& ids)
{
    m_world.m_attachedColorMatrix = ids;
}

void MultiplayerClient::UpdateColorPalette(int number)
{
    m_world.m_colorPalette = number;
}

void MultiplayerClient::UpdateAttachedColorPalette(int number)
{
    m_world.m_attachedColorPalette = number;
}

void MultiplayerClient::UpdateNewColorPalette(const std::string& key)
{
    m_world.m_paletteHash = key;
}

void MultiplayerClient::UpdateNewAttachedColorPalette(const std::string& key)
{
    m_world.m_attachedPaletteHash = key;
}

void MultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    m_world.m_paletteRaster = raster;
}

void MultiplayerClient::UpdateAttachedRasterPalette(const Raster& raster)
{
    m_world.m_attachedPaletteRaster = raster;
}

void MultiplayerClient::UpdateTransferFunctionColors(const WorldState::ColorAnchorList& anchors)
{
    m_world.m_transferFunctionColors = anchors;
}

void MultiplayerClient::UpdateTransferFunctionOpacity(const WorldState::OpacityAnchorList& anchors)
{
    m_world.m_transferFunctionOpacity = anchors;
}

void MultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    m_world.m_surfaceGlobalOpacity = opacity;
}

void MultiplayerClient::UpdateMeshTransform(const glm::mat4& m)
{
    m_world.m_meshTransform = m;
}

void MultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& m)
{
    m_world.m_attachedMeshTransform = m;
}

void MultiplayerClient::UpdateCutMeshes(bool cut)
{
    m_world.m_cutMeshes = cut;
}

void MultiplayerClient::UpdateNarrationMenuState(uint16_t code)
{
    m_world.m_syncedMenuState = code;
}

void MultiplayerClient::UpdateAreMenusOpen(uint32_t menusOpen, bool open)
{
    if (m_userId < 0 || m_userId >= 32)
        return;
    const uint32_t bit = 1u << m_userId;
    m_world.m_menusOpen = open ? (menusOpen | bit) : (menusOpen & ~bit);
}

void MultiplayerClient::UpdateNarrationMenuTransform(const glm::mat4& m)
{
    m_world.m_menuTransform = m;
}

namespace {
// A client paused for a playback leaves the shared state to the recording.
constexpr int kStatePaused = 4;
} // namespace

void MultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    if (m_state != kStatePaused)
        m_world.m_openedProject = name;
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    if (m_state != kStatePaused)
        m_world.m_attachedProject = name;
}

void MultiplayerClient::UpdateHandleTransforms(const glm::mat4& left, const glm::mat4& right)
{
    if (m_userId < 0 || m_userId >= WorldState::kClientSlotCount)
        return;
    m_world.m_leftHandMatrices[static_cast<size_t>(m_userId)] = left;
    m_world.m_rightHandMatrices[static_cast<size_t>(m_userId)] = right;
}

void MultiplayerClient::UpdateToolNames(const std::string& left, const std::string& right)
{
    ++m_toolNameUpdates;
    using Buffer = StateSync::WorldStateBuffer;
    if (m_state == 0 || m_state == 4) {
        std::vector<std::string> lefts(WorldState::kClientSlotCount);
        std::vector<std::string> rights(WorldState::kClientSlotCount);
        lefts[0] = left;
        rights[0] = right;
        m_world.m_dynamic.SetSlot(Buffer::kLeftToolNamesSlot, lefts);
        m_world.m_dynamic.SetSlot(Buffer::kRightToolNamesSlot, rights);
        return;
    }
    if (m_state != 2 || m_userId < 0 || m_userId >= WorldState::kClientSlotCount)
        return;
    // What the session would echo back: this user's entry of both lists.
    for (const auto& [slot, name] : {std::pair<int, const std::string&>(Buffer::kLeftToolNamesSlot, left),
                                     std::pair<int, const std::string&>(Buffer::kRightToolNamesSlot, right)}) {
        std::vector<std::string> names;
        m_world.m_dynamic.GetSlot(slot, names);
        if (names.size() < WorldState::kClientSlotCount)
            names.resize(WorldState::kClientSlotCount);
        names[static_cast<size_t>(m_userId)] = name;
        m_world.m_dynamic.SetSlot(slot, names);
    }
}

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap)
{
    m_world.m_roiMin = box.first;
    m_world.m_roiMax = box.second;
    m_world.m_isRoiLocked = locked;
    m_world.m_isOverlapMasks = overlap;
}

void MultiplayerClient::UpdateRoiMask(const MaskStroke& stroke)
{
    // The state id of a mask stroke and the room one record takes.
    constexpr int32_t kMaskStrokeStateId = 516;
    constexpr size_t kReservedBytes = 4 + kMaskStrokeSize;
    if (!IsActiveState())
        return;
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(file, kMaskStrokeStateId);
    SB::WriteToFile(file, stroke);
    m_outgoing.reserve(m_outgoing.size() + kReservedBytes);
    m_outgoing.append(file.GetPointerConst(), file.GetSize());
}
