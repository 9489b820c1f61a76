/*
 * Forwards proofreading's requests to the project and its placement, which is fetched anew on each
 * call and not kept. Without a placement the getters answer with identity or the origin and the
 * setters do nothing.
 */
#include "projects/SkeletonLink.h"

#include "projects/BaseProject.h"
#include "projects/ProjectHost.h"

#include "volumerender/ITransformation.h"

std::string SkeletonLink::GetProjectName()
{
    // The project pointer must not be null: it is used unchecked here and in the placement calls,
    // unlike m_core.
    return m_project->GetProjectName();
}

glm::mat4 SkeletonLink::GetCorrectedTransform()
{
    ITransformation* placement = m_project->GetTransformation();
    return placement ? placement->GetCorrectedTransform() : glm::mat4(1.0f);
}

glm::mat4 SkeletonLink::GetRotation()
{
    ITransformation* placement = m_project->GetTransformation();
    return placement ? placement->GetRotation() : glm::mat4(1.0f);
}

void SkeletonLink::SetRotation(const glm::mat4& rotation)
{
    if (ITransformation* placement = m_project->GetTransformation())
        placement->SetRotation(rotation);
}

glm::vec3 SkeletonLink::GetPosition()
{
    ITransformation* placement = m_project->GetTransformation();
    return placement ? placement->GetPosition() : glm::vec3(0.0f);
}

void SkeletonLink::SetPosition(const glm::vec3& position)
{
    if (ITransformation* placement = m_project->GetTransformation())
        placement->SetPosition(position);
}

void SkeletonLink::ShowPersistentMessage(const std::string& text)
{
    // Without a core the message is dropped.
    if (m_core)
        m_core->ShowHUDPersistentMessage(text);
}
