// MeshReviewLink: a project as its mesh review sees it
// (annotations/MeshReviewHost.h): the tags of the project's mesh manager and,
// for a volume project, the tag under review, the isolation and the
// placement of its mesh set.
//
// Ownership: each project owns one for its mesh review manager and the
// review tool; it points at the project that owns it.
//
// Thread safety: the application thread only.
#pragma once

#include "annotations/MeshReviewHost.h"

class BaseProject;
class MeshSet;

class MeshReviewLink : public IMeshReviewProject {
public:
    explicit MeshReviewLink(BaseProject* project) : m_project(project) {}

    std::map<std::string, std::shared_ptr<MeshTag>> GetMeshTags() override;
    bool HasMeshSet() override;
    std::shared_ptr<MeshTag> GetCurrentMeshTag() override;
    bool GetIsolateCurrent() override;
    glm::mat4 GetMeshSetMatrix() override;

private:
    // The volume project's mesh set; null for other projects and before
    // the set is made.
    MeshSet* GetMeshSet() const;

    BaseProject* m_project;
};
