/*
 * Checks what menu handlers share: a single component id, so that a tool holds one handler at a
 * time, the creation of panels and panel copies, and the fixed colour choice. The stub handlers
 * build an empty element as their panel and remember it.
 */
#include "tools/Tool.h"
#include "tools/ToolMenuHandler.h"

#include "gui/GUIElement.h"

#include <gtest/gtest.h>

namespace {

// Keeps each new panel as its tracked menu, as a handler's CreateMenu does.
struct PanelHandler : ToolMenuHandler {
    using ToolMenuHandler::ToolMenuHandler;
    // Ownership goes to the caller; m_menu only observes the panel and is valid only as long as
    // the caller keeps it.
    std::unique_ptr<GUIElement> CreateMenu() override
    {
        auto root = std::make_unique<GUIElement>();
        m_menu = root.get();
        return root;
    }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) override {}
    GUIElement* Tracked() const { return m_menu; }
};

struct OtherHandler : PanelHandler {
    using PanelHandler::PanelHandler;
    ~OtherHandler() override { ++destroyed; }
    // Static, so that it can still be read after the handler is gone; a test resets it before
    // counting.
    static int destroyed;
};
int OtherHandler::destroyed = 0;

TEST(ToolMenuHandlerTest, EveryHandlerFilesUnderTheOneMenuHandlerId)
{
    EXPECT_EQ(ComponentTypeId<ToolMenuHandler>(), GetMenuHandlerComponentId());
    EXPECT_EQ(ComponentTypeId<OtherHandler>(), GetMenuHandlerComponentId());

    Tool tool(nullptr, "t");
    OtherHandler::destroyed = 0;
    tool.AddComponent<OtherHandler>();
    auto* second = tool.AddComponent<PanelHandler>();
    // The second handler took the place of the first under the shared id, and the first was
    // destroyed.
    EXPECT_EQ(OtherHandler::destroyed, 1);
    EXPECT_EQ(tool.GetComponent<ToolMenuHandler>(), second);
    // Seen through the menu machine's interface it is the same object.
    IMenuHandler* seen = tool.GetComponent<ToolMenuHandler>();
    EXPECT_EQ(seen, static_cast<IMenuHandler*>(second));
    EXPECT_FALSE(seen->ListensToWristMenu());
    EXPECT_FALSE(seen->ListensToMainMenu());
}

TEST(ToolMenuHandlerTest, AMenuCopyIsNewAndLeavesTheTrackedPanel)
{
    Tool tool(nullptr, "t");
    auto* handler = tool.AddComponent<PanelHandler>();
    EXPECT_EQ(handler->Tracked(), nullptr);
    const std::unique_ptr<GUIElement> panel = handler->CreateMenu();
    const std::unique_ptr<GUIElement> copy = handler->CreateMenuCopy();
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), panel.get());
    // CreateMenu moves the tracked pointer to each new panel, so making the copy must leave the
    // pointer on the original.
    EXPECT_EQ(handler->Tracked(), panel.get());
}

TEST(ToolMenuHandlerTest, TheColourChoiceHasEightNamedEntries)
{
    Tool tool(nullptr, "t");
    auto* handler = tool.AddComponent<PanelHandler>();
    const std::vector<std::string> names = handler->GetColorNames();
    const std::vector<glm::vec4> values = handler->GetColorValues();
    ASSERT_EQ(names.size(), 8u);
    ASSERT_EQ(values.size(), 8u);
    EXPECT_EQ(names.front(), "Red");
    EXPECT_EQ(names[4], "Cyan");
    EXPECT_EQ(names.back(), "Eraser");
    // Colours are 8-bit channel values divided by 255, with full alpha.
    EXPECT_EQ(values[1], glm::vec4(215.0f / 255.0f, 120.0f / 255.0f, 60.0f / 255.0f, 1.0f));
    EXPECT_EQ(values[4], glm::vec4(0.0f, 150.0f / 255.0f, 200.0f / 255.0f, 1.0f));
    EXPECT_EQ(values[7], glm::vec4(130.0f / 255.0f, 130.0f / 255.0f, 130.0f / 255.0f, 1.0f));
}

} // namespace
