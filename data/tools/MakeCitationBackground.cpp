// Writes "citationBackground.pvr", the panel behind a project's citation:
// 64 x 64 texels of uncompressed RGBA8 (a PVR version 3 file, one level), a
// dark translucent card with rounded corners and a thin light rim. The panel
// is stretched over the citation's box, so it keeps no detail that would
// smear; the corners are anti-aliased by their coverage of each texel.
//
// The file is the same on every run and is committed.
//
// Usage: make_citation_background <output file>
#include "TextureTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr float kRadius = 10.0f;
constexpr float kRim = 1.5f;
constexpr float kFill[4] = {24.0f, 26.0f, 32.0f, 215.0f};
constexpr float kRimColour[4] = {170.0f, 176.0f, 190.0f, 235.0f};

// Signed distance from a texel centre to the rounded rectangle's edge
// (negative inside).
float EdgeDistance(float x, float y)
{
    const float half = kSize / 2.0f;
    const float qx = std::fabs(x - half) - (half - kRadius);
    const float qy = std::fabs(y - half) - (half - kRadius);
    const float outside = std::hypot(std::max(qx, 0.0f), std::max(qy, 0.0f));
    return outside + std::min(std::max(qx, qy), 0.0f) - kRadius;
}

std::vector<uint8_t> MakeTexels()
{
    std::vector<uint8_t> texels;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float d = EdgeDistance(x + 0.5f, y + 0.5f);
            // Coverage of the card, and how far into the rim the texel is.
            const float coverage = std::clamp(0.5f - d, 0.0f, 1.0f);
            const float rim = std::clamp(d + kRim + 0.5f, 0.0f, 1.0f);
            for (int c = 0; c < 4; ++c) {
                float value = kFill[c] + (kRimColour[c] - kFill[c]) * rim;
                if (c == 3)
                    value *= coverage;
                texels.push_back(SB::PVRWriter::ToByte(value));
            }
        }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    return TextureTool::ToolMain(argc, argv, kSize, kSize, MakeTexels);
}
