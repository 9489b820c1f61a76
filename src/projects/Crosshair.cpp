/*
 * Draws three world-axis segments crossing at the marker's point, each reaching 0.025 (half of
 * 0.05) either way.
 */
#include "projects/Crosshair.h"

#include "projects/ProjectHost.h"

#include "volumerender/ITransformation.h"
#include "render/GeometryRenderer.h"

Crosshair::Crosshair(IProjectCore* core) : m_core(core) {}

void Crosshair::Update()
{
    if (!m_visible || !m_core)
        return;
    ITransformation* transformation = m_core->GetMainProjectTransformation();
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!transformation || !renderer)
        return;

    // Only the centre goes through the placement; offsets are added in world space, so scaling or
    // turning the project leaves the marker's size and axes unchanged.
    const glm::vec3 w = transformation->ModelToWorld(m_position);
    const float half = kSegmentLength * 0.5f;
    for (int axis = 0; axis < 3; ++axis) {
        glm::vec3 offset(0.0f);
        offset[axis] = half;
        renderer->AddVertex(w + offset, kVertexSize, kColour);
        renderer->AddVertex(w - offset, kVertexSize, kColour);
        renderer->CommitLineStrip();
    }
}
