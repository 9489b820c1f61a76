// RadioButton: a grid of labelled check boxes of which exactly one is
// checked. The user clicks an item to select it; the owning menu or tool
// reads or sets the selected index. Items are made by SetItems from the
// layout "CheckBoxTemplate.xml" of the GUI folder (a check box "CheckBox"
// and a label "CheckBoxLabel"); each item's check box carries the radio
// button's action and its own index in decimal as the argument, so a click
// reaches the listeners as that check box's action (clicking the selected
// item sends checked false, as its box toggles off before the radio button
// checks it again).
//
// Items fill the first column from top to bottom, then the next column,
// each placed by a left and a top anchor in percent of the radio button's
// rectangle. An empty grid (0 rows or columns) has no items; an index
// outside the items is ignored.
//
// Ownership: the radio button owns its items (children); the event manager
// is borrowed. Thread safety: application thread only; making items loads a
// layout and needs the GL context.
#pragma once

#include "gui/PointerWidget.h"

#include <glm/vec4.hpp>

#include <string>
#include <vector>

class CheckBox;

class RadioButton : public PointerWidget {
public:
    static constexpr const char* kTemplateFile = "CheckBoxTemplate.xml";

    RadioButton(std::string action, std::string name);

    // Items made while attached are attached with the radio button, ahead
    // of it in the send order.
    void Attach(SB::EventManager* manager, uint8_t mask) override;
    void Detach() override;
    // Forwards to the items, then stores the flag.
    void SetEnabled(bool enabled) override;
    std::unique_ptr<GUIElement> Clone() const override;

    // Stores the grid (items per column, columns), the selected index and the
    // number of items. With a different number of items than before, the
    // items are made anew with the labels in `colour`; with the same number
    // only the checks change, and the items keep their labels and colours.
    void SetItems(int rows, int columns, int selected, const std::vector<std::string>& labels,
                  const glm::vec4& colour);
    // The same with colour i for item i (items past the colours keep the
    // template's colour).
    void SetItemsWithColors(int rows, int columns, int selected, const std::vector<std::string>& labels,
                            const std::vector<glm::vec4>& colours);
    // Moves the check to item `index`; the current index or one outside the
    // items changes nothing.
    void SetSelectedIndex(int index);
    int GetSelectedIndex() const { return m_selected; }
    // The last `count` items are hidden and disabled, the others shown and
    // enabled.
    void SetHiddenItemCount(int count);
    int GetItemCount() const { return m_itemCount; }
    // The check box of item `index`; null outside the items.
    CheckBox* GetItemCheckBox(int index) const;
    const std::string& GetAction() const { return m_action; }
    bool IsEnabled() const { return m_enabled; }

protected:
    RadioButton(const RadioButton& other) = default;

    void OnCursorMove(const SB::BasicEvents::GUICursorMoveEvent& event) override;
    void OnCursorButton(const SB::BasicEvents::GUICursorButtonEvent& event) override;

private:
    // Makes the items anew when their number changes, else re-checks them;
    // `colourOf` gives item i's colour, or null to keep the template's.
    template <class ColourOf>
    void BuildItems(int rows, int columns, int selected, const std::vector<std::string>& labels,
                    const ColourOf& colourOf);
    bool IsItem(int index) const { return index >= 0 && index < m_itemCount; }
    // Checks the selected item's box and unchecks the others.
    void CheckSelected();

    bool m_enabled = true;
    bool m_attached = false;
    std::string m_action;
    int m_rows = 0;
    int m_columns = 0;
    int m_selected = 0;
    int m_itemCount = 0;
};
