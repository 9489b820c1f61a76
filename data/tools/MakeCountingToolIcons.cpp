// Writes the radial-menu icons of the counting tool, drawn as InitialsIcon.h
// says: "Counting_SHOWOutsideROI.pvr" and "Counting_HIDEOutsideROI.pvr"
// (show or hide the points outside the region of interest), and
// "checkMarkCyan.pvr" and "checkMarkMagenta.pvr" (keep the previous or the
// new automatic count, drawn in those colours).
//
// The files are the same on every run and are committed.
//
// Usage: make_counting_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"Counting_SHOWOutsideROI.pvr", "So", 60, 130, 200},
    {"Counting_HIDEOutsideROI.pvr", "Ho", 110, 110, 130},
    {"checkMarkCyan.pvr", "Ok", 0, 190, 210},
    {"checkMarkMagenta.pvr", "Ok", 200, 40, 190},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
