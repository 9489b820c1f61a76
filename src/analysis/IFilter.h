// IFilter: a GPU image filter of the automatic counter. A filter runs its
// compute passes (analysis/ComputePass.h) over one tile and returns the
// result downloaded into a Raster; Run is synchronous: it dispatches, waits
// on the barriers and reads the result back before it returns.
//
// No filter runs asynchronously: the three asynchronous slots assert (each
// site can be ignored on its own) and change nothing.
//
// Thread safety: the thread that owns the GL context; not shared.
#pragma once

#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <memory>

class IFilter {
public:
    // The voxel size in project units per full-resolution voxel and the
    // detection threshold (0 to 1).
    IFilter(const glm::vec3& voxelSize, float threshold) : m_voxelSize(voxelSize), m_threshold(threshold) {}
    virtual ~IFilter() = default;

    virtual std::shared_ptr<Raster> Run() = 0;
    virtual void RunAsync();
    // False.
    virtual bool IsAsyncDone();
    virtual void FinishAsync();

protected:
    glm::vec3 m_voxelSize;
    float m_threshold;
};
