// The update operations of the multiplayer client as one table: every
// operation through which a shared change leaves this user, with its state
// id and processor name, the encoding of its value, its narration guard and
// what it does in the local view (states 0 and 4). The value encodings are
// the wire format of the state records: the server and the state processors
// read the same bytes.
//
// LUMIVOX_UPDATE_OPERATIONS(X) calls X once per row:
//   X(op, id, name, scope, pattern, guard, local, encoding, parameters, values, body)
//   op          the method is Update<op>
//   id, name    the state id and its processor's name (0 and "" for none;
//               rows of several records list their first)
//   scope       Global, or User: the own slot follows the id
//   pattern     A: a record appended to this frame's update datagram, or as
//               fragments when a text or map value cannot fit one;
//               B: a whole record queued as fragments after the datagram;
//               Tcp: a message on the TCP side channel; Never: not sent
//   guard       All: nothing while a narration plays; Recording: nothing
//               while a narration plays and the state is neither 2 nor 4;
//               None
//   local       Ignored, or Apply: the record of slot 0 is applied to the
//               world state as the processor of its id applies a peer's;
//               Own: the method's own local effect
//   encoding    the value after the id (and slot), for readers
//   parameters  the method's parameter list
//   values      the values written after the id (and slot), for bodies A and B
//   body        A or B: generated from the row; Own: written by hand in
//               MultiplayerClient.cpp
//
// Constants only; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// clang-format off
#define LUMIVOX_UPDATE_OPERATIONS(X) \
    X(ProjectTransform, 201, "ProjectTransformation", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(AttachedProjectTransform, 202, "AttachedProjectTransformation", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(Cutplanes, 203, "Cutplanes", Global, A, All, Apply, "int32 10, then 10 vec4 (the planes resized to ten)", \
      (const std::vector<glm::vec4>& planes), (planes), Own) \
    X(HeadTransform, 204, "HeadTransform", User, A, Recording, Apply, "slot, mat4", \
      (const glm::mat4& m), (m), A) \
    X(HandleTransforms, 205, "HandleTransforms", User, A, Recording, Apply, "slot, mat4 left, mat4 right", \
      (const glm::mat4& left, const glm::mat4& right), (left, right), A) \
    X(ShaderVariant, 206, "ShaderVariant", Global, A, All, Apply, "int32", \
      (int variant), (static_cast<int32_t>(variant)), A) \
    X(AttachedShaderVariant, 207, "AttachedShaderVariant", Global, A, All, Apply, "int32", \
      (int variant), (static_cast<int32_t>(variant)), A) \
    X(ShaderRenderID, 208, "ShaderRenderID", Global, A, All, Apply, "int32", \
      (int id), (static_cast<int32_t>(id)), A) \
    X(AttachedShaderRenderID, 209, "AttachedShaderRenderID", Global, A, All, Apply, "int32", \
      (int id), (static_cast<int32_t>(id)), A) \
    X(ColorMatrix, 210, "ColorMatrix", Global, A, All, Apply, "ivec4", \
      (const glm::ivec4& ids), (ids), A) \
    X(AttachedColorMatrix, 211, "AttachedColorMatrix", Global, A, All, Apply, "ivec4", \
      (const glm::ivec4& ids), (ids), A) \
    X(ColorPalette, 212, "ColorPalette", Global, A, All, Apply, "int32", \
      (int number), (static_cast<int32_t>(number)), A) \
    X(AttachedColorPalette, 213, "AttachedColorPalette", Global, A, All, Apply, "int32", \
      (int number), (static_cast<int32_t>(number)), A) \
    X(CountingPointUniqueID, 214, "CountingPointUniqueID", Global, A, All, Apply, "int32", \
      (int32_t id), (id), A) \
    X(ROI, 215, "ROI", Global, A, All, Apply, "three records: 215 six floats; 230 bool locked; 241 bool overlap", \
      (const std::pair<glm::vec3, glm::vec3>& box, bool locked, bool overlap), (box), Own) \
    X(MeshTransform, 216, "MeshTransformation", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(AttachedMeshTransform, 217, "AttachedMeshTransformation", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(UserColor, 218, "UserColors", User, A, Recording, Ignored, "slot, int32 ARGB", \
      (int32_t argb), (argb), A) \
    X(ShouldClearWhiteboard, 219, "ShouldClearWhiteboard", Global, A, Recording, Ignored, "bool", \
      (bool clear), (clear), A) \
    X(AreMenusOpen, 220, "AreMenusOpen", Global, A, Recording, Ignored, "u32: the mask with the own slot's bit set to open", \
      (uint32_t menusOpen, bool open), (menusOpen), Own) \
    X(SurfaceGlobalOpacity, 221, "SurfaceGlobalOpacity", Global, A, All, Apply, "float", \
      (float opacity), (opacity), A) \
    X(AvatarEmotion, 222, "UserEmotions", User, A, Recording, Apply, "slot, byte", \
      (uint8_t emotion), (emotion), A) \
    X(Confetti, 223, "ConfettiBuffer", User, A, Recording, Apply, "slot, double time, bool on", \
      (const std::pair<double, bool>& confetti), (confetti.first, confetti.second), A) \
    X(IsRoomOn, 224, "IsRoomOn", Global, A, All, Ignored, "bool", \
      (bool on), (on), A) \
    X(SkyboxID, 225, "SkyboxID", Global, A, All, Ignored, "int32", \
      (int32_t word), (word), A) \
    X(NarrationState, 226, "NarrationState", Global, A, Recording, Ignored, "byte", \
      (uint8_t state), (state), A) \
    X(IsMuted, 228, "MutedUsers", User, A, Recording, Ignored, "slot, byte muted; only with an own slot", \
      (), (), Own) \
    X(PartyMode, 229, "PartyMode", Global, A, Recording, Apply, "double", \
      (double value), (value), A) \
    X(NarrationMenuState, 231, "NarrationMenuState", Global, A, Recording, Ignored, "u16", \
      (uint16_t code), (code), A) \
    X(NarrationMenuTransform, 232, "NarrationMenuTransform", Global, A, All, Ignored, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(NarrationViewerPosition, 233, "NarrationViewerPosition", Global, A, All, Ignored, "vec3", \
      (const glm::vec3& position), (position), A) \
    X(NarrationViewerLookDirection, 234, "NarrationViewerLookDirection", Global, A, All, Ignored, "vec3", \
      (const glm::vec3& direction), (direction), A) \
    X(RoomBrightnessValue, 235, "RoomBrightness", Global, A, All, Apply, "float", \
      (float brightness), (brightness), A) \
    X(AutoBrightness, 236, "UseAutoBrightness", Global, A, All, Apply, "bool", \
      (bool on), (on), A) \
    X(MVDTransform, 237, "MVDTransformation", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(MVDAxisIndex, 238, "MVDAxisIndex", Global, A, All, Apply, "ivec4", \
      (const glm::ivec4& axes), (axes), A) \
    X(AreLeftRadialMenusOpen, 239, "AreLeftRadialMenusOpen", User, A, None, Ignored, "slot, bool", \
      (bool open), (open), Own) \
    X(AreRightRadialMenusOpen, 240, "AreRightRadialMenusOpen", User, A, None, Ignored, "slot, bool", \
      (bool open), (open), Own) \
    X(CutMeshes, 242, "CutMeshes", Global, A, All, Apply, "bool", \
      (bool cut), (cut), A) \
    X(MeshCutDistance, 243, "MeshCutDistance", Global, A, All, Apply, "float", \
      (float distance), (distance), A) \
    X(TimepointID, 244, "TimepointID", Global, A, All, Apply, "u32", \
      (unsigned frame), (static_cast<uint32_t>(frame)), A) \
    X(AttachedTimepointID, 245, "AttachedTimepointID", Global, A, All, Apply, "u32", \
      (unsigned frame), (static_cast<uint32_t>(frame)), A) \
    X(IsMoviePlaying, 246, "IsMoviePlaying", Global, A, All, Apply, "bool", \
      (bool playing), (playing), A) \
    X(IsAttachedMoviePlaying, 247, "IsAttachedMoviePlaying", Global, A, All, Apply, "bool", \
      (bool playing), (playing), A) \
    X(FrameHz, 248, "FrameHz", Global, A, All, Apply, "byte", \
      (uint8_t index), (index), A) \
    X(AttachedFrameHz, 249, "AttachedFrameHz", Global, A, All, Apply, "byte", \
      (uint8_t index), (index), A) \
    X(MultiTrackingHash, 250, "MultiTrackingHash", Global, A, All, Apply, "65 bytes: at most 64 characters, zeros after", \
      (const std::string& hash), (hash), Own) \
    X(ConferenceTableID, 251, "FurnitureSettingID", Global, A, All, Ignored, "byte", \
      (uint8_t mode), (mode), A) \
    X(ChairCount, 252, "ChairCount", Global, A, All, Ignored, "byte", \
      (uint8_t count), (count), A) \
    X(RayCasterTransform, 255, "RayCasterTransform", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(IsRayCasterSaved, 256, "IsRayCasterSaved", Global, A, All, Apply, "bool", \
      (bool saved), (saved), A) \
    X(DroneCameraTransform, 257, "DroneCameraTransform", Global, A, All, Apply, "mat4", \
      (const glm::mat4& m), (m), A) \
    X(MVDSource, 258, "MVDSource", Global, A, All, Apply, "byte", \
      (int source), (static_cast<uint8_t>(source)), A) \
    X(IsMirrorModeEnabled, 259, "IsMirrorModeEnabled", Global, A, All, Apply, "bool", \
      (bool enabled), (enabled), A) \
    X(SpinData, 260, "SpinData", Global, A, All, Apply, "bool", \
      (bool spin), (spin), A) \
    X(OpenedProject, 500, "OpenedProject", Global, A, All, Apply, "string; recording also records the name", \
      (const std::string& name), (name), Own) \
    X(AttachedProject, 501, "AttachedProject", Global, A, All, Apply, "string; recording also records the name", \
      (const std::string& name), (name), Own) \
    X(ShaderUniforms, 502, "ShaderUniforms", Global, B, All, Apply, "string", \
      (const std::string& text), (text), B) \
    X(AttachedShaderUniforms, 503, "AttachedShaderUniforms", Global, B, All, Apply, "string", \
      (const std::string& text), (text), B) \
    X(ToolNames, 504, "ToolNames", User, A, Recording, Own, "slot, string left, string right", \
      (const std::string& left, const std::string& right), (left, right), Own) \
    X(UserGeometry, 505, "UserGeometry", User, B, Recording, Own, "slot, string", \
      (const std::string& text), (text), Own) \
    X(CountingPoints, 506, "CountingPoints", Global, B, All, Apply, "vector of 20-byte points", \
      (const std::vector<Annotations::ColorPoint>& points), (points), B) \
    X(CountingPointColorMap, 507, "CountingPointColorMap", Global, A, All, Apply, "map int32 to int32", \
      (const std::map<int32_t, int32_t>& counts), (counts), A) \
    X(ArrowDecorations, 508, "ArrowDecorations", Global, B, All, Apply, "vector of 88-byte arrows", \
      (const Annotations::ArrowList& arrows), (arrows), B) \
    X(BoxDecorations, 509, "BoxDecorations", Global, B, All, Apply, "vector of 72-byte boxes", \
      (const Annotations::BoxList& boxes), (boxes), B) \
    X(UserName, 510, "UserNames", User, A, Recording, Ignored, "slot, string", \
      (const std::string& name), (name), A) \
    X(UserAffiliation, 511, "UserAffiliations", User, A, Recording, Ignored, "slot, string", \
      (const std::string& affiliation), (affiliation), A) \
    X(WhiteboardStrokes, 512, "WhiteboardStrokes", Global, A, Recording, Ignored, "one 36-byte stroke", \
      (const WhiteboardStroke& stroke), (stroke), A) \
    X(AngleMeasurements, 513, "AngleMeasurements", Global, B, All, Apply, "vector of 40-byte angle anchors", \
      (const Annotations::AngleList& angles), (angles), B) \
    X(LengthMeasurements, 514, "LengthMeasurements", Global, B, All, Apply, "vector of vectors of 20-byte anchors", \
      (const Annotations::MeasurementList& measurements), (measurements), B) \
    X(SurfaceTagOpacities, 515, "SurfaceTagOpacities", Global, B, All, Apply, "map string to float", \
      (const std::map<std::string, float>& opacities), (opacities), B) \
    X(RoiMask, 516, "MaskStrokes", Global, A, Recording, Ignored, "one 84-byte stroke", \
      (const MaskStroke& stroke), (stroke), A) \
    X(TransferFunctionColors, 517, "TransferFunctionColors", Global, B, All, Apply, "vector of 4 floats each", \
      (const ColorAnchorList& anchors), (anchors), B) \
    X(TransferFunctionOpacity, 518, "TransferFunctionOpacity", Global, B, All, Apply, "vector of 2 floats each", \
      (const OpacityAnchorList& anchors), (anchors), B) \
    X(MeshTransforms, 519, "IndependentMeshTransforms", Global, B, Recording, Apply, "string name, mat4 (identity removes)", \
      (const std::string& name, const glm::mat4& m), (name, m), B) \
    X(RasterPalette, 520, "PaletteRaster", Global, B, All, Apply, "raster", \
      (const Raster& raster), (raster), B) \
    X(AttachedRasterPalette, 521, "AttachedPaletteRaster", Global, B, All, Apply, "raster", \
      (const Raster& raster), (raster), B) \
    X(NewColorPalette, 522, "PaletteHash", Global, B, All, Apply, "string", \
      (const std::string& key), (key), B) \
    X(NewAttachedColorPalette, 523, "AttachedPaletteHash", Global, B, All, Apply, "string", \
      (const std::string& key), (key), B) \
    X(MultiTrackingSeries, 524, "MultiTrackingSeries", Global, B, All, Apply, "map int32 to onion series", \
      (const OnionSeriesMap& series), (series), B) \
    X(UserAvatarInfo, 525, "UserAvatarURLs", User, A, Recording, Ignored, \
      "two records: 525 slot, string URL; 253 slot, byte version (slot 0 when asked)", \
      (const std::string& url, uint8_t version, bool asLocalUser), (url), Own) \
    X(DrawingPoints, 526, "DrawingPoints", User, A, All, Ignored, "slot, one 50-byte node", \
      (const StateSync::DrawingNode& node), (node), Own) \
    X(AudioBuffer, 400, "UserAudioBuffer", User, B, Recording, Own, \
      "400 slot, double time, u32 n, n sample bytes (scrambled outside recording); 254 slot, int32 loudness", \
      (const int16_t* samples, uint32_t byteCount, double time), (samples), Own) \
    X(SupplementalImage, 700, "SupplementalImage", Global, Tcp, All, Own, "string name, u64 size, the image bytes", \
      (const std::string& name, const SB::FileHandle& image), (name), Own) \
    X(RotationCount, 0, "", Global, Never, None, Own, "none: the local view's rotation count", \
      (int count), (count), Own) \
    X(RotationDirection, 0, "", Global, Never, None, Own, "none: the local view's rotation axis", \
      (const glm::vec3& axis), (axis), Own) \
    X(RotationPoint, 0, "", Global, Never, None, Own, "none: the local view's rotation pivot", \
      (const glm::vec3& pivot), (pivot), Own)
// clang-format on

// The host bindings' generator reads the macro above only.
#ifndef SWIG
namespace MultiplayerUpdates {

enum class Scope : uint8_t { Global, User };
enum class Pattern : uint8_t { A, B, Tcp, Never };
enum class Guard : uint8_t { All, Recording, None };
enum class Local : uint8_t { Ignored, Apply, Own };

// One operation per row, in the table's order.
enum class Op : uint16_t {
#define LUMIVOX_UPDATE_ENUM(op, ...) op,
    LUMIVOX_UPDATE_OPERATIONS(LUMIVOX_UPDATE_ENUM)
#undef LUMIVOX_UPDATE_ENUM
};

struct Operation {
    Op op;
    std::string_view method; // "UpdateHeadTransform"
    uint32_t id;
    std::string_view name;
    Scope scope;
    Pattern pattern;
    Guard guard;
    Local local;
    std::string_view encoding;
};

inline constexpr Operation kOperations[] = {
#define LUMIVOX_UPDATE_ROW(op, id, name, scope, pattern, guard, local, encoding, parameters, values, body) \
    {Op::op, "Update" #op, id, name, Scope::scope, Pattern::pattern, Guard::guard, Local::local, encoding},
    LUMIVOX_UPDATE_OPERATIONS(LUMIVOX_UPDATE_ROW)
#undef LUMIVOX_UPDATE_ROW
};

inline constexpr size_t kOperationCount = sizeof kOperations / sizeof kOperations[0];

constexpr const Operation& Row(Op op)
{
    return kOperations[static_cast<size_t>(op)];
}

} // namespace MultiplayerUpdates
#endif
