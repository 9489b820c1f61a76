// Climber: the last stage of automatic counting. Climbers are seeded on a
// regular grid over one filtered tile (an 8-bit field whose values peak in
// the middle of each object) with a spacing of one kernel; each moves to the
// centroid of the brightest voxels of the window around it until it stops,
// so that the climbers of one object end on (or next to) the same voxel. The
// end points, in project coordinates, are merged into one point per object:
// equal points are counted, points closer than two kernel radii are linked
// when their spheres overlap enough, and greedy clusters around the best
// supported points give count-weighted centres.
//
// The climb runs on the GPU ("Climber.cs", RunGPU) or on the CPU
// (ClimbCPU); the merge's radius search uses a KdTree.
//
// Thread safety: RunGPU runs on the thread that owns the GL context.
// ClimbCPU may run on several threads at once: it reads only the voxel size
// and the kernel size. MergePoints runs on one thread at a time; the
// progress it writes may be read from another thread (GetProgress).
#pragma once

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

class VolumeTexture;

class Climber {
public:
    // The full-resolution voxel size in project coordinates and the kernel
    // in full-resolution voxels per axis (at least 1).
    Climber(const glm::vec3& voxelSize, const glm::vec3& kernelSize);
    Climber(const Climber&) = delete;
    Climber& operator=(const Climber&) = delete;

    // The tile's field on the GPU and the same values on the CPU (R8), the
    // tile's centre in project coordinates and the full-resolution voxels
    // per voxel of the tile; kept until the next call.
    void SetInputs(std::shared_ptr<VolumeTexture> texture, std::shared_ptr<Raster> raster,
                   const glm::vec3& centre, const glm::vec3& scale);

    // The merged centres of the current tile, climbed on the GPU.
    std::vector<glm::vec3> RunGPU();
    // The raw end points of the GPU climb in project coordinates, one per
    // seed whose climb ends on a value of 128 or more.
    std::vector<glm::vec3> ClimbGPU();
    // The raw end points (duplicates kept) of climbing `tile` on the CPU.
    std::vector<glm::vec3> ClimbCPU(const Raster& tile, const glm::vec3& centre, const glm::vec3& scale) const;
    // One centre per object; moves the progress through its stages.
    std::vector<glm::vec3> MergePoints(const std::vector<glm::vec3>& points);

    // Stage + 0.2 x item / items; 1 after a merge on a fresh climber.
    float GetProgress() const;

    // The seed distance in tile voxels: the kernel (at least one tile
    // voxel) divided by the scale, truncated.
    glm::ivec3 Spacing(const glm::vec3& scale) const;
    // The overlap (intersection over union) of two spheres of radius r
    // whose centres are l apart.
    static float SphereIoU(float l, float r);
    // The largest number of windows one climber takes.
    static constexpr int kMaxWindows = 201;
    // The smallest end value of a climber that counts.
    static constexpr int kEndValue = 128;

private:
    void NextStage(uint64_t items);

    std::shared_ptr<VolumeTexture> m_texture;
    std::shared_ptr<Raster> m_raster;
    glm::vec3 m_voxelSize;
    glm::vec3 m_kernelSize;
    glm::vec3 m_scale{1.0f};
    glm::vec3 m_centre{0.0f};
    std::atomic<float> m_stage{0.0f};
    std::atomic<uint64_t> m_item{0};
    std::atomic<uint64_t> m_items{1};
};
