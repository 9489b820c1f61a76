// RayCaster: the measuring object of a project, which casts rays through a
// box of the volume to find the surfaces of a layer of sample material.
// So far it holds what the octree driver's ray-cast pass drives: the caster
// box, the ray grid and the widening of the last pass. Taking in the
// profiles, the measurements and the drawing come with the ray caster's own
// work, which fills ReceiveRayProfiles and Update.
//
// Ownership: the project holds it through a shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "volumerender/VolumeRenderHost.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <vector>

class IProjectCore;

class RayCaster : public IRayCaster {
public:
    // Rays per side of the grid at the most.
    static constexpr float kMaxRayGridSize = 256.0f;

    explicit RayCaster(IProjectCore* core);
    ~RayCaster() override;

    // The per-frame step: does nothing yet.
    void Update(float dt);

    // --- Box and ray grid (the ray-cast pass) ---
    glm::mat4 GetTransform() const override { return m_transform; }
    void SetTransform(const glm::mat4& transform) override { m_transform = transform; }
    glm::vec2 GetRayGridSize() const override { return m_rayGridSize; }
    void SetRayGridSize(const glm::vec2& size) override { m_rayGridSize = size; }
    float GetMaxRayGridSize() const override { return kMaxRayGridSize; }
    // The grid side becomes round(0.8 x the box's width in voxels of
    // `voxelSize`), from 1 to 256, in both directions.
    void SetRayGridFromVoxelSize(const glm::vec3& voxelSize) override;
    void SetReprojection(bool pending, const glm::mat4& unwidened) override;
    bool GetReprojectPending() const { return m_reprojectPending; }
    glm::mat4 GetUnwidenedTransform() const { return m_unwidenedTransform; }
    // The profiles are taken in with the ray caster's measurements; until
    // then they are dropped.
    void ReceiveRayProfiles(const std::vector<std::vector<float>>& sums, const std::vector<std::vector<float>>& seconds,
                            const std::vector<std::vector<float>>& counts) override;

private:
    IProjectCore* m_core;
    bool m_reprojectPending = false;
    glm::mat4 m_unwidenedTransform{1.0f};
    // All zeros until a box is cast.
    glm::mat4 m_transform{0.0f};
    glm::vec2 m_rayGridSize{3.0f, 3.0f};
};
