// Test support of the tool chain: a tool list of six tools written into a
// resource folder of this program, a scene that records its draws instead
// of loading a model, a logic that records the events it is offered, and a
// fixture with a headless core, an initialised chain and two scripted
// controllers.
#pragma once

#include "support/ScriptedVR.h"
#include "support/TempDir.h"
#include "support/TestMultiplayerClient.h"

#include "tools/ComponentRegistry.h"
#include "tools/DefaultToolScene.h"
#include "tools/Toolchain.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// Records each draw: where the tool's controller was and for which hand.
struct ChainScene : DefaultToolScene {
    using DefaultToolScene::DefaultToolScene;
    void LoadControllerModel(bool) override {}
    void Draw(SB::RenderQueue&, const SB::Camera&) override
    {
        // A tool drawn without a controller records (-1, -1, -1), so the draw still counts and
        // both lists keep the same length.
        drawnAt.push_back(m_tool->m_controller ? m_tool->m_controller->GetPosition() : glm::vec3(-1.0f));
        drawnRight.push_back(m_tool->m_isRight);
    }
    std::vector<glm::vec3> drawnAt;
    std::vector<bool> drawnRight;
};

// Records the buttons offered to it; consumes presses when told to.
struct ChainLogic : ToolComponent {
    using ToolComponent::ToolComponent;
    bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, int button) override
    {
        presses.push_back(button);
        return consume;
    }
    bool OnButtonRelease(const ControllerPtr&, const ControllerPtr&, int button) override
    {
        releases.push_back(button);
        return false;
    }
    // Sums the frame times: updates of 0.5 and 0.25 read 0.75, so a frame run twice or left out
    // shows as a wrong total.
    void Update(float seconds) override { updated += seconds; }
    std::vector<int> presses;
    std::vector<int> releases;
    float updated = 0.0f;
    bool consume = false;
};

// ChainScene and ChainLogic resolve through the registrations in ChainTest::SetUp. The tests
// expect transformTool as a new hand's active tool and CutplaneTool as its previous one.
// SceneLessTool and MoverOnlyTool have no scene on purpose, for the paths that must cope without
// one.
inline const char* ChainToolList()
{
    return R"(<tools>
  <tool name="transformTool" displayName="Transformation Tool" order="0">
    <component class="DefaultToolDevices"/>
    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/>
    <component class="TeleportComponent" inputmode="queue" priority="1"/>
    <component class="TransformationTool" inputmode="queue" priority="10"/>
    <component class="ChainScene"/>
  </tool>
  <tool name="CutplaneTool" displayName="Cut Plane" order="1">
    <component class="DefaultToolDevices"/>
    <component class="ChainLogic" inputmode="queue" priority="10"/>
    <component class="ChainScene"/>
  </tool>
  <tool name="SceneLessTool" displayName="No Scene" order="2">
    <component class="ChainLogic"/>
  </tool>
  <tool name="KeyTool" displayName="KeyFrame Tool" order="3">
    <component class="ChainScene"/>
  </tool>
  <tool name="MoverOnlyTool" displayName="Mover Only" order="4">
    <component class="DefaultToolObjectMover"/>
  </tool>
  <tool name="RadialTransformTool" displayName="Transformation Tool With Radial" order="5">
    <component class="DefaultToolDevices"/>
    <component class="LinePointerComponent"/>
    <component class="DefaultToolObjectMover" inputmode="queue" priority="5"/>
    <component class="TeleportComponent" inputmode="queue" priority="1"/>
    <component class="RadialMenuComponent" inputmode="queue" priority="3"/>
    <component class="TransformationTool" inputmode="queue" priority="10"/>
    <component class="ChainScene"/>
  </tool>
</tools>)";
}

// After SetUp the chain is initialised, but neither hand has a tool yet. A test or derived fixture
// calls Hands first, and that report gives the controllers their default tools.
class ChainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The initialiser of a function's static runs once per program, so the first test
        // registers the classes and writes the files, and later tests reuse them.
        static const bool registered = [] {
            ComponentRegistry::Instance().Register<ChainScene>("ChainScene");
            ComponentRegistry::Instance().Register<ChainLogic>("ChainLogic");
            // Static, so that the folder object outlives this lambda; the search path added below
            // refers to it for the rest of the run.
            static TempDir folder;
            // The stream is a temporary and closes at the end of the statement, so the file is
            // complete before its folder joins the search path.
            std::ofstream(folder.Path() / "Toolchain.xml", std::ios::binary) << ChainToolList();
            // One step that keeps the object mover inert.
            std::ofstream(folder.Path() / "Tutorial.xml", std::ios::binary)
                << R"(<tutorial><step name="still" duration="0" text="" endevent="never">)"
                   R"(<var name="NoObjectMover" value="true"/></step></tutorial>)";
            SB::FileSystem::AddResourcesSearchPath(folder.Path());
            return true;
        }();
        (void)registered;
        // The setting is reached through static functions and does not belong to the fixture, so
        // each test sets its own starting value.
        ConfigManager::SetBoolVariable("demoMode", false);
        // Init throws std::bad_weak_ptr unless a shared_ptr already owns the chain, which is why
        // m_chain comes from make_shared.
        m_chain->Init();
        m_core.GetMenuStateMachine()->SetToolchain(m_chain);
    }
    // The menu state machine lives in m_core, which is destroyed after m_chain, so it gives up the
    // chain here first.
    void TearDown() override { m_core.GetMenuStateMachine()->SetToolchain(nullptr); }

    // Reports the hands through the scripted back end.
    void Hands(bool left, bool right)
    {
        m_vr.SetHands(left, right);
        m_vr.PollEvents(*m_chain);
    }
    // Queues one event and polls at once, so its effects on the chain can be checked as soon as
    // this returns.
    void Send(ScriptedVR::EventKind kind, bool rightHand, int button)
    {
        m_vr.Queue(kind, rightHand, button);
        m_vr.PollEvents(*m_chain);
    }
    Toolchain::ToolPtr Active(bool rightHand) const
    {
        return m_chain->GetActiveTool(rightHand ? m_vr.Right() : m_vr.Left());
    }
    // The component is handed out as a plain pointer that the caller does not own; it is null for
    // a hand without a tool.
    template <typename T>
    T* ActiveComponent(bool rightHand) const
    {
        const Toolchain::ToolPtr tool = Active(rightHand);
        return tool ? tool->GetComponent<T>() : nullptr;
    }
    static ChainScene* SceneOf(const Toolchain::ToolPtr& tool)
    {
        // The lookup uses the base type. The downcast holds because each scene in the tool list is
        // a ChainScene, and a null result stays null.
        return tool ? static_cast<ChainScene*>(tool->GetComponent<DefaultToolScene>()) : nullptr;
    }
    LumivoxTest::TestMultiplayerClient& Client() { return m_client; }

    Core m_core{glm::ivec2(Core::kDefaultDPI), true};
    // Initialised from m_core, and m_chain takes its address, so m_core has to stay declared
    // before both.
    LumivoxTest::TestMultiplayerClient& m_client = LumivoxTest::InstallTestClient(m_core);
    std::shared_ptr<Toolchain> m_chain = std::make_shared<Toolchain>(&m_core);
    ScriptedVR m_vr;
    SB::Camera m_camera;
};

} // namespace LumivoxTest
