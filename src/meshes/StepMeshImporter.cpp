#include "meshes/StepMeshImporter.h"

#include "meshes/MeshStorage.h"
#include "meshes/StepReaderModule.h"

#include "foundation/Log.h"

#include <dlfcn.h>

#include <exception>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

namespace Meshes {

namespace {

// The reader module beside the object that holds this code (the engine
// library, or a program linking the meshes statically), else where the
// build put it. Loaded once and kept: OpenCASCADE cannot be unloaded.
LumivoxReadStepFunction LoadReader()
{
    static std::once_flag once;
    static LumivoxReadStepFunction read = nullptr;
    std::call_once(once, [] {
        std::vector<std::string> candidates;
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&LoadReader), &info) && info.dli_fname) {
            std::string here = info.dli_fname;
            const size_t slash = here.rfind('/');
            here = slash == std::string::npos ? std::string(".") : here.substr(0, slash);
            candidates.push_back(here + "/" + LUMIVOX_STEP_MODULE_NAME);
        }
#ifdef LUMIVOX_STEP_MODULE_PATH
        candidates.push_back(LUMIVOX_STEP_MODULE_PATH);
#endif
        for (const std::string& path : candidates) {
            void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!module)
                continue;
            read = reinterpret_cast<LumivoxReadStepFunction>(dlsym(module, "lumivox_read_step"));
            if (read)
                return;
            Print(LOG_WARNING, "%s has no STEP reader entry point", path.c_str());
            dlclose(module);
        }
        Print(LOG_WARNING, "The STEP reader module %s was not found; STEP mesh files cannot be imported",
              LUMIVOX_STEP_MODULE_NAME);
    });
    return read;
}

int ReserveVertices(void* context, size_t vertexCount)
{
    try {
        static_cast<ImportedMesh*>(context)->positions.reserve(vertexCount);
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

void AddVertex(void* context, float x, float y, float z)
{
    // Within the reserved room: never reallocates, never throws.
    static_cast<ImportedMesh*>(context)->positions.emplace_back(x, y, z);
}

void LogReaderLine(const char* line)
{
    Print(LOG_INFO, "%s", line);
}

} // namespace

bool StepImportAvailable()
{
    return LoadReader() != nullptr;
}

bool ReadSTEP(const std::string& fullPath, ImportedMesh& mesh, std::string& error)
{
    mesh = ImportedMesh();
    const LumivoxReadStepFunction read = LoadReader();
    if (!read) {
        error = "STEP mesh files are not supported in this build";
        return false;
    }
    const LumivoxStepSink sink{&mesh, &ReserveVertices, &AddVertex, &LogReaderLine};
    char reason[1024];
    if (!read(fullPath.c_str(), &sink, reason, sizeof(reason))) {
        error = reason;
        mesh = ImportedMesh();
        return false;
    }
    // The reader hands over the corners of its triangles in order.
    for (size_t k = 0; k < mesh.positions.size(); ++k) {
        const glm::vec3& p = mesh.positions[k];
        for (const float value : {p.x, p.y, p.z}) {
            if (!IsUsableCoordinate(value)) {
                error = "corner " + std::to_string(k % 3) + " of triangle " + std::to_string(k / 3) +
                        " of the tessellated shapes: " + CoordinateProblem(value);
                mesh = ImportedMesh();
                return false;
            }
        }
    }
    mesh.indices.resize(mesh.positions.size());
    std::iota(mesh.indices.begin(), mesh.indices.end(), 0u);
    return true;
}

bool ImportSTEP(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db,
                std::string* reason)
{
    ImportedMesh mesh;
    std::string error;
    if (!ReadSTEP(fullPath, mesh, error)) {
        Print(LOG_WARNING, "Error reading STEP file %s: %s", fullPath.c_str(), error.c_str());
        VXLOG_LOCATION();
        if (reason)
            *reason = error;
        return false;
    }
    if (WriteImportedToProject(db, meshName, mesh))
        return true;
    if (reason)
        *reason = "the mesh cannot be stored in the project";
    return false;
}

} // namespace Meshes
