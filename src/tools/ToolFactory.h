// ToolFactory: reads the tool list ("Toolchain.xml" in the resources) once
// and keeps every tool four times, keyed by name: a right- and a left-hand
// copy for the local user, and a right- and a left-hand display copy that
// only draws the tools of other users.
//
// The tool list's root `tools` holds `tool` (or, read alike, `premium_tool`)
// elements with the attributes name, icon, displayName, voiceCmd and order,
// a `description` child whose `text` is the description, and `component`
// children: class (a registered component class), inputmode ("queue" for a
// queue component, anything else an always one), priority, and whatever the
// component's own Init reads.
//
// Ownership: the tool chain owns the factory; the factory shares its tools
// with whoever fetches them.
//
// Thread safety: application thread only.
#pragma once

#include "tools/Tool.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Core;
class Toolchain;

class ToolFactory {
public:
    using ToolPtr = std::shared_ptr<Tool>;
    using ToolMap = std::map<std::string, ToolPtr>;

    explicit ToolFactory(Core* core) : m_core(core) {}

    // The display copies, then the local tools.
    void Load(const std::shared_ptr<Toolchain>& toolchain);
    // Display copies load their controller models at once.
    void LoadDisplayTools(const std::shared_ptr<Toolchain>& toolchain);
    // Reports a missing tool list; the local tools load their models on
    // their first Get.
    void LoadTools(const std::shared_ptr<Toolchain>& toolchain);

    // Empty when no tool has the name. Find leaves the scene as it is; Get
    // first loads its controller model if that is still pending.
    ToolPtr FindRightTool(const std::string& name) const;
    ToolPtr FindLeftTool(const std::string& name) const;
    ToolPtr GetRightTool(const std::string& name) const;
    ToolPtr GetLeftTool(const std::string& name) const;
    ToolPtr GetDisplayTool(const std::string& name, bool isRight) const;

    // Every local tool but "ToolSelector" with its order, by ascending order
    // and then by name.
    std::vector<std::pair<std::string, int>> GetSortedToolNames() const;

private:
    // Reads the tool list into `right` and `left`; false when it is missing.
    bool ReadTools(const std::shared_ptr<Toolchain>& toolchain, ToolMap& right, ToolMap& left, bool initScenes);

    ToolMap m_localRight;
    ToolMap m_localLeft;
    ToolMap m_displayRight;
    ToolMap m_displayLeft;
    Core* const m_core;
};
