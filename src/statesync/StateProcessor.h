// IStateProcessor: applies one kind of state update to a world state. A state
// update is a 4-byte type id followed by a payload whose layout the id fixes;
// clients write them, the server relays and applies them, recorded
// narrations replay them. Each processor reads exactly its payload and writes
// it into the global block, the audio block, a dynamic slot or the
// supplemental image.
//
// Processors are created by StateProcessorRegister and live as long as the
// program: they are never deleted through this interface, which is why it
// has no virtual destructor. They hold no state; any thread may call them
// for a world state it owns.
#pragma once

#include "foundation/FileHandle.h"

#include <cstdint>

namespace StateSync {

class WorldState;

class IStateProcessor {
public:
    // Type ids: the 200s fixed-size values of the global block, 400 the
    // audio record, the 500s values of the dynamic state, 700 the
    // supplemental image.
    enum Types : uint32_t {
        ProjectTransformation = 201,
        AttachedProjectTransformation = 202,
        OpenedProject = 500,
        AttachedProject = 501,
        Cutplanes = 203,
        HeadTransform = 204,
        HandleTransforms = 205,
        ToolNames = 504,
        UserGeometry = 505,
        UserAudioBuffer = 400,
        CountingPointUniqueID = 214,
        ROI = 215,
        ShaderVariant = 206,
        ShaderUniforms = 502,
        ShaderRenderID = 208,
        ColorMatrix = 210,
        ColorPalette = 212,
        PaletteHash = 522,
        AttachedShaderVariant = 207,
        AttachedShaderUniforms = 503,
        AttachedShaderRenderID = 209,
        AttachedColorMatrix = 211,
        AttachedColorPalette = 213,
        AttachedPaletteHash = 523,
        PaletteRaster = 520,
        AttachedPaletteRaster = 521,
        CountingPoints = 506,
        CountingPointColorMap = 507,
        ArrowDecorations = 508,
        BoxDecorations = 509,
        UserNames = 510,
        UserAffiliations = 511,
        UserColors = 218,
        MeshTransformation = 216,
        AttachedMeshTransformation = 217,
        WhiteboardStrokes = 512,
        ShouldClearWhiteboard = 219,
        AreMenusOpen = 220,
        SupplementalImage = 700,
        AngleMeasurements = 513,
        LengthMeasurements = 514,
        SurfaceTagOpacities = 515,
        SurfaceGlobalOpacity = 221,
        TransferFunctionColors = 517,
        TransferFunctionOpacity = 518,
        UserEmotions = 222,
        ConfettiBuffer = 223,
        IsRoomOn = 224,
        FurnitureSettingID = 251,
        ChairCount = 252,
        SkyboxID = 225,
        NarrationState = 226,
        NarrationMenuState = 231,
        NarrationMenuTransform = 232,
        InactiveUsers = 227,
        MutedUsers = 228,
        PartyMode = 229,
        RoiLocked = 230,
        RoomBrightness = 235,
        UseAutoBrightness = 236,
        MaskStrokes = 516,
        IndependentMeshTransforms = 519,
        NarrationViewerPosition = 233,
        NarrationViewerLookDirection = 234,
        MVDTransformation = 237,
        MVDAxisIndex = 238,
        MVDSource = 258,
        AreLeftRadialMenusOpen = 239,
        AreRightRadialMenusOpen = 240,
        OverlapMasks = 241,
        CutMeshes = 242,
        MeshCutDistance = 243,
        TimepointID = 244,
        AttachedTimepointID = 245,
        IsMoviePlaying = 246,
        IsAttachedMoviePlaying = 247,
        FrameHz = 248,
        AttachedFrameHz = 249,
        MultiTrackingSeries = 524,
        MultiTrackingHash = 250,
        UserAvatarVersions = 253,
        UserAvatarURLs = 525,
        DrawingPoints = 526,
        IsMirrorModeEnabled = 259,
        UserAudioBufferMeans = 254,
        RayCasterTransform = 255,
        IsRayCasterSaved = 256,
        DroneCameraTransform = 257,
        SpinData = 260,
    };

    // Reads the payload from `update` (positioned just after the id) and
    // applies it to `state`. A payload that runs past its input, or a count
    // it cannot hold, is the sender's fault: false, with nothing applied.
    virtual bool UpdateState(WorldState* state, const SB::FileHandle& update) const = 0;
    // Global updates may be diverted while a narrator holds the session;
    // user updates (which carry a user slot or mask) never are.
    virtual bool IsGlobalState() const = 0;

protected:
    IStateProcessor() = default;
    ~IStateProcessor() = default;
};

class IStateProcessorGlobal : public IStateProcessor {
public:
    bool IsGlobalState() const final { return true; }

protected:
    ~IStateProcessorGlobal() = default;
};

class IStateProcessorUser : public IStateProcessor {
public:
    bool IsGlobalState() const final { return false; }

protected:
    ~IStateProcessorUser() = default;
};

} // namespace StateSync
