// MeshRaster: the records that travel along one meshing run's chain of jobs
// (MeshManager::CreateMeshes): one raster job per block, its
// classification on the application thread, its extraction on the pool, and
// one mesh job per mesh the merge makes.
//
// Ownership: each record is owned by the job that runs it and holds the mesh
// set and the project by shared handle, so a run keeps them alive; the
// manager pointer is the manager that queued it (its pool never outlives it).
//
// Thread safety: a record is used by one job at a time.
#pragma once

#include "meshes/MCMesh.h"
#include "meshes/MarchingCubes.h"
#include "meshes/MeshCoreHost.h"

#include "volumerender/VolumeTexture.h"

#include "projectstore/Project.h"

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class MeshManager;
class MeshSet;

namespace SB {
class Shader;
}

namespace MeshRaster {

// What the request fixes for every job of the run.
struct RunSettings {
    // Mask per block (the octree driver's) rather than the dense renderer's.
    bool blockMasks = false;
    bool connectedComponents = false;
    bool simplify = false;
    // The run's block edge in unit-volume coordinates.
    float nodeScale = 1.0f;
    // The converted data's voxels at the meshed level (the block tree is
    // rounded up from them); no cell reaching past them is meshed.
    glm::ivec3 volumeVoxels{std::numeric_limits<int>::max()};
};

struct RasterJob {
    std::shared_ptr<MeshSet> meshSet;
    MeshingSource source;
    SB::Shader* program = nullptr;
    int32_t frame = 0;
    std::vector<uint16_t> ids;
    std::string baseName;
    int32_t blockIndex = 0;
    MarchingCubes::Box nodeBox{};
    MarchingCubes::Box subBox{};
    MarchingCubes::FaceFlags faceFlags{};
    RunSettings settings;
    MeshManager* manager = nullptr;
};

struct ClassifyJob {
    MeshManager* manager = nullptr;
    std::vector<uint16_t> ids;
    // The node box grown by one voxel on its max sides.
    MarchingCubes::Box enlargedBox{};
    Raster raster;
    VolumeTexture maskTexture;
    bool maskType = false;
    SB::Shader* program = nullptr;
    MarchingCubes::CellRange cellRange{};
    glm::ivec3 rasterOffset{0};
    glm::ivec3 gridSize{0};
    // Empty until set: a default handle would make a project of its own.
    ProjectIO::Project project{std::shared_ptr<ProjectIO::ProjectImplInterface>()};
    std::string baseName;
    std::shared_ptr<MeshSet> meshSet;
    MarchingCubes::FaceFlags faceFlags{};
    int32_t blockIndex = 0;
    int channel = 0;
    RunSettings settings;
};

struct ExtractJob {
    MeshManager* manager = nullptr;
    Raster raster;
    std::vector<uint16_t> ids;
    // Empty until set: a default handle would make a project of its own.
    ProjectIO::Project project{std::shared_ptr<ProjectIO::ProjectImplInterface>()};
    MarchingCubes::CellRange cellRange{};
    glm::ivec3 rasterOffset{0};
    glm::ivec3 gridSize{0};
    std::string baseName;
    std::shared_ptr<MeshSet> meshSet;
    int channelByteOffset = 0;
    // The raster holds one 16-bit label per voxel (label mode), so a plain
    // extraction tests the whole label, not a byte of it.
    bool labels = false;
    RunSettings settings;
};

struct MeshJob {
    std::shared_ptr<MeshSet> meshSet;
    // The label's mesh, or the list of component meshes with the index.
    std::shared_ptr<MCMesh> mesh;
    std::shared_ptr<std::vector<std::shared_ptr<MCMesh>>> parts;
    int32_t value = 0;
    std::string name;
    MeshManager* manager = nullptr;
};

} // namespace MeshRaster
