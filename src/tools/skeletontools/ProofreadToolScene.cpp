/*
 * Configures the two-faced scroll wheel after the base scene's own setup, then passes it the
 * controller and the elapsed seconds on each update that has a controller.
 */
#include "tools/skeletontools/ProofreadToolScene.h"

#include "tools/Tool.h"

#include "vr/VRDevice.h"

void ProofreadToolScene::Init(const pugi::xml_node& element)
{
    DefaultToolScene::Init(element);
    m_wheel.itemCount[0] = kFaceItems;
    m_wheel.itemCount[1] = kSecondItems;
    m_wheel.inertia[0] = true;
    m_wheel.angle[1] = kSecondWheelAngle;
}

void ProofreadToolScene::Update(float seconds)
{
    if (const ControllerPtr& controller = m_tool->m_controller)
        m_wheel.Update(controller, seconds);
}
