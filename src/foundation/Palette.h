// The fixed palette of 231 distinct colours from which things without a
// colour of their own (masks, skeleton components, meshes, measurements, menu
// swatches, confetti) take one by their number, so that neighbouring numbers
// get clearly different colours.
//
// The table is constant data built into the program; every lookup is a pure
// function and safe on any thread.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <string>

namespace SB {

// Number of palette entries; every lookup wraps around it.
constexpr int kPaletteSize = 231;

} // namespace SB

// Entry `index` modulo 231, components 0 to 255. The index is sign-extended
// to 64 bits and read as unsigned before the modulo, so -1 selects entry 15
// and 231 selects entry 0.
glm::vec3 GetPaletteColor(int32_t index);
// The same colour with alpha 255.
glm::vec4 GetPaletteColorRGBA(int32_t index);
glm::ivec3 GetPaletteColorInt(int32_t index);
glm::ivec4 GetPaletteColorIntRGBA(int32_t index);
// Eight lower-case hexadecimal digits: red, green, blue, then "ff". Meant for
// indexes 0 to 230; any other index wraps like the lookups above.
std::string GetPaletteColorHex(int32_t index);
