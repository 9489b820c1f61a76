/*
 * Hands a volume project's scatter plots what they need from the application core, and carries the
 * shared plot transform and axis slots to and from the session. Each call looks up the core's
 * service afresh and keeps nothing but the core pointer, so a client that appears or goes between
 * calls is noticed. The shared values all pass through GetClient, whose null turns reads into
 * zeros and sends into nothing.
 */
#include "projects/ProjectPlotHost.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"

#include "render/LabelTextureFactory.h"

GeometryRenderer* ProjectPlotHost::GetGeometryRenderer()
{
    return m_core ? m_core->GetGeometryRenderer() : nullptr;
}

ObjectScene* ProjectPlotHost::GetObjectScene()
{
    return m_core ? m_core->GetObjectScene() : nullptr;
}

std::shared_ptr<SB::Texture> ProjectPlotHost::GetLabelTexture(const std::string& text, const glm::vec4& textColour,
                                                              const glm::vec4& background, int styleId,
                                                              const glm::ivec2& size)
{
    LabelTextureFactory* labels = m_core ? m_core->GetLabelTextureFactory() : nullptr;
    // A label without area, such as 0 x 32 pixels, gets no texture, so callers must expect null
    // even with a working core.
    if (!labels || size.x <= 0 || size.y <= 0)
        return nullptr;
    return labels->GetTexture(text, textColour, background, styleId, size, true);
}

IMultiplayerClient* ProjectPlotHost::GetClient() const
{
    return m_core ? m_core->GetMultiplayerClient() : nullptr;
}

glm::mat4 ProjectPlotHost::GetSharedTransform() const
{
    const IMultiplayerClient* client = GetClient();
    // The zero matrix marks an absent value; an identity could not be told from a transform that
    // was really shared.
    return client ? client->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::MVDTransformation) : glm::mat4(0.0f);
}

glm::ivec4 ProjectPlotHost::GetSharedAxisIndex() const
{
    const IMultiplayerClient* client = GetClient();
    return client ? client->GetWorldState().Get<glm::ivec4>(StateSync::GlobalBlock::MVDAxisIndex) : glm::ivec4(0);
}

void ProjectPlotHost::SendTransform(const glm::mat4& transform)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateMVDTransform(transform);
}

void ProjectPlotHost::SendAxisIndex(const glm::ivec4& axes)
{
    if (IMultiplayerClient* client = GetClient())
        client->UpdateMVDAxisIndex(axes);
}
