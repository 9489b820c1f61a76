// Test support of the drone director tool: the application with its tool
// chain, the tool in the right hand of the scripted head set, a client
// double that notes the studio camera's shared poses and every frame's
// shared user geometry, and the panels built into the test's own hands as
// the menu machine would build them.
#pragma once

#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/scenetools/DroneDirectorTool.h"

#include "support/TestMultiplayerClient.h"

#include "app/core/Core.h"
#include "app/vrscene/DroneCamera.h"
#include "foundation/ConfigManager.h"
#include "gui/Label.h"
#include "narration/Teleprompter.h"
#include "render/UserGeometrySync.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// The client double: what the tool shares with the session.
class DroneDirectorSpyClient : public TestMultiplayerClient {
public:
    using TestMultiplayerClient::TestMultiplayerClient;
    void UpdateDroneCameraTransform(const glm::mat4& m) override
    {
        droneTransforms.push_back(m);
        TestMultiplayerClient::UpdateDroneCameraTransform(m);
    }
    void UpdateUserGeometry(const std::string& text) override
    {
        geometry.push_back(text);
        TestMultiplayerClient::UpdateUserGeometry(text);
    }

    std::vector<glm::mat4> droneTransforms;
    // One text per frame while the client is connected.
    std::vector<std::string> geometry;
};

// The cylinder strips ("c:" groups) of a user-geometry text, each as its
// vertex records ("x,y,z,size,r,g,b,a").
inline std::vector<std::vector<std::string>> CylinderStrips(const std::string& text)
{
    std::vector<std::vector<std::string>> strips;
    std::vector<std::string> vertices;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find_first_of(";:", at);
        if (end == std::string::npos)
            break;
        const std::string field = text.substr(at, end - at);
        if (text[end] == ';') {
            vertices.push_back(field);
        } else {
            if (field == "c")
                strips.push_back(vertices);
            vertices.clear();
        }
        at = end + 1;
    }
    return strips;
}

// The vertex record the geometry sync writes for a stick vertex.
inline std::string StickVertex(const glm::vec3& p)
{
    char text[96];
    std::snprintf(text, sizeof text, "%.3f,%.3f,%.3f,0.005,5,5,5,255", p.x, p.y, p.z);
    return text;
}

class DroneDirectorToolTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        auto client = std::make_unique<DroneDirectorSpyClient>(&TheCore().GetWorldState());
        m_client = client.get();
        TheCore().SetMultiplayerClient(std::move(client));
        TakeRightTool("DroneDirectorTool");
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
        ASSERT_NE(Radial(), nullptr);
    }

    void TearDown() override
    {
        m_panels[0].reset();
        m_panels[1].reset();
        HandToolTest::TearDown();
    }

    Core& TheCore() { return *m_app.GetCore(); }
    DroneCamera& Camera() { return *TheCore().GetDroneCamera(); }
    Teleprompter& Prompter() { return *TheCore().GetTeleprompter(); }
    DroneDirectorToolLogic* Logic() { return RightTool()->GetComponent<DroneDirectorToolLogic>(); }
    DroneDirectorToolMenuHandler* Menu(bool right = true)
    {
        Tool* tool = right ? RightTool() : Chain()->GetActiveTool(m_vr->Left()).get();
        return tool ? dynamic_cast<DroneDirectorToolMenuHandler*>(tool->GetComponent<ToolMenuHandler>()) : nullptr;
    }
    RadialMenuComponent* Radial() { return RightTool()->GetComponent<RadialMenuComponent>(); }

    // The hand's panel, built as the menu machine builds it.
    GUIElement* BuildPanel(bool right = true)
    {
        m_panels[right ? 0 : 1] = Menu(right)->CreateMenu();
        return m_panels[right ? 0 : 1].get();
    }
    template <class T>
    T* Element(const char* name, bool right = true)
    {
        return ToolMenuHandler::Find<T>(m_panels[right ? 0 : 1].get(), name);
    }
    std::string Text(const char* label, bool right = true)
    {
        const Label* element = Element<Label>(label, right);
        return element ? element->m_text : "<no label>";
    }
    void Act(const std::string& action, float value = 0.0f, bool checked = false, const std::string& argument = "",
             bool right = true)
    {
        Menu(right)->EventReceiver_OnEvent(MakeGUIAction(action, argument, value, checked));
    }

    DroneDirectorSpyClient* m_client = nullptr;
    std::unique_ptr<GUIElement> m_panels[2];
};

} // namespace LumivoxTest
