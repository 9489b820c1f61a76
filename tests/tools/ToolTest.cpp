/*
 * Exercises a tool and its components without a head set: how an event travels through the input
 * order, how component ids are assigned and shared, how components replace and find one another,
 * and when the scene's model loads. The dispatch tests add stub components, sort them and send an
 * event that calls Ask on each component reached; Ask logs the labels in a shared list. The last
 * tests cover the tool's descriptive texts and the position of the pointer tip.
 */
#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"
#include "tools/components/DefaultComponents.h"
#include "tools/components/DefaultToolObjectMover.h"

#include "app/core/Core.h"
#include "vr/VRDevice.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <string>
#include <vector>

namespace {

// A component that records the order it is asked in and answers as told.
struct Answering : ToolComponent {
    using ToolComponent::ToolComponent;
    std::string label;
    bool answer = false;
};
// Each N is a class of its own and so gets its own component id, which lets one tool hold several
// of them.
template <int N>
struct AnsweringOf : Answering {
    using Answering::Answering;
};

template <int N>
AnsweringOf<N>* AddAnswering(Tool& tool, const char* label, int mode, int priority, bool answer)
{
    auto* component = tool.AddComponent<AnsweringOf<N>>();
    component->label = label;
    // Mode and priority are set after the component was added, so the caller has to sort the
    // tool's input order afterwards.
    component->m_inputMode = mode;
    component->m_priority = priority;
    component->answer = answer;
    return component;
}

// Shared by the dispatch tests; clear it before each dispatch.
std::vector<std::string> asked;

bool Ask(const Tool::ComponentPtr& component)
{
    // Unchecked cast: every component of the tool under test must be an Answering.
    auto* answering = static_cast<Answering*>(component.get());
    asked.push_back(answering->label);
    return answering->answer;
}

struct CountingScene : DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
    // Static, so the count outlives the scene it counts; reset it before use.
    static int destroyed;
    ~CountingScene() override { ++destroyed; }
    void LoadControllerModel(bool isRight) override
    {
        ++loads;
        loadedRight = isRight;
    }
    int loads = 0;
    bool loadedRight = false;
};
int CountingScene::destroyed = 0;

// A second scene class that files under the same id as CountingScene, used to replace it.
struct OtherScene : DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
};

struct HiddenScene : CountingScene {
    using CountingScene::CountingScene;
    // Keeps InitScene from loading the model, while the inherited counter shows that it did not.
    bool IsHidden() override { return true; }
};

constexpr int kAlways = ToolComponent::kAlways;
constexpr int kQueue = ToolComponent::kQueue;

