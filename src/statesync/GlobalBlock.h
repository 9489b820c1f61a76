// StateSync::GlobalBlock: the offsets of the world state's fixed global
// block, 7,976 bytes whose byte image is a wire format (shipped raw,
// delta-coded, stored field by field in the versioned encoding) and the
// host's contract. One constant per field: its name, offset, width and the
// first block version that has it. Little-endian, no padding; user arrays
// have 32 entries indexed by user slot.
//
// Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace StateSync {

struct BlockField {
    std::string_view name;
    uint32_t offset;
    uint32_t size;
    int32_t since; // the first block version that has the field

    constexpr uint32_t End() const { return offset + size; }
};

namespace GlobalBlock {

inline constexpr size_t kSize = 7976;
inline constexpr int32_t kVersion = 27;

// The multiplayer server writes the id of the snapshot it sends.
inline constexpr BlockField SnapshotId{"SnapshotId", 0, 4, 1};
inline constexpr BlockField ProjectTransformation{"ProjectTransformation", 4, 64, 1};
inline constexpr BlockField AttachedProjectTransformation{"AttachedProjectTransformation", 68, 64, 1};
// The multiplayer server writes the number of its client records.
inline constexpr BlockField ClientCount{"ClientCount", 132, 4, 1};
inline constexpr BlockField Cutplanes{"Cutplanes", 136, 160, 1};
inline constexpr BlockField HeadTransform{"HeadTransform", 296, 2048, 1};
inline constexpr BlockField FirstHandTransforms{"FirstHandTransforms", 2344, 2048, 1};
inline constexpr BlockField SecondHandTransforms{"SecondHandTransforms", 4392, 2048, 1};
inline constexpr BlockField ShaderVariant{"ShaderVariant", 6440, 4, 1};
inline constexpr BlockField ShaderRenderID{"ShaderRenderID", 6444, 4, 1};
inline constexpr BlockField ColorMatrix{"ColorMatrix", 6448, 16, 1};
inline constexpr BlockField ColorPalette{"ColorPalette", 6464, 4, 1};
inline constexpr BlockField AttachedShaderVariant{"AttachedShaderVariant", 6468, 4, 1};
inline constexpr BlockField AttachedShaderRenderID{"AttachedShaderRenderID", 6472, 4, 1};
inline constexpr BlockField AttachedColorMatrix{"AttachedColorMatrix", 6476, 16, 1};
inline constexpr BlockField AttachedColorPalette{"AttachedColorPalette", 6492, 4, 1};
inline constexpr BlockField CountingPointUniqueID{"CountingPointUniqueID", 6496, 4, 1};
inline constexpr BlockField ROI{"ROI", 6500, 24, 1};
// Rotation count, direction and point: written only by a user outside a
// session, into its own block; key-frame playback turns the scene by them.
inline constexpr BlockField RotationCount{"RotationCount", 6524, 4, 1};
inline constexpr BlockField RotationDirection{"RotationDirection", 6528, 12, 1};
inline constexpr BlockField RotationPoint{"RotationPoint", 6540, 12, 1};
inline constexpr BlockField BlockVersion{"BlockVersion", 6552, 4, 1};
inline constexpr BlockField MeshTransformation{"MeshTransformation", 6556, 64, 2};
inline constexpr BlockField AttachedMeshTransformation{"AttachedMeshTransformation", 6620, 64, 2};
inline constexpr BlockField UserColors{"UserColors", 6684, 128, 3};
inline constexpr BlockField ShouldClearWhiteboard{"ShouldClearWhiteboard", 6812, 1, 4};
inline constexpr BlockField AreMenusOpen{"AreMenusOpen", 6813, 4, 4};
inline constexpr BlockField SurfaceGlobalOpacity{"SurfaceGlobalOpacity", 6817, 4, 5};
inline constexpr BlockField UserEmotions{"UserEmotions", 6821, 32, 6};
// 32 entries of 16 bytes: double time, bool on, 7 bytes of padding.
inline constexpr BlockField ConfettiBuffer{"ConfettiBuffer", 6853, 512, 7};
inline constexpr BlockField IsRoomOn{"IsRoomOn", 7365, 1, 8};
inline constexpr BlockField SkyboxID{"SkyboxID", 7366, 4, 8};
inline constexpr BlockField NarrationState{"NarrationState", 7370, 1, 9};
inline constexpr BlockField InactiveUsers{"InactiveUsers", 7371, 32, 9};
inline constexpr BlockField MutedUsers{"MutedUsers", 7403, 4, 10};
inline constexpr BlockField PartyMode{"PartyMode", 7407, 8, 10};
inline constexpr BlockField RoiLocked{"RoiLocked", 7415, 1, 11};
// When its high byte (offset 7417) is not 0, the only user slot whose
// global updates the server accepts.
inline constexpr BlockField NarrationMenuState{"NarrationMenuState", 7416, 2, 11};
inline constexpr BlockField NarrationMenuTransform{"NarrationMenuTransform", 7418, 64, 11};
inline constexpr BlockField NarrationViewerPosition{"NarrationViewerPosition", 7482, 12, 12};
inline constexpr BlockField NarrationViewerLookDirection{"NarrationViewerLookDirection", 7494, 12, 12};
inline constexpr BlockField RoomBrightness{"RoomBrightness", 7506, 4, 13};
inline constexpr BlockField UseAutoBrightness{"UseAutoBrightness", 7510, 1, 13};
inline constexpr BlockField MVDSource{"MVDSource", 7511, 1, 26};
inline constexpr BlockField MVDTransformation{"MVDTransformation", 7512, 64, 14};
inline constexpr BlockField MVDAxisIndex{"MVDAxisIndex", 7576, 16, 14};
inline constexpr BlockField AreLeftRadialMenusOpen{"AreLeftRadialMenusOpen", 7592, 4, 15};
inline constexpr BlockField AreRightRadialMenusOpen{"AreRightRadialMenusOpen", 7596, 4, 15};
inline constexpr BlockField OverlapMasks{"OverlapMasks", 7600, 1, 15};
inline constexpr BlockField CutMeshes{"CutMeshes", 7601, 1, 16};
inline constexpr BlockField MeshCutDistance{"MeshCutDistance", 7602, 4, 16};
inline constexpr BlockField TimepointID{"TimepointID", 7606, 4, 17};
inline constexpr BlockField AttachedTimepointID{"AttachedTimepointID", 7610, 4, 17};
inline constexpr BlockField IsMoviePlaying{"IsMoviePlaying", 7614, 1, 17};
inline constexpr BlockField IsAttachedMoviePlaying{"IsAttachedMoviePlaying", 7615, 1, 17};
inline constexpr BlockField FrameHz{"FrameHz", 7616, 1, 17};
inline constexpr BlockField AttachedFrameHz{"AttachedFrameHz", 7617, 1, 17};
// 64 characters and a terminating zero.
inline constexpr BlockField MultiTrackingHash{"MultiTrackingHash", 7618, 65, 18};
inline constexpr BlockField FurnitureSettingID{"FurnitureSettingID", 7683, 1, 19};
inline constexpr BlockField ChairCount{"ChairCount", 7684, 1, 20};
inline constexpr BlockField UserAvatarVersions{"UserAvatarVersions", 7685, 32, 21};
inline constexpr BlockField IsMirrorModeEnabled{"IsMirrorModeEnabled", 7717, 1, 22};
inline constexpr BlockField UserAudioBufferMeans{"UserAudioBufferMeans", 7718, 128, 23};
inline constexpr BlockField RayCasterTransform{"RayCasterTransform", 7846, 64, 24};
inline constexpr BlockField IsRayCasterSaved{"IsRayCasterSaved", 7910, 1, 24};
inline constexpr BlockField DroneCameraTransform{"DroneCameraTransform", 7911, 64, 25};
inline constexpr BlockField SpinData{"SpinData", 7975, 1, 27};

// Every field in offset order.
inline constexpr BlockField kFields[] = {
    SnapshotId, ProjectTransformation, AttachedProjectTransformation, ClientCount, Cutplanes, HeadTransform,
    FirstHandTransforms, SecondHandTransforms, ShaderVariant, ShaderRenderID, ColorMatrix, ColorPalette,
    AttachedShaderVariant, AttachedShaderRenderID, AttachedColorMatrix, AttachedColorPalette, CountingPointUniqueID,
    ROI, RotationCount, RotationDirection, RotationPoint, BlockVersion, MeshTransformation,
    AttachedMeshTransformation, UserColors, ShouldClearWhiteboard, AreMenusOpen, SurfaceGlobalOpacity, UserEmotions,
    ConfettiBuffer, IsRoomOn, SkyboxID, NarrationState, InactiveUsers, MutedUsers, PartyMode, RoiLocked,
    NarrationMenuState, NarrationMenuTransform, NarrationViewerPosition, NarrationViewerLookDirection,
    RoomBrightness, UseAutoBrightness, MVDSource, MVDTransformation, MVDAxisIndex, AreLeftRadialMenusOpen,
    AreRightRadialMenusOpen, OverlapMasks, CutMeshes, MeshCutDistance, TimepointID, AttachedTimepointID,
    IsMoviePlaying, IsAttachedMoviePlaying, FrameHz, AttachedFrameHz, MultiTrackingHash, FurnitureSettingID,
    ChairCount, UserAvatarVersions, IsMirrorModeEnabled, UserAudioBufferMeans, RayCasterTransform, IsRayCasterSaved,
    DroneCameraTransform, SpinData,
};

// A confetti entry's stride and the offset of its flag within it.
inline constexpr uint32_t kConfettiStride = 16;
inline constexpr uint32_t kConfettiOnOffset = 8;

} // namespace GlobalBlock

// The audio block: one record per user slot, then a reserved int32 and 4
// bytes of padding.
namespace AudioBlock {

inline constexpr size_t kRecordSize = 2720;
inline constexpr size_t kSampleBytes = 2708; // 1,354 int16 samples as the sender sent them
inline constexpr size_t kTimestampOffset = 2712; // a double, after 4 bytes of padding
inline constexpr size_t kSize = 87048;

} // namespace AudioBlock

} // namespace StateSync
