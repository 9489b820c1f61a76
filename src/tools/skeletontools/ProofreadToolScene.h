// ProofreadToolScene: the scene of the skeleton proofreading tool. It draws
// and poses the controller model as the tracing tool's scene does (the pad
// turning with a DualScrollWheel of 4 and 50 items, the indicator's arrow
// flipping with it). The wheel is never armed by a touch here, so it does
// not follow the finger and sets nothing; touching the pad only highlights
// it, as in every DefaultToolScene.
//
// Ownership: owned by its tool; the model nodes point into the scene's own
// model. Thread safety: application thread, drawing with the GL context
// current.
#pragma once

#include "tools/DualWheelToolScene.h"

class ProofreadToolScene : public DualWheelToolScene {
public:
    static constexpr int kFaceItems = 4;
    static constexpr int kSecondItems = 50;
    static constexpr float kSecondWheelAngle = 0.7853982f; // pi / 4

    using DualWheelToolScene::DualWheelToolScene;

    // DefaultToolScene::Init, then the wheel's item counts, inertia on the
    // first face and the second face turned by a quarter of pi.
    void Init(const pugi::xml_node& element) override;
    void Update(float seconds) override;
};
