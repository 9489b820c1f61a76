// What the head slab needs of the project it clips, named here so that the
// annotations library never includes the projects' headers: the placement
// that carries world points into the project's model space, and the slab
// setter of a volume project. The projects implement it (HeadSlabLink);
// tests put recording doubles in its place.
//
// Ownership: the project owns everything behind the interface.
//
// Thread safety: the application thread only.
#pragma once

#include <glm/vec4.hpp>

class ITransformation;

class IHeadSlabProject {
public:
    virtual ~IHeadSlabProject() = default;
    // The project's placement; null before the project has made it.
    virtual const ITransformation* GetSlabPlacement() const = 0;
    // Clips the project to the layer between two planes of its model space
    // (a·x + b·y + c·z + d >= 0 kept for each); `share` sends them to the
    // other users.
    virtual void SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share) = 0;
};
