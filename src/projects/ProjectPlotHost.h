// ProjectPlotHost: the application core and the multiplayer session as a
// volume project's scatter plots see them (analysis/MVDPlotHost.h): the
// core's glow renderer, object scene and label textures, and the client's
// shared plot transform and axis slots. Without a core or client it draws
// nothing, publishes nothing and reads the shared values as absent (zeros).
//
// Ownership: each volume project owns one, declared before its plots; it
// points at the core, which outlives the project.
//
// Thread safety: the application thread only.
#pragma once

#include "analysis/MVDPlotHost.h"

class IMultiplayerClient;
class IProjectCore;

class ProjectPlotHost : public MVD::IPlotHost {
public:
    explicit ProjectPlotHost(IProjectCore* core) : m_core(core) {}

    GeometryRenderer* GetGeometryRenderer() override;
    ObjectScene* GetObjectScene() override;
    std::shared_ptr<SB::Texture> GetLabelTexture(const std::string& text, const glm::vec4& textColour,
                                                 const glm::vec4& background, int styleId,
                                                 const glm::ivec2& size) override;
    glm::mat4 GetSharedTransform() const override;
    glm::ivec4 GetSharedAxisIndex() const override;
    void SendTransform(const glm::mat4& transform) override;
    void SendAxisIndex(const glm::ivec4& axes) override;

private:
    IMultiplayerClient* GetClient() const;

    IProjectCore* m_core;
};
