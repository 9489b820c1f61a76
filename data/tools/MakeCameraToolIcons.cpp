// Writes the camera tool's textures that no other set holds:
// "tvIcon.pvr", the radial menu's "Show on TV" (a round icon with the
// initials "TV", drawn as InitialsIcon.h says), and "cameraFlash.pvr", the
// flash the photo panel shows before the photo: 16 x 16 texels, white at the
// centre fading to a pale yellow at the edge, opaque.
//
// The files are the same on every run and are committed.
//
// Usage: make_camera_tool_icons <texture folder>
#include "InitialsIcon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kFlashSize = 16;

std::vector<uint8_t> MakeFlash()
{
    std::vector<uint8_t> texels;
    texels.reserve(kFlashSize * kFlashSize * 4);
    const float centre = kFlashSize / 2.0f;
    for (int y = 0; y < kFlashSize; ++y)
        for (int x = 0; x < kFlashSize; ++x) {
            const float distance = std::hypot(x + 0.5f - centre, y + 0.5f - centre) / centre;
            const float fade = std::clamp(distance, 0.0f, 1.0f);
            texels.push_back(255);
            texels.push_back(255);
            texels.push_back(SB::PVRWriter::ToByte(255.0f - 80.0f * fade));
            texels.push_back(255);
        }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    const InitialsIcon::Icon tv{"tvIcon.pvr", "TV", 60, 90, 160};
    return TextureTool::FolderToolMain(
        argc, argv,
        {{tv.file, InitialsIcon::kSize, [tv] { return InitialsIcon::MakeTexels(tv); }},
         {"cameraFlash.pvr", kFlashSize, MakeFlash}});
}
