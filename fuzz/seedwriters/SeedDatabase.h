// Annotation records that the seed writers store in a project database, as
// the annotation tools would have left them, so that the managers' exports
// and the packed database archive have something to hold.
#pragma once

#include "projectstore/DBAccessor.h"

namespace FuzzSeeds {

// The voxel size (2 x 2 x 4), three counting points, two distance
// measurements and an angle, two traces, two onion series and a skeleton of
// five vertices, all in the current experiment.
void StoreAnnotations(ProjectIO::DBAccessor& db);

} // namespace FuzzSeeds
