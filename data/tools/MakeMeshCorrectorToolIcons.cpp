// Writes the radial-menu icons of the mesh corrector that no other tool's
// set holds, drawn as InitialsIcon.h says: "splitMesh.pvr" (enter split
// mode) and "mergeMesh.pvr" (enter merge mode).
//
// The files are the same on every run and are committed.
//
// Usage: make_mesh_corrector_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"splitMesh.pvr", "Sp", 200, 90, 60},
    {"mergeMesh.pvr", "Mg", 60, 90, 200},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
