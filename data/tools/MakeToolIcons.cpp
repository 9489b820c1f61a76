// Writes the icons of the tool list ("Toolchain.xml"), one "tool*.pvr" per
// tool: 64 x 64 texels of uncompressed RGBA8 (a PVR version 3 file, one
// level), drawn as InitialsIcon.h says.
//
// The files are the same on every run and are committed.
//
// Usage: make_tool_icons <texture folder>
#include "InitialsIcon.h"

namespace {

using InitialsIcon::Icon;

constexpr Icon kIcons[] = {
    {"toolTransform.pvr", "Tr", 40, 110, 200},    {"toolCutplane.pvr", "Cp", 200, 90, 40},
    {"toolRoi.pvr", "Ro", 160, 50, 160},          {"toolCounting.pvr", "Ct", 40, 150, 70},
    {"toolMeasuring.pvr", "Me", 190, 150, 20},    {"toolLabel.pvr", "La", 30, 140, 140},
    {"toolDecorator.pvr", "De", 200, 60, 110},    {"toolOnion.pvr", "On", 120, 90, 40},
    {"toolPointTracer.pvr", "Pt", 70, 70, 180},   {"toolRayCaster.pvr", "Rc", 180, 40, 40},
    {"toolCoordinate.pvr", "Xy", 90, 120, 60},    {"toolSkeleton.pvr", "Sk", 60, 100, 160},
    {"toolProofread.pvr", "Pr", 140, 120, 40},    {"toolMeshSelector.pvr", "Ms", 50, 130, 110},
    {"toolMeshCorrector.pvr", "Mc", 150, 70, 130}, {"toolMeshReview.pvr", "Mr", 100, 60, 150},
    {"toolMultivariate.pvr", "Mv", 170, 110, 60}, {"toolCamera.pvr", "Ca", 80, 80, 80},
    {"toolDrawing.pvr", "Dr", 210, 120, 30},      {"toolKeyFrame.pvr", "Kf", 60, 150, 180},
    {"toolVoiceRecorder.pvr", "Vr", 190, 50, 80}, {"toolNarrator.pvr", "Na", 110, 140, 50},
    {"toolStudio.pvr", "St", 130, 60, 60},        {"toolMultiplayer.pvr", "Mp", 40, 120, 90},
    {"toolRemoteSlice.pvr", "Rs", 90, 90, 170},   {"toolSelector.pvr", "Ts", 120, 120, 120},
};

} // namespace

int main(int argc, char** argv)
{
    return InitialsIcon::FolderToolMain(argc, argv, kIcons);
}
