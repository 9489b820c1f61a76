/*
 * Writes down the name of each overridden update, then passes the call on to MultiplayerClient
 * with its arguments unchanged. The name goes in first, so if the base method called another
 * recorded update, that one would be listed after the one that led to it. Arguments are not kept
 * in the list, so two calls with different values leave equal entries. The reset at the top takes
 * another path: it writes directly into the world state that World() hands out and records
 * nothing.
 */
#include "support/RecordingMultiplayerClient.h"

namespace LumivoxTest {

// Goes past the update methods, so the call list stays as it was, with earlier entries still in
// it. Fields not named below, such as transforms and menu states, keep their values.
void RecordingMultiplayerClient::ResetSharedDisplayState()
{
    namespace G = StateSync::GlobalBlock;
    using D = StateSync::DynamicState;
    // m_world must be set by now; both the block fields and the dynamic slots are reached through
    // this reference.
    StateSync::WorldState& world = *m_world;
    // These six fields share one value type, so one loop serves them; the explicit int32_t fixes
    // the type handed to Set.
    for (const StateSync::BlockField& id : {G::ShaderRenderID, G::AttachedShaderRenderID, G::ShaderVariant,
                                            G::AttachedShaderVariant, G::ColorPalette, G::AttachedColorPalette})
        world.Set(id, int32_t(-1));
    // The single -1 fills all four components, giving (-1, -1, -1, -1).
    world.Set(G::ColorMatrix, glm::ivec4(-1));
    world.Set(G::AttachedColorMatrix, glm::ivec4(-1));
    // The number of planes follows from the field's size in bytes. A glm::vec4 takes 16 bytes, so
    // a field of 96 bytes would give 6 passes, with i from 0 to 5. A resized field needs no change
    // here.
    for (uint32_t i = 0; i < G::Cutplanes.size / sizeof(glm::vec4); ++i)
        world.Set(G::Cutplanes, glm::vec4(0.0f), i);
    // The palette hashes are texts like the uniforms, so all four slots take an empty std::string.
    for (int slot : {D::ShaderUniforms, D::AttachedShaderUniforms, D::PaletteHash, D::AttachedPaletteHash})
        world.Dynamic().SetSlot(slot, std::string());
    // The raster slots hold a Raster, not a text, so they cannot join the loop above.
    world.Dynamic().SetSlot(D::PaletteRaster, Raster());
    world.Dynamic().SetSlot(D::AttachedPaletteRaster, Raster());
    // Colours and opacity use different list types, so each slot gets an empty list of its own
    // type.
    world.Dynamic().SetSlot(D::TransferFunctionColors, ColorAnchorList());
    world.Dynamic().SetSlot(D::TransferFunctionOpacity, OpacityAnchorList());
}

void RecordingMultiplayerClient::UpdateProjectTransform(const glm::mat4& m)
{
    Record("UpdateProjectTransform");
    // The class name in front matters: without it the call would come back to this override and
    // never end. It names MultiplayerClient, not the direct base TestMultiplayerClient, so an
    // override added there would be skipped.
    MultiplayerClient::UpdateProjectTransform(m);
}

// The attached project has its own entry name, so the list alone shows which of the two transforms
// was published.
void RecordingMultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& m)
{
    Record("UpdateAttachedProjectTransform");
    MultiplayerClient::UpdateAttachedProjectTransform(m);
}

// An empty list of planes is recorded and passed on like any other.
void RecordingMultiplayerClient::UpdateCutplanes(const std::vector<glm::vec4>& planes)
{
    Record("UpdateCutplanes");
    MultiplayerClient::UpdateCutplanes(planes);
}

void RecordingMultiplayerClient::UpdateNarrationMenuState(uint16_t code)
{
    Record("UpdateNarrationMenuState");
    MultiplayerClient::UpdateNarrationMenuState(code);
}

// Opening and closing leave the same entry: a menu opened and then closed gives two equal ones.
void RecordingMultiplayerClient::UpdateAreMenusOpen(uint32_t menusOpen, bool open)
{
    Record("UpdateAreMenusOpen");
    MultiplayerClient::UpdateAreMenusOpen(menusOpen, open);
}

