// RoiToolScene: the scene of the ROI tool. Its controller screen (see
// ScreenToolScene) shows a swatch of the current mask's palette colour, its
// number, its volume and the project's unit. The picture is drawn when
// marked dirty, and every frame while the ROI is not locked; a model without
// "display" shows no screen. Both hands' ROI scenes
// show the same mask: a refresh can also mark the other hand's scene, never
// further.
//
// While the ROI tool paints (a locked ROI in the Paint mode), circular
// finger motion on the touchpad turns a wheel of 16 brush sizes: item 0 is
// size 16, item 15 size 1, which the logic turns into a radius.
//
// Ownership: owned by its tool. Thread safety: application thread.
#pragma once

#include "tools/annotationtools/ScreenToolScene.h"
#include "tools/components/ScrollWheel.h"

#include <string>
#include <utility>
#include <vector>

class RoiToolScene : public ScreenToolScene {
public:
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

    static constexpr int kBrushSizes = 16;

    using ScreenToolScene::ScreenToolScene;

    // The touchpad turns the brush wheel while a project's ROI is locked.
    bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other, int button) override;
    // The wheel starts on item 15 (size 1).
    void Init(const pugi::xml_node& element) override;
    // Redraws the picture when needed and turns the wheel in the Paint mode.
    void Update(float seconds) override;

    // Marks the picture for drawing and sets whether it shows the mask;
    // `alsoOtherHand` does the same on the other hand's ROI scene.
    void RefreshMaskDisplay(bool showMasks, bool alsoOtherHand);

    // The texts of the mask line for mask `maskId` of `volume` cubic units;
    // an empty unit or "??" is shown as "units".
    static std::vector<DisplayText> MaskDisplayTexts(int maskId, float volume, const std::string& unit);

    // Draws the picture into the display framebuffer (GL context current).
    void RenderDisplay();

    const ScrollWheel& GetBrushWheel() const { return m_brushWheel; }
    ScrollWheel& GetBrushWheel() { return m_brushWheel; }
    bool GetDisplayDirty() const { return m_displayDirty; }
    bool GetShowMask() const { return m_showMask; }
    // (showMasks, alsoOtherHand) of every call, oldest first.
    const std::vector<std::pair<bool, bool>>& GetMaskDisplayRefreshes() const { return m_maskDisplayRefreshes; }

private:
    ScrollWheel m_brushWheel{};
    bool m_displayDirty = true;
    bool m_showMask = false;
    std::vector<std::pair<bool, bool>> m_maskDisplayRefreshes;
};
