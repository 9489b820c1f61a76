// RoiToolScene: the scene of the ROI tool. For now it draws the controller
// as DefaultToolScene does and records the mask-display refreshes the logic
// asks for; the mask read-outs and the brush wheel come with its full body.
//
// Ownership: owned by its tool. Thread safety: application thread.
#pragma once

#include "tools/DefaultToolScene.h"

#include <utility>
#include <vector>

class RoiToolScene : public DefaultToolScene {
public:
    using DefaultToolScene::DefaultToolScene;

    // Shows or hides the mask read-outs; `alsoOtherHand` refreshes the other
    // hand's ROI scene too.
    void RefreshMaskDisplay(bool showMasks, bool alsoOtherHand);
    // (showMasks, alsoOtherHand) of every call, oldest first.
    const std::vector<std::pair<bool, bool>>& GetMaskDisplayRefreshes() const { return m_maskDisplayRefreshes; }

private:
    std::vector<std::pair<bool, bool>> m_maskDisplayRefreshes;
};
