/*
 * Checks the registry that turns class names into tool components, with one table of names and
 * kinds as the expected result. One test creates each class of the table on a tool of its own and
 * looks at the id it is filed under; another looks for the same names, in table order, in the log.
 * The remaining two cover names that must create nothing and components that replace each other
 * under a shared id. A newly registered class is covered once it has a row, placed where its
 * registration falls in the order.
 */
#include "tools/ComponentRegistry.h"
#include "tools/DefaultToolScene.h"
#include "tools/ToolMenuHandler.h"
#include "tools/annotationtools/AnnotationTools.h"
#include "tools/scenetools/SceneTools.h"

#include "foundation/ProfilerLog.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Decides which id the first test expects. Scenes all share one id and menu handlers another, so a
// tool holds one of each at most; Framework and Logic classes are checked alike, each for an id of
// its own.
enum class Kind { Framework, Scene, MenuHandler, Logic };

struct RegisteredClass {
    // Used both to create the class and to find its log line, so it has to match the registered
    // spelling exactly.
    const char* name;
    Kind kind;
};

// Every class a tool list may name, in the order they are registered.
constexpr RegisteredClass kRegistered[] = {
    {"DefaultToolScene", Kind::Scene},
    {"DefaultToolDevices", Kind::Framework},
    {"DefaultToolMenuAction", Kind::Framework},
    {"DefaultToolObjectMover", Kind::Framework},
    {"TeleportComponent", Kind::Framework},
    {"LinePointerComponent", Kind::Framework},
    {"TransformationTool", Kind::Logic},
    {"CutPlane", Kind::Logic},
    {"CutPlaneToolScene", Kind::Scene},
    {"SWCToolScene", Kind::Scene},
    {"SWCToolLogic", Kind::Logic},
    {"CountingToolScene", Kind::Scene},
    {"CountingToolLogic", Kind::Logic},
    {"MeasuringToolLogic", Kind::Logic},
    {"MeasuringToolScene", Kind::Scene},
    {"RoiToolLogic", Kind::Logic},
    {"RoiToolScene", Kind::Scene},
    {"RoiToolMenuHandler", Kind::MenuHandler},
    {"CoordinateReaderScene", Kind::Scene},
    {"OnionTrackerToolLogic", Kind::Logic},
    {"OnionTrackerToolScene", Kind::Scene},
    {"DecoratorToolScene", Kind::Scene},
    {"DecoratorToolLogic", Kind::Logic},
    {"MeshSelectorToolLogic", Kind::Logic},
    {"MeshCorrectorToolLogic", Kind::Logic},
    {"MeshCorrectorToolScene", Kind::Scene},
    {"PointTracerLogic", Kind::Logic},
    {"PointTracerToolScene", Kind::Scene},
    {"CameraToolLogic", Kind::Logic},
    {"MultivariateDataToolLogic", Kind::Logic},
    {"MultivariateDataToolMenuHandler", Kind::MenuHandler},
    {"VoiceRecorderToolLogic", Kind::Logic},
    {"VoiceRecorderToolMenuHandler", Kind::MenuHandler},
    {"RadialMenuComponent", Kind::Framework},
    {"MultiplayerToolMenuHandler", Kind::MenuHandler},
    {"MultiplayerToolLogic", Kind::Logic},
    {"SwipeControlComponent", Kind::Framework},
    {"LabelToolLogic", Kind::Logic},
    {"KeyFrameToolLogic", Kind::Logic},
    {"KeyFrameToolScene", Kind::Scene},
    {"KeyFrameToolMenuHandler", Kind::MenuHandler},
    {"ProofreadToolLogic", Kind::Logic},
    {"ProofreadToolScene", Kind::Scene},
    {"MeshReviewToolLogic", Kind::Logic},
    {"MeshReviewToolScene", Kind::Scene},
    {"MeshReviewToolMenuHandler", Kind::MenuHandler},
    {"DVIDSliceToolLogic", Kind::Logic},
    {"DVIDSliceToolScene", Kind::Scene},
    {"DVIDSliceToolMenuHandler", Kind::MenuHandler},
    {"DroneDirectorToolLogic", Kind::Logic},
    {"DroneDirectorToolScene", Kind::Scene},
    {"DroneDirectorToolMenuHandler", Kind::MenuHandler},
    {"RayCasterToolLogic", Kind::Logic},
    {"RayCasterToolMenuHandler", Kind::MenuHandler},
    {"NarratorToolLogic", Kind::Logic},
    {"NarratorToolMenuHandler", Kind::MenuHandler},
    {"SWCToolMenuHandler", Kind::MenuHandler},
    {"TransformationToolMenuHandler", Kind::MenuHandler},
    {"TransformationToolScene", Kind::Scene},
    {"CutPlaneToolMenuHandler", Kind::MenuHandler},
    {"CountingToolMenuHandler", Kind::MenuHandler},
    {"MeasuringToolMenuHandler", Kind::MenuHandler},
    {"CoordinateToolMenuHandler", Kind::MenuHandler},
    {"OnionTrackerToolMenuHandler", Kind::MenuHandler},
    {"DecoratorToolMenuHandler", Kind::MenuHandler},
    {"MeshSelectorToolMenuHandler", Kind::MenuHandler},
    {"MeshCorrectorToolMenuHandler", Kind::MenuHandler},
    {"PointTracerToolMenuHandler", Kind::MenuHandler},
    {"DrawingToolLogic", Kind::Logic},
    {"DrawingToolMenuHandler", Kind::MenuHandler},
};

