// Test support of the tools as a user works them: the application
// initialised over the test's off-screen context, the scripted head set in
// force, its right controller level and pointing ahead (+y, the world's
// forward), and helpers that step frames, place the pointer tip and click.
//
// Suites that include it add tests/app to their include directories.
#pragma once

#include "ApplicationTestSupport.h"

#include "support/ScriptedVR.h"

#include "tools/ScriptedHeadSet.h"
#include "tools/Toolchain.h"

#include "app/core/Core.h"
#include "app/core/vxApplication.h"
#include "app/vrscene/RoomManager.h"
#include "foundation/BasicEvents.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/VRWorldTransform.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"

#include <glm/gtc/matrix_transform.hpp>

#include <memory>
#include <string>

namespace LumivoxTest {

// A finished GUI action as a menu element sends it.
inline SB::BasicEvents::GUIAction MakeGUIAction(const std::string& action, const std::string& argument, float value,
                                                bool checked, int cursor = 0)
{
    SB::BasicEvents::GUIAction event;
    event.action = action;
    event.argument = argument;
    event.value = value;
    event.checked = checked;
    event.inProgress = false;
    event.cursor = cursor;
    return event;
}

class HandToolTest : public InitialisedApplicationTest {
protected:
    static constexpr int kTrigger = VRController::TriggerButton;
    static constexpr int kTouchpad = VRController::TouchpadButton;
    static constexpr float kFrame = 0.02f;

    // The application, the head set and the controller's pose; the tip at
    // the world's origin.
    void SetUp() override
    {
        Tools::RegisterServices();
        InitialisedApplicationTest::SetUp();
        if (HasFatalFailure())
            return;
        m_vr = std::make_shared<ScriptedVR>();
        // The head set is in use: the tool chain follows its controllers.
        UseScriptedHeadSet(*m_app.GetCore(), m_vr);
        MoveTipTo(glm::vec3(0.0f));
        TakeTrackingSpace(m_app, kFrame);
        // The tools' pictures show the data and the tools alone: the room
        // is hidden.
        m_app.GetCore()->GetRoom()->SetRoomVisibleState(false);
    }

    Toolchain* Chain() { return static_cast<Toolchain*>(m_app.GetToolchain().get()); }
    Tool* RightTool() { return Chain()->GetActiveTool(m_vr->Right()).get(); }

    void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
            m_app.Update(kFrame);
    }
    // Makes `project` the open project (m_project) and runs a frame.
    template <class P>
    P* OpenProject(std::unique_ptr<P> project)
    {
        P* opened = project.get();
        m_project = opened;
        m_app.GetCore()->SetProject(std::move(project));
        Frames(1);
        return opened;
    }
    // Gives the right hand the tool of that name and runs a frame.
    void TakeRightTool(const std::string& tool)
    {
        Chain()->SetRightTool(tool);
        Frames(1);
    }
    // Places the controller so that its pointer tip is at `world`.
    void MoveTipTo(const glm::vec3& world) { m_vr->Right()->SetPosition(world - glm::vec3(0.0f, 0.07f, 0.0f)); }
    // A world point in the space of m_project.
    glm::vec3 ToProject(const glm::vec3& world)
    {
        return glm::vec3(m_project->GetTransformation()->GetInverseTransform() * glm::vec4(world, 1.0f));
    }
    // A press of the right controller's button in one frame, its release in
    // the next.
    void Click(int button = kTrigger)
    {
        m_vr->Queue(ScriptedVR::Press, true, button);
        Frames(1);
        m_vr->Queue(ScriptedVR::Unpress, true, button);
        Frames(1);
    }
    // A touchpad click with the thumb towards the direction at (x, y).
    void RadialClick(float x, float y)
    {
        m_vr->Right()->SetThumb(x, y, VRController::kTouched);
        Frames(1);
        Click(kTouchpad);
        m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    }

    std::shared_ptr<ScriptedVR> m_vr;
    VoxelProject* m_project = nullptr;
};

} // namespace LumivoxTest
