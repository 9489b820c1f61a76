// The component registry: creates a tool component from the class name the
// tool list gives. Each registered class has a factory that files a new
// component of its class in a tool (Tool::AddComponent).
//
// Ownership: the registry owns its factories for the life of the process.
//
// Thread safety: filled while the library loads, then only read, on the
// application thread.
#pragma once

#include "tools/Tool.h"

#include <map>
#include <memory>
#include <string>

class ComponentFactory {
public:
    virtual ~ComponentFactory() = default;
    virtual ToolComponent* Create(Tool& tool) = 0;
};

template <typename T>
class ComponentFactoryOf : public ComponentFactory {
public:
    ToolComponent* Create(Tool& tool) override { return tool.AddComponent<T>(); }
};

class ComponentRegistry {
public:
    static ComponentRegistry& Instance();

    // Logs the registration and replaces a factory of the same name.
    void Register(const std::string& name, std::unique_ptr<ComponentFactory> factory);
    template <typename T>
    void Register(const std::string& name)
    {
        Register(name, std::make_unique<ComponentFactoryOf<T>>());
    }

    // A new component of the named class filed in the tool, or null when no
    // class has exactly that name.
    ToolComponent* Create(Tool& tool, const std::string& name) const;

private:
    std::map<std::string, std::unique_ptr<ComponentFactory>> m_factories;
};

// A new component of the named class filed in the tool, or null when no
// class has exactly that name. Used by the tool list loader.
ToolComponent* CreateComponent(Tool& tool, const std::string& name);

// Registers every component class a tool list may name, logging one line
// each. Run once, by a static initialiser, while the library loads; calling
// it again only logs the lines again.
void RegisterToolchainClasses();
