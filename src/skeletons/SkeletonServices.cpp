/*
 * Registers a callback that sets one factory; each call of it returns a new SWCManager that the
 * caller owns.
 */
#include "skeletons/SkeletonServices.h"

#include "skeletons/SWCManager.h"
#include "projectstore/AnnotationServices.h"

namespace Skeletons {

void RegisterServices()
{
    ProjectIO::RegisterAnnotationServices([](ProjectIO::AnnotationServices& services) {
        services.makeSWCManager = [] { return std::unique_ptr<ProjectIO::ISWCIO>(new SWCManager()); };
    });
}

} // namespace Skeletons
