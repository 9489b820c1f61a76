// What proofreading needs of a project above the skeletons library, named
// here so that the library never includes the projects' headers: the
// project's name (its visits file is named after it), its placement in the
// world (moving the next unfinished branch in front of the user) and the
// HUD's persistent line (the visit counts). The projects implement it
// (projects/SkeletonLink.h); tests put doubles in its place.
//
// Ownership: the project owns the object behind the interface; callers hold
// a plain pointer or reference for the duration of a call.
//
// Thread safety: the application thread only.
#pragma once

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <string>

class ISkeletonProject {
public:
    virtual ~ISkeletonProject() = default;

    virtual std::string GetProjectName() = 0;

    // The placement: project space to world space with the user frame's
    // correction, and the parts a move changes. A project without a
    // placement answers the identity and ignores the setters.
    virtual glm::mat4 GetCorrectedTransform() = 0;
    virtual glm::mat4 GetRotation() = 0;
    virtual void SetRotation(const glm::mat4& rotation) = 0;
    virtual glm::vec3 GetPosition() = 0;
    virtual void SetPosition(const glm::vec3& position) = 0;

    // Replaces the HUD's persistent line (text engine markup allowed).
    virtual void ShowPersistentMessage(const std::string& text) = 0;
};
