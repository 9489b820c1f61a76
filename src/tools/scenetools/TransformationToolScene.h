// TransformationToolScene: the transformation tool's hand as every scene
// draws it, and in a point-set mode a sphere at the pointer tip in the
// colour of the next point (blue while a second point is awaited, else
// red), shared with the session's other users. Nothing extra while a
// key-frame video is captured or no project is open.
//
// Ownership and thread safety as for DefaultToolScene.
#pragma once

#include "tools/DefaultToolScene.h"

class TransformationToolScene : public DefaultToolScene {
public:
    using DefaultToolScene::DefaultToolScene;
    void Draw(SB::RenderQueue& queue, const SB::Camera& camera) override;
    // The tip sphere alone (Draw's second step).
    void DrawPointerTip();
};
