// Writes the radial-menu icon of the mesh review tool that no other tool's
// set holds, drawn as InitialsIcon.h says: "skip.pvr" (leave the current
// tag unreviewed and go on to the next).
//
// The file is the same on every run and is committed.
//
// Usage: make_mesh_review_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"skip.pvr", ">>", 90, 120, 200},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
