#include "tools/scenetools/KeyFrameToolScene.h"

#include "render/SceneNode.h"
#include "vr/VRDevice.h"

void KeyFrameToolScene::LoadControllerModel(bool isRight)
{
    DefaultToolScene::LoadControllerModel(isRight);
    SB::SceneNode* model = m_controllerModel.model.get();
    m_displayNode = model ? model->FindNode("display") : nullptr;
    if (m_displayNode)
        m_displayNode->m_visible = false;
}

bool KeyFrameToolScene::OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    const bool handled = DefaultToolScene::OnButtonTouch(controller, other, button);
    if (button == VRController::TouchpadButton && controller && !controller->GetAxes().empty())
        m_wheel.StartTouch(controller->GetAxes()[0]);
    return handled;
}

bool KeyFrameToolScene::OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    const bool handled = DefaultToolScene::OnButtonUntouch(controller, other, button);
    if (button == VRController::TouchpadButton)
        m_wheel.EndTouch();
    return handled;
}