// The ids a tool has components filed under.
std::vector<int> FiledIds(const Tool& tool)
{
    // The index in m_components is the id, and an id without a component has a null entry. The
    // result is in ascending order.
    std::vector<int> ids;
    for (size_t id = 0; id < tool.m_components.size(); ++id)
        if (tool.m_components[id])
            ids.push_back(static_cast<int>(id));
    return ids;
}

TEST(ComponentRegistryTest, EveryClassIsCreatedForItsToolUnderTheIdOfItsKind)
{
    const int sceneId = ComponentTypeId<DefaultToolScene>();
    const int menuHandlerId = GetMenuHandlerComponentId();
    // Kept outside the loop, so that an id is compared with those of all the classes before it.
    std::set<int> ownIds;
    for (const RegisteredClass& registered : kRegistered) {
        SCOPED_TRACE(registered.name);
        // A new tool for each class: on a shared one, a second scene would take the first one's
        // place and the count of filed ids would keep growing.
        Tool tool(nullptr, "t");
        ToolComponent* component = CreateComponent(tool, registered.name);
        // Ends the test on null, as the next check reads through the pointer.
        ASSERT_NE(component, nullptr);
        EXPECT_EQ(component->m_tool, &tool);
        const std::vector<int> ids = FiledIds(tool);
        // Also guards the ids[0] below, which needs at least one entry.
        ASSERT_EQ(ids.size(), 1u);
        EXPECT_EQ(tool.m_components[ids[0]].get(), component);
        switch (registered.kind) {
        case Kind::Scene:
            EXPECT_EQ(ids[0], sceneId);
            break;
        case Kind::MenuHandler:
            EXPECT_EQ(ids[0], menuHandlerId);
            break;
        case Kind::Framework:
        case Kind::Logic:
            // A class of its own id: no other registered class shares it.
            EXPECT_TRUE(ownIds.insert(ids[0]).second);
            EXPECT_NE(ids[0], sceneId);
            EXPECT_NE(ids[0], menuHandlerId);
            break;
        }
    }
}

TEST(ComponentRegistryTest, OnlyTheExactNameOfARegisteredClassCreatesAComponent)
{
    Tool tool(nullptr, "t");
    // The cast is not checked at run time; it relies on the registry making a TransformationTool
    // for this name.
    TransformationTool* created = static_cast<TransformationTool*>(CreateComponent(tool, "TransformationTool"));
    ASSERT_NE(created, nullptr);
    // Lookup by type has to reach the same object that creation by name filed.
    EXPECT_EQ(tool.GetComponent<TransformationTool>(), created);

    // The base classes are no registered names, and nothing is created or
    // replaced for a name the registry does not hold.
    for (const char* name : {"transformationtool", "TRANSFORMATIONTOOL", "TransformationTool ", "", "ToolMenuHandler",
                             "ToolComponent"}) {
        SCOPED_TRACE(name);
        // The names differ from a registered one by case or a trailing space, are empty, or belong
        // to base classes. After each, the tool must still hold its one component, the same object
        // as before.
        EXPECT_EQ(CreateComponent(tool, name), nullptr);
        EXPECT_EQ(FiledIds(tool), std::vector<int>{ComponentTypeId<TransformationTool>()});
        EXPECT_EQ(tool.GetComponent<TransformationTool>(), created);
    }
}

TEST(ComponentRegistryTest, ALaterComponentOfTheSameIdReplacesTheEarlierOne)
{
    // One tool goes through three pairs, each sharing an id: two scenes, two menu handlers, then
    // the same class twice.
    Tool tool(nullptr, "t");
    ToolComponent* counting = CreateComponent(tool, "CountingToolScene");
    ToolComponent* scene = CreateComponent(tool, "DefaultToolScene");
    // Compares addresses only. `counting` must not be dereferenced from here on, since its place
    // in the tool has gone to the later scene.
    ASSERT_NE(counting, scene);
    EXPECT_EQ(tool.GetComponent<DefaultToolScene>(), scene);
    // The line above has shown that the entry is not null, so a null result here means that the
    // object is no CountingToolScene.
    EXPECT_EQ(dynamic_cast<CountingToolScene*>(tool.GetComponent<DefaultToolScene>()), nullptr);

    CreateComponent(tool, "RoiToolMenuHandler");
    ToolComponent* handler = CreateComponent(tool, "SWCToolMenuHandler");
    EXPECT_EQ(tool.GetComponent<ToolMenuHandler>(), handler);

    CreateComponent(tool, "CutPlane");
    ToolComponent* second = CreateComponent(tool, "CutPlane");
    EXPECT_EQ(tool.GetComponent<CutPlane>(), second);
    // Six creations leave three ids: scene, menu handler and CutPlane.
    EXPECT_EQ(FiledIds(tool).size(), 3u);
}

// The registration runs while the program loads, before anything could
// install a logging callback, so its lines are in the in-application log.
TEST(ComponentRegistryTest, RegistrationIsLoggedInTheInAppLogInOrder)
{
    const std::string log = ProfilerLog::GetInstance().GetText();
    // Where the next search starts. It only moves forward, so a class logged before its
    // predecessor in the table is not found and fails the test.
    size_t from = 0;
    for (const RegisteredClass& registered : kRegistered) {
        // The line break closes the name; without it, the search for CutPlane would also match the
        // line of CutPlaneToolScene.
        const std::string line = std::string("I: Registered toolchain class: ") + registered.name + "\n";
        const size_t at = log.find(line, from);
        ASSERT_NE(at, std::string::npos) << line;
        // Each class is registered once.
        EXPECT_EQ(log.find(line, at + line.size()), std::string::npos) << line;
        // Continues behind the line just found. Other log text may stand between two registrations
        // without failing the test.
        from = at + line.size();
    }
}

} // namespace
