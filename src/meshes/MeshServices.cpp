/*
 * Sets the store's mesh factory, so that each call makes a new MeshManager, handed out as an
 * IMeshIO.
 */
#include "meshes/MeshServices.h"

#include "meshes/MeshManager.h"
#include "projectstore/AnnotationServices.h"

namespace Meshes {

void RegisterServices()
{
    ProjectIO::RegisterAnnotationServices([](ProjectIO::AnnotationServices& services) {
        services.makeMeshManager = [] { return std::shared_ptr<ProjectIO::IMeshIO>(std::make_shared<MeshManager>()); };
    });
}

} // namespace Meshes
