#include "tools/annotationtools/RoiToolScene.h"

void RoiToolScene::RefreshMaskDisplay(bool showMasks, bool alsoOtherHand)
{
    m_maskDisplayRefreshes.emplace_back(showMasks, alsoOtherHand);
}
