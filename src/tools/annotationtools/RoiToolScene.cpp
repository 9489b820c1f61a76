#include "tools/annotationtools/RoiToolScene.h"

#include "tools/Tool.h"
#include "tools/Toolchain.h"
#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/components/DefaultToolDevices.h"

#include "foundation/Palette.h"

#include <cstdio>

void RoiToolScene::RefreshMaskDisplay(bool showMasks, bool alsoOtherHand)
{
    m_maskDisplayRefreshes.emplace_back(showMasks, alsoOtherHand);
    m_displayDirty = true;
    m_showMask = showMasks;
    if (!alsoOtherHand)
        return;
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    const DefaultToolDevices* devices = GetDevices();
    if (!chain || !devices)
        return;
    const ControllerPtr other = m_tool->m_controller == devices->GetPrimaryController()
                                    ? devices->GetSecondaryController()
                                    : devices->GetPrimaryController();
    const std::shared_ptr<Tool> tool = other ? chain->GetActiveTool(other) : nullptr;
    if (!tool || tool.get() == m_tool || !tool->GetComponent<RoiToolLogic>())
        return;
    if (auto* scene = dynamic_cast<RoiToolScene*>(tool->GetComponent<DefaultToolScene>()))
        scene->RefreshMaskDisplay(showMasks, false);
}

std::vector<RoiToolScene::DisplayText> RoiToolScene::MaskDisplayTexts(int maskId, float volume,
                                                                       const std::string& unit)
{
    const std::string hex = GetPaletteColorHex(RoiToolLogic::MaskColourIndex(maskId));
    char volumeText[64];
    std::snprintf(volumeText, sizeof(volumeText), "<c#888888ff>%1.1f</c>", static_cast<double>(volume));
    const std::string shownUnit = unit.empty() || unit == "??" ? "units" : unit;
    return {
        {"<c#" + hex + ">\u25A0</c>  Mask #<b>" + std::to_string(maskId) + "</b>", "Regular", 15, 35, 0, false},
        {volumeText, "Small", 15, 55, 8, true},
        {"<c#888888ff>3</c>", "Small", 135, 50, 16, true},
        {"<c#888888ff>" + shownUnit + "</c>", "Small", 130, 55, 16, false},
    };
}