void RecordingMultiplayerClient::UpdateNarrationMenuTransform(const glm::mat4& m)
{
    Record("UpdateNarrationMenuTransform");
    MultiplayerClient::UpdateNarrationMenuTransform(m);
}

// The name argument is not part of the entry, so updates for three names give three equal entries,
// told apart by position alone.
void RecordingMultiplayerClient::UpdateMeshTransforms(const std::string& name, const glm::mat4& m)
{
    Record("UpdateMeshTransforms");
    MultiplayerClient::UpdateMeshTransforms(name, m);
}

// Points, colour counts and unique ID are separate operations, so their entries show in which
// order a project published them.
void RecordingMultiplayerClient::UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points)
{
    Record("UpdateCountingPoints");
    MultiplayerClient::UpdateCountingPoints(points);
}

void RecordingMultiplayerClient::UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts)
{
    Record("UpdateCountingPointColorMap");
    MultiplayerClient::UpdateCountingPointColorMap(counts);
}

void RecordingMultiplayerClient::UpdateCountingPointUniqueID(int32_t id)
{
    Record("UpdateCountingPointUniqueID");
    MultiplayerClient::UpdateCountingPointUniqueID(id);
}

void RecordingMultiplayerClient::UpdateMultiTrackingSeries(const OnionSeriesMap& series)
{
    Record("UpdateMultiTrackingSeries");
    MultiplayerClient::UpdateMultiTrackingSeries(series);
}

// The hash has an entry apart from the series, so a test can check which of the two came first.
void RecordingMultiplayerClient::UpdateMultiTrackingHash(const std::string& hash)
{
    Record("UpdateMultiTrackingHash");
    MultiplayerClient::UpdateMultiTrackingHash(hash);
}

void RecordingMultiplayerClient::UpdateArrowDecorations(const Annotations::ArrowList& arrows)
{
    Record("UpdateArrowDecorations");
    MultiplayerClient::UpdateArrowDecorations(arrows);
}

void RecordingMultiplayerClient::UpdateBoxDecorations(const Annotations::BoxList& boxes)
{
    Record("UpdateBoxDecorations");
    MultiplayerClient::UpdateBoxDecorations(boxes);
}

void RecordingMultiplayerClient::UpdateAngleMeasurements(const Annotations::AngleList& angles)
{
    Record("UpdateAngleMeasurements");
    MultiplayerClient::UpdateAngleMeasurements(angles);
}

void RecordingMultiplayerClient::UpdateLengthMeasurements(const Annotations::MeasurementList& measurements)
{
    Record("UpdateLengthMeasurements");
    MultiplayerClient::UpdateLengthMeasurements(measurements);
}

// One entry for each call, not for each tag: a map with five tags still adds one.
void RecordingMultiplayerClient::UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
{
    Record("UpdateSurfaceTagOpacities");
    MultiplayerClient::UpdateSurfaceTagOpacities(opacities);
}

void RecordingMultiplayerClient::UpdateRayCasterTransform(const glm::mat4& m)
{
    Record("UpdateRayCasterTransform");
    MultiplayerClient::UpdateRayCasterTransform(m);
}

void RecordingMultiplayerClient::UpdateIsRayCasterSaved(bool saved)
{
    Record("UpdateIsRayCasterSaved");
    MultiplayerClient::UpdateIsRayCasterSaved(saved);
}

// Box and flags travel together, so a change of the lock alone leaves the same entry as a moved
// box.
void RecordingMultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap)
{
    Record("UpdateROI");
    MultiplayerClient::UpdateROI(box, locked, overlap);
}

// Spelt "Roi" here but "ROI" in the method above; a test must match each spelling exactly.
void RecordingMultiplayerClient::UpdateRoiMask(const MaskStroke& stroke)
{
    Record("UpdateRoiMask");
    MultiplayerClient::UpdateRoiMask(stroke);
}

void RecordingMultiplayerClient::UpdateMVDSource(int source)
{
    Record("UpdateMVDSource");
    MultiplayerClient::UpdateMVDSource(source);
}

void RecordingMultiplayerClient::UpdateMVDTransform(const glm::mat4& m)
{
    Record("UpdateMVDTransform");
    MultiplayerClient::UpdateMVDTransform(m);
}

void RecordingMultiplayerClient::UpdateMVDAxisIndex(const glm::ivec4& axes)
{
    Record("UpdateMVDAxisIndex");
    MultiplayerClient::UpdateMVDAxisIndex(axes);
}

