// RoiToolScene: the scene of the ROI tool. It draws the controller as
// DefaultToolScene does and keeps the state of the controller's small
// screen: whether its picture must be drawn again and whether it shows the
// current mask (a swatch of the mask's palette colour, its number, its
// volume and the project's unit). Both hands' ROI scenes show the same mask:
// a refresh can also mark the other hand's scene, never further.
//
// Ownership: owned by its tool. Thread safety: application thread.
#pragma once

#include "tools/DefaultToolScene.h"

#include <string>
#include <utility>
#include <vector>

class RoiToolScene : public DefaultToolScene {
public:
    // The screen's picture, in pixels.
    static constexpr int kDisplayWidth = 150;
    static constexpr int kDisplayHeight = 75;

    // One text of the screen: markup, text style, pixel position,
    // alignment (8 left, 16 right, 0 the style's own) and whether the text
    // engine may finish its batch after it.
    struct DisplayText {
        std::string text;
        std::string style;
        int x = 0;
        int y = 0;
        int alignment = 0;
        bool final = false;
    };

    using DefaultToolScene::DefaultToolScene;

    // Marks the picture for drawing and sets whether it shows the mask;
    // `alsoOtherHand` does the same on the other hand's ROI scene.
    void RefreshMaskDisplay(bool showMasks, bool alsoOtherHand);

    // The texts of the mask line for mask `maskId` of `volume` cubic units;
    // an empty unit or "??" is shown as "units".
    static std::vector<DisplayText> MaskDisplayTexts(int maskId, float volume, const std::string& unit);

    bool GetDisplayDirty() const { return m_displayDirty; }
    bool GetShowMask() const { return m_showMask; }
    // (showMasks, alsoOtherHand) of every call, oldest first.
    const std::vector<std::pair<bool, bool>>& GetMaskDisplayRefreshes() const { return m_maskDisplayRefreshes; }

private:
    bool m_displayDirty = true;
    bool m_showMask = false;
    std::vector<std::pair<bool, bool>> m_maskDisplayRefreshes;
};
