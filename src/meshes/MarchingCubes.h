// MarchingCubes: label surfaces from classified voxel blocks. A meshing run
// finds the octree node enclosing the region (geometry routines below),
// classifies each block enlarged by a one-voxel border on the GPU
// (ClassifyRasterOnGPU), extracts a fragment per label from it on the CPU
// (ExtractRasterSurface, ExtractRasterSurfacesByID), welds the fragments of a
// label into one indexed mesh by their edge keys (AssembleLabelMesh, with or
// without simplification), splits it into components, and smooths it.
//
// The surface is that of a two-valued field without interpolation: every
// vertex lies half-way between two voxel centres, and carries the key of its
// edge in the grid of the whole volume, so fragments of neighbouring blocks
// share keys and are welded without comparing positions. Within a fragment a
// triangle names its vertices by number: the extraction finds each edge's
// vertex by its place in the raster, never by its key.
//
// Boxes are six floats, min (x, y, z) then max, in normalised volume
// coordinates (the volume is the unit cube). Face flags are six bools: the
// min faces x, y, z, then the max faces.
//
// Thread safety: all routines are stateless. ClassifyRasterOnGPU runs on the
// thread owning the GL context; extraction may run on any number of threads
// at once (the fragment store serialises its own changes); assembly,
// smoothing and the mesh routines work on objects the caller owns alone.
#pragma once

#include "meshes/MCMesh.h"
#include "meshes/MeshFragmentStore.h"

#include <glm/vec3.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class Raster;
class VolumeTexture;

namespace SB {
class Shader;
}

