/*
 * Installs two callbacks, a factory that builds an MVD::Loader over a database accessor and the
 * address of ComputeAutoThreshold, so the callers need no analysis headers.
 */
#include "analysis/AnalysisServices.h"

#include "analysis/AutoThreshold.h"
#include "analysis/MVDLoader.h"
#include "projectstore/AnnotationServices.h"
#include "volumerender/StatisticsResults.h"

namespace Analysis {

void RegisterServices()
{
    ProjectIO::RegisterAnnotationServices([](ProjectIO::AnnotationServices& services) {
        services.makeMultivariateLoader = [](const ProjectIO::DBAccessor& db) {
            return std::unique_ptr<ProjectIO::IMultivariateLoader>(new MVD::Loader(db));
        };
    });
    StatisticsResults::SetAutoThresholdFunction(&ComputeAutoThreshold);
}

} // namespace Analysis
