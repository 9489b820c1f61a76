// MultiplayerClient: the client of a multiplayer session, which publishes
// this user's changes into the shared world state. This is the least the
// projects need until the multiplayer subsystem is built: without a session
// every update is written straight into a local world state, here a record
// of the operations called and the last value each one carried. It is to be
// replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one client.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class MultiplayerClient {
public:
    // 2 while following a shared session.
    int GetState() const { return m_state; }
    void SetState(int state) { m_state = state; }

    void UpdateProjectTransform(const glm::mat4& m) { Record("UpdateProjectTransform"); m_projectTransform = m; }
    void UpdateAttachedProjectTransform(const glm::mat4& m)
    {
        Record("UpdateAttachedProjectTransform"); m_attachedProjectTransform = m;
    }
    void UpdateCutplanes(const std::vector<glm::vec4>& planes) { Record("UpdateCutplanes"); m_cutplanes = planes; }
    void UpdateMeshTransforms(const std::string& name, const glm::mat4& m)
    {
        Record("UpdateMeshTransforms"); m_meshTransforms[name] = m;
    }
    // The annotation lists below are published empty by a closing project;
    // their element types come with their subsystems.
    void UpdateCountingPoints() { Record("UpdateCountingPoints"); }
    void UpdateCountingPointColorMap() { Record("UpdateCountingPointColorMap"); }
    void UpdateMultiTrackingSeries() { Record("UpdateMultiTrackingSeries"); }
    void UpdateMultiTrackingHash(const std::string& hash) { Record("UpdateMultiTrackingHash"); m_multiTrackingHash = hash; }
    void UpdateArrowDecorations() { Record("UpdateArrowDecorations"); }
    void UpdateBoxDecorations() { Record("UpdateBoxDecorations"); }
    void UpdateAngleMeasurements() { Record("UpdateAngleMeasurements"); }
    void UpdateLengthMeasurements() { Record("UpdateLengthMeasurements"); }
    void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities)
    {
        Record("UpdateSurfaceTagOpacities"); m_surfaceTagOpacities = opacities;
    }
    void UpdateRayCasterTransform(const glm::mat4& m) { Record("UpdateRayCasterTransform"); m_rayCasterTransform = m; }
    void UpdateIsRayCasterSaved(bool saved) { Record("UpdateIsRayCasterSaved"); m_isRayCasterSaved = saved; }
    void UpdateMVDSource(int source) { Record("UpdateMVDSource"); m_mvdSource = source; }
    // --- Opening ---
    void UpdateMVDTransform(const glm::mat4& m) { Record("UpdateMVDTransform"); m_mvdTransform = m; }
    void UpdateMVDAxisIndex(const glm::ivec4& axes) { Record("UpdateMVDAxisIndex"); m_mvdAxisIndex = axes; }
    void UpdateColorMatrix(const glm::ivec4& ids) { Record("UpdateColorMatrix"); m_colorMatrix = ids; }
    void UpdateAttachedColorMatrix(const glm::ivec4& ids) { Record("UpdateAttachedColorMatrix"); m_attachedColorMatrix = ids; }
    void UpdateFrameHz(uint8_t index) { Record("UpdateFrameHz"); m_frameHz = index; }
    void UpdateAttachedFrameHz(uint8_t index) { Record("UpdateAttachedFrameHz"); m_attachedFrameHz = index; }
    void UpdateIsMoviePlaying(bool playing) { Record("UpdateIsMoviePlaying"); m_isMoviePlaying = playing; }
    void UpdateIsAttachedMoviePlaying(bool playing)
    {
        Record("UpdateIsAttachedMoviePlaying"); m_isAttachedMoviePlaying = playing;
    }
    void UpdateTimepointID(unsigned frame) { Record("UpdateTimepointID"); m_timepointID = frame; }
    void UpdateAttachedTimepointID(unsigned frame) { Record("UpdateAttachedTimepointID"); m_attachedTimepointID = frame; }

    // --- Shared display settings ---
    // The display variables of the world state that the volume projects
    // publish and adopt (main project, then the attached twin). Without a
    // session they are written here, which is the local world state.
    using ColorAnchorList = std::vector<std::pair<float, glm::vec3>>;
    using OpacityAnchorList = std::vector<std::pair<float, float>>;
    void UpdateShaderRenderID(int id) { Record("UpdateShaderRenderID"); m_shaderRenderID = id; }
    void UpdateAttachedShaderRenderID(int id) { Record("UpdateAttachedShaderRenderID"); m_attachedShaderRenderID = id; }
    void UpdateShaderVariant(int variant) { Record("UpdateShaderVariant"); m_shaderVariant = variant; }
    void UpdateAttachedShaderVariant(int variant)
    {
        Record("UpdateAttachedShaderVariant"); m_attachedShaderVariant = variant;
    }
    void UpdateShaderUniforms(const std::string& text) { Record("UpdateShaderUniforms"); m_shaderUniforms = text; }
    void UpdateAttachedShaderUniforms(const std::string& text)
    {
        Record("UpdateAttachedShaderUniforms"); m_attachedShaderUniforms = text;
    }
    void UpdateColorPalette(int number) { Record("UpdateColorPalette"); m_colorPalette = number; }
    void UpdateAttachedColorPalette(int number) { Record("UpdateAttachedColorPalette"); m_attachedColorPalette = number; }
    void UpdateNewColorPalette(const std::string& key) { Record("UpdateNewColorPalette"); m_paletteHash = key; }
    void UpdateNewAttachedColorPalette(const std::string& key)
    {
        Record("UpdateNewAttachedColorPalette"); m_attachedPaletteHash = key;
    }
    void UpdateRasterPalette(const Raster& raster) { Record("UpdateRasterPalette"); m_paletteRaster = raster; }
    void UpdateAttachedRasterPalette(const Raster& raster)
    {
        Record("UpdateAttachedRasterPalette"); m_attachedPaletteRaster = raster;
    }
    void UpdateTransferFunctionColors(const ColorAnchorList& anchors)
    {
        Record("UpdateTransferFunctionColors"); m_transferFunctionColors = anchors;
    }
    void UpdateTransferFunctionOpacity(const OpacityAnchorList& anchors)
    {
        Record("UpdateTransferFunctionOpacity"); m_transferFunctionOpacity = anchors;
    }
    void UpdateSurfaceGlobalOpacity(float opacity) { Record("UpdateSurfaceGlobalOpacity"); m_surfaceGlobalOpacity = opacity; }
    void UpdateMeshTransform(const glm::mat4& m) { Record("UpdateMeshTransform"); m_meshTransform = m; }
    void UpdateAttachedMeshTransform(const glm::mat4& m) { Record("UpdateAttachedMeshTransform"); m_attachedMeshTransform = m; }
    // The display variables in the world state's reset form: ids -1, empty
    // texts, lists and rasters, planes of zeros.
    void ResetSharedDisplayState()
    {
        m_shaderRenderID = m_attachedShaderRenderID = -1;
        m_shaderVariant = m_attachedShaderVariant = -1;
        m_shaderUniforms.clear();
        m_attachedShaderUniforms.clear();
        m_colorMatrix = m_attachedColorMatrix = glm::ivec4(-1);
        m_colorPalette = m_attachedColorPalette = -1;
        m_paletteHash.clear();
        m_attachedPaletteHash.clear();
        m_paletteRaster = Raster();
        m_attachedPaletteRaster = Raster();
        m_cutplanes.assign(10, glm::vec4(0.0f));
        m_transferFunctionColors.clear();
        m_transferFunctionOpacity.clear();
    }

    // --- Per-frame update of the volume projects ---
    // "CutMeshes": whether meshes are clipped by the cut planes of the shared
    // session (written by the presenter's mesh menu).
    void UpdateCutMeshes(bool cut) { Record("UpdateCutMeshes"); m_cutMeshes = cut; }
    // The world state's changed flag: set when a state update has been
    // applied, cleared by the application after the frame's projects have
    // updated.
    bool GetHasChanged() const { return m_hasChanged; }
    void SetHasChanged(bool changed) { m_hasChanged = changed; }

    // The local world state: every operation called, in order, and the last
    // values.
    const std::vector<std::string>& GetCalls() const { return m_calls; }
    void ClearCalls() { m_calls.clear(); }

    glm::mat4 m_projectTransform{1.0f};
    glm::mat4 m_attachedProjectTransform{1.0f};
    std::vector<glm::vec4> m_cutplanes;
    std::map<std::string, glm::mat4> m_meshTransforms;
    std::string m_multiTrackingHash;
    std::map<std::string, float> m_surfaceTagOpacities;
    glm::mat4 m_rayCasterTransform{1.0f};
    bool m_isRayCasterSaved = false;
    int m_mvdSource = -1;
    glm::mat4 m_mvdTransform{1.0f};
    glm::ivec4 m_mvdAxisIndex{-1};
    glm::ivec4 m_colorMatrix{-1};
    glm::ivec4 m_attachedColorMatrix{-1};
    int m_frameHz = -1;
    int m_attachedFrameHz = -1;
    bool m_isMoviePlaying = false;
    bool m_isAttachedMoviePlaying = false;
    int64_t m_timepointID = -1;
    int64_t m_attachedTimepointID = -1;
    // Shared display settings.
    int m_shaderRenderID = -1;
    int m_attachedShaderRenderID = -1;
    int m_shaderVariant = -1;
    int m_attachedShaderVariant = -1;
    std::string m_shaderUniforms;
    std::string m_attachedShaderUniforms;
    int m_colorPalette = -1;
    int m_attachedColorPalette = -1;
    std::string m_paletteHash;
    std::string m_attachedPaletteHash;
    Raster m_paletteRaster;
    Raster m_attachedPaletteRaster;
    ColorAnchorList m_transferFunctionColors;
    OpacityAnchorList m_transferFunctionOpacity;
    float m_surfaceGlobalOpacity = 1.0f;
    glm::mat4 m_meshTransform{1.0f};
    glm::mat4 m_attachedMeshTransform{1.0f};

    // Per-frame update of the volume projects.
    bool m_cutMeshes = false;

private:
    void Record(const char* operation) { m_calls.emplace_back(operation); }

    bool m_hasChanged = false;

    int m_state = 0;
    std::vector<std::string> m_calls;
};