namespace MarchingCubes {

using Box = std::array<float, 6>;
using FaceFlags = std::array<bool, 6>;

// A cell range in raster voxels: x0, y0, z0, x1, y1, z1 (end exclusive).
using CellRange = std::array<int, 6>;

// --- Octree geometry -----------------------------------------------------------

// The region copied from the neighbour in `direction` (LinearOctree codes
// 0..6) of a block of blockSize voxels: its size (x, y, z), taken at the
// neighbour's origin, and its destination offset (x, y, z) in the enlarged
// raster of (w + 1) x (h + 1) x (d + 1) voxels. Zeros for any other code.
std::array<int, 6> BorderSlab(const glm::ivec3& blockSize, int direction);
// Child 0..7 of a box (child index bits x, y, z set for the upper half). Any
// other index asserts and gives the box itself.
Box ChildBox(const Box& box, int child);
// The box of the deepest node, at most maxLevels below the root, that
// contains roiBox, with its node number and depth.
Box FindEnclosingNode(const Box& roiBox, int maxLevels, int& nodeIndex, int& depth);
// roiBox in the unit coordinates of the node (min corner nodeMin, cube edge
// nodeSize), clamped to 0..1. faceFlags tell, with the configuration key
// "watertight" on, which faces of the region pass through the node (both
// bounds inclusive); all false with it off.
Box RasterSubBox(const Box& roiBox, const glm::vec3& nodeMin, float nodeSize, FaceFlags& faceFlags);
// Touching boxes overlap.
bool BoxesOverlap(const Box& a, const Box& b);

// --- GPU classification --------------------------------------------------------

// What a classification pass is given besides the raster, the program and
// the mask.
struct ClassifyInputs {
    // rangeMin (x, y, z), rangeMax (x, y, z) in raster voxels, inclusive; a
    // component is -1 where the region does not cut the raster on that side.
    std::array<int, 6> cellRange{-1, -1, -1, -1, -1, -1};
    Box roiBox{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    // The part of the volume the raster covers (its node's box grown on the
    // max side by the border voxels).
    Box rasterBox{0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
    int channel = 0;
    int bytesPerChannel = 1;
    // Label mode: a 16-bit label per voxel; else byte mode, one byte per
    // voxel at the channel's byte (non-zero = inside).
    bool splitByID = false;
    bool cullOnly = false;
    // True for the octree driver's per-block masks, false for the dense
    // renderer's single mask spanning the region.
    bool maskType = false;
};

// The work groups of a pass over `voxels` (4 x 4 x 4 voxels per group).
glm::uvec3 ClassifyGroupCount(const glm::ivec3& voxels);
// The region matrix of the pass: inverse(translate(ROI min) x scale(ROI max
// - ROI min)).
glm::mat4 RoiInverseTransform(const Box& roiBox);

// Overwrites the raster with the "Mask" program's classification of its
// voxels: label mode reads back one 16-bit label per voxel (an RHF raster
// becomes R16), byte mode one byte per voxel at the channel's byte. The
// program's block-independent uniforms are the caller's. A raster whose type
// does not fit the mode (label mode needs one 16-bit channel), or that holds
// no voxels, is zeroed and an error logged; nothing is read back then.
// False exactly in that case.
bool ClassifyRasterOnGPU(Raster& raster, const SB::Shader& program, VolumeTexture& maskTexture,
                         const ClassifyInputs& inputs);

// --- Extraction ----------------------------------------------------------------

// The key of the grid edge with lower corner `corner` (global voxels) along
// `axis` (0 x, 1 y, 2 z) in a grid of gridSize voxels.
uint64_t EdgeKey(const glm::ivec3& corner, int axis, const glm::ivec3& gridSize);
// Its vertex: the lower corner's voxel centre plus half a voxel along axis.
glm::vec3 EdgeVertexPosition(const glm::ivec3& corner, int axis);

// The range without the cells that would read a corner beyond the volume
// (volumeVoxels voxels a side, the raster placed at rasterOffset): the
// surface lies only between voxels of the volume, so a mask touching the
// volume's faces is left open on all of them alike (there is no corner below
// 0 to close the min faces with). The range may come out empty.
CellRange RangeWithinVolume(const CellRange& cellRange, const glm::ivec3& rasterOffset,
                            const glm::ivec3& volumeVoxels);

// One fragment of label 1 from the cells of cellRange: a corner is inside
// when its byte at channelByteOffset is non-zero, or with valueBytes 2 its
// whole 16-bit value there (a label raster, where label 256 has a zero low
// byte). rasterOffset places the raster in the global grid of gridSize
// voxels. Corners up to x1, y1, z1 are read, so the raster must hold them; a
// range that does not fit asserts and adds nothing. An empty result adds
// nothing. The fragment holds a vertex for every edge of the closed corner
// box x0..x1, y0..y1, z0..z1 whose ends differ, by ascending key (a face
// shared with a neighbouring range is in both); more than 2^32 - 1 vertices
// assert and add nothing.
void ExtractRasterSurface(const Raster& raster, const CellRange& cellRange, const glm::ivec3& rasterOffset,
                          const glm::ivec3& gridSize, MeshFragmentStore& store, int channelByteOffset,
                          int valueBytes = 1);
// One fragment per label id (1..65535, in list order) from a 16-bit raster:
// a corner is inside when its value equals the id. The raster is read once
// for all ids.
void ExtractRasterSurfacesByID(const Raster& raster, const CellRange& cellRange,
                               const std::vector<uint16_t>& labelIds, const glm::ivec3& rasterOffset,
                               const glm::ivec3& gridSize, MeshFragmentStore& store);

// --- Assembly ------------------------------------------------------------------

// Components with this many vertices or triangles, or fewer, are dropped.
constexpr uint64_t kMinimumComponentSize = 99;

// The triangle count the simplified assembly aims at: a third of
// triangleCount, in 32-bit integer division.
int SimplificationTarget(uint64_t triangleCount);

// One indexed mesh of every fragment of the label: vertices numbered in
// ascending key order, triangles in filing order. With findComponents the
// components are found and those above the minimum size recorded.
std::shared_ptr<MCMesh> AssembleLabelMesh(const MeshFragmentStore& store, bool findComponents, uint32_t labelId);
// The same, simplified to a third of its triangles before the components are
// found.
std::shared_ptr<MCMesh> AssembleLabelMeshSimplified(const MeshFragmentStore& store, bool findComponents,
                                                    uint32_t labelId);
// One new mesh per retained component, in the order of componentRoots.
std::vector<std::shared_ptr<MCMesh>> SplitComponents(const MCMesh& mesh);

// --- Smoothing -----------------------------------------------------------------

// Per vertex, the ascending distinct vertices sharing a triangle with it.
std::vector<std::vector<uint64_t>> BuildVertexNeighbours(const MCMesh& mesh);
// `passes` uniform Laplacian passes (each vertex to the mean of itself and
// its neighbours, from the previous pass only); 0 leaves the mesh alone.
void SmoothMesh(MCMesh& mesh, unsigned passes);

} // namespace MarchingCubes
