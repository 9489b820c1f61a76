// The analysis actions of a volume project. Only declared so far: the
// histogram, colocalisation and mask operations come with the analysis
// actions, which fill these bodies.
#include "projects/VoxelProject.h"

void VoxelProject::DilateMasks(bool on)
{
    (void)on;
}

void VoxelProject::CreateHistogram() {}

void VoxelProject::CalculateColoc() {}
