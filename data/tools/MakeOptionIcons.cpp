// Writes the icons of the volume menu's option boxes: one per option icon
// that "shaders/RenderSchemes.xml" names, and "surface_icon.pvr" of the
// surface box; 64 x 64 texels of uncompressed RGBA8 (a PVR version 3 file,
// one level), drawn as InitialsIcon.h says.
//
// The files are the same on every run and are committed.
//
// Usage: make_option_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"iconChannels.pvr", "Ch", 60, 130, 200},      {"iconColorMap.pvr", "Cm", 200, 110, 40},
    {"iconDepthMap.pvr", "Dp", 70, 160, 120},      {"iconGradient.pvr", "Sh", 150, 120, 60},
    {"iconEmission.pvr", "Em", 190, 70, 70},       {"iconEmissionImproved.pvr", "Ei", 170, 60, 130},
    {"iconCutPlane.pvr", "Cp", 200, 90, 40},       {"iconROI.pvr", "Ro", 160, 50, 160},
    {"surface_icon.pvr", "Su", 50, 140, 150},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
