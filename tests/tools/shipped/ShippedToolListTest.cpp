#include "tools/ComponentRegistry.h"
#include "tools/DefaultToolScene.h"
#include "tools/ToolFactory.h"
#include "tools/ToolMenuHandler.h"
#include "tools/ToolParameter.h"
#include "tools/components/DefaultComponents.h"
#include "tools/scenetools/SceneTools.h"

#include "support/LogCapture.h"

#include "gui/GUIElement.h"
#include "gui/GUILoader.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <filesystem>
#include <set>
#include <string>

namespace {

const std::filesystem::path kDataDir = LUMIVOX_DATA_DIR;

// The tool list as it ships, read by the tool factory from the resources and
// by the test itself for what the factory does not keep.
class ShippedToolListTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static const bool added = [] {
            SB::FileSystem::AddResourcesSearchPath(kDataDir);
            return true;
        }();
        (void)added;
    }

    void SetUp() override
    {
        const pugi::xml_parse_result parsed = m_document.load_file((kDataDir / "Toolchain.xml").c_str());
        ASSERT_TRUE(parsed) << parsed.description() << " at offset " << parsed.offset;
        LumivoxTest::LogCapture log;
        m_factory.LoadTools(nullptr);
        ASSERT_FALSE(log.Contains("E: ")) << log.Text();
    }

    std::vector<pugi::xml_node> ToolElements() const
    {
        std::vector<pugi::xml_node> tools;
        for (const pugi::xml_node& element : m_document.child("tools").children("tool"))
            tools.push_back(element);
        return tools;
    }

    pugi::xml_document m_document;
    ToolFactory m_factory{nullptr};
};

TEST_F(ShippedToolListTest, EveryToolIsBuiltWithEveryComponentItNames)
{
    const std::vector<pugi::xml_node> elements = ToolElements();
    ASSERT_FALSE(elements.empty());
    std::set<std::string> names, voiceCommands;
    for (const pugi::xml_node& element : elements) {
        const std::string name = element.attribute("name").as_string();
        SCOPED_TRACE(name);
        EXPECT_TRUE(names.insert(name).second) << "a second tool of that name";
        const auto right = m_factory.FindRightTool(name);
        const auto left = m_factory.FindLeftTool(name);
        ASSERT_TRUE(right && left);

        // Every named class is registered, and no two share a component id:
        // each element leaves one component in the input order.
        size_t components = 0;
        for (const pugi::xml_node& component : element.children("component")) {
            Tool scratch(nullptr, "scratch");
            EXPECT_NE(CreateComponent(scratch, component.attribute("class").as_string()), nullptr)
                << component.attribute("class").as_string();
            ++components;
        }
        for (const auto& tool : {right, left}) {
            EXPECT_EQ(tool->m_inputOrder.size(), components);
            // Every tool draws its hand's controller.
            EXPECT_NE(tool->GetComponent<DefaultToolScene>(), nullptr);
        }

        std::string icon, displayName, description;
        right->GetInfo(icon, displayName, description);
        EXPECT_FALSE(displayName.empty());
        EXPECT_FALSE(description.empty());
        EXPECT_TRUE(std::filesystem::is_regular_file(kDataDir / "Textures" / icon)) << icon;
        EXPECT_TRUE(voiceCommands.insert(right->m_voiceCmd).second) << "voice command " << right->m_voiceCmd;
        EXPECT_FALSE(right->m_voiceCmd.empty());
    }
    // Only "ToolSelector" is left out of the sorted names.
    EXPECT_EQ(m_factory.GetSortedToolNames().size() + 1, elements.size());
}

