// ColorSwitchMenuState: the menu in which the user gives each channel of the
// current project (up to four) one of the ten colours of the project's
// channel palette, and switches the colour-blind set on and off. Other users
// mirror it under identifier 4.
//
// "ColorSwitchMenu.xml" shows one row per channel on the left ("Channel#1"
// to "Channel#4", each with its "Channel#<n>Background"), the ten colour
// rows on the right ("ColorsBlock", palette id 0 at the top), and between
// them one wire per channel ("wire1" to "wire4", all on wire1's rectangle)
// drawn from the channel's row to a draggable end point
// ("Channel#<n>EndPoint"). Dropping an end point on a colour row gives the
// channel that colour and ends colour-blind mode; pulling it out of the zone
// around the colours block cancels the drag. Every update snaps the idle end
// points onto the rows of their colours and hands each wire its curve
// ("u_splineParam": start height, end height, end x, in the wire's unit
// square, heights measured down from its top edge).
//
// The rows lie u = H / 20 apart in pairs: with H the colours block's
// height and "top" the channel block's centre plus H / 2, row k is centred
// at top - u / 2 - 2u k. A layout lacking a named element runs without it:
// the steps that need the element are skipped.
//
// The state keeps no action table: it compares the action with its four and
// ignores any other without a message.
//
// Ownership and thread safety: those of MenuState.
#pragma once

#include "app/menus/MenuState.h"

#include <glm/vec2.hpp>

#include <array>

class CheckBox;
class Draggable;

class ColorSwitchMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    static constexpr const char* kLayoutFile = "ColorSwitchMenu.xml";
    static constexpr const char* kColorBlindSetting = "useColorBlindMode";
    static constexpr int kChannelSlots = 4;
    static constexpr int kPaletteSize = 10;
    // How far past the colours block (and short of the channel block) an
    // end point may be pulled, in layout units.
    static constexpr float kZoneMargin = 0.1f;

    // Colour ids 0, 3, 5, 6; no layout until Init.
    explicit ColorSwitchMenuState(MenuStateMachine* machine);
    ~ColorSwitchMenuState() override;

    // Without a current project: nothing, not even the subscription.
    void Init() override;
    void Update(float seconds) override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kColorSwitch; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;

    // Records the world-state key frame at the current time again, now with
    // the new channel colours; nothing when no key frame covers that time.
    void UpdateWorldStateKeyFrame();

    // The palette id of the row nearest to height `y` (rows 2u apart from
    // `firstRow` down), 0 to 9; exactly half way takes the higher id.
    static int ColorIdAtHeight(float firstRow, float u, float y);

    int GetColorId(int channel) const { return m_colorIds[static_cast<size_t>(channel)]; }
    int GetChannelCount() const { return m_channelCount; }
    float GetWireStartHeight(int channel) const { return m_startHeights[static_cast<size_t>(channel)]; }
    // (end x, end height) of the channel's wire, as last handed to it.
    const glm::vec2& GetWireEnd(int channel) const { return m_wireEnds[static_cast<size_t>(channel)]; }
    Draggable* GetEndPoint(int channel) const { return m_endPoints[static_cast<size_t>(channel)]; }

private:
    // Finds and keeps the channel elements and shows those of the channels
    // below the count.
    void ShowChannelElements();
    void SwitchColorBlindSet();
    void ReadProjectColors();
    // Where an end point rests on the row of `colorId`, rows being `u` apart
    // in pairs.
    glm::vec2 RowSpot(const Draggable& endPoint, int colorId, float u) const;
    // Half the colours block's height twice over, and the height the rows
    // are measured down from; false when either block is missing.
    bool RowFrame(float& blockHeight, float& top) const;
    void SetColorBlindSetting(bool on);

    std::array<GUIElement*, kChannelSlots> m_wires{};
    std::array<GUIElement*, kChannelSlots> m_channelRows{};
    std::array<Draggable*, kChannelSlots> m_endPoints{};
    GUIElement* m_colorsBlock = nullptr;
    GUIElement* m_channelBlock = nullptr;
    std::array<float, kChannelSlots> m_startHeights{};
    std::array<int, kChannelSlots> m_colorIds{0, 3, 5, 6};
    int m_channelCount = 0;
    std::array<bool, kChannelSlots> m_wasDragging{};
    std::array<glm::vec2, kChannelSlots> m_wireEnds{};
};
