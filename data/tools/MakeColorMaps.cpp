// Writes the sixteen built-in colour maps "ColorMap_1.pvr" ... "ColorMap_16.pvr".
//
//   make_colormaps <folder>      (the data folder's "Textures")
//
// Each map is a column of 1 x 256 texels, 8-bit RGBA, uncompressed PVR
// (version 3, one level): row 0, the first in the file, is the colour of the
// highest value, as in every colour map of the renderer (the transfer
// function's bake, the user's maps); the shaders look a value v up at
// (0.5, 1 - v). Every map is opaque and made from a few control points of our
// own, blended linearly; no two maps are alike. Exit status 1 when a file cannot be written.
#include "render/PVRWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kHeight = 256;

struct Stop {
    float at; // 0 ... 1
    float r, g, b;
};

struct ColourMap {
    const char* name;
    std::vector<Stop> stops;
};

// Ordered as the numbers the maps keep in saved settings.
const std::vector<ColourMap>& Maps()
{
    static const std::vector<ColourMap> maps = {
        {"grey", {{0, 0, 0, 0}, {1, 1, 1, 1}}},
        {"hot", {{0, 0, 0, 0}, {0.4f, 1, 0, 0}, {0.8f, 1, 1, 0}, {1, 1, 1, 1}}},
        {"cool", {{0, 0, 1, 1}, {1, 1, 0, 1}}},
        {"green-yellow",
         {{0, 0.27f, 0.0f, 0.33f},
          {0.25f, 0.23f, 0.32f, 0.55f},
          {0.5f, 0.13f, 0.57f, 0.55f},
          {0.75f, 0.37f, 0.79f, 0.38f},
          {1, 0.99f, 0.91f, 0.14f}}},
        {"rainbow",
         {{0, 0.5f, 0, 1}, {0.2f, 0, 0, 1}, {0.4f, 0, 1, 1}, {0.6f, 0, 1, 0}, {0.8f, 1, 1, 0}, {1, 1, 0, 0}}},
        {"red", {{0, 0, 0, 0}, {1, 1, 0, 0}}},
        {"green", {{0, 0, 0, 0}, {1, 0, 1, 0}}},
        {"blue", {{0, 0, 0, 0}, {1, 0, 0, 1}}},
        {"fire", {{0, 0, 0, 0}, {0.3f, 0.5f, 0.02f, 0}, {0.6f, 1, 0.45f, 0}, {0.85f, 1, 0.85f, 0.3f}, {1, 1, 1, 0.9f}}},
        {"ice", {{0, 0, 0, 0}, {0.35f, 0, 0.15f, 0.6f}, {0.7f, 0.1f, 0.8f, 1}, {1, 0.9f, 1, 1}}},
        {"magenta", {{0, 0, 0, 0}, {1, 1, 0, 1}}},
        {"cyan", {{0, 0, 0, 0}, {1, 0, 1, 1}}},
        {"yellow", {{0, 0, 0, 0}, {1, 1, 1, 0}}},
        {"inverted grey", {{0, 1, 1, 1}, {1, 0, 0, 0}}},
        {"blue-white-red", {{0, 0.1f, 0.2f, 0.8f}, {0.5f, 1, 1, 1}, {1, 0.8f, 0.1f, 0.1f}}},
        {"purple-orange",
         {{0, 0.05f, 0.03f, 0.53f},
          {0.25f, 0.5f, 0.0f, 0.66f},
          {0.5f, 0.8f, 0.28f, 0.47f},
          {0.75f, 0.97f, 0.59f, 0.25f},
          {1, 0.94f, 0.98f, 0.13f}}},
    };
    return maps;
}

std::array<uint8_t, 4> ColourAt(const ColourMap& map, float v)
{
    const std::vector<Stop>& stops = map.stops;
    size_t upper = 1;
    while (upper + 1 < stops.size() && stops[upper].at < v)
        ++upper;
    const Stop& a = stops[upper - 1];
    const Stop& b = stops[upper];
    const float f = std::clamp((v - a.at) / std::max(b.at - a.at, 1e-6f), 0.0f, 1.0f);
    auto channel = [f](float x, float y) {
        return static_cast<uint8_t>(std::lround(std::clamp(x + (y - x) * f, 0.0f, 1.0f) * 255.0f));
    };
    return {channel(a.r, b.r), channel(a.g, b.g), channel(a.b, b.b), 255};
}

SB::PVRWriter PVRFile(const ColourMap& map)
{
    std::vector<uint8_t> texels;
    for (int row = 0; row < kHeight; ++row) {
        const std::array<uint8_t, 4> texel = ColourAt(map, 1.0f - static_cast<float>(row) / (kHeight - 1));
        texels.insert(texels.end(), texel.begin(), texel.end());
    }
    return SB::PVRWriter(1, kHeight, std::move(texels));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    int number = 0;
    for (const ColourMap& map : Maps()) {
        const std::string path = folder + "/ColorMap_" + std::to_string(++number) + ".pvr";
        if (!PVRFile(map).WriteFile(path))
            return 1;
        std::printf("%s: %s\n", path.c_str(), map.name);
    }
    return 0;
}
