// Tool: what one hand holds in VR, a named bundle of components read from
// the tool list. Every tool exists once per hand, plus a display copy per
// hand that only draws the tools of other users.
//
// Components are filed by component type id (ComponentTypeId.h), so finding
// one is an index into m_components; the input order is sorted once, after
// the loader has added every component.
//
// Ownership: the tool owns its components; the tool factory and the tool
// chain hold the tool by shared pointer.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ComponentTypeId.h"
#include "tools/ToolComponent.h"

#include "app/menus/MenuToolchain.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class Core;
class Toolchain;
class VRController;

class Tool : public IMenuTool {
public:
    using ComponentPtr = std::shared_ptr<ToolComponent>;
    // Offers one controller event to a component; true when it consumed it.
    using EventFunction = std::function<bool(const ComponentPtr&)>;

    Tool(Core* core, std::string name);
    Tool(const Tool&) = delete;
    Tool& operator=(const Tool&) = delete;

    // Creates a T owned by this tool and files it under T's id, dropping the
    // component filed there before. The input order is left as it was.
    template <typename T>
    T* AddComponent()
    {
        const int id = ComponentTypeId<T>();
        if (id >= static_cast<int>(m_components.size()))
            m_components.resize(id + 1);
        auto component = std::make_shared<T>(this);
        T* result = component.get();
        m_components[id] = std::move(component);
        return result;
    }

    // The component filed under T's id, or null. For a family (scenes, menu
    // handlers) the caller knows which class the tool holds.
    template <typename T>
    T* GetComponent() const
    {
        const int id = ComponentTypeId<T>();
        if (id >= static_cast<int>(m_components.size()))
            return nullptr;
        return static_cast<T*>(m_components[id].get());
    }

    // Every always component sees the event; queue components see it by
    // descending priority until one consumes it. True when one consumed it.
    bool DispatchEvent(const EventFunction& event);
    // Rebuilds m_inputOrder: always components first, then queue components
    // by descending priority; ties stay in type-id order.
    void SortComponentsForInput();
    // Loads the scene's controller model, once, unless the scene is missing
    // or hidden; m_sceneInitPending asks for it again.
    void InitScene();

    void SetInfo(const std::string& icon, const std::string& displayName, const std::string& description);
    void GetInfo(std::string& icon, std::string& displayName, std::string& description) const;
    // Icon, display name, description.
    std::vector<std::string> GetInfoList() const;
    // What the menu machine shows of the tool, and its panel's handler.
    ToolInfo GetInfo() override { return {m_icon, m_displayName, m_description}; }
    IMenuHandler* GetMenuHandler() override;
    void SetOrder(int order) { m_order = order; }
    void SetVoiceCommand(const std::string& voiceCmd) { m_voiceCmd = voiceCmd; }

    // Indexed by component type id; unused ids hold empty pointers.
    std::vector<ComponentPtr> m_components;
    std::vector<ComponentPtr> m_inputOrder;
    // The controller of the hand that holds (or last held) the tool.
    std::shared_ptr<VRController> m_controller;
    std::weak_ptr<Toolchain> m_toolchain;
    Core* const m_core;
    const std::string m_name;
    std::string m_icon;
    std::string m_displayName;
    std::string m_description;
    std::string m_voiceCmd;
    // Place in the tool menus.
    int m_order = 0;
    // Which variant of the trigger and dial labels applies; appended to the
    // label keys of those buttons.
    int m_labelVariant = 0;
    bool m_isRight = false;
    bool m_sceneInitPending = true;
};
