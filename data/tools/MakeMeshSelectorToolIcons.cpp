// Writes the radial-menu icons of the mesh selector tool that no other
// tool's set holds, drawn as InitialsIcon.h says: "Decorator_ArrowX.pvr"
// (clear the selection) and "mask.pvr" (turn the selected mesh into a mask).
//
// The files are the same on every run and are committed.
//
// Usage: make_mesh_selector_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"Decorator_ArrowX.pvr", "X", 200, 70, 60},
    {"mask.pvr", "M", 70, 160, 90},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
