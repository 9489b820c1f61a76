// What the menu state machine uses of the tool chain: the tools by name,
// each hand's active tool, the tools that cannot be used now, and of a tool
// its description, its menu handler and its radial menu. The tool chain
// implements IMenuToolchain; until it exists, the machine without one keeps
// its toolbar and tool menu empty.
//
// A tool menu handler is the part of a tool that brings a panel of its own.
// When a hand takes the tool, the machine asks the handler for a new panel
// tree (CreateMenu), puts it into that hand's side of the tool menu and
// subscribes the handler's two receivers (actions and presses) with the
// panel's mask; when the hand takes another tool it pauses the handler and
// deletes the panel in its next update. A handler must therefore not keep
// pointers into a panel beyond the next update after it was replaced.
//
// Ownership: the tool chain owns its tools and they their handlers; the
// machine owns the panel trees it was given.
//
// Thread safety: application thread only.
#pragma once

#include "gui/GUIElement.h"
#include "gui/GUIEvents.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <memory>
#include <string>
#include <vector>

// A tool's menu handler as the machine sees it. ToolMenuHandler, the base
// of the tool framework's menu handlers, implements it.
class IMenuHandler : public SB::EventReceiver<SB::BasicEvents::GUIAction>, public SB::EventReceiver<GUIPressEvent> {
public:
    using ActionReceiver = SB::EventReceiver<SB::BasicEvents::GUIAction>;
    using PressReceiver = SB::EventReceiver<GUIPressEvent>;

    ~IMenuHandler() override = default;

    // A new panel tree for the hand that takes the tool.
    virtual std::unique_ptr<GUIElement> CreateMenu() = 0;
    // A new tree that shows the panel on a mirror of this user's menu;
    // nothing of it is attached and the handler does not track it.
    virtual std::unique_ptr<GUIElement> CreateMenuCopy() { return CreateMenu(); }
    // Back to the state of a freshly opened project.
    virtual void ResetMenu() {}
    // Whether the handler also receives the actions of the wrist menu, and
    // of the main menu.
    virtual bool ListensToWristMenu() { return false; }
    virtual bool ListensToMainMenu() { return false; }
};

// What a tool shows of itself in the toolbar and the tool menu.
struct ToolInfo {
    std::string icon;         // texture name
    std::string displayName;
    std::string description;
};

class IMenuTool {
public:
    virtual ~IMenuTool() = default;
    virtual ToolInfo GetInfo() = 0;
    // Null when the tool has no panel.
    virtual IMenuHandler* GetMenuHandler() = 0;
    // Makes the tool's radial menu the one shown for a hand; nothing for a
    // tool without one.
    virtual void ActivateRadialMenu(bool rightHand) { (void)rightHand; }
};

class IMenuToolchain {
public:
    virtual ~IMenuToolchain() = default;
    // Every tool name, in the toolbar's order.
    virtual std::vector<std::string> GetSortedToolNames() = 0;
    // The tool of that name of a hand, or null. Find looks it up; Get also
    // makes it ready to be used (its scene).
    virtual IMenuTool* FindRightTool(const std::string& name) = 0;
    virtual IMenuTool* FindLeftTool(const std::string& name) = 0;
    virtual IMenuTool* GetRightTool(const std::string& name) = 0;
    virtual IMenuTool* GetLeftTool(const std::string& name) = 0;
    // Makes the tool of that name the hand's active tool.
    virtual void SetRightTool(const std::string& name) = 0;
    virtual void SetLeftTool(const std::string& name) = 0;
    // Empty while the hand holds none.
    virtual std::string GetRightToolName() = 0;
    virtual std::string GetLeftToolName() = 0;
    // Recomputes, then answers, the display names of the tools that cannot
    // be used with what is open.
    virtual void UpdateDisabledToolNames() = 0;
    virtual const std::vector<std::string>& GetDisabledToolNames() = 0;
};