// The index is a uint8_t, so a caller's int is narrowed before it gets here: 256 would arrive as
// 0.
void RecordingMultiplayerClient::UpdateFrameHz(uint8_t index)
{
    Record("UpdateFrameHz");
    MultiplayerClient::UpdateFrameHz(index);
}

void RecordingMultiplayerClient::UpdateAttachedFrameHz(uint8_t index)
{
    Record("UpdateAttachedFrameHz");
    MultiplayerClient::UpdateAttachedFrameHz(index);
}

// Starting and stopping leave the same entry; the flag goes to the base method alone.
void RecordingMultiplayerClient::UpdateIsMoviePlaying(bool playing)
{
    Record("UpdateIsMoviePlaying");
    MultiplayerClient::UpdateIsMoviePlaying(playing);
}

void RecordingMultiplayerClient::UpdateIsAttachedMoviePlaying(bool playing)
{
    Record("UpdateIsAttachedMoviePlaying");
    MultiplayerClient::UpdateIsAttachedMoviePlaying(playing);
}

// The frame is unsigned, so a caller's -1 would arrive as the largest unsigned value and not as a
// negative mark.
void RecordingMultiplayerClient::UpdateTimepointID(unsigned frame)
{
    Record("UpdateTimepointID");
    MultiplayerClient::UpdateTimepointID(frame);
}

void RecordingMultiplayerClient::UpdateAttachedTimepointID(unsigned frame)
{
    Record("UpdateAttachedTimepointID");
    MultiplayerClient::UpdateAttachedTimepointID(frame);
}

// No range check is made here: -1, the value the reset writes for this ID, is recorded and passed
// on like any other.
void RecordingMultiplayerClient::UpdateShaderRenderID(int id)
{
    Record("UpdateShaderRenderID");
    MultiplayerClient::UpdateShaderRenderID(id);
}

void RecordingMultiplayerClient::UpdateAttachedShaderRenderID(int id)
{
    Record("UpdateAttachedShaderRenderID");
    MultiplayerClient::UpdateAttachedShaderRenderID(id);
}

void RecordingMultiplayerClient::UpdateShaderVariant(int variant)
{
    Record("UpdateShaderVariant");
    MultiplayerClient::UpdateShaderVariant(variant);
}

void RecordingMultiplayerClient::UpdateAttachedShaderVariant(int variant)
{
    Record("UpdateAttachedShaderVariant");
    MultiplayerClient::UpdateAttachedShaderVariant(variant);
}

void RecordingMultiplayerClient::UpdateShaderUniforms(const std::string& text)
{
    Record("UpdateShaderUniforms");
    MultiplayerClient::UpdateShaderUniforms(text);
}

void RecordingMultiplayerClient::UpdateAttachedShaderUniforms(const std::string& text)
{
    Record("UpdateAttachedShaderUniforms");
    MultiplayerClient::UpdateAttachedShaderUniforms(text);
}

void RecordingMultiplayerClient::UpdateColorMatrix(const glm::ivec4& ids)
{
    Record("UpdateColorMatrix");
    MultiplayerClient::UpdateColorMatrix(ids);
}

void RecordingMultiplayerClient::UpdateAttachedColorMatrix(const glm::ivec4& ids)
{
    Record("UpdateAttachedColorMatrix");
    MultiplayerClient::UpdateAttachedColorMatrix(ids);
}

// A palette can be published by number, by key or as a raster. Each way has its own entry, so a
// test can see which one a project used.
void RecordingMultiplayerClient::UpdateColorPalette(int number)
{
    Record("UpdateColorPalette");
    MultiplayerClient::UpdateColorPalette(number);
}

void RecordingMultiplayerClient::UpdateAttachedColorPalette(int number)
{
    Record("UpdateAttachedColorPalette");
    MultiplayerClient::UpdateAttachedColorPalette(number);
}

void RecordingMultiplayerClient::UpdateNewColorPalette(const std::string& key)
{
    Record("UpdateNewColorPalette");
    MultiplayerClient::UpdateNewColorPalette(key);
}

