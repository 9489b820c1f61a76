// RoiToolMaskPasses: the mask passes the ROI tool asks of a volume project's
// renderer and octree driver, in one place. The tool's logic makes every
// renderer and octree request of its mask phase through this class, so a
// test can put a recording subclass in its place and read which passes a
// press, a held trigger or a release asked for.
//
// Every call finds the project's renderer afresh (VoxelProject::GetDVR, a
// weak reference locked for the call); a call that needs it does nothing,
// or answers 0 / false, once the renderer is gone.
//
// Ownership: held by the logic through a shared pointer; it keeps no project.
// Thread safety: application thread, with the GL context current for the
// calls that reach the octree's mask blocks.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <cstdint>
#include <utility>

class VoxelProject;

class RoiToolMaskPasses {
public:
    virtual ~RoiToolMaskPasses() = default;

    virtual bool HasRenderer(VoxelProject& project);
    // Position and radius in the project's model space.
    virtual void PaintMask(VoxelProject& project, const glm::vec3& position, float radius, bool erase,
                           int32_t brushType);
    // Mode 0 probes the first id, 1 the second id of a merge, 2 the id to
    // delete.
    virtual void ProbeMask(VoxelProject& project, const glm::vec3& position, float radius, int32_t mode);
    virtual uint16_t GetProbedMaskID(VoxelProject& project);
    // (second id, first id); (0, 0) without a renderer.
    virtual std::pair<uint16_t, uint16_t> GetIdPair(VoxelProject& project);
    virtual void ApplyIdPair(VoxelProject& project, std::pair<int, int> pair);
    virtual void ClearProbedMaskID(VoxelProject& project);
    virtual void SetCubeRotation(VoxelProject& project, const glm::mat4& rotation);
    virtual bool GetUseBlockMasks(VoxelProject& project);
    // Whether the renderer shows the masks; `whenGone` without a renderer.
    virtual bool GetFillCarved(VoxelProject& project, bool whenGone);
    virtual bool GetOverlapMode(VoxelProject& project);
    // Starts or ends growing the current mask (VoxelProject::DilateMasks).
    virtual void DilateMasks(VoxelProject& project, bool start);

    // Octree driver.
    virtual void ResetMaskBlockFlags(VoxelProject& project);
    // Rebuilds the ancestors of the edited mask blocks, writes the block
    // index behind the records and queues the edited blocks for saving.
    virtual void CommitEditedMaskBlocks(VoxelProject& project);
    virtual void RequestMaskVolumes(VoxelProject& project, bool request);
};
