// Writes "someMeshIcon.pvr", the icon of every row of the mesh review list:
// 64 x 64 texels of uncompressed RGBA8 (a PVR version 3 file, one level), a
// lit sphere covered by a triangle wireframe, on a transparent ground. Edges
// are anti-aliased by each texel's coverage (4 x 4 samples).
//
// The file is the same on every run and is committed.
//
// Usage: make_mesh_icon <output file>
#include "TextureTool.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kSize = 64;
constexpr int kSamples = 4;
constexpr float kRadius = 29.0f;
constexpr float kCentre = 32.0f;
// The wireframe: three families of parallel lines 9 texels apart, which
// cut the disc into triangles.
constexpr float kLineSpacing = 9.0f;
constexpr float kLineHalfWidth = 0.8f;

bool OnWire(float x, float y)
{
    const float directions[3][2] = {{0.0f, 1.0f}, {0.8660254f, 0.5f}, {0.8660254f, -0.5f}};
    for (const auto& d : directions) {
        const float along = (x - kCentre) * d[0] + (y - kCentre) * d[1];
        const float offset = std::fabs(along / kLineSpacing - std::round(along / kLineSpacing)) * kLineSpacing;
        if (offset <= kLineHalfWidth)
            return true;
    }
    return false;
}

std::vector<uint8_t> MakeTexels()
{
    std::vector<uint8_t> texels;
    texels.reserve(kSize * kSize * 4);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            int inside = 0;
            float shade = 0.0f;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = x + (sx + 0.5f) / kSamples;
                    const float py = y + (sy + 0.5f) / kSamples;
                    const float nx = (px - kCentre) / kRadius;
                    const float ny = (py - kCentre) / kRadius;
                    const float rr = nx * nx + ny * ny;
                    if (rr > 1.0f)
                        continue;
                    ++inside;
                    // Lit from the upper left.
                    const float nz = std::sqrt(1.0f - rr);
                    const float light = std::max(0.0f, -0.45f * nx - 0.55f * ny + 0.7f * nz);
                    const float surface = 0.25f + 0.75f * light;
                    shade += OnWire(px, py) ? 0.15f : surface;
                }
            const float coverage = static_cast<float>(inside) / (kSamples * kSamples);
            const float value = inside ? shade / static_cast<float>(inside) : 0.0f;
            // A pale blue-grey surface and dark wires.
            texels.push_back(SB::PVRWriter::ToByte(150.0f * value + 20.0f));
            texels.push_back(SB::PVRWriter::ToByte(190.0f * value + 20.0f));
            texels.push_back(SB::PVRWriter::ToByte(230.0f * value + 25.0f));
            texels.push_back(SB::PVRWriter::ToByte(255.0f * coverage));
        }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    return TextureTool::ToolMain(argc, argv, kSize, kSize, MakeTexels);
}
