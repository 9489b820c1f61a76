// Writes "warningIconRed.pvr", the icon the HUD shows beside a warning line:
// 64 x 64 texels of uncompressed RGBA8 (a PVR version 3 file, one level), a
// red triangle standing on its base with a white exclamation mark, on a
// transparent ground. The HUD draws it as a square as high as the text line;
// edges are anti-aliased by each texel's coverage (4 x 4 samples).
//
// The file is the same on every run and is committed.
//
// Usage: make_warning_icon <output file>
#include "TextureTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr int kSamples = 4;
constexpr float kRed[3] = {220.0f, 30.0f, 30.0f};
constexpr float kWhite[3] = {255.0f, 255.0f, 255.0f};

// Inside the triangle with apex (32, 4) and base y = 60 from x 2 to 62
// (y grows downwards, the file's first row is the top).
bool InTriangle(float x, float y)
{
    if (y < 4.0f || y > 60.0f)
        return false;
    const float halfWidth = (y - 4.0f) * 30.0f / 56.0f;
    return std::fabs(x - 32.0f) <= halfWidth;
}

// The exclamation mark: a bar and a dot on the triangle's axis.
bool InMark(float x, float y)
{
    const float dx = std::fabs(x - 32.0f);
    if (y >= 22.0f && y <= 44.0f)
        return dx <= 3.5f - (y - 22.0f) * 1.0f / 22.0f;
    return std::hypot(x - 32.0f, y - 51.0f) <= 3.5f;
}

std::vector<uint8_t> MakeTexels()
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int triangle = 0;
            int mark = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = x + (sx + 0.5f) / kSamples;
                    const float py = y + (sy + 0.5f) / kSamples;
                    if (InTriangle(px, py)) {
                        ++triangle;
                        if (InMark(px, py))
                            ++mark;
                    }
                }
            const float coverage = static_cast<float>(triangle) / (kSamples * kSamples);
            const float white = triangle ? static_cast<float>(mark) / static_cast<float>(triangle) : 0.0f;
            for (int c = 0; c < 3; ++c)
                texels.push_back(SB::PVRWriter::ToByte(kRed[c] + (kWhite[c] - kRed[c]) * white));
            texels.push_back(SB::PVRWriter::ToByte(255.0f * coverage));
        }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    return TextureTool::ToolMain(argc, argv, kSize, kSize, MakeTexels);
}
