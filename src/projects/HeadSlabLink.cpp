/*
 * Passes placement reads and slab writes straight to the wrapped project and keeps nothing itself.
 */
#include "projects/HeadSlabLink.h"

#include "projects/BaseProject.h"

const ITransformation* HeadSlabLink::GetSlabPlacement() const
{
    return m_project.GetTransformation();
}

void HeadSlabLink::SetSlab(const glm::vec4& nearPlane, const glm::vec4& farPlane, bool share)
{
    m_project.SetSlab(nearPlane, farPlane, share);
}
