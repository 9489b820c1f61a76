/*
 * Hands the project store a factory for each annotation manager, so that the store can create them
 * without including their headers.
 */
#include "annotations/AnnotationsRegistration.h"

#include "annotations/CountingPointManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"

#include <memory>

namespace Annotations {

void RegisterServices()
{
    ProjectIO::RegisterAnnotationServices([](ProjectIO::AnnotationServices& services) {
        // The lambdas capture nothing and build a new manager on each call, whose ownership passes
        // out with the unique_ptr.
        services.makeCountingPointManager = [] { return std::make_unique<CountingPointManager>(); };
        services.makeMeasuringToolManager = [] { return std::make_unique<MeasuringToolManager>(); };
        services.makeOnionTrackingManager = [] { return std::make_unique<OnionTrackingManager>(); };
        services.makePointTraceManager = [] { return std::make_unique<PointTraceManager>(); };
    });
}

} // namespace Annotations
