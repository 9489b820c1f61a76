/*
 * Turns the tool list into Tool objects and hands them out by name. ReadTools serves both the
 * display and the local maps: for each tool element it builds a right and a left tool, fills them
 * with matching components, sorts their input order and files them. Load goes through the list
 * twice, once per pair of maps, so display and local tools are separate objects. A local tool's
 * model is loaded when a Get function passes it through InitIfFound, a display tool's while the
 * list is read.
 */
#include "tools/ToolFactory.h"

#include "tools/ComponentRegistry.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <pugixml.hpp>

#include <algorithm>

namespace {

constexpr const char* kToolListFile = "Toolchain.xml";

ToolFactory::ToolPtr FindIn(const ToolFactory::ToolMap& tools, const std::string& name)
{
    const auto found = tools.find(name);
    return found == tools.end() ? nullptr : found->second;
}

// Can run on every fetch, because InitScene returns at once after the model has been loaded. A
// tool whose scene was hidden is tried again on the next fetch.
ToolFactory::ToolPtr InitIfFound(ToolFactory::ToolPtr tool)
{
    if (tool)
        tool->InitScene();
    return tool;
}

} // namespace

void ToolFactory::Load(const std::shared_ptr<Toolchain>& toolchain)
{
    LoadDisplayTools(toolchain);
    LoadTools(toolchain);
}

// The result of ReadTools is dropped here; when Load runs, LoadTools reads the same list next and
// reports it if it is missing.
void ToolFactory::LoadDisplayTools(const std::shared_ptr<Toolchain>& toolchain)
{
    ReadTools(toolchain, m_displayRight, m_displayLeft, true);
}

void ToolFactory::LoadTools(const std::shared_ptr<Toolchain>& toolchain)
{
    Print(0, "Reading tools list: %s", kToolListFile);
    if (!ReadTools(toolchain, m_localRight, m_localLeft, false)) {
        Print(2, "Missing file: %s", kToolListFile);
        PrintLocation("sources/toolchain/toolfactory/toolfactory", 146);
    }
}

bool ToolFactory::ReadTools(const std::shared_ptr<Toolchain>& toolchain, ToolMap& right, ToolMap& left,
                            bool initScenes)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(kToolListFile, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return false;
    const std::string text = file.ReadAsString();
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(text.data(), text.size());
    // What was read before the error is still used.
    if (!parsed)
        Print(1, "%s: %s at offset %td", kToolListFile, parsed.description(), parsed.offset);

    // A missing root yields a null node without children, so the loop does not run and the result
    // is still true. False stands only for a file that could not be opened.
    for (const pugi::xml_node& element : document.child("tools").children()) {
        const std::string elementName = element.name();
        if (elementName != "tool" && elementName != "premium_tool")
            continue;
        // pugixml gives an empty string or 0 for a missing attribute, so a tool without a name is
        // filed under the empty key and one without an order gets 0.
        const std::string name = element.attribute("name").as_string();
        const int order = element.attribute("order").as_int();
        const std::string voiceCmd = element.attribute("voiceCmd").as_string();

        auto rightTool = std::make_shared<Tool>(m_core, name);
        auto leftTool = std::make_shared<Tool>(m_core, name);
        // Before the components: some take their hand's resources when made.
        rightTool->m_isRight = true;
        leftTool->m_isRight = false;
        for (const ToolPtr& tool : {rightTool, leftTool}) {
            tool->SetOrder(order);
            tool->SetVoiceCommand(voiceCmd);
            tool->m_toolchain = toolchain;
        }

        for (const pugi::xml_node& entry : element.children("component")) {
            const std::string className = entry.attribute("class").as_string();
            // Compared exactly, so a missing or differently spelled mode makes an always
            // component.
            const int inputMode = std::string(entry.attribute("inputmode").as_string()) == "queue"
                                      ? ToolComponent::kQueue
                                      : ToolComponent::kAlways;
            const int priority = entry.attribute("priority").as_int();
            ToolComponent* rightComponent = CreateComponent(*rightTool, className);
            // An unknown class is skipped before the left hand's component is made, which keeps
            // both hands with the same set; the tool's other components still load.
            if (!rightComponent)
                continue;
            ToolComponent* leftComponent = CreateComponent(*leftTool, className);
            // Init sees neither the input mode nor the priority.
            for (ToolComponent* component : {rightComponent, leftComponent})
                component->Init(entry);
            // Set after Init, so the list's values win over whatever Init may have put into these
            // fields.
            for (ToolComponent* component : {rightComponent, leftComponent}) {
                component->m_inputMode = inputMode;
                component->m_priority = priority;
            }
        }

        const std::string icon = element.attribute("icon").as_string();
        const std::string displayName = element.attribute("displayName").as_string();
        const std::string description = element.child("description").attribute("text").as_string();
        // Has to wait until every component has its mode and priority, because the sort reads both
        // and is not repeated when they change.
        for (const ToolPtr& tool : {rightTool, leftTool})
            tool->SortComponentsForInput();
        for (const ToolPtr& tool : {rightTool, leftTool}) {
            // InitScene comes after the component loop because it looks up the scene among the
            // components; called earlier, it could find none.
            tool->SetInfo(icon, displayName, description);
            if (initScenes)
                tool->InitScene();
        }
        // A repeated name replaces the earlier tool in the map, so the last element of that name
        // in the list wins.
        right[name] = rightTool;
        left[name] = leftTool;
    }
    return true;
}

ToolFactory::ToolPtr ToolFactory::FindRightTool(const std::string& name) const
{
    return FindIn(m_localRight, name);
}

ToolFactory::ToolPtr ToolFactory::FindLeftTool(const std::string& name) const
{
    return FindIn(m_localLeft, name);
}

ToolFactory::ToolPtr ToolFactory::GetRightTool(const std::string& name) const
{
    return InitIfFound(FindIn(m_localRight, name));
}

ToolFactory::ToolPtr ToolFactory::GetLeftTool(const std::string& name) const
{
    return InitIfFound(FindIn(m_localLeft, name));
}

// No InitScene here: a display tool whose scene was missing or hidden during loading is returned
// without a model.
ToolFactory::ToolPtr ToolFactory::GetDisplayTool(const std::string& name, bool isRight) const
{
    return FindIn(isRight ? m_displayRight : m_displayLeft, name);
}

std::vector<std::pair<std::string, int>> ToolFactory::GetSortedToolNames() const
{
    std::vector<std::pair<std::string, int>> names;
    // The right-hand map is enough, since ReadTools files each name in both maps.
    for (const auto& [name, tool] : m_localRight) {
        if (name != "ToolSelector")
            names.emplace_back(name, tool->m_order);
    }
    // The map yields names alphabetically and the stable sort keeps that for equal orders: A with
    // 2, B with 1 and C with 1 come out as B, C, A.
    std::stable_sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return names;
}