void RecordingMultiplayerClient::UpdateNewAttachedColorPalette(const std::string& key)
{
    Record("UpdateNewAttachedColorPalette");
    MultiplayerClient::UpdateNewAttachedColorPalette(key);
}

void RecordingMultiplayerClient::UpdateRasterPalette(const Raster& raster)
{
    Record("UpdateRasterPalette");
    MultiplayerClient::UpdateRasterPalette(raster);
}

void RecordingMultiplayerClient::UpdateAttachedRasterPalette(const Raster& raster)
{
    Record("UpdateAttachedRasterPalette");
    MultiplayerClient::UpdateAttachedRasterPalette(raster);
}

// Colours and opacity are recorded apart, so publishing a whole transfer function through both
// operations leaves two entries.
void RecordingMultiplayerClient::UpdateTransferFunctionColors(const ColorAnchorList& anchors)
{
    Record("UpdateTransferFunctionColors");
    MultiplayerClient::UpdateTransferFunctionColors(anchors);
}

void RecordingMultiplayerClient::UpdateTransferFunctionOpacity(const OpacityAnchorList& anchors)
{
    Record("UpdateTransferFunctionOpacity");
    MultiplayerClient::UpdateTransferFunctionOpacity(anchors);
}

void RecordingMultiplayerClient::UpdateSurfaceGlobalOpacity(float opacity)
{
    Record("UpdateSurfaceGlobalOpacity");
    MultiplayerClient::UpdateSurfaceGlobalOpacity(opacity);
}

// This name is the beginning of "UpdateMeshTransforms", so tests must compare whole entries; a
// search by prefix would find both.
void RecordingMultiplayerClient::UpdateMeshTransform(const glm::mat4& m)
{
    Record("UpdateMeshTransform");
    MultiplayerClient::UpdateMeshTransform(m);
}

void RecordingMultiplayerClient::UpdateAttachedMeshTransform(const glm::mat4& m)
{
    Record("UpdateAttachedMeshTransform");
    MultiplayerClient::UpdateAttachedMeshTransform(m);
}

// The switch for cutting and the cut distance below are recorded apart, so changing one does not
// show up as the other.
void RecordingMultiplayerClient::UpdateCutMeshes(bool cut)
{
    Record("UpdateCutMeshes");
    MultiplayerClient::UpdateCutMeshes(cut);
}

void RecordingMultiplayerClient::UpdateMeshCutDistance(float distance)
{
    Record("UpdateMeshCutDistance");
    MultiplayerClient::UpdateMeshCutDistance(distance);
}

void RecordingMultiplayerClient::UpdateSkyboxID(int32_t word)
{
    Record("UpdateSkyboxID");
    MultiplayerClient::UpdateSkyboxID(word);
}

void RecordingMultiplayerClient::UpdateIsRoomOn(bool on)
{
    Record("UpdateIsRoomOn");
    MultiplayerClient::UpdateIsRoomOn(on);
}

// Recorded apart from the brightness value, so a test can tell a change of mode from a change of
// level.
void RecordingMultiplayerClient::UpdateAutoBrightness(bool on)
{
    Record("UpdateAutoBrightness");
    MultiplayerClient::UpdateAutoBrightness(on);
}

void RecordingMultiplayerClient::UpdateRoomBrightnessValue(float brightness)
{
    Record("UpdateRoomBrightnessValue");
    MultiplayerClient::UpdateRoomBrightnessValue(brightness);
}

void RecordingMultiplayerClient::UpdateConferenceTableID(uint8_t mode)
{
    Record("UpdateConferenceTableID");
    MultiplayerClient::UpdateConferenceTableID(mode);
}

// Like the frame index, the count wraps before it arrives: 260 would become 4.
void RecordingMultiplayerClient::UpdateChairCount(uint8_t count)
{
    Record("UpdateChairCount");
    MultiplayerClient::UpdateChairCount(count);
}

// An empty name gets no special treatment here: it is recorded and passed on too.
void RecordingMultiplayerClient::UpdateOpenedProject(const std::string& name)
{
    Record("UpdateOpenedProject");
    MultiplayerClient::UpdateOpenedProject(name);
}

void RecordingMultiplayerClient::UpdateAttachedProject(const std::string& name)
{
    Record("UpdateAttachedProject");
    MultiplayerClient::UpdateAttachedProject(name);
}

} // namespace LumivoxTest
