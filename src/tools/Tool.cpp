/*
 * Keeps a tool's components in two lists that share ownership: m_components, indexed by type id,
 * and m_inputOrder, the sorted copy that DispatchEvent walks. SortComponentsForInput has to run
 * after modes and priorities are set, since events reach only what it listed, in the order it
 * found then. InitScene hands the scene its material factory before the model is loaded for the
 * tool's hand.
 */
#include "tools/Tool.h"

#include "tools/DefaultToolScene.h"
#include "tools/ToolMenuHandler.h"

#include "app/core/Core.h"
#include "foundation/Assert.h"

#include <algorithm>

Tool::Tool(Core* core, std::string name) : m_core(core), m_name(std::move(name)) {}

bool Tool::DispatchEvent(const EventFunction& event)
{
    VXASSERT(event, "A tool event needs a function to offer it with");
    bool consumed = false;
    for (const ComponentPtr& component : m_inputOrder) {
        if (component->m_inputMode == ToolComponent::kAlways) {
            // The event call stands left of || so that an always component is asked even after
            // another one consumed the event. As these come first in the order, one that consumes
            // also keeps the event from the whole queue.
            consumed = event(component) || consumed;
        } else if (component->m_inputMode == ToolComponent::kQueue) {
            if (consumed)
                return true;
            consumed = event(component);
        }
    }
    return consumed;
}

void Tool::SortComponentsForInput()
{
    m_inputOrder.clear();
    for (const ComponentPtr& component : m_components) {
        if (component)
            m_inputOrder.push_back(component);
    }
    std::stable_sort(m_inputOrder.begin(), m_inputOrder.end(), [](const ComponentPtr& a, const ComponentPtr& b) {
        const bool aAlways = a->m_inputMode == ToolComponent::kAlways;
        const bool bAlways = b->m_inputMode == ToolComponent::kAlways;
        if (aAlways != bAlways)
            return aAlways;
        // Two always components compare equal, so their priorities are ignored. Queue priorities
        // 5, 9, 5 become 9, 5, 5, the tied pair staying in id order.
        return !aAlways && a->m_priority > b->m_priority;
    });
}

void Tool::InitScene()
{
    if (!m_sceneInitPending)
        return;
    DefaultToolScene* scene = GetComponent<DefaultToolScene>();
    // Returning with the flag still set lets a later call load the model once the scene is no
    // longer hidden.
    if (!scene || scene->IsHidden())
        return;
    scene->SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
    scene->LoadControllerModel(m_isRight);
    m_sceneInitPending = false;
}

void Tool::SetInfo(const std::string& icon, const std::string& displayName, const std::string& description)
{
    m_icon = icon;
    m_displayName = displayName;
    m_description = description;
}

void Tool::GetInfo(std::string& icon, std::string& displayName, std::string& description) const
{
    icon = m_icon;
    displayName = m_displayName;
    description = m_description;
}

std::vector<std::string> Tool::GetInfoList() const
{
    return {m_icon, m_displayName, m_description};
}

IMenuHandler* Tool::GetMenuHandler()
{
    return GetComponent<ToolMenuHandler>();
}
