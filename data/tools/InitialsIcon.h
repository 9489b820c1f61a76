// The round icons of the tool list and of the volume menu's option boxes:
// kInitialsIconSize x kInitialsIconSize texels of RGBA8, a disc in a colour
// with one or two initials in white, on a transparent ground. The menus tint
// or frame the icon, so the colours only tell the icons apart. The disc's
// edge is anti-aliased by each texel's coverage (4 x 4 samples); the
// initials are the text console's 8 x 16 glyphs drawn three times as large.
#pragma once

#include "TextureTool.h"

#include "render/PVRWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace InitialsIcon {

constexpr int kSize = 64;
constexpr int kSamples = 4;
constexpr float kRadius = 31.0f;
constexpr int kGlyphWidth = 8;
constexpr int kGlyphHeight = 16;
constexpr int kGlyphScale = 3;

constexpr std::array<uint8_t, 256 * kGlyphHeight> kFont = {
#include "render/ConsoleFont8x16.inc"
};

struct Icon {
    const char* file;
    const char* initials; // one or two characters
    uint8_t red, green, blue;
};

// Whether the initials cover texel (x, y), the pair centred in the icon.
inline bool InInitials(const std::string& initials, int x, int y)
{
    const int width = static_cast<int>(initials.size()) * kGlyphWidth * kGlyphScale;
    const int left = (kSize - width) / 2;
    const int top = (kSize - kGlyphHeight * kGlyphScale) / 2;
    if (x < left || x >= left + width || y < top || y >= top + kGlyphHeight * kGlyphScale)
        return false;
    const int column = (x - left) / kGlyphScale;
    const auto code = static_cast<unsigned char>(initials[column / kGlyphWidth]);
    const int row = (y - top) / kGlyphScale;
    return (kFont[code * kGlyphHeight + row] >> (column % kGlyphWidth)) & 1;
}

inline std::vector<uint8_t> MakeTexels(const Icon& icon)
{
    std::vector<uint8_t> texels;
    const float centre = kSize / 2.0f;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = x + (sx + 0.5f) / kSamples;
                    const float py = y + (sy + 0.5f) / kSamples;
                    if (std::hypot(px - centre, py - centre) <= kRadius)
                        ++covered;
                }
            const bool white = InInitials(icon.initials, x, y);
            texels.push_back(white ? 255 : icon.red);
            texels.push_back(white ? 255 : icon.green);
            texels.push_back(white ? 255 : icon.blue);
            texels.push_back(SB::PVRWriter::ToByte(255.0f * covered / (kSamples * kSamples)));
        }
    return texels;
}

// A point of the icon, in texels from its top-left corner.
struct Point {
    float x, y;
};

inline float DistanceToSegment(Point p, Point a, Point b)
{
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
    return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// The disc in (red, green, blue) with a white pictogram, where `pictogram`
// tells which points it covers; both anti-aliased by each texel's coverage.
inline std::vector<uint8_t> DrawPictogram(const std::function<bool(Point)>& pictogram, uint8_t red, uint8_t green,
                                          uint8_t blue)
{
    std::vector<uint8_t> texels;
    const float centre = kSize / 2.0f;
    const float samples = kSamples * kSamples;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int disc = 0, white = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const Point p{x + (sx + 0.5f) / kSamples, y + (sy + 0.5f) / kSamples};
                    disc += std::hypot(p.x - centre, p.y - centre) <= kRadius;
                    white += pictogram(p);
                }
            const float w = white / samples;
            texels.push_back(SB::PVRWriter::ToByte(red + (255.0f - red) * w));
            texels.push_back(SB::PVRWriter::ToByte(green + (255.0f - green) * w));
            texels.push_back(SB::PVRWriter::ToByte(blue + (255.0f - blue) * w));
            texels.push_back(SB::PVRWriter::ToByte(255.0f * disc / samples));
        }
    return texels;
}

// The whole of a tool that writes `icons` into the folder its one argument
// names (TextureTool::FolderToolMain).
template <size_t N>
int FolderToolMain(int argc, char** argv, const Icon (&icons)[N])
{
    std::vector<TextureTool::FolderTexture> textures;
    for (const Icon& icon : icons)
        textures.push_back({icon.file, kSize, [&icon] { return MakeTexels(icon); }});
    return TextureTool::FolderToolMain(argc, argv, textures);
}

} // namespace InitialsIcon
