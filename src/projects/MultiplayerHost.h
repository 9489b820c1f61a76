// The multiplayer client as the projects see it: the variables of the
// session's world state that a project publishes and reads back, and the
// operations that publish them. The multiplayer subsystem implements
// IMultiplayerClient; without a session its client writes every update
// straight into its local world state, which is what GetWorldState shows.
//
// Ownership: the application core owns the one client; projects hold no
// pointer to it beyond a call.
//
// Thread safety: application thread only.
#pragma once

#include "annotations/ColorPoint.h"
#include "annotations/DecorationRecords.h"
#include "annotations/MaskStroke.h"
#include "annotations/MeasurementRecords.h"
#include "annotations/OnionPointSeries.h"

#include "projects/WhiteboardStroke.h"

#include "statesync/WorldState.h"

#include "foundation/Raster.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The transfer-function anchors the shared display settings publish: a
// position with a colour, a position with an opacity.
using ColorAnchorList = std::vector<std::pair<float, glm::vec3>>;
using OpacityAnchorList = std::vector<std::pair<float, float>>;

class IMultiplayerClient {
public:
    virtual ~IMultiplayerClient() = default;

    // 2 while following a shared session.
    virtual int GetState() const = 0;
    // Taking part in a session as a client (connected 2, recording 3): the
    // annotation managers then leave the project database alone.
    virtual bool IsActiveState() const { return GetState() == 2 || GetState() == 3; }
    // The world state's changed flag: set when a state update has been
    // applied, cleared by the application after the frame's projects have
    // updated.
    virtual bool GetHasChanged() const = 0;
    // This user's id in the session; -1 outside one.
    virtual int GetUserId() const { return -1; }
    // The application's world state: the global block, the audio block and
    // the dynamic state's slots. Readers copy fields out with the typed
    // accessors (offsets are unaligned).
    virtual const StateSync::WorldState& GetWorldState() const = 0;
    // The same state for the readers that consume what they read (the ROI
    // manager empties the mask strokes it has replayed).
    virtual StateSync::WorldState& GetWorldStateForWriting() = 0;

    // --- Placement and per-project records ---
    virtual void UpdateProjectTransform(const glm::mat4& m) = 0;
    virtual void UpdateAttachedProjectTransform(const glm::mat4& m) = 0;
    virtual void UpdateCutplanes(const std::vector<glm::vec4>& planes) = 0;
    virtual void UpdateMeshTransforms(const std::string& name, const glm::mat4& m) = 0;
    // The counting points (dynamic slot 7), their per-colour counts (slot 8)
    // and the session's next counting id; a closing project publishes empty
    // lists.
    virtual void UpdateCountingPoints(const std::vector<Annotations::ColorPoint>& points) = 0;
    virtual void UpdateCountingPointColorMap(const std::map<int32_t, int32_t>& counts) = 0;
    virtual void UpdateCountingPointUniqueID(int32_t id) = 0;
    // The annotation lists below are published empty by a closing project;
    // their element types come with their subsystems.
    // The onion series (dynamic slot 25, model space) and their hash.
    virtual void UpdateMultiTrackingSeries(const OnionSeriesMap& series) = 0;
    virtual void UpdateMultiTrackingHash(const std::string& hash) = 0;
    // The decorations (dynamic slots 9 and 10).
    virtual void UpdateArrowDecorations(const Annotations::ArrowList& arrows) = 0;
    virtual void UpdateBoxDecorations(const Annotations::BoxList& boxes) = 0;
    // Dynamic slots 14 and 15: the whole lists.
    virtual void UpdateAngleMeasurements(const Annotations::AngleList& angles) = 0;
    virtual void UpdateLengthMeasurements(const Annotations::MeasurementList& measurements) = 0;
    virtual void UpdateSurfaceTagOpacities(const std::map<std::string, float>& opacities) = 0;
    virtual void UpdateRayCasterTransform(const glm::mat4& m) = 0;
    virtual void UpdateIsRayCasterSaved(bool saved) = 0;
    virtual void UpdateMVDSource(int source) = 0;
    // --- Region of interest ---
    // The session's ROI box with its saved (locked) and overlap flags, the
    // three global fields.
    virtual void UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap) = 0;
    // One mask stroke of this user: while connected or recording, appended
    // to the outgoing update as the state id 516 and the 84-byte stroke.
    virtual void UpdateRoiMask(const MaskStroke& stroke) = 0;
    // --- Opening ---
    // The library names of the projects the session opens as its main and
    // attached project ("\n" for none).
    virtual void UpdateOpenedProject(const std::string& name) = 0;
    virtual void UpdateAttachedProject(const std::string& name) = 0;
    virtual void UpdateMVDTransform(const glm::mat4& m) = 0;
    virtual void UpdateMVDAxisIndex(const glm::ivec4& axes) = 0;
    // --- Playback ---
    virtual void UpdateFrameHz(uint8_t index) = 0;
    virtual void UpdateAttachedFrameHz(uint8_t index) = 0;
    virtual void UpdateIsMoviePlaying(bool playing) = 0;
    virtual void UpdateIsAttachedMoviePlaying(bool playing) = 0;
    virtual void UpdateTimepointID(unsigned frame) = 0;
    virtual void UpdateAttachedTimepointID(unsigned frame) = 0;
    // --- The key-frame rotation: kept by a user outside a session only,
    // never sent ---
    virtual void UpdateRotationCount(int count) = 0;
    virtual void UpdateRotationDirection(const glm::vec3& axis) = 0;
    virtual void UpdateRotationPoint(const glm::vec3& pivot) = 0;
    // --- Shared display settings ---
    virtual void UpdateShaderRenderID(int id) = 0;
    virtual void UpdateAttachedShaderRenderID(int id) = 0;
    virtual void UpdateShaderVariant(int variant) = 0;
    virtual void UpdateAttachedShaderVariant(int variant) = 0;
    virtual void UpdateShaderUniforms(const std::string& text) = 0;
    virtual void UpdateAttachedShaderUniforms(const std::string& text) = 0;
    virtual void UpdateColorMatrix(const glm::ivec4& ids) = 0;
    virtual void UpdateAttachedColorMatrix(const glm::ivec4& ids) = 0;
    virtual void UpdateNewColorPalette(const std::string& key) = 0;
    virtual void UpdateNewAttachedColorPalette(const std::string& key) = 0;
    virtual void UpdateRasterPalette(const Raster& raster) = 0;
    virtual void UpdateAttachedRasterPalette(const Raster& raster) = 0;
    virtual void UpdateTransferFunctionColors(const ColorAnchorList& anchors) = 0;
    virtual void UpdateTransferFunctionOpacity(const OpacityAnchorList& anchors) = 0;
    virtual void UpdateSurfaceGlobalOpacity(float opacity) = 0;
    virtual void UpdateMeshTransform(const glm::mat4& m) = 0;
    virtual void UpdateAttachedMeshTransform(const glm::mat4& m) = 0;
    // --- Menus ---
    // The menu shown to the session: owner x 256 + state identifier.
    virtual void UpdateNarrationMenuState(uint16_t code) = 0;
    // `menusOpen` as this user last read it, with this user's bit set to `open`.
    virtual void UpdateAreMenusOpen(uint32_t menusOpen, bool open) = 0;
    // Where the menu owner keeps the menu.
    virtual void UpdateNarrationMenuTransform(const glm::mat4& m) = 0;
};
