// What the mesh review needs of a project above the annotations library,
// named here so that the library never includes the projects' headers: the
// tags of the project's mesh manager, and of its mesh set the tag under
// review, whether the view is isolated to it and where the set's meshes
// stand. The projects implement it (projects/MeshReviewLink.h); tests put
// doubles in its place.
//
// Ownership: the project owns the object behind the interface; callers hold
// a plain pointer for the duration of a call.
//
// Thread safety: the application thread only.
#pragma once

#include "meshes/MeshTag.h"

#include <glm/mat4x4.hpp>

#include <map>
#include <memory>
#include <string>

class IMeshReviewProject {
public:
    virtual ~IMeshReviewProject() = default;

    // A copy of the mesh manager's tags by name; empty without a manager.
    virtual std::map<std::string, std::shared_ptr<MeshTag>> GetMeshTags() = 0;
    // Only volume projects with a mesh set have the three below; the others
    // answer no tag, no isolation and the identity.
    virtual bool HasMeshSet() = 0;
    // The tag under review, empty when none.
    virtual std::shared_ptr<MeshTag> GetCurrentMeshTag() = 0;
    // True while the view is restricted to the current tag's meshes.
    virtual bool GetIsolateCurrent() = 0;
    // Mesh space to the project's model space: the set's user transform
    // times its base transform.
    virtual glm::mat4 GetMeshSetMatrix() = 0;
};
