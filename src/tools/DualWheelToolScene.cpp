/*
 * Turns and flips a wheel shown on the controller's pad, along with an arrow that flips with it.
 * Loading takes the pad's moving part away from the base class, and posing combines its press
 * movement with the wheel's angles before the base class poses and queues the model.
 */
#include "tools/DualWheelToolScene.h"

#include "render/SceneNode.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>

void DualWheelToolScene::LoadControllerModel(bool isRight)
{
    DefaultToolScene::LoadControllerModel(isRight);
    ControllerModel& model = m_controllerModel;
    m_arrowNode = model.model ? model.model->FindNode("arrow") : nullptr;
    m_padNode = nullptr;
    // The default part has no input and a zero axis, so MovingPartTransform returns its rest
    // transform: a pad that no moving part names simply stays at rest.
    m_padPart = MovingPart();
    if (!model.model)
        return;
    m_padNode = model.model->FindNode(PadNodeName());
    m_arrowRest = m_arrowNode ? m_arrowNode->m_localMatrix.front() : glm::mat4(1.0f);
    if (!m_padNode)
        return;
    m_padPart.restTransform = m_padNode->m_localMatrix.front();
    for (MovingPart& part : model.parts) {
        if (part.node == m_padNode) {
            m_padPart = part;
            // Makes the base class skip this part; its loop would otherwise overwrite the wheel's
            // pose with the press movement alone. The next load looks the node up again.
            part.node = nullptr;
        }
    }
    m_padPart.node = m_padNode;
}

void DualWheelToolScene::PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue,
                                             const ControllerPtr& controller)
{
    // The pad and arrow nodes belong to the scene's own record, so another record goes straight to
    // the base class.
    if (&model == &m_controllerModel && controller) {
        const glm::mat4 flip = glm::rotate(glm::mat4(1.0f), m_wheel.flipAngle, glm::vec3(1.0f, 0.0f, 0.0f));
        const int face = m_wheel.activeWheel;
        // Odd faces turn the opposite way: after a flip of pi about x, a local turn of -0.5 about
        // z equals +0.5 about the unflipped z.
        const float angle = face % 2 == 1 ? -m_wheel.angle[face] : m_wheel.angle[face];
        const glm::mat4 turn = glm::rotate(glm::mat4(1.0f), angle, glm::vec3(0.0f, 0.0f, 1.0f));
        // On top of the node's own pose (at rest or pressed), so that the
        // pad stays where the model puts it.
        if (m_padNode) {
            const glm::mat4 pressed = MovingPartTransform(
                m_padPart, MovingPartInput(m_padPart, controller->GetAxes(), controller->GetButtonStates()));
            m_padNode->m_localMatrix.front() = pressed * flip * turn;
            m_padNode->MarkDirty();
        }
        if (m_arrowNode) {
            m_arrowNode->m_localMatrix.front() = m_arrowRest * flip;
            m_arrowNode->MarkDirty();
        }
    }
    DefaultToolScene::PoseControllerModel(model, queue, controller);
}
