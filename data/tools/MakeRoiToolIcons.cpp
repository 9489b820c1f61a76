// Writes the radial-menu icons of the ROI tool that the skeleton tool's set
// lacks, drawn as InitialsIcon.h says: "x.pvr" (discard the box or the new
// surfaces) and "Transformation_ResetMesh.pvr" (forget the probed mask id,
// reset the dilation limit).
//
// The files are the same on every run and are committed.
//
// Usage: make_roi_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"x.pvr", "x", 200, 50, 50},
    {"Transformation_ResetMesh.pvr", "Rs", 90, 120, 190},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
