/*
 * Answers lookups between colour ids, names and values from constant tables indexed by the id
 * itself. Both name lookups go through FindName, which gives -1 for text it doesn't hold. The
 * onion-series functions at the end wrap the Annotations ones and turn such a miss into the
 * "Unknown" id, so the order of the table entries is the numbering that callers rely on.
 */
#include "annotations/AnnotationColors.h"

#include <array>
#include <cstring>

namespace Annotations {

namespace {

constexpr std::array<const char*, 8> k_toolColorNames = {"Red",  "Orange", "Yellow", "Green",
                                                          "Cyan", "Blue",   "Violet", "Eraser"};
// By id: the lower-case names voice commands say.
constexpr std::array<const char*, 8> k_colorIdsByLowerName = {"red",  "orange", "yellow", "green",
                                                               "cyan", "blue",   "violet", "eraser"};
// Seven rows against eight names: the eraser has no scene colour, so indexes here must stay below
// kColorCount.
constexpr int k_onionColorValues[kColorCount][3] = {{240, 0, 15},  {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                                    {0, 255, 255}, {0, 0, 255},   {139, 0, 139}};
// The menu swatches, RGBA, each channel an 8-bit value over 255; the
// eraser's is grey.
constexpr float kByte = 255.0f;
constexpr std::array<std::array<float, 4>, 8> k_toolColors = {{{200 / kByte, 10 / kByte, 10 / kByte, 1.0f},
                                                               {215 / kByte, 120 / kByte, 60 / kByte, 1.0f},
                                                               {200 / kByte, 200 / kByte, 10 / kByte, 1.0f},
                                                               {40 / kByte, 160 / kByte, 40 / kByte, 1.0f},
                                                               {0 / kByte, 150 / kByte, 200 / kByte, 1.0f},
                                                               {30 / kByte, 30 / kByte, 150 / kByte, 1.0f},
                                                               {140 / kByte, 80 / kByte, 215 / kByte, 1.0f},
                                                               {130 / kByte, 130 / kByte, 130 / kByte, 1.0f}}};
// Kept out of the name tables, so FindName can't return an id for it.
constexpr const char* kUnknownName = "Unknown";

int32_t FindName(const std::array<const char*, 8>& names, const std::string& name)
{
    for (size_t i = 0; i < names.size(); ++i)
        if (name == names[i])
            return static_cast<int32_t>(i);
    return -1;
}

} // namespace

int32_t GetColorIdByName(const std::string& name)
{
    return FindName(k_toolColorNames, name);
}

int32_t GetColorIdByLowerName(const std::string& name)
{
    return FindName(k_colorIdsByLowerName, name);
}

const char* GetToolColorName(int32_t id)
{
    // The sign is tested before the cast below, which would turn -1 into a huge index.
    if (id < 0 || id >= static_cast<int32_t>(k_toolColorNames.size()))
        return nullptr;
    return k_toolColorNames[static_cast<size_t>(id)];
}

glm::ivec3 GetSceneColor(int32_t id)
{
    // The eraser, id 7, already falls outside and gives black, a value that no row of the table
    // holds.
    if (id < 0 || id >= kColorCount)
        return glm::ivec3(0);
    return glm::ivec3(k_onionColorValues[id][0], k_onionColorValues[id][1], k_onionColorValues[id][2]);
}

std::vector<std::string> GetToolColorNames()
{
    return std::vector<std::string>(k_toolColorNames.begin(), k_toolColorNames.end());
}

std::vector<glm::vec4> GetToolColors()
{
    std::vector<glm::vec4> colors;
    colors.reserve(k_toolColors.size());
    for (const auto& rgba : k_toolColors)
        colors.emplace_back(rgba[0], rgba[1], rgba[2], rgba[3]);
    return colors;
}

} // namespace Annotations

int32_t GetOnionColorByName(const std::string& name)
{
    int32_t id = Annotations::GetColorIdByName(name);
    // "Unknown" itself also arrives here as -1 and so becomes 8, its proper id.
    return id >= 0 ? id : Annotations::kUnknownColorId;
}

int32_t GetOnionColorByValue(const glm::ivec3& value)
{
    // Compares with the scene colours, not the menu swatches: (240, 0, 15) gives 0, while the red
    // swatch's (200, 10, 10) gives 8.
    for (int32_t id = 0; id < Annotations::kColorCount; ++id)
        if (Annotations::GetSceneColor(id) == value)
            return id;
    return Annotations::kUnknownColorId;
}

std::string GetOnionColorName(int32_t id)
{
    // Tested first because GetToolColorName knows only 0 to 7 and would give null for 8.
    if (id == Annotations::kUnknownColorId)
        return Annotations::kUnknownName;
    const char* name = Annotations::GetToolColorName(id);
    // Building a std::string from a null pointer is undefined, so null becomes an empty text here.
    return name ? name : std::string();
}

glm::ivec3 GetOnionColorValue(int32_t id)
{
    return Annotations::GetSceneColor(id);
}

float GetOnionPointRadius()
{
    return 0.003f;
}
