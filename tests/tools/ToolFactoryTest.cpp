/*
 * Writes tool lists as XML into a temporary folder, loads them through a ToolFactory and checks
 * the tools that come out: one per hand, separate display copies, the sorted names, and what
 * remains when the list is missing or malformed. Stub components registered under their class
 * names record what Init saw and count model loads. The folder and the registrations are shared by
 * all the tests, while the list is removed before each one. A test therefore writes its list
 * first, then calls Load, then looks tools up.
 */
#include "tools/ComponentRegistry.h"
#include "tools/DefaultToolScene.h"
#include "tools/ToolFactory.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Remembers what Init saw: the input mode and priority it was created with
// and the element's own setting.
struct RecordingLogic : ToolComponent {
    using ToolComponent::ToolComponent;
    // Copies the mode and priority as they stand at this moment; the loader changes them later, so
    // the copies show the order of the two steps.
    void Init(const pugi::xml_node& element) override
    {
        modeInInit = m_inputMode;
        priorityInInit = m_priority;
        setting = element.attribute("setting").as_string();
    }
    // Starts at a value the test does not expect, so an Init that never ran is noticed.
    int modeInInit = -1;
    int priorityInInit = -1;
    std::string setting;
};

struct SecondLogic : ToolComponent {
    using ToolComponent::ToolComponent;
};

struct LoadingScene : DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
    // Only counts the call and notes the hand, so no model file is needed.
    void LoadControllerModel(bool isRight) override
    {
        ++loads;
        loadedRight = isRight;
    }
    int loads = 0;
    bool loadedRight = false;
};

class ToolFactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The initialiser of a static local runs once per process, so the classes and the search
        // path are added a single time although SetUp runs before every test.
        static const bool registered = [] {
            ComponentRegistry::Instance().Register<RecordingLogic>("RecordingLogic");
            ComponentRegistry::Instance().Register<SecondLogic>("SecondLogic");
            ComponentRegistry::Instance().Register<LoadingScene>("LoadingScene");
            SB::FileSystem::AddResourcesSearchPath(Folder().Path());
            return true;
        }();
        (void)registered;
        // Clears the list an earlier test left behind; the missing-file test depends on it.
        // Removing a file that does not exist is no error.
        std::filesystem::remove(Folder() / "Toolchain.xml");
    }

    static LumivoxTest::TempDir& Folder()
    {
        // Created on first use and kept until the process ends, so the path added to the search
        // paths stays valid for every test.
        static LumivoxTest::TempDir folder;
        return folder;
    }

    static void WriteToolList(const std::string& text)
    {
        // The temporary stream closes at the end of the statement, so the text is on disk before
        // Load reads it.
        std::ofstream(Folder() / "Toolchain.xml", std::ios::binary) << text;
    }

    static RecordingLogic* Logic(const ToolFactory::ToolPtr& tool) { return tool->GetComponent<RecordingLogic>(); }
    static LoadingScene* Scene(const ToolFactory::ToolPtr& tool)
    {
        // Scenes are looked up under the id of DefaultToolScene. The cast is unchecked, so call
        // this only for tools whose scene is a LoadingScene.
        return static_cast<LoadingScene*>(tool->GetComponent<DefaultToolScene>());
    }

    ToolFactory m_factory{nullptr};
};

TEST_F(ToolFactoryTest, ToolsAreBuiltPerHandFromTheirElements)
{
    WriteToolList(R"(<tools>
        <tool name="cut" icon="cut.png" displayName="Cut plane" voiceCmd="cut" order="0x10">
            <description text="Cuts"/>
            <component class="RecordingLogic" inputmode="Queue" priority="0x10" setting="a"/>
            <component class="Unregistered"/>
            <component class="LoadingScene" inputmode="queue" priority="abc"/>
        </tool>
        <premium_tool name="paint" order="3">
            <component class="RecordingLogic" inputmode="queue" priority="-2"/>
        </premium_tool>
        <other name="ignored"/>
        <tool name="dup" order="1"/>
        <tool name="dup" order="2"/>
    </tools>)");
    m_factory.Load(nullptr);

    const auto right = m_factory.FindRightTool("cut");
    const auto left = m_factory.FindLeftTool("cut");
    ASSERT_TRUE(right && left);
    // Each hand gets its own object, so state set on one does not show on the other.
    EXPECT_NE(right, left);
    EXPECT_TRUE(right->m_isRight);
    EXPECT_FALSE(left->m_isRight);
    // The list holds the icon, the display name and the text of the description element, in that
    // order.
    EXPECT_EQ(right->GetInfoList(), (std::vector<std::string>{"cut.png", "Cut plane", "Cuts"}));
    EXPECT_EQ(left->m_voiceCmd, "cut");
    // "0x10" is read as hexadecimal, giving 16; the priority below is read the same way.
    EXPECT_EQ(left->m_order, 16);

    for (const auto& tool : {right, left}) {
        // The unregistered class is left out; the others stay.
        EXPECT_EQ(tool->m_inputOrder.size(), 2u);
        RecordingLogic* logic = Logic(tool);
        ASSERT_NE(logic, nullptr);
        EXPECT_EQ(logic->m_tool, tool.get());
        EXPECT_EQ(logic->setting, "a");
        EXPECT_EQ(logic->m_inputMode, ToolComponent::kAlways); // "Queue" is not "queue"
        EXPECT_EQ(logic->m_priority, 16);
        // Init ran before the loader set the mode and priority.
        EXPECT_EQ(logic->modeInInit, ToolComponent::kAlways);
        EXPECT_EQ(logic->priorityInInit, 0);
        EXPECT_EQ(Scene(tool)->m_inputMode, ToolComponent::kQueue);
        // The priority "abc" has no number in it and becomes 0.
        EXPECT_EQ(Scene(tool)->m_priority, 0);
    }

    const auto paint = m_factory.FindRightTool("paint");
    ASSERT_TRUE(paint);
    EXPECT_EQ(Logic(paint)->m_inputMode, ToolComponent::kQueue);
    // Negative priorities are kept, and premium_tool elements are built like tool elements.
    EXPECT_EQ(Logic(paint)->m_priority, -2);
    EXPECT_FALSE(m_factory.FindRightTool("ignored"));
    // Of two elements with the same name the later one wins, for local tools and display copies
    // alike.
    EXPECT_EQ(m_factory.FindLeftTool("dup")->m_order, 2);
    EXPECT_EQ(m_factory.GetDisplayTool("dup", false)->m_order, 2);
}

