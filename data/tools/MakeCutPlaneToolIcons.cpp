// Writes the radial-menu icons of the cut plane tool, drawn as InitialsIcon.h
// says: "Cutplane_LockCut.pvr" (keep this cut and go on to the next plane),
// "Cutplane_PatchON.pvr" and "Cutplane_PatchOFF.pvr" (show or hide the
// raw-data patch), "Cutplane_ResetCut.pvr" (remove every cut) and
// "Cutplane_SlabON.pvr" and "Cutplane_SlabOFF.pvr" (switch to slab clipping
// or back to plane cuts).
//
// The files are the same on every run and are committed.
//
// Usage: make_cut_plane_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"Cutplane_LockCut.pvr", "Nx", 60, 150, 90},
    {"Cutplane_PatchON.pvr", "P", 60, 130, 200},
    {"Cutplane_PatchOFF.pvr", "P", 110, 110, 130},
    {"Cutplane_ResetCut.pvr", "Rs", 200, 60, 50},
    {"Cutplane_SlabON.pvr", "S", 220, 150, 40},
    {"Cutplane_SlabOFF.pvr", "C", 110, 110, 130},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
