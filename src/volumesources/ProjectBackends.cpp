/*
 * Registers the Imaris project kind as three callbacks: one makes an empty project, one opens its
 * files, and one copies the annotations found in the file into the project. The callbacks receive
 * the general project interface, so the latter two go through AsImaris to reach the Imaris-only
 * methods.
 */
#include "volumesources/ProjectBackends.h"

#include "volumesources/ProjectImplImaris.h"

#include "projectstore/ProjectIO.h"
#include "projectstore/SWCGraph.h"

#include "foundation/Assert.h"

#include <memory>

namespace VolumeSources {

namespace {

ProjectIO::ProjectImplImaris* AsImaris(ProjectIO::ProjectImplInterface& impl)
{
    // The cast gives null for another project kind, so callers test the result as well as relying
    // on the assertion.
    auto* imaris = dynamic_cast<ProjectIO::ProjectImplImaris*>(&impl);
    VXASSERT(imaris != nullptr, "RegisterProjectBackends: the project %s is not an Imaris-backed project",
             impl.GetName().c_str());
    return imaris;
}

} // namespace

void RegisterProjectBackends()
{
    ProjectIO::ProjectBackend imaris;
    imaris.create = [] { return std::make_shared<ProjectIO::ProjectImplImaris>(); };
    imaris.open = [](ProjectIO::ProjectImplInterface& impl, const SB::Path& folder, const std::string& name) {
        if (ProjectIO::ProjectImplImaris* project = AsImaris(impl))
            project->Open(folder, name);
    };
    imaris.importFileAnnotations = [](ProjectIO::ProjectImplInterface& impl) {
        ProjectIO::ProjectImplImaris* project = AsImaris(impl);
        if (!project)
            return;
        const std::vector<std::vector<glm::vec3>> counts = project->GetCounts();
        // Empty point sets and graphs are skipped, so a file without annotations triggers no
        // import.
        if (!counts.empty())
            project->ImportCountLists(counts);
        const SWCP::Graph graph = project->GetSWCGraph();
        if (!graph.vertices.empty())
            project->ImportSWCGraph(graph);
    };
    ProjectIO::RegisterProjectBackend(ProjectIO::kImarisBackend, std::move(imaris));
}

} // namespace VolumeSources
