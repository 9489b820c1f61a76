// Writes the transport icons of the narrator tool's radial menu, which the
// voice recorder tool shares: "playIcon.pvr", "pauseIcon.pvr",
// "captureIcon.pvr" (record) and "stopIcon.pvr", drawn as InitialsIcon.h
// says.
//
// The files are the same on every run and are committed.
//
// Usage: make_narration_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"playIcon.pvr", "Pl", 40, 150, 70},
    {"pauseIcon.pvr", "Pa", 60, 110, 190},
    {"captureIcon.pvr", "Rc", 200, 40, 40},
    {"stopIcon.pvr", "St", 110, 110, 110},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
