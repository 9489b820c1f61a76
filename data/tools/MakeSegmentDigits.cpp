// Writes the wristwatch's ten seven-segment digits "7_segment_<d>.pvr" into
// a folder (make_segment_digits <data>/Textures): lit segments bright red on
// a dark face, unlit ones faintly visible as on a real display.
#include "TextureTool.h"

#include <array>
#include <string>

namespace {

constexpr uint32_t kSize = 64;

// Segments a to g, clockwise from the top, then the middle bar.
constexpr std::array<uint8_t, 10> kSegments = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

// The segment (0-6) covering texel x, y, or -1.
int SegmentAt(int x, int y)
{
    const int left = 18, right = 46, top = 6, middle = 32, bottom = 58, half = 3;
    const bool horizontal = x > left && x < right;
    if (horizontal && y >= top - half && y <= top + half) return 0;
    if (horizontal && y >= middle - half && y <= middle + half) return 6;
    if (horizontal && y >= bottom - half && y <= bottom + half) return 3;
    const bool upper = y > top && y < middle, lower = y > middle && y < bottom;
    const bool atLeft = x >= left - half && x <= left + half, atRight = x >= right - half && x <= right + half;
    if (upper && atRight) return 1;
    if (lower && atRight) return 2;
    if (lower && atLeft) return 4;
    if (upper && atLeft) return 5;
    return -1;
}

std::vector<uint8_t> Digit(int digit)
{
    std::vector<uint8_t> texels(kSize * kSize * 4);
    for (int y = 0; y < static_cast<int>(kSize); ++y) {
        for (int x = 0; x < static_cast<int>(kSize); ++x) {
            uint8_t* t = &texels[static_cast<size_t>((y * static_cast<int>(kSize) + x) * 4)];
            const int segment = SegmentAt(x, y);
            const bool lit = segment >= 0 && (kSegments[static_cast<size_t>(digit)] >> segment & 1);
            t[0] = lit ? 255 : segment >= 0 ? 40 : 12;
            t[1] = lit ? 40 : 12;
            t[2] = lit ? 30 : 12;
            t[3] = 255;
        }
    }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    static std::array<std::string, 10> names;
    std::vector<TextureTool::FolderTexture> textures;
    for (int digit = 0; digit < 10; ++digit) {
        names[static_cast<size_t>(digit)] = "7_segment_" + std::to_string(digit) + ".pvr";
        textures.push_back({names[static_cast<size_t>(digit)].c_str(), kSize, [digit] { return Digit(digit); }});
    }
    return TextureTool::FolderToolMain(argc, argv, textures);
}
