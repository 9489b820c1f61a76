/*
 * Runs the registration functions of six subsystems one after another, annotations first and
 * project back ends last, and keeps no state of its own.
 */
#include "lumivox/EngineServices.h"

#include "analysis/AnalysisServices.h"
#include "annotations/AnnotationsRegistration.h"
#include "meshes/MeshServices.h"
#include "skeletons/SkeletonServices.h"
#include "tools/Toolchain.h"
#include "volumesources/ProjectBackends.h"

namespace Lumivox {

void RegisterEngineServices()
{
    Annotations::RegisterServices();
    Skeletons::RegisterServices();
    Meshes::RegisterServices();
    Analysis::RegisterServices();
    Tools::RegisterServices();
    VolumeSources::RegisterProjectBackends();
}

} // namespace Lumivox
