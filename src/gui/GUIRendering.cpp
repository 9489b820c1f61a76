/*
 * Supplies GUI drawing with its two building blocks, a sprite proxy and a material made from a
 * program's base name.
 */
#include "gui/GUIRendering.h"

#include "render/Material.h"
#include "render/MaterialDefinition.h"
#include "render/ShaderManager.h"
#include "render/Sprite.h"

#include <glm/vec2.hpp>

SB::RenderProxy MakeGUISpriteProxy()
{
    auto sprite = std::make_shared<SB::Sprite>();
    sprite->Build(glm::vec2(0.0f), glm::vec2(1.0f));
    SB::RenderProxy proxy;
    proxy.SetMesh(std::move(sprite));
    return proxy;
}

std::shared_ptr<SB::Material> MakeGUIMaterial(const std::string& program, const std::string& name)
{
    // The fragment file goes first: "GUIHistogram" asks for "GUIHistogram.fs", then
    // "GUIHistogram.vs".
    SB::Shader* shader = ShaderManager::GetInstance().GetShader(program + ".fs", program + ".vs", "");
    return MaterialDefinition::Create(name, shader)->CreateMaterial(name);
}
