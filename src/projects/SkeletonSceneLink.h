// SkeletonSceneLink: a project as one skeleton drawing job sees it
// (skeletons/SkeletonHost.h): the placement's scale and the cut planes,
// copied when the job is queued.
//
// Ownership: the project makes one per job and shares it with the job, which
// lets it go when done; it keeps nothing of the project.
//
// Thread safety: made on the application thread; afterwards nothing changes
// it, so the job reads it on any thread.
#pragma once

#include "skeletons/SkeletonHost.h"

class BaseProject;

class SkeletonSceneLink : public ISkeletonScene {
public:
    // Copies the project's scale (1 without a placement) and its cut planes
    // (none for projects without a volume).
    explicit SkeletonSceneLink(BaseProject& project);

    float GetScaleFactor() const override { return m_scale; }
    const std::vector<glm::vec4>& GetCutPlanes() const override { return m_planes; }
    int GetCutPlaneCount() const override { return m_planeCount; }

private:
    float m_scale = 1.0f;
    std::vector<glm::vec4> m_planes;
    int m_planeCount = 0;
};
