// SkeletonLink: a project as its skeleton manager's proofreading sees it
// (skeletons/SkeletonHost.h): the project's name, its placement and the
// application's HUD line.
//
// Ownership: each project owns one; it points at the project that owns it
// and at the application core, both of which outlive it.
//
// Thread safety: the application thread only.
#pragma once

#include "skeletons/SkeletonHost.h"

class BaseProject;
class IProjectCore;

class SkeletonLink : public ISkeletonProject {
public:
    SkeletonLink(IProjectCore* core, BaseProject* project) : m_core(core), m_project(project) {}

    std::string GetProjectName() override;
    glm::mat4 GetCorrectedTransform() override;
    glm::mat4 GetRotation() override;
    void SetRotation(const glm::mat4& rotation) override;
    glm::vec3 GetPosition() override;
    void SetPosition(const glm::vec3& position) override;
    void ShowPersistentMessage(const std::string& text) override;

private:
    IProjectCore* m_core;
    BaseProject* m_project;
};
