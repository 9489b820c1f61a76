// Writes the virtual display's two pictures into a folder (the data folder's
// "Textures"), uncompressed RGBA8:
//   "LaserPointer.pvr"     64 x 64: the pointer's cursor, a white dot with a
//                          dark rim on a transparent ground, centred;
//   "fixedRadialMenu.pvr"  256 x 256: the backdrop of a fixed radial menu, a
//                          white disc cut into four quarters (up, down, left,
//                          right) around a round centre button; the display
//                          tints it almost black.
// Edges are anti-aliased by averaging 4 x 4 samples per texel. The files are
// the same on every run and are committed.
//
// Usage: make_virtual_display_textures <folder>
#include "TextureTool.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kSamples = 4;

// Colour (0 to 255) and coverage (0 to 1) of a sample at (x, y), both -1 to 1.
struct Sample {
    float grey = 0.0f;
    float alpha = 0.0f;
};
using Picture = Sample (*)(float x, float y);

Sample Cursor(float x, float y)
{
    const float r = std::hypot(x, y);
    if (r <= 0.6f)
        return {255.0f, 1.0f};
    if (r <= 0.85f)
        return {40.0f, 0.9f};
    return {};
}

Sample Backdrop(float x, float y)
{
    const float r = std::hypot(x, y);
    if (r > 0.98f)
        return {};
    if (r <= 0.3f)
        return {255.0f, 1.0f};
    // The gaps: a ring round the centre button and the diagonals between the
    // four directions.
    if (r < 0.36f || std::fabs(std::fabs(x) - std::fabs(y)) < 0.05f)
        return {};
    return {255.0f, 1.0f};
}

std::vector<uint8_t> Render(int size, Picture picture)
{
    std::vector<uint8_t> texels;
    texels.reserve(static_cast<size_t>(size) * size * 4);
    for (int row = 0; row < size; ++row) {
        for (int column = 0; column < size; ++column) {
            float grey = 0.0f, alpha = 0.0f;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float x = (column + (sx + 0.5f) / kSamples) / size * 2.0f - 1.0f;
                    const float y = 1.0f - (row + (sy + 0.5f) / kSamples) / size * 2.0f;
                    const Sample sample = picture(x, y);
                    grey += sample.grey * sample.alpha;
                    alpha += sample.alpha;
                }
            }
            // Straight alpha: the colour of what covers the texel.
            const float shade = alpha > 0.0f ? grey / alpha : 0.0f;
            const uint8_t g = SB::PVRWriter::ToByte(shade);
            texels.insert(texels.end(), {g, g, g, SB::PVRWriter::ToByte(alpha * 255.0f / (kSamples * kSamples))});
        }
    }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    const auto square = [](int size, Picture picture) { return [=] { return Render(size, picture); }; };
    return TextureTool::FolderToolMain(argc, argv,
                                       {{"LaserPointer.pvr", 64, square(64, Cursor)},
                                        {"fixedRadialMenu.pvr", 256, square(256, Backdrop)}});
}
