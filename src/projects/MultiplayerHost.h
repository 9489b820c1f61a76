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

#include "foundation/Raster.h"
#include "foundation/WorldStateBufferBytes.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// The world state's variables, as last written (by this user or by a peer).
// "Attached" variables belong to the attached twin of the main project. The
// values here are those of a state nobody has written yet.
struct WorldState {
    using ColorAnchorList = std::vector<std::pair<float, glm::vec3>>;
    using OpacityAnchorList = std::vector<std::pair<float, float>>;

    // --- Placement and per-project records ---
    glm::mat4 m_projectTransform{1.0f};
    glm::mat4 m_attachedProjectTransform{1.0f};
    std::vector<glm::vec4> m_cutplanes;
    std::map<std::string, glm::mat4> m_meshTransforms;
    // The hash of the onion series (the global block holds 64 characters).
    std::string m_multiTrackingHash;
    std::map<std::string, float> m_surfaceTagOpacities;
    glm::mat4 m_rayCasterTransform{1.0f};
    bool m_isRayCasterSaved = false;
    // The scatter plot shown; only sources that have a plot count.
    int m_mvdSource = -1;
    // All zeros until someone places the plot or picks its axes: the plots
    // read zeros as "nothing shared".
    glm::mat4 m_mvdTransform{0.0f};
    glm::ivec4 m_mvdAxisIndex{0};

    // --- Playback ---
    // Indices into the project's rate table; -1 while unset.
    int m_frameHz = -1;
    int m_attachedFrameHz = -1;
    bool m_isMoviePlaying = false;
    bool m_isAttachedMoviePlaying = false;
    int64_t m_timepointID = -1;
    int64_t m_attachedTimepointID = -1;

    // --- Shared display settings ---
    int m_shaderRenderID = -1;
    int m_attachedShaderRenderID = -1;
    int m_shaderVariant = -1;
    int m_attachedShaderVariant = -1;
    // The slider values of the current mode, a compact JSON document.
    std::string m_shaderUniforms;
    std::string m_attachedShaderUniforms;
    glm::ivec4 m_colorMatrix{-1};
    glm::ivec4 m_attachedColorMatrix{-1};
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

    // --- Region of interest (the global block) ---
    // The session's ROI box (model space), whether it is a saved ROI's
    // (locked) and whether its mask keeps each label as one bit.
    glm::vec3 m_roiMin{0.0f};
    glm::vec3 m_roiMax{0.0f};
    bool m_isRoiLocked = false;
    bool m_isOverlapMasks = false;

    // --- Per-frame update of the volume projects ---
    // Whether meshes are clipped by the cut planes of the shared session
    // (written by the presenter's mesh menu).
    bool m_cutMeshes = false;

    // --- Annotation lists ---
    // The replicated lists, each the binary encoding of its value in its
    // dynamic slot (WorldStateBuffer's slot numbers).
    StateSync::WorldStateBuffer m_dynamic;
    // The next counting-point id of the session (the global block).
    int32_t m_countingPointUniqueID = 0;

    // --- Users (the global block) ---
    // Per client slot the head and hand matrices; a hand matrix that is
    // exactly the identity means that user has no such hand.
    static constexpr int kClientSlotCount = 32;
    std::array<glm::mat4, kClientSlotCount> m_headMatrices = MakeIdentities();
    std::array<glm::mat4, kClientSlotCount> m_leftHandMatrices = MakeIdentities();
    std::array<glm::mat4, kClientSlotCount> m_rightHandMatrices = MakeIdentities();
    // The presenter's mirror mode: the others sit on the room's chairs.
    bool m_isMirrorMode = false;
    // Per client slot the avatar colour (0xAARRGGBB), the user's name and
    // the second line under it; the lists may be shorter than the slots.
    std::array<int32_t, kClientSlotCount> m_avatarColors{};
    std::vector<std::string> m_userNames;
    std::vector<std::string> m_userSecondLines;
    // Where the presenter looks from; the identity while nobody presents.
    glm::mat4 m_presenterView{1.0f};

    // --- Room and settings (the global block) ---
    // How far meshes are cut back from the cut planes.
    float m_meshCutDistance = 0.0f;
    // (keep-floor-and-screen flag << 3) ^ skybox id; read back with
    // truncating division, so negative ids survive.
    int32_t m_skyboxWord = 0;
    bool m_isRoomOn = true;
    bool m_useAutoBrightness = false;
    float m_roomBrightness = 1.0f;
    // The room's table mode (0 to 3) and its chair count.
    uint8_t m_conferenceTableID = 0;
    uint8_t m_chairCount = 0;
    // Set once a playback (narration, card or key-frame track) has written
    // the shared state; the settings menu then mirrors the cut values.
    bool m_isWrittenByPlayback = false;

    // --- Menus ---
    // The user whose menu the others mirror (-1: nobody), the code of that
    // menu (owner x 256 + state identifier), where the owner keeps it, and
    // the owner's tools in each hand.
    int m_menuOwner = -1;
    uint16_t m_syncedMenuState = 0;
    glm::mat4 m_menuTransform{1.0f};
    std::string m_menuOwnerRightTool;
    std::string m_menuOwnerLeftTool;
    // One bit per user id: that user has a menu open.
    uint32_t m_menusOpen = 0;
    // The library names of the session's main and attached projects, as
    // the menus that open them publish them; empty while unset.
    std::string m_openedProject;
    std::string m_attachedProject;

    // --- Tablet whiteboard ---
    // Every stroke of the session in the order drawn, and the request that
    // every participant clears the board.
    std::vector<WhiteboardStroke> m_whiteboardStrokes;
    bool m_shouldClearWhiteboard = false;

private:
    static std::array<glm::mat4, kClientSlotCount> MakeIdentities()
    {
        std::array<glm::mat4, kClientSlotCount> matrices;
        matrices.fill(glm::mat4(1.0f));
        return matrices;
    }
};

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
    virtual const WorldState& GetWorldState() const = 0;
    // The same state for the readers that consume what they read (the ROI
    // manager empties the mask strokes it has replayed).
    virtual WorldState& GetWorldStateForWriting() = 0;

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
    virtual void UpdateMVDTransform(const glm::mat4& m) = 0;
    virtual void UpdateMVDAxisIndex(const glm::ivec4& axes) = 0;
    // --- Playback ---
    virtual void UpdateFrameHz(uint8_t index) = 0;
    virtual void UpdateAttachedFrameHz(uint8_t index) = 0;
    virtual void UpdateIsMoviePlaying(bool playing) = 0;
    virtual void UpdateIsAttachedMoviePlaying(bool playing) = 0;
    virtual void UpdateTimepointID(unsigned frame) = 0;
    virtual void UpdateAttachedTimepointID(unsigned frame) = 0;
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
    virtual void UpdateTransferFunctionColors(const WorldState::ColorAnchorList& anchors) = 0;
    virtual void UpdateTransferFunctionOpacity(const WorldState::OpacityAnchorList& anchors) = 0;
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
