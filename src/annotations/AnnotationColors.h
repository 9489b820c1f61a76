// The tool colours by which counting points, point traces and onion series
// name their colours in records, files and voice commands: seven colours
// and the eraser, each with a name and a scene colour, plus the "Unknown"
// entry that the onion-series lookups give for names and values they do not
// hold.
//
// Constant tables; every lookup is a pure function and safe on any thread.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Annotations {

// Colour ids 0 to 6 are colours, 7 is the eraser, 8 the onion series'
// "Unknown".
constexpr int32_t kColorCount = 7;
constexpr int32_t kEraserColorId = 7;
constexpr int32_t kUnknownColorId = 8;

// The id of a tool-colour name, "Red" 0 to "Eraser" 7, compared exactly
// (case-sensitive); -1 for any other text.
int32_t GetColorIdByName(const std::string& name);
// The id of a lower-case name ("red" to "eraser"), as voice commands say it;
// -1 for any other text.
int32_t GetColorIdByLowerName(const std::string& name);
// "Red" to "Eraser" for 0 to 7; null for any other id.
const char* GetToolColorName(int32_t id);
// The scene colour (0 to 255) of 0 to 6; (0, 0, 0) for any other id.
glm::ivec3 GetSceneColor(int32_t id);
// What a tool menu's colour picker offers, by id 0 to 7: the names "Red" to
// "Eraser" and their menu swatches (RGBA, 0 to 1, opaque). The swatches are
// not the scene colours: a swatch reads well on the menu's panel.
std::vector<std::string> GetToolColorNames();
std::vector<glm::vec4> GetToolColors();

} // namespace Annotations

// Onion-series colours. By name: the id whose name ("Red" to "Eraser",
// "Unknown") equals the text exactly, else 8. By value: the id 0 to 6 whose
// scene colour equals all three components, else 8.
int32_t GetOnionColorByName(const std::string& name);
int32_t GetOnionColorByValue(const glm::ivec3& value);
// The name of 0 to 8; an empty text for any other id.
std::string GetOnionColorName(int32_t id);
// The scene colour of 0 to 6; (0, 0, 0) for any other id.
glm::ivec3 GetOnionColorValue(int32_t id);
// The radius of onion points and their handles.
float GetOnionPointRadius();
