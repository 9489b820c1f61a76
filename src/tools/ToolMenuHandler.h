// ToolMenuHandler: the base of the components that run a tool's menu panel.
// It is what the menu machine sees of the tool (IMenuHandler): the machine
// asks it for the panel when a hand takes the tool and subscribes its two
// receivers, GUI actions and button presses, with the panel's mask. Every
// menu handler files under one id, so a tool holds at most one.
//
// A handler's CreateMenu loads its panel layout, keeps the root in m_menu
// and returns it; the panel that shows the tree owns it.
//
// The menu machine deletes a hand's panel when it replaces it, and the
// handler lives on (its tool stays in the chain and keeps being updated).
// LoadMenu therefore puts an invisible watch element into every panel it
// loads: when the tracked panel is deleted, the watch sets m_menu to null,
// so a handler that reaches into its panel from Update or from its logic
// finds none instead of a deleted tree. Deleting a copy (CreateMenuCopy) or
// a clone of the panel leaves m_menu alone.
//
// Ownership: owned by its tool; m_menu is not owned.
//
// Thread safety: application thread only.
#pragma once

#include "tools/ComponentTypeId.h"
#include "tools/ToolComponent.h"

#include "app/menus/MenuToolchain.h"

#include <glm/vec4.hpp>

#include <memory>
#include <string>
#include <vector>

class ToolMenuHandler : public ToolComponent, public IMenuHandler {
public:
    using ComponentIdClass = MenuHandlerComponentFamily;

    explicit ToolMenuHandler(Tool* tool);
    ~ToolMenuHandler() override;

    // Presses are for handlers that react before the release's action.
    void EventReceiver_OnEvent(const GUIPressEvent& press) override;

    // A further tree that the handler does not track: m_menu stays the
    // panel it was.
    std::unique_ptr<GUIElement> CreateMenuCopy() override;

    // The colour choice of the menus that offer one: eight entries, names
    // and RGBA values in the same order, "Eraser" last.
    virtual std::vector<glm::vec4> GetColorValues();
    virtual std::vector<std::string> GetColorNames();

    // The panel the handler tracks: the last one CreateMenu built, null
    // before the first and once the menu machine has deleted it.
    GUIElement* GetPanel() const { return m_menu; }

    // The element of that name and class in the tree below `root`; null
    // when there is none, it is of another class or `root` is null.
    template <class T>
    static T* Find(GUIElement* root, const char* name)
    {
        return root ? dynamic_cast<T*>(root->FindElement(name)) : nullptr;
    }
    // The whole text as a decimal integer (what radio buttons send as their
    // argument); false for anything else.
    static bool ParseInteger(const std::string& text, int& value);
    // The label of that name below `root` shows `text`; nothing without one.
    static void SetLabelText(GUIElement* root, const char* name, const std::string& text);
    // The element's proxy takes the colour variable's colour; nothing for
    // a null element.
    static void SetColourVariable(GUIElement* element, const char* variable);

    // One tab of a tabbed panel: its button (which sends its own name),
    // label, content and the label's plain caption.
    struct TabElements {
        const char* tab;
        const char* label;
        const char* content;
        const char* caption;
    };
    // Every tab below `root` shown unselected: its button faint with its
    // active line, its content hidden and disabled, its plain caption.
    static void ShowTabsUnselected(GUIElement* root, const TabElements* tabs, size_t count);

protected:
    // The layout of a panel without content, for a tool that has no menu of
    // its own yet.
    static constexpr const char* kEmptyMenuLayout = "EmptyToolMenu.xml";

    // Loads a panel layout of the GUI folder and tracks its root as
    // m_menu (watched, see above); null (logged by the loader) when the
    // layout cannot be read.
    std::unique_ptr<GUIElement> LoadMenu(const char* layoutFile);

    GUIElement* m_menu = nullptr;

private:
    friend class ToolMenuPanelWatch;
    // What the watches of this handler's panels reach it through; they hold
    // it weakly, so a panel that outlives the handler touches nothing.
    struct PanelLink {
        ToolMenuHandler* handler;
    };
    std::shared_ptr<PanelLink> m_panelLink;
};
