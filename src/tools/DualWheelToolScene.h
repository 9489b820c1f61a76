// DualWheelToolScene: the common part of the tool scenes that turn a
// DualScrollWheel with the finger on the controller's pad. Besides drawing
// the controller as every DefaultToolScene does, it shows the wheel on the
// model: the pad node ("touchpad" or "thumbstick") turns with the active
// wheel face's angle on top of its own pose (at rest or pressed), and both
// the pad and the indicator's "arrow" flip over with the wheel's face. A
// model without those nodes is drawn without them.
//
// Ownership: owned by its tool; the nodes point into the scene's own
// model. Thread safety: application thread.
#pragma once

#include "tools/DefaultToolScene.h"
#include "tools/components/ScrollWheel.h"

#include <glm/mat4x4.hpp>

namespace SB {
class SceneNode;
}

class DualWheelToolScene : public DefaultToolScene {
public:
    using DefaultToolScene::DefaultToolScene;

    // The base loading, then the pad and arrow nodes are found and the pad's
    // own moving part is taken over.
    void LoadControllerModel(bool isRight) override;
    // The pad and arrow posed from the wheel, then the base posing.
    void PoseControllerModel(ControllerModel& model, SB::RenderQueue& queue, const ControllerPtr& controller) override;

    const DualScrollWheel& GetWheel() const { return m_wheel; }

protected:
    DualScrollWheel m_wheel;

private:
    SB::SceneNode* m_arrowNode = nullptr;
    SB::SceneNode* m_padNode = nullptr;
    glm::mat4 m_arrowRest{1.0f};
    // The pad's own moving part (pressing), taken out of the model's parts
    // so that the wheel's turn is applied on top of it rather than
    // overwritten; its node is null when the pad has no such part.
    MovingPart m_padPart;
};
