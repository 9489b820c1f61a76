#include "render/RenderQueue.h"

#include "render/SceneNode.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/Time.h"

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

void RenderQueue::DrawWithShader(const Camera& camera, const Shader& program, bool clear)
{
    glm::mat4 viewProjection;
    glm::vec3 eyePosition;
    CameraInputs(camera, viewProjection, eyePosition);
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
    m_elapsed += static_cast<float>(now - m_clock);
    m_clock = now;
}

} // namespace SB
