// The glTF attributes of the avatars' meshes, in the order in which the
// avatar shader's inputs take them: "a_pos", "a_normal", "a_uv", then the
// morph targets "a_target0" to "a_target3".
//
// Constants; safe on any thread.
#pragma once

#include <array>

namespace VR {

inline constexpr std::array<const char*, 3> k_gltfVertexAttributes = {"POSITION", "NORMAL", "TEXCOORD_0"};
inline constexpr std::array<const char*, 4> k_gltfMorphTargets = {"TARGET_0", "TARGET_1", "TARGET_2", "TARGET_3"};

} // namespace VR