TEST(ToolDispatchTest, AlwaysComponentsAllSeeTheEventQueueStopsAtTheFirstConsumer)
{
    struct Case {
        const char* what;
        std::vector<std::tuple<const char*, int, int, bool>> components; // label, mode, priority, answer
        // In the first case A sees the event without consuming it, then the queue runs B at 5 and
        // C at 3. C consumes it, so D at 1 is never asked.
        std::vector<std::string> expectedAsked;
        bool expectedResult;
    };
    const std::vector<Case> cases = {
        {"queue by descending priority until one consumes",
         {{"A", kAlways, 0, false}, {"D", kQueue, 1, false}, {"B", kQueue, 5, false}, {"C", kQueue, 3, true}},
         {"A", "B", "C"},
         true},
        {"a consuming always component closes the queue",
         {{"A", kAlways, 0, true}, {"B", kQueue, 0, true}},
         {"A"},
         true},
        {"every always component is asked even after one consumed",
         {{"A", kAlways, 0, true}, {"B", kAlways, 0, false}},
         {"A", "B"},
         true},
        {"an unknown input mode is skipped",
         {{"A", 7, 0, true}, {"B", kQueue, 0, false}},
         {"B"},
         false},
        {"no components", {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tool tool(nullptr, "t");
        // Distinct classes, hence distinct ids, in the order listed.
        const auto add = [&](size_t i) {
            if (i >= c.components.size())
                return;
            const auto& [label, mode, priority, answer] = c.components[i];
            // The class number must be known at compile time, so the index is mapped by hand. The
            // cases go up to four components; a fifth would share the last class and replace the
            // fourth.
            switch (i) {
            case 0: AddAnswering<0>(tool, label, mode, priority, answer); break;
            case 1: AddAnswering<1>(tool, label, mode, priority, answer); break;
            case 2: AddAnswering<2>(tool, label, mode, priority, answer); break;
            default: AddAnswering<3>(tool, label, mode, priority, answer); break;
            }
        };
        for (size_t i = 0; i < c.components.size(); ++i)
            add(i);
        // Sorting comes after all components have their mode and priority, since the order is
        // built from them.
        tool.SortComponentsForInput();
        asked.clear();
        EXPECT_EQ(tool.DispatchEvent(&Ask), c.expectedResult);
        EXPECT_EQ(asked, c.expectedAsked);
    }
}

TEST(ToolDispatchTest, EqualPrioritiesAreAskedInAscendingTypeId)
{
    // Draw the ids in the opposite order to the one the components are added in.
    const int first = ComponentTypeId<AnsweringOf<11>>();
    // An id is given out on first request and then kept, so these class numbers must not be used
    // by other tests, or the order could already be fixed.
    const int second = ComponentTypeId<AnsweringOf<10>>();
    ASSERT_LT(first, second);
    Tool tool(nullptr, "t");
    AddAnswering<10>(tool, "second", kQueue, 2, false);
    AddAnswering<11>(tool, "first", kQueue, 2, false);
    // Added last and with the lowest priority, yet asked first, because always components come
    // before the queue.
    AddAnswering<12>(tool, "always", kAlways, 0, false);
    tool.SortComponentsForInput();
    asked.clear();
    EXPECT_FALSE(tool.DispatchEvent(&Ask));
    EXPECT_EQ(asked, (std::vector<std::string>{"always", "first", "second"}));
}

TEST(ComponentTypeIdTest, IdsAreStableAndFamiliesShareOne)
{
    const int id = ComponentTypeId<AnsweringOf<20>>();
    EXPECT_EQ(ComponentTypeId<AnsweringOf<20>>(), id);
    EXPECT_NE(ComponentTypeId<AnsweringOf<21>>(), id);
    // Scene classes derived from DefaultToolScene share its id, even across two levels as with
    // HiddenScene; that is why a tool holds only one scene.
    EXPECT_EQ(ComponentTypeId<CountingScene>(), ComponentTypeId<DefaultToolScene>());
    EXPECT_EQ(ComponentTypeId<HiddenScene>(), ComponentTypeId<DefaultToolScene>());
    EXPECT_EQ(ComponentTypeId<MenuHandlerComponentFamily>(), GetMenuHandlerComponentId());
    EXPECT_NE(GetMenuHandlerComponentId(), ComponentTypeId<DefaultToolScene>());
}

TEST(ToolComponentsTest, LookupIsByIdAndALaterSceneReplacesTheFirst)
{
    Tool tool(nullptr, "t");
    // An id beyond the table and an empty place inside it both answer null.
    const int early = ComponentTypeId<AnsweringOf<30>>();
    tool.AddComponent<AnsweringOf<31>>();
    // The id was drawn before the one just added, so its place lies inside the table but is empty.
    ASSERT_LT(early, static_cast<int>(tool.m_components.size()));
    EXPECT_EQ(tool.GetComponent<AnsweringOf<30>>(), nullptr);
    // This class gets its id only now, above all earlier ones, so it lies past the end of the
    // table.
    EXPECT_EQ(tool.GetComponent<AnsweringOf<32>>(), nullptr);
    // The table grows just far enough to hold the highest id added.
    EXPECT_EQ(tool.m_components.size(), static_cast<size_t>(ComponentTypeId<AnsweringOf<31>>() + 1));

    CountingScene::destroyed = 0;
    auto* first = tool.AddComponent<CountingScene>();
    EXPECT_EQ(first->m_tool, &tool);
    EXPECT_EQ(tool.GetComponent<DefaultToolScene>(), first);
    EXPECT_EQ(first->GetScene(), first);
    auto* second = tool.AddComponent<OtherScene>();
    // Adding the second scene destroyed the first, so `first` must not be used from here on.
    EXPECT_EQ(CountingScene::destroyed, 1);
    EXPECT_EQ(tool.GetComponent<DefaultToolScene>(), second);
    // Adding leaves the input order alone.
    EXPECT_TRUE(tool.m_inputOrder.empty());
    tool.SortComponentsForInput();
    // Two components, the stub and the later scene; empty places in the table are not listed.
    EXPECT_EQ(tool.m_inputOrder.size(), 2u);
}

TEST(ToolComponentsTest, SiblingHelpersFindTheirComponentOrNull)
{
    Tool tool(nullptr, "t");
    auto* asking = tool.AddComponent<AnsweringOf<50>>();
    // Before the siblings are added each helper answers null, so callers have to check.
    EXPECT_EQ(asking->GetScene(), nullptr);
    EXPECT_EQ(asking->GetDevices(), nullptr);
    EXPECT_EQ(asking->GetLinePointer(), nullptr);
    EXPECT_EQ(asking->GetObjectMover(), nullptr);
    auto* devices = tool.AddComponent<DefaultToolDevices>();
    auto* pointer = tool.AddComponent<LinePointerComponent>();
    auto* mover = tool.AddComponent<DefaultToolObjectMover>();
    EXPECT_EQ(asking->GetDevices(), devices);
    EXPECT_EQ(asking->GetLinePointer(), pointer);
    EXPECT_EQ(asking->GetObjectMover(), mover);
    // The lookup goes through the tool, so it works from any component and not just the stub.
    EXPECT_EQ(devices->GetObjectMover(), mover);
}

TEST(ToolSceneTest, InitSceneLoadsTheModelOnceAndWaitsForAVisibleScene)
{
    Tool tool(nullptr, "t");
    tool.InitScene(); // no scene yet: still pending
    EXPECT_TRUE(tool.m_sceneInitPending);

    auto* hidden = tool.AddComponent<HiddenScene>();
    tool.InitScene();
    EXPECT_EQ(hidden->loads, 0);
    EXPECT_TRUE(tool.m_sceneInitPending);

    // Takes the place of the hidden scene, which is destroyed; `hidden` is no longer valid.
    auto* scene = tool.AddComponent<CountingScene>();
    // Set before InitScene, which passes the hand on to the model loading.
    tool.m_isRight = true;
    tool.InitScene();
    // The first call cleared the pending flag, so this one does nothing.
    tool.InitScene();
    EXPECT_EQ(scene->loads, 1);
    EXPECT_TRUE(scene->loadedRight);
    EXPECT_FALSE(tool.m_sceneInitPending);

    tool.m_sceneInitPending = true; // the tool chain asks for a reload
    tool.InitScene();
    EXPECT_EQ(scene->loads, 2);
}

TEST(ToolInfoTest, InfoIsWrittenAndReadInOneOrder)
{
    Tool tool(nullptr, "CutplaneTool");
    EXPECT_EQ(tool.m_name, "CutplaneTool");
    EXPECT_EQ(tool.m_labelVariant, 0);
    tool.SetInfo("icon", "Cut plane", "Cuts the volume");
    std::string icon, displayName, description;
    tool.GetInfo(icon, displayName, description);
    // Joined with separators, so that two swapped texts would show up.
    EXPECT_EQ(icon + "|" + displayName + "|" + description, "icon|Cut plane|Cuts the volume");
    EXPECT_EQ(tool.GetInfoList(), (std::vector<std::string>{"icon", "Cut plane", "Cuts the volume"}));
}

TEST(PointerTipTest, TipLiesAlongTheControllersMinusZ)
{
    Core core;
    Tool tool(&core, "t");
    auto* component = tool.AddComponent<AnsweringOf<40>>();
    auto controller = std::make_shared<VRController>();

    // A new controller adds no turn or shift, so this is the bare offset: 0.07 along -Z.
    EXPECT_EQ(LocalPointerTip(*controller), glm::vec3(0.0f, 0.0f, -0.07f));
    EXPECT_EQ(component->GetPointerTipInProjectSpace(controller), glm::vec3(0.0f));

    // Turned a quarter about Y, -Z points along -X.
    controller->SetPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    controller->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    const glm::vec3 tip = component->GetPointerTipInWorldSpace(controller);
    // The offset now points along -X: 1 - 0.07 = 0.93, while y and z keep the controller's own
    // position. The tolerance absorbs the rounding of the rotation.
    EXPECT_NEAR(tip.x, 0.93f, 1e-5f);
    EXPECT_NEAR(tip.y, 2.0f, 1e-5f);
    EXPECT_NEAR(tip.z, 3.0f, 1e-5f);
}

} // namespace
