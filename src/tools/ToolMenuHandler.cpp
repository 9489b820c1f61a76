/*
 * Implements what menu handlers share: loading a panel and noticing its deletion, the colour
 * choice, and small helpers for labels, colours and tabs. LoadMenu adds a ToolMenuPanelWatch to
 * the tree and points m_menu at the root; the watch's destructor follows the handler's PanelLink
 * back to clear that pointer. The handler holds the only lasting strong reference to the link, so
 * panel and handler may be destroyed in either order.
 */
#include "tools/ToolMenuHandler.h"

#include "gui/GUILoader.h"
#include "gui/Label.h"

#include <cstdlib>

namespace {

struct MenuColour {
    const char* name;
    int red, green, blue;
};

// Both colour getters walk this table, so an index into the names fits the values as well. Moving
// an entry changes the meaning of any index kept elsewhere.
constexpr MenuColour kMenuColours[] = {
    {"Red", 200, 10, 10},   {"Orange", 215, 120, 60}, {"Yellow", 200, 200, 10}, {"Green", 40, 160, 40},
    {"Cyan", 0, 150, 200}, {"Blue", 30, 30, 150},     {"Violet", 140, 80, 215}, {"Eraser", 130, 130, 130},
};

} // namespace

// An invisible member of a panel loaded by LoadMenu: when the panel is
// deleted while its handler still tracks it, the handler's m_menu goes to
// null. A clone of the panel gets a plain invisible element instead, so
// that deleting the clone does not untrack the original.
class ToolMenuPanelWatch : public GUIElement {
public:
    ToolMenuPanelWatch(std::weak_ptr<ToolMenuHandler::PanelLink> link, const GUIElement* panel)
        : m_link(std::move(link)), m_panel(panel)
    {
        SetNameAndActor("menu_panel_watch", nullptr);
        SetVisible(false);
    }
    // Runs while the panel is being torn down, so m_panel is only compared, never dereferenced. If
    // panel A was loaded and then B, deleting A finds m_menu at B and leaves it alone.
    ~ToolMenuPanelWatch() override
    {
        if (const std::shared_ptr<ToolMenuHandler::PanelLink> link = m_link.lock())
            if (link->handler->m_menu == m_panel)
                link->handler->m_menu = nullptr;
    }
    std::unique_ptr<GUIElement> Clone() const override
    {
        auto element = std::make_unique<GUIElement>();
        element->SetNameAndActor("", nullptr);
        element->SetVisible(false);
        return element;
    }

private:
    std::weak_ptr<ToolMenuHandler::PanelLink> m_link;
    const GUIElement* m_panel;
};

ToolMenuHandler::ToolMenuHandler(Tool* tool)
    : ToolComponent(tool), m_panelLink(std::make_shared<PanelLink>(PanelLink{this}))
{
}

ToolMenuHandler::~ToolMenuHandler() = default;

void ToolMenuHandler::EventReceiver_OnEvent(const GUIPressEvent&) {}

// CreateMenu may point m_menu at the new tree, so the old value is put back afterwards. The copy's
// watch remembers the copy's root, which then does not match m_menu when the copy is deleted.
std::unique_ptr<GUIElement> ToolMenuHandler::CreateMenuCopy()
{
    GUIElement* const tracked = m_menu;
    std::unique_ptr<GUIElement> copy = CreateMenu();
    m_menu = tracked;
    return copy;
}

std::unique_ptr<GUIElement> ToolMenuHandler::LoadMenu(const char* layoutFile)
{
    std::unique_ptr<GUIElement> root = GUILoader::GetInstance().LoadDOC(layoutFile);
    if (root)
        root->AddChild(std::make_unique<ToolMenuPanelWatch>(m_panelLink, root.get()));
    // Also runs when loading failed, so the handler then tracks nothing rather than the previous
    // panel. Returning root moves only the ownership, and the address kept here stays valid.
    m_menu = root.get();
    return root;
}

std::vector<glm::vec4> ToolMenuHandler::GetColorValues()
{
    std::vector<glm::vec4> values;
    // Dividing by 255.0f avoids integer division, which would turn every channel here into 0;
    // Red's 200, 10, 10 becomes about 0.78, 0.04, 0.04.
    for (const MenuColour& colour : kMenuColours)
        values.emplace_back(colour.red / 255.0f, colour.green / 255.0f, colour.blue / 255.0f, 1.0f);
    return values;
}

std::vector<std::string> ToolMenuHandler::GetColorNames()
{
    std::vector<std::string> names;
    for (const MenuColour& colour : kMenuColours)
        names.emplace_back(colour.name);
    return names;
}

bool ToolMenuHandler::ParseInteger(const std::string& text, int& value)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const long parsed = std::strtol(text.c_str(), &end, 10);
    // Rejects text without digits and text with anything after them: "12" gives 12, while "12a"
    // and "abc" fail and leave value untouched. Leading blanks pass, as strtol skips them.
    if (end == text.c_str() || *end != '\0')
        return false;
    value = static_cast<int>(parsed);
    return true;
}

void ToolMenuHandler::SetLabelText(GUIElement* root, const char* name, const std::string& text)
{
    if (auto* label = Find<Label>(root, name))
        label->m_text = text;
}

void ToolMenuHandler::SetColourVariable(GUIElement* element, const char* variable)
{
    if (element)
        element->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

void ToolMenuHandler::ShowTabsUnselected(GUIElement* root, const TabElements* tabs, size_t count)
{
    // A null root ends the loop before the first lookup. Elements are found by name, and a tab
    // missing its button, content or label only skips that piece.
    for (size_t i = 0; root && i < count; ++i) {
        const TabElements& tab = tabs[i];
        if (GUIElement* element = root->FindElement(tab.tab)) {
            SetColourVariable(element, "FaintBackground");
            if (GUIElement* line = element->FindElement("ActiveLine"))
                line->SetVisible(true);
        }
        if (GUIElement* content = root->FindElement(tab.content)) {
            content->SetVisible(false);
            // Disabled as well as hidden, so code that selects a tab afterwards has to restore
            // both states.
            content->SetEnabled(false);
        }
        SetLabelText(root, tab.label, tab.caption);
    }
}