TEST_F(ShippedToolListTest, TheToolsOtherCodeLooksUpHaveTheirExactNames)
{
    for (const char* name :
         {"transformTool", "CutplaneTool", "ToolSelector", "SWCTool", "RoiTool", "MeshCorrectorTool", "CountingTool"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(m_factory.FindRightTool(name));
        EXPECT_TRUE(m_factory.FindLeftTool(name));
    }
    for (const auto& [name, order] : m_factory.GetSortedToolNames())
        EXPECT_NE(name, "ToolSelector");

    // The tool chain draws the transformation tool's grab indicator, and the
    // menus show the radial menus of these tools.
    EXPECT_NE(m_factory.FindRightTool("transformTool")->GetComponent<TransformationTool>(), nullptr);
    for (const char* name :
         {"transformTool", "RoiTool", "CountingTool", "MeshCorrectorTool", "SWCTool", "PointTracerTool", "MultivariateDataTool",
          "MeasuringTool", "KeyFrameTool", "NarratorTool", "CameraTool", "VoiceRecorderTool", "DrawingTool",
          "DroneDirectorTool", "MultiplayerTool"})
        EXPECT_NE(m_factory.FindRightTool(name)->GetComponent<RadialMenuComponent>(), nullptr) << name;
    EXPECT_NE(m_factory.FindRightTool("CutplaneTool")->GetComponent<RadialMenuComponent>(), nullptr);

    int keyFrameTools = 0;
    for (const pugi::xml_node& element : ToolElements()) {
        std::string icon, displayName, description;
        m_factory.FindRightTool(element.attribute("name").as_string())->GetInfo(icon, displayName, description);
        keyFrameTools += displayName == "KeyFrame Tool";
    }
    EXPECT_EQ(keyFrameTools, 1);
}

// Every tool logic of the registry, and the coordinate reader, is a tool of
// the product.
TEST_F(ShippedToolListTest, EveryToolLogicIsHeldByOneTool)
{
    std::multiset<std::string> classes;
    for (const pugi::xml_node& element : ToolElements())
        for (const pugi::xml_node& component : element.children("component"))
            classes.insert(component.attribute("class").as_string());
    for (const char* logic :
         {"TransformationTool", "CutPlane", "SWCToolLogic", "CountingToolLogic", "MeasuringToolLogic", "RoiToolLogic",
          "OnionTrackerToolLogic", "DecoratorToolLogic", "MeshSelectorToolLogic", "MeshCorrectorToolLogic",
          "PointTracerLogic", "CameraToolLogic", "MultivariateDataToolLogic", "VoiceRecorderToolLogic",
          "MultiplayerToolLogic", "LabelToolLogic", "KeyFrameToolLogic", "ProofreadToolLogic", "MeshReviewToolLogic",
          "DVIDSliceToolLogic", "DroneDirectorToolLogic", "RayCasterToolLogic", "NarratorToolLogic",
          "DrawingToolLogic", "CoordinateReaderScene"})
        EXPECT_EQ(classes.count(logic), 1u) << logic;
}

// A scene reads the models of every head-set family from its description.
TEST_F(ShippedToolListTest, EverySceneNamesTheControllerModels)
{
    for (const pugi::xml_node& element : ToolElements()) {
        SCOPED_TRACE(element.attribute("name").as_string());
        const pugi::xml_node scene = element.find_child([](const pugi::xml_node& component) {
            return component.child("handlePrimary");
        });
        ASSERT_TRUE(scene);
        const ToolParameterMap parameters = ReadToolParameters(scene.child("handlePrimary"));
        for (const char* model : {"viveModel", "oculusModelLeft", "oculusModelRight", "windowsModelLeft",
                                  "windowsModelRight", "reverbModelLeft", "reverbModelRight"})
            EXPECT_FALSE(parameters.Get(model)->Get<std::string>().empty()) << model;
        EXPECT_TRUE(scene.child("handlePrimary").child("MovingParts").child("part"));
    }
}

// The tracing tool's logic fills its radial menu in Init, so the radial
// component is made first; its scene loads the indicator with the arrow the
// scene turns.
TEST_F(ShippedToolListTest, TheTracingToolHasItsRadialMenuAndIndicator)
{
    const auto tool = m_factory.FindRightTool("SWCTool");
    ASSERT_TRUE(tool);
    const auto* radial = tool->GetComponent<RadialMenuComponent>();
    ASSERT_NE(radial, nullptr);
    EXPECT_EQ(radial->m_inputMode, ToolComponent::kQueue);
    EXPECT_EQ(radial->m_priority, 3);
    EXPECT_EQ(radial->GetLabel(RadialMenuComponent::kRight), "Finish Current Segment");
    EXPECT_EQ(tool->GetComponent<DefaultToolScene>()->GetControllerModelRecord().indicatorModel,
              "models/Controllers/Indicator.bdae");
}

// The onion tracker's, the ray caster's and the mesh review tool's logic
// label their radial menus in Init (the session tool's when it is made), so
// the radial component is made first.
TEST_F(ShippedToolListTest, TheOnionTrackerAndRayCasterToolsHaveTheirRadialMenus)
{
    const struct {
        const char* tool;
        int direction;
        const char* label;
    } rows[] = {{"OnionTrackerTool", RadialMenuComponent::kRight, "Next Frame"},
                {"RayCasterTool", RadialMenuComponent::kUp, "Increase Max Distance"},
                {"MeshReviewTool", RadialMenuComponent::kRight, "Good"},
                {"MeshSelectorTool", RadialMenuComponent::kUp, "Hide Selection"},
                {"KeyFrameTool", RadialMenuComponent::kRight, "Increase Place On Timeline"},
                {"NarratorTool", RadialMenuComponent::kRight, "Next Slide"},
                {"DroneDirectorTool", RadialMenuComponent::kRight, "Turn Studio Camera Off"},
                {"DrawingTool", RadialMenuComponent::kLeft, "Undo"},
                {"MultiplayerTool", RadialMenuComponent::kLeft, "Previous Slide"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        const auto tool = m_factory.FindRightTool(row.tool);
        ASSERT_TRUE(tool);
        const auto* radial = tool->GetComponent<RadialMenuComponent>();
        ASSERT_NE(radial, nullptr);
        EXPECT_EQ(radial->m_inputMode, ToolComponent::kQueue);
        EXPECT_EQ(radial->m_priority, 3);
        EXPECT_EQ(radial->GetLabel(row.direction), row.label);
        EXPECT_EQ(radial->GetLabel(RadialMenuComponent::kCenter), "Cancel");
    }
}

// A menu handler of a tool that has no panel of its own yet.
class EmptyPanelMenuHandler : public ToolMenuHandler {
public:
    using ToolMenuHandler::ToolMenuHandler;
    std::unique_ptr<GUIElement> CreateMenu() override { return LoadMenu(kEmptyMenuLayout); }
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction&) override {}
};

TEST_F(ShippedToolListTest, AToolWithoutAMenuOfItsOwnShowsAnEmptyPanel)
{
    GUILoader::GetInstance().SetGUIFolder("Menus/");
    Tool tool(nullptr, "t");
    ToolMenuHandler* handler = tool.AddComponent<EmptyPanelMenuHandler>();
    LumivoxTest::LogCapture log;
    const std::unique_ptr<GUIElement> panel = handler->CreateMenu();
    ASSERT_NE(panel, nullptr) << log.Text();
    // Nothing shows: the one child is the handler's invisible panel watch.
    ASSERT_LE(panel->GetChildCount(), 1u);
    for (size_t i = 0; i < panel->GetChildCount(); ++i)
        EXPECT_FALSE(panel->GetChild(i)->IsVisible());
    EXPECT_NE(handler->CreateMenuCopy(), nullptr);
}

} // namespace
