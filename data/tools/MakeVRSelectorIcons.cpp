// Writes the VR selector's switch icons into a folder (make_vr_selector_icons
// <data>/Textures): a head-set outline, white on transparent, with a dot
// that is filled ("vr_icon_on.pvr"), crossed out ("vr_icon_off.pvr") or an
// open ring ("vr_icon_notselected.pvr"). The button's colour tints them.
#include "TextureTool.h"

#include <cmath>

namespace {

constexpr uint32_t kSize = 64;

enum class Mark { On, Off, NotSelected };

std::vector<uint8_t> Icon(Mark mark)
{
    std::vector<uint8_t> texels(kSize * kSize * 4, 0);
    const float centre = (kSize - 1) / 2.0f;
    for (uint32_t y = 0; y < kSize; ++y) {
        for (uint32_t x = 0; x < kSize; ++x) {
            const float dx = static_cast<float>(x) - centre, dy = static_cast<float>(y) - centre;
            // The goggles: a rounded band across the middle with two lenses.
            const bool band = std::fabs(dy) < 12.0f && std::fabs(dx) < 28.0f &&
                              (std::fabs(dy) > 9.0f || std::fabs(dx) > 25.0f);
            const float lens = std::hypot(std::fabs(dx) - 13.0f, dy);
            const float dot = std::hypot(dx, dy - 22.0f);
            bool lit = band || (lens > 5.0f && lens < 8.0f);
            switch (mark) {
            case Mark::On: lit |= dot < 6.0f; break;
            case Mark::NotSelected: lit |= dot > 4.0f && dot < 6.0f; break;
            case Mark::Off: lit |= std::fabs(dx - dy) < 3.0f && std::fabs(dx) < 26.0f; break;
            }
            uint8_t* t = &texels[(y * kSize + x) * 4];
            t[0] = t[1] = t[2] = 255;
            t[3] = lit ? 255 : 0;
        }
    }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    return TextureTool::FolderToolMain(argc, argv,
                                       {{"vr_icon_on.pvr", kSize, [] { return Icon(Mark::On); }},
                                        {"vr_icon_off.pvr", kSize, [] { return Icon(Mark::Off); }},
                                        {"vr_icon_notselected.pvr", kSize, [] { return Icon(Mark::NotSelected); }}});
}
