// Writes the radial-menu icons of the ray caster tool, drawn as
// InitialsIcon.h says: "Drone_SelfieStickUP.pvr" and
// "Drone_SelfieStickDOWN.pvr" (lengthen or shorten the rays while held) and
// "roiButton.pvr" (save the measured site).
//
// The files are the same on every run and are committed.
//
// Usage: make_ray_caster_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"Drone_SelfieStickUP.pvr", "R+", 70, 170, 90},
    {"Drone_SelfieStickDOWN.pvr", "R-", 200, 110, 40},
    {"roiButton.pvr", "Sv", 60, 130, 200},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
