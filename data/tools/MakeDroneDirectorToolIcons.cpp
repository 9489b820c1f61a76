// Writes the radial-menu icons of the drone director tool that no other set
// holds, drawn as InitialsIcon.h says: "Drone_CameraON.pvr" and
// "Drone_CameraOFF.pvr" (switch the studio camera on or off),
// "Drone_FocusUSER.pvr" and "Drone_FocusDATA.pvr" (point it at the user or
// at the data). The stick's icons come with the ray caster tool's set.
//
// The files are the same on every run and are committed.
//
// Usage: make_drone_director_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"Drone_CameraON.pvr", "C+", 60, 170, 80},
    {"Drone_CameraOFF.pvr", "C-", 190, 70, 60},
    {"Drone_FocusUSER.pvr", "Fu", 150, 90, 190},
    {"Drone_FocusDATA.pvr", "Fd", 50, 140, 200},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