TEST_F(ToolFactoryTest, DisplayCopiesLoadTheirModelsAtOnceLocalToolsOnFirstGet)
{
    WriteToolList(R"(<tools><tool name="cut"><component class="LoadingScene"/></tool></tools>)");
    m_factory.Load(nullptr);

    const auto displayRight = m_factory.GetDisplayTool("cut", true);
    const auto displayLeft = m_factory.GetDisplayTool("cut", false);
    ASSERT_TRUE(displayRight && displayLeft);
    // The display copy is a separate object from the tool the hand uses.
    EXPECT_NE(displayRight, m_factory.FindRightTool("cut"));
    EXPECT_EQ(Scene(displayRight)->loads, 1);
    EXPECT_TRUE(Scene(displayRight)->loadedRight);
    EXPECT_EQ(Scene(displayLeft)->loads, 1);
    EXPECT_FALSE(Scene(displayLeft)->loadedRight);

    const auto localLeft = m_factory.FindLeftTool("cut");
    EXPECT_EQ(Scene(localLeft)->loads, 0);
    // Find only looks the tool up; its model stays unloaded and the pending flag stays set.
    EXPECT_TRUE(localLeft->m_sceneInitPending);
    EXPECT_EQ(m_factory.GetLeftTool("cut"), localLeft);
    // The Get above loaded the model; this second one must not load it again, so the count stays
    // at 1.
    m_factory.GetLeftTool("cut");
    EXPECT_EQ(Scene(localLeft)->loads, 1);
    EXPECT_FALSE(Scene(localLeft)->loadedRight);
    // Getting the left tool leaves the right hand's copy unloaded.
    EXPECT_EQ(Scene(m_factory.FindRightTool("cut"))->loads, 0);
    EXPECT_FALSE(m_factory.GetRightTool("none"));
}

TEST_F(ToolFactoryTest, SortedNamesFollowOrderThenNameWithoutTheSelector)
{
    WriteToolList(R"(<tools>
        <tool name="b" order="2"/><tool name="ToolSelector" order="0"/>
        <tool name="c" order="1"/><tool name="a" order="2"/><tool name="Z" order="2"/>
    </tools>)");
    m_factory.Load(nullptr);
    // Names with equal order compare by character code, so the capital "Z" comes before "a".
    const std::vector<std::pair<std::string, int>> expected = {{"c", 1}, {"Z", 2}, {"a", 2}, {"b", 2}};
    EXPECT_EQ(m_factory.GetSortedToolNames(), expected);
    EXPECT_FALSE(m_factory.FindRightTool("missing"));
    // The failed lookup must not have added an entry for "missing".
    EXPECT_EQ(m_factory.GetSortedToolNames(), expected);
    // The selector is left out of the sorted names only; it can still be found by name.
    EXPECT_TRUE(m_factory.FindRightTool("ToolSelector"));
}

TEST_F(ToolFactoryTest, AMissingToolListIsReportedOnceAndLeavesEveryLookupEmpty)
{
    // Has to exist before Load, so that the messages are caught.
    LumivoxTest::LogCapture log;
    m_factory.Load(nullptr);
    const std::string text = log.Text();
    EXPECT_NE(text.find("I: Reading tools list: Toolchain.xml"), std::string::npos) << text;
    const size_t missing = text.find("E: Missing file: Toolchain.xml\n");
    ASSERT_NE(missing, std::string::npos) << text;
    // `missing` points at "E: Missing file", where the searched words begin 3 characters in.
    // Starting at 4 skips this first report and finds only a second one.
    EXPECT_EQ(text.find("Missing file", missing + 4), std::string::npos) << text; // the display pass is silent
    EXPECT_NE(text.find("File:sources/toolchain/toolfactory/toolfactory\nline:146\n"), std::string::npos) << text;
    EXPECT_FALSE(m_factory.FindRightTool(""));
    EXPECT_FALSE(m_factory.GetLeftTool(""));
    EXPECT_FALSE(m_factory.GetDisplayTool("", true));
    EXPECT_TRUE(m_factory.GetSortedToolNames().empty());
}

TEST_F(ToolFactoryTest, AMalformedListIsLoggedAndWhatWasReadIsUsed)
{
    // The text breaks off inside the second tool's order attribute. The parser reports an error
    // but keeps the elements it had already read, so "first" still becomes a tool.
    WriteToolList(R"(<tools><tool name="first" order="1"/><tool name="broken" order=)");
    LumivoxTest::LogCapture log;
    m_factory.Load(nullptr);
    EXPECT_TRUE(log.Contains("W: Toolchain.xml: ")) << log.Text();
    EXPECT_TRUE(m_factory.FindRightTool("first"));
}

} // namespace
