// Writes the icons of the tool list ("Toolchain.xml"), one "tool*.pvr" per
// tool: 64 x 64 texels of uncompressed RGBA8 (a PVR version 3 file, one
// level), a disc in the tool's colour with the tool's initials in white, on
// a transparent ground. The menus tint the icon, so the colours only tell the
// tools apart. The disc's edge is anti-aliased by each texel's coverage
// (4 x 4 samples); the initials are the text console's 8 x 16 glyphs drawn
// three times as large.
//
// The files are the same on every run and are committed.
//
// Usage: make_tool_icons <texture folder>
#include "TextureTool.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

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

constexpr Icon kIcons[] = {
    {"toolTransform.pvr", "Tr", 40, 110, 200},    {"toolCutplane.pvr", "Cp", 200, 90, 40},
    {"toolRoi.pvr", "Ro", 160, 50, 160},          {"toolCounting.pvr", "Ct", 40, 150, 70},
    {"toolMeasuring.pvr", "Me", 190, 150, 20},    {"toolLabel.pvr", "La", 30, 140, 140},
    {"toolDecorator.pvr", "De", 200, 60, 110},    {"toolOnion.pvr", "On", 120, 90, 40},
    {"toolPointTracer.pvr", "Pt", 70, 70, 180},   {"toolRayCaster.pvr", "Rc", 180, 40, 40},
    {"toolCoordinate.pvr", "Xy", 90, 120, 60},    {"toolSkeleton.pvr", "Sk", 60, 100, 160},
    {"toolProofread.pvr", "Pr", 140, 120, 40},    {"toolMeshSelector.pvr", "Ms", 50, 130, 110},
    {"toolMeshCorrector.pvr", "Mc", 150, 70, 130}, {"toolMeshReview.pvr", "Mr", 100, 60, 150},
    {"toolMultivariate.pvr", "Mv", 170, 110, 60}, {"toolCamera.pvr", "Ca", 80, 80, 80},
    {"toolDrawing.pvr", "Dr", 210, 120, 30},      {"toolKeyFrame.pvr", "Kf", 60, 150, 180},
    {"toolVoiceRecorder.pvr", "Vr", 190, 50, 80}, {"toolNarrator.pvr", "Na", 110, 140, 50},
    {"toolStudio.pvr", "St", 130, 60, 60},        {"toolMultiplayer.pvr", "Mp", 40, 120, 90},
    {"toolRemoteSlice.pvr", "Rs", 90, 90, 170},   {"toolSelector.pvr", "Ts", 120, 120, 120},
};

// Whether the initials cover texel (x, y), the pair centred in the icon.
bool InInitials(const std::string& initials, int x, int y)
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

std::vector<uint8_t> MakeTexels(const Icon& icon)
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

} // namespace

int main(int argc, char** argv)
{
    std::vector<TextureTool::FolderTexture> textures;
    for (const Icon& icon : kIcons)
        textures.push_back({icon.file, kSize, [&icon] { return MakeTexels(icon); }});
    return TextureTool::FolderToolMain(argc, argv, textures);
}
