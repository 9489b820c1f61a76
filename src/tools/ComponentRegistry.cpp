#include "tools/ComponentRegistry.h"

#include "foundation/Log.h"

ComponentRegistry& ComponentRegistry::Instance()
{
    static ComponentRegistry registry;
    return registry;
}

void ComponentRegistry::Register(const std::string& name, std::unique_ptr<ComponentFactory> factory)
{
    Print(0, "Registered toolchain class: %s", name.c_str());
    m_factories[name] = std::move(factory);
}

ToolComponent* ComponentRegistry::Create(Tool& tool, const std::string& name) const
{
    const auto found = m_factories.find(name);
    return found == m_factories.end() ? nullptr : found->second->Create(tool);
}

ToolComponent* CreateComponent(Tool& tool, const std::string& name)
{
    return ComponentRegistry::Instance().Create(tool, name);
}
