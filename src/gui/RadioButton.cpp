/*
 * Builds a grid of check boxes from a template layout and keeps one selected index in step with
 * their checks. Pointer moves record whether a box is hovered, a press over one arms the click,
 * and the release reads the boxes to find the new index, after which a single check is restored.
 * This works only if the boxes receive each pointer event before the radio button does.
 */
#include "gui/RadioButton.h"

#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"

#include <string>

using SB::BasicEvents::GUICursorButtonEvent;
using SB::BasicEvents::GUICursorMoveEvent;

RadioButton::RadioButton(std::string action, std::string name) : m_action(std::move(action))
{
    SetNameAndActor(std::move(name), nullptr);
}

void RadioButton::SetEnabled(bool enabled)
{
    GUIElement::SetEnabled(enabled);
    m_enabled = enabled;
}

std::unique_ptr<GUIElement> RadioButton::Clone() const
{
    return std::unique_ptr<GUIElement>(new RadioButton(*this));
}

CheckBox* RadioButton::GetItemCheckBox(int index) const
{
    // There can be fewer children than items when a template failed to load, so the index is
    // tested against both counts. Callers must also expect null for an item without a check box of
    // this name.
    if (!IsItem(index) || static_cast<size_t>(index) >= m_children.size())
        return nullptr;
    return dynamic_cast<CheckBox*>(m_children[static_cast<size_t>(index)]->FindElement("CheckBox"));
}

void RadioButton::CheckSelected()
{
    for (int i = 0; i < m_itemCount; ++i) {
        if (CheckBox* box = GetItemCheckBox(i))
            box->SetChecked(i == m_selected);
    }
}

template <class ColourOf>
void RadioButton::BuildItems(int rows, int columns, int selected, const std::vector<std::string>& labels,
                             const ColourOf& colourOf)
{
    m_rows = rows;
    // The loop below divides by rows and columns; a count of 0 for an empty grid keeps it from
    // running at all.
    m_columns = columns;
    // An empty grid has no place for an item.
    const int count = rows > 0 && columns > 0 ? static_cast<int>(labels.size()) : 0;
    m_itemCount = count;
    if (selected >= 0 && selected < count)
        m_selected = selected;
    // Compares with the children that exist, not with the previous item count, so a build that
    // stopped early is tried again by the next call.
    if (static_cast<int>(m_children.size()) == count) {
        CheckSelected();
        return;
    }

    DeleteChildren();
    for (int i = 0; i < count; ++i) {
        std::unique_ptr<GUIElement> layout = GUILoader::GetInstance().LoadDOC(kTemplateFile);
        if (!layout || layout->GetChildCount() == 0)
            break; // the loader has reported the file
        // The item is taken out of its layout because the rest of the layout is destroyed at the
        // end of this pass.
        std::unique_ptr<GUIElement> item = layout->RemoveChild(layout->GetChild(0));
        CheckBox* box = dynamic_cast<CheckBox*>(item->FindElement("CheckBox"));
        if (box)
            box->SetChecked(i == m_selected);
        // The quotient is the column and the remainder the row. With 3 rows and 2 columns, item 4
        // is in column 1, row 1: left 50 percent, top about 33.3 percent.
        item->AddLayoutAnchor(kAnchorLeft, kUnitRel, static_cast<float>(i / rows) * 100.0f / static_cast<float>(columns));
        item->AddLayoutAnchor(kAnchorTop, kUnitRel, static_cast<float>(i % rows) * 100.0f / static_cast<float>(rows));
        if (box) {
            if (const glm::vec4* colour = colourOf(static_cast<size_t>(i)))
                box->GetRenderProxy().SetColor(*colour);
            box->SetAction(m_action);
            box->SetArgument(std::to_string(i));
        }
        if (auto* label = dynamic_cast<Label*>(item->FindElement("CheckBoxLabel")))
            label->m_text = labels[static_cast<size_t>(i)];
        AddChild(std::move(item));
    }
    // New boxes must hear the pointer before the radio button does, which
    // reads the state their release leaves.
    if (m_attached) {
        SB::EventManager* manager = m_eventManager;
        const uint8_t mask = m_attachMask;
        Detach();
        Attach(manager, mask);
    }
}

void RadioButton::SetItems(int rows, int columns, int selected, const std::vector<std::string>& labels,
                           const glm::vec4& colour)
{
    BuildItems(rows, columns, selected, labels, [&colour](size_t) { return &colour; });
}

void RadioButton::SetItemsWithColors(int rows, int columns, int selected, const std::vector<std::string>& labels,
                                     const std::vector<glm::vec4>& colours)
{
    // The pointer refers into the caller's vector and is used only during this call.
    BuildItems(rows, columns, selected, labels,
               [&colours](size_t i) { return i < colours.size() ? &colours[i] : nullptr; });
}

void RadioButton::SetSelectedIndex(int index)
{
    if (index == m_selected || !IsItem(index))
        return;
    if (CheckBox* box = GetItemCheckBox(m_selected))
        box->SetChecked(false);
    m_selected = index;
    if (CheckBox* box = GetItemCheckBox(m_selected))
        box->SetChecked(true);
}

void RadioButton::SetHiddenItemCount(int count)
{
    for (int i = 0; i < m_itemCount && static_cast<size_t>(i) < m_children.size(); ++i) {
        // With 5 items and a count of 2, items 0 to 2 are shown and 3 and 4 hidden. A count of 0
        // shows them all again.
        const bool shown = i < m_itemCount - count;
        GUIElement& item = *m_children[static_cast<size_t>(i)];
        item.SetVisible(shown);
        item.SetEnabled(shown);
    }
}

void RadioButton::Attach(SB::EventManager* manager, uint8_t mask)
{
    PointerWidget::Attach(manager, mask);
    m_attached = true;
}

void RadioButton::Detach()
{
    PointerWidget::Detach();
    m_attached = false;
}

void RadioButton::OnCursorMove(const GUICursorMoveEvent& event)
{
    const int cursor = event.cursor;
    m_hovered[cursor] = false;
    if (!m_enabled)
        return;
    // Hover comes from the boxes, not from the radio button's own rectangle, so a click in a gap
    // between items selects nothing.
    for (int i = 0; i < m_itemCount; ++i) {
        if (const CheckBox* box = GetItemCheckBox(i); box && box->IsHovered(cursor))
            m_hovered[cursor] = true;
    }
}

void RadioButton::OnCursorButton(const GUICursorButtonEvent& event)
{
    if (!m_hovered[event.cursor] || !m_enabled) {
        m_pressed = false;
        return;
    }
    if (event.pressed) {
        m_pressed = true;
        return;
    }
    if (m_pressed) {
        // The boxes heard the release first: the clicked one has toggled.
        int selected = m_selected;
        // If item 1 is selected and item 3 is clicked, both are checked here; 3 is the one that
        // differs from the old index, so it wins and CheckSelected unchecks 1. If item 1 itself is
        // clicked, no other box is checked, the index stays 1 and its check is put back.
        for (int i = 0; i < m_itemCount; ++i) {
            const CheckBox* box = GetItemCheckBox(i);
            if (i != m_selected && box && box->IsChecked())
                selected = i;
        }
        m_selected = selected;
        CheckSelected();
    }
    m_pressed = false;
}
