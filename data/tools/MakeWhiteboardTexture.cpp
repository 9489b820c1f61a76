// Writes "whiteboard.pvr", the tablet whiteboard's blank picture: 256 x 156
// texels of transparent black RGBA8 (a PVR version 3 file, one level). The
// whiteboard program paints it in 4 x 4 texel groups, so both sides are
// multiples of 4; the sides keep the drawing area's proportions (the middle
// 94.5 % of a 780 x 520 screen below its 75-pixel tab bar).
//
// The file is the same on every run and is committed.
//
// Usage: make_whiteboard_texture <output file>
#include "TextureTool.h"

#include <cstdint>
#include <vector>

namespace {

constexpr uint32_t kWidth = 256;
constexpr uint32_t kHeight = 156;
static_assert(kWidth % 4 == 0 && kHeight % 4 == 0, "the dispatch covers 4 x 4 texel groups");

} // namespace

int main(int argc, char** argv)
{
    return TextureTool::ToolMain(argc, argv, kWidth, kHeight,
                                 [] { return std::vector<uint8_t>(size_t(kWidth) * kHeight * 4, 0); });
}
