#include "annotations/AnnotationColors.h"

#include <array>
#include <iterator>
#include <cstring>

namespace Annotations {

namespace {

constexpr std::array<const char*, 8> kNames = {"Red", "Orange", "Yellow", "Green",
                                               "Cyan", "Blue", "Violet", "Eraser"};
constexpr std::array<const char*, 8> kLowerNames = {"red", "orange", "yellow", "green",
                                                    "cyan", "blue", "violet", "eraser"};
constexpr int kSceneColors[kColorCount][3] = {{240, 0, 15},  {255, 127, 0}, {255, 240, 15}, {0, 240, 15},
                                              {0, 255, 255}, {0, 0, 255},   {139, 0, 139}};
// The menu swatches, 8-bit red, green, blue; the eraser's is grey.
constexpr int kSwatches[8][3] = {{200, 10, 10},  {215, 120, 60}, {200, 200, 10}, {40, 160, 40},
                                 {0, 150, 200},  {30, 30, 150},  {140, 80, 215}, {130, 130, 130}};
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
    return FindName(kNames, name);
}

int32_t GetColorIdByLowerName(const std::string& name)
{
    return FindName(kLowerNames, name);
}

const char* GetToolColorName(int32_t id)
{
    if (id < 0 || id >= static_cast<int32_t>(kNames.size()))
        return nullptr;
    return kNames[static_cast<size_t>(id)];
}

glm::ivec3 GetSceneColor(int32_t id)
{
    if (id < 0 || id >= kColorCount)
        return glm::ivec3(0);
    return glm::ivec3(kSceneColors[id][0], kSceneColors[id][1], kSceneColors[id][2]);
}

std::vector<std::string> GetToolColorNames()
{
    return std::vector<std::string>(kNames.begin(), kNames.end());
}

std::vector<glm::vec4> GetToolColors()
{
    std::vector<glm::vec4> colors;
    colors.reserve(std::size(kSwatches));
    for (const auto& rgb : kSwatches)
        colors.emplace_back(static_cast<float>(rgb[0]) / 255.0f, static_cast<float>(rgb[1]) / 255.0f,
                            static_cast<float>(rgb[2]) / 255.0f, 1.0f);
    return colors;
}

} // namespace Annotations

int32_t GetOnionColorByName(const std::string& name)
{
    int32_t id = Annotations::GetColorIdByName(name);
    return id >= 0 ? id : Annotations::kUnknownColorId;
}

int32_t GetOnionColorByValue(const glm::ivec3& value)
{
    for (int32_t id = 0; id < Annotations::kColorCount; ++id)
        if (Annotations::GetSceneColor(id) == value)
            return id;
    return Annotations::kUnknownColorId;
}

std::string GetOnionColorName(int32_t id)
{
    if (id == Annotations::kUnknownColorId)
        return Annotations::kUnknownName;
    const char* name = Annotations::GetToolColorName(id);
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
