/*
 * Gathers proxy copies and draws them in the order they were queued. Add takes a snapshot of each
 * node's world matrix, so moving a node afterwards does not affect what is already queued.
 * AddInstances also fills the mesh's instance buffers at once, which is why DrawInstances draws
 * after each call. Both drawing paths stamp the proxies with the elapsed time, which advances only
 * in UpdateClock.
 */
#include "render/RenderQueue.h"

#include "render/MeshInterface.h"
#include "render/SceneNode.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/Time.h"

#include <glm/gtc/type_ptr.hpp>

namespace SB {

RenderQueue::RenderQueue() : m_clock(Now()) {}

RenderQueue::~RenderQueue() = default;

double RenderQueue::Now()
{
    // Whole milliseconds, so that the elapsed time advances in the same steps
    // as every other clock of the engine.
    return static_cast<double>(GetTimeMilliseconds()) * 0.001;
}

RenderQueue& RenderQueue::Add(SceneNode* node)
{
    if (!node)
        return *this;
    const glm::mat4 world = *node->GetWorldMatrix();
    for (const RenderProxy& proxy : node->m_renderProxies) {
        m_proxies.push_back(proxy);
        RenderProxy& copy = m_proxies.back();
        // This leaves exactly one matrix, so in the loop below index i equals the list's size and
        // SetWorldMatrixAt appends: three local matrices end as three entries.
        copy.SetWorldMatrix(world);
        // How further local matrices combine into instances is not settled;
        // each gives one more instance at the node's world transform.
        for (size_t i = 1; i < node->m_localMatrix.size(); ++i)
            copy.SetWorldMatrixAt(world, static_cast<int>(i));
    }
    for (auto& child : node->m_children) {
        if (child->m_visible)
            Add(child.get());
    }
    return *this;
}

void RenderQueue::CameraInputs(const Camera& camera, glm::mat4& viewProjection, glm::vec3& eyePosition)
{
    viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewMatrix();
    // The inverse view matrix maps camera space to world space, so the camera-space origin becomes
    // the eye's world position.
    eyePosition = glm::vec3(*camera.GetInverseViewMatrix() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f));
}

void RenderQueue::Draw(const Camera& camera)
{
    glm::mat4 viewProjection;
    glm::vec3 eyePosition;
    CameraInputs(camera, viewProjection, eyePosition);
    for (RenderProxy& proxy : m_proxies) {
        proxy.SetTime(m_elapsed);
        proxy.Draw(viewProjection, eyePosition);
    }
    m_proxies.clear();
}

RenderQueue& RenderQueue::AddInstances(const RenderProxy& source, const std::vector<glm::mat4>& instances,
                                       const std::vector<glm::vec4>* colours)
{
    if (instances.empty() || !source.m_mesh)
        return *this;
    m_proxies.push_back(source);
    RenderProxy& proxy = m_proxies.back();
    const size_t count = instances.size();
    proxy.m_worldMatrix = instances;
    proxy.ClearColors();
    // One colour per matrix keeps the two arrays equally long, and front() below is valid because
    // count is at least 1. AddColor converts each sRGB value to linear.
    for (size_t i = 0; i < count; ++i)
        proxy.AddColor(colours && i < colours->size() ? (*colours)[i] : glm::vec4(1.0f));
    IMesh& mesh = *proxy.m_mesh;
    mesh.SetInstanceCount(static_cast<int>(count));
    mesh.SetInstanceMatrices(glm::value_ptr(proxy.m_worldMatrix.front()));
    mesh.SetInstanceColors(glm::value_ptr(proxy.m_colors.front()));
    // RenderProxy::Draw uploads instance data itself only for a single matrix; with two or more it
    // relies on the buffers filled here.
    mesh.UploadInstanceColors();
    mesh.UploadInstanceMatrices();
    return *this;
}

void RenderQueue::DrawInstances(const Camera& camera, SceneNode& model, const std::vector<glm::mat4>& instances,
                                const InstanceColours& colours)
{
    if (instances.empty())
        return;
    std::vector<glm::mat4> matrices(instances.size());
    for (auto& child : model.m_children) {
        if (!child->m_visible)
            continue;
        // The child's local matrix applies first, then the instance's: a child shifted by (0, 1,
        // 0) under an instance shifted by (5, 0, 0) lands at (5, 1, 0). The model's own matrices
        // play no part.
        for (size_t i = 0; i < instances.size(); ++i)
            matrices[i] = instances[i] * child->m_localMatrix.front();
        const std::vector<glm::vec4>* list = colours ? colours(*child) : nullptr;
        for (const RenderProxy& source : child->m_renderProxies) {
            if (source.m_mesh)
                AddInstances(source, matrices, list).Draw(camera);
        }
    }
}

void RenderQueue::DrawWithShader(const Camera& camera, const Shader& program, bool clear)
{
    glm::mat4 viewProjection;
    glm::vec3 eyePosition;
    CameraInputs(camera, viewProjection, eyePosition);
    // Made current once for the whole pass, since the proxies' DrawWithShader binds no program or
    // material of its own.
    UseProgram(program);
    for (RenderProxy& proxy : m_proxies) {
        proxy.SetTime(m_elapsed);
        proxy.DrawWithShader(program, viewProjection, eyePosition);
    }
    if (clear)
        m_proxies.clear();
}

void RenderQueue::UpdateClock()
{
    const double now = Now();
    // The subtraction is done in double and only the small step is narrowed to float: from 10.000
    // to 10.016 adds 0.016.
    m_elapsed += static_cast<float>(now - m_clock);
    m_clock = now;
}

} // namespace SB
