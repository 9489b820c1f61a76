// HeadSlabLink: a project as its head slab sees it
// (annotations/HeadSlabHost.h): the project's placement and its slab
// setter. Cheap to make; the project's update makes one for each call.
//
// Ownership: points at the project, which must outlive it.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/HeadSlabHost.h"

class BaseProject;

class HeadSlabLink : public IHeadSlabProject {
public:
    explicit HeadSlabLink(BaseProject& project) : m_project(project) {}

    const ITransformation* GetSlabPlacement() const override;
    void SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share) override;

private:
    BaseProject& m_project;
};
