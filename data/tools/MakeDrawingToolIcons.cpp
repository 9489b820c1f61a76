// Writes the drawing tool's radial-menu icon that no other set holds:
// "singleVolume.pvr", shown on the brush swap while the cube brush is
// chosen, drawn as InitialsIcon.h says.
//
// The file is the same on every run and is committed.
//
// Usage: make_drawing_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"singleVolume.pvr", "Cu", 70, 130, 170},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
