// Writes the radial-menu icons of the decorator tool, drawn as
// InitialsIcon.h says: "Decorator_Arrow.pvr" (switch to arrows) and
// "Decorator_Box.pvr" (switch to boxes).
//
// The files are the same on every run and are committed.
//
// Usage: make_decorator_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"Decorator_Arrow.pvr", "->", 230, 120, 30},
    {"Decorator_Box.pvr", "[]", 40, 150, 190},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
