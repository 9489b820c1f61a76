/*
 * Runs the panel that assigns dataset columns to the axes of the scatter plot. A check box or
 * source button arrives in EventReceiver_OnEvent, which changes the plot or the source, passes the
 * result to the multiplayer client, rebuilds the plot and raises its refresh flags. Update later
 * reads the flag of its own hand and either builds the rows anew or just sets their ticks again.
 * Row index, column index and box argument are the same number throughout, so rows and columns
 * must stay in the same order.
 */
#include "tools/analysistools/MultivariateDataToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/analysistools/MultivariateDataToolLogic.h"

#include "analysis/MVDVisualization.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/VoxelProject.h"
#include "vr/VRDevice.h"

#include <vector>

namespace {

constexpr int kSourceCount = 3;

// The parts of an action name between underscores; runs of underscores
// count as one.
std::vector<std::string> SplitAtUnderscores(const std::string& text)
{
    std::vector<std::string> parts;
    std::string part;
    // "var_x" gives "var" and "x", and "__a__b" gives "a" and "b". A text that is empty or made of
    // underscores gives an empty vector, so indexing the result needs a known text or a size test.
    for (const char c : text) {
        if (c != '_') {
            part += c;
        } else if (!part.empty()) {
            parts.push_back(std::move(part));
            // A moved-from string has no guaranteed content, so it is cleared before the next part
            // is collected.
            part.clear();
        }
    }
    if (!part.empty())
        parts.push_back(std::move(part));
    return parts;
}

} // namespace

std::string MultivariateDataToolMenuHandler::SourceName(int source)
{
    switch (source) {
    case 0:
        return "None";
    case 1:
        return "Annotation";
    case 2:
        return "Mask Statistics";
    default:
        return "";
    }
}

int MultivariateDataToolMenuHandler::SlotOf(const std::string& axis)
{
    // Compares with the first part of each box name, "color" from "color_checkbox", so the order
    // of kBoxNames alone decides the slot numbers.
    for (int slot = 0; slot < 4; ++slot)
        if (axis == SplitAtUnderscores(kBoxNames[slot])[0])
            return slot;
    return -1;
}

VoxelProject* MultivariateDataToolMenuHandler::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

bool MultivariateDataToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

ScrollWindow* MultivariateDataToolMenuHandler::List() const
{
    return Find<ScrollWindow>(m_menu, "variables_scrollwindow");
}

void MultivariateDataToolMenuHandler::SetSourceLabel(const std::string& text)
{
    if (Label* label = Find<Label>(m_menu, "label_source"))
        label->m_text = text;
}

std::unique_ptr<GUIElement> MultivariateDataToolMenuHandler::CreateMenu()
{
    // The calls below search m_menu, so the panel has to be loaded before the label and the list
    // are filled.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    VoxelProject* project = Project();
    if (!project) {
        SetSourceLabel("");
        return root;
    }
    SetSourceLabel(SourceName(static_cast<int>(project->GetCurrentMultivariateDataSource())));
    BuildList(*project);
    return root;
}

void MultivariateDataToolMenuHandler::ClearList()
{
    if (ScrollWindow* list = List()) {
        // Undoes the Attach made in BuildList while the rows still exist; after DeleteChildren
        // there is nothing left to detach.
        list->ForEachChild([](GUIElement* row) { row->Detach(); });
        list->DeleteChildren();
    }
}

void MultivariateDataToolMenuHandler::BuildList(VoxelProject& project)
{
    ScrollWindow* list = List();
    if (!list)
        return;
    // Clearing comes before the test for data, so that a source without a plot or columns shows an
    // empty list and not the rows of the previous one.
    ClearList();
    const std::shared_ptr<MVD::Visualization> plot = MultivariateDataToolLogic::CurrentPlot(&project);
    if (!plot || plot->GetDataset().GetColumns().empty())
        return;
    const std::unique_ptr<GUIElement> itemTemplate = GUILoader::GetInstance().LoadDOC(kItemLayout);
    if (!itemTemplate) {
        Print(LOG_ERROR, "Multivariate data tool: row layout %s could not be read", kItemLayout);
        return;
    }
    const auto& columns = plot->GetDataset().GetColumns();
    const glm::ivec4 axes = plot->GetAxisIndex();
    const int count = static_cast<int>(columns.size());
    for (int i = 0; i < count; ++i) {
        // A null column still gets a row, with an empty name, so that row numbers stay equal to
        // column numbers.
        const std::string name = columns[static_cast<size_t>(i)] ? columns[static_cast<size_t>(i)]->GetName() : "";
        std::unique_ptr<GUIElement> row = itemTemplate->CloneTree();
        if (Label* label = Find<Label>(row.get(), "var_name"))
            label->m_text = name;
        // Counted from 1 for display: the first of five columns reads "1/5", while its boxes carry
        // the argument 0.
        if (Label* number = Find<Label>(row.get(), "var_number"))
            number->m_text = std::to_string(i + 1) + "/" + std::to_string(count);
        for (int slot = 0; slot < 4; ++slot) {
            if (CheckBox* box = Find<CheckBox>(row.get(), kBoxNames[slot])) {
                box->SetArgument(std::to_string(i));
                // A free slot holds -1, which matches no row and so leaves its boxes clear.
                box->SetChecked(axes[slot] == i);
            }
        }
        if (GUIElement* itemRoot = row->FindElement("item_root")) {
            // Rows are placed by multiples of the row height: row 2 starts at 350 points.
            itemRoot->SetLayoutAnchor(kAnchorTop, kUnitPt, kRowPoints * static_cast<float>(i));
            itemRoot->SetName(name);
        }
        row->SetName(name);
        list->AddChild(std::move(row));
    }
    SB::EventManager* events = m_tool->m_core ? m_tool->m_core->GetEventManager() : nullptr;
    const uint8_t mask = IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask;
    if (events)
        list->ForEachChild([events, mask](GUIElement* row) { row->Attach(events, mask); });
    list->SetInternalLength(kRowPoints * static_cast<float>(count));
    list->SetSnapInterval(kRowPoints);
}

CheckBox* MultivariateDataToolMenuHandler::Box(int row, int slot) const
{
    ScrollWindow* list = List();
    // The negative test comes before the cast, which would turn -1 into a huge index.
    if (!list || row < 0 || static_cast<size_t>(row) >= list->GetChildCount())
        return nullptr;
    CheckBox* box = nullptr;
    list->ApplyToChild(static_cast<size_t>(row),
                       [&box, slot](GUIElement* element) { box = Find<CheckBox>(element, kBoxNames[slot]); });
    return box;
}

void MultivariateDataToolMenuHandler::OnVariable(MVD::Visualization& plot, int slot,
                                                 const SB::BasicEvents::GUIAction& action)
{
    // Unticking frees the slot without reading the argument: a slot holds one column at most, so
    // its number says enough.
    if (!action.checked) {
        plot.SetAxisColumn(-1, slot);
        return;
    }
    int row = -1;
    if (!ParseInteger(action.argument, row))
        return;
    // The slot the column held before, if any, in the order x, y, z, colour.
    int previous = -1;
    // Makes the row's boxes a one-of-four choice. The old slot is read from the ticks, so each box
    // must be tested before it is overwritten.
    for (int other = 0; other < 4; ++other) {
        CheckBox* box = Box(row, other);
        if (!box)
            continue;
        if (other != slot && previous == -1 && box->IsChecked())
            previous = other;
        box->SetChecked(other == slot);
    }
    if (row < 0 || static_cast<size_t>(row) >= plot.GetDataset().GetColumns().size())
        return;
    // The column now on this slot loses its tick, as the new one replaces it. Example: x holds
    // column 2 and the user ticks x in row 0, which was on y. Row 2 loses its x tick, y is freed
    // with -1, and x becomes 0.
    const int holder = plot.GetAxisIndex()[slot];
    if (holder != -1 && holder != row)
        if (CheckBox* box = Box(holder, slot))
            box->SetChecked(false);
    // The old slot is released before the new one is taken, so that the column does not sit on two
    // slots at once.
    if (previous != -1)
        plot.SetAxisColumn(-1, previous);
    plot.SetAxisColumn(row, slot);
}

std::shared_ptr<MVD::Visualization> MultivariateDataToolMenuHandler::SwitchSource(VoxelProject& project, int step)
{
    Core& core = *m_tool->m_core;
    // The old plot leaves the scene and drops its point objects before the source change is sent,
    // while CurrentPlot still finds it.
    if (const std::shared_ptr<MVD::Visualization> old = MultivariateDataToolLogic::CurrentPlot(&project)) {
        if (ObjectScene* scene = core.GetObjectScene())
            scene->RemoveObject(old->GetHandle());
        old->RemovePointObjects();
    }
    const int current = static_cast<int>(project.GetCurrentMultivariateDataSource());
    // Adding kSourceCount keeps the left side of the remainder from going negative: source 0 with
    // step -1 gives (0 - 1 + 3) % 3 = 2, and source 2 with step 1 wraps to 0.
    const int source = (current + step + kSourceCount) % kSourceCount;
    if (MultiplayerClient* client = core.GetMultiplayerClient())
        client->UpdateMVDSource(source);
    SetSourceLabel(SourceName(source));
    if (source == static_cast<int>(MVD::DataSource::MaskStatistics))
        project.GetOctree()->RequestMaskVolumes(true);
    // Another source has other columns, so setting ticks in the old rows would not do; the next
    // refresh has to build new ones.
    m_needsRebuild = true;
    return MultivariateDataToolLogic::CurrentPlot(&project);
}

void MultivariateDataToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    VoxelProject* project = Project();
    if (!project)
        return;
    std::shared_ptr<MVD::Visualization> plot;
    const std::vector<std::string> parts = SplitAtUnderscores(action.action);
    // "var_color" splits into "var" and "color" and gives slot 3. An unknown axis word ends the
    // method before the plot is touched.
    if (parts.size() >= 2 && parts[0] == "var") {
        const int slot = SlotOf(parts[1]);
        plot = MultivariateDataToolLogic::CurrentPlot(project);
        if (slot < 0 || !plot)
            return;
        OnVariable(*plot, slot, action);
    } else if (action.action == "next_source" || action.action == "previous_source") {
        plot = SwitchSource(*project, action.action == "next_source" ? 1 : -1);
    } else {
        return;
    }
    // After a switch to a source without a plot there is nothing to send, show or rebuild; the
    // label and m_needsRebuild are already set by then.
    if (!plot)
        return;
    Core& core = *m_tool->m_core;
    if (MultiplayerClient* client = core.GetMultiplayerClient()) {
        client->UpdateMVDTransform(plot->GetHandle()->GetMatrix());
        client->UpdateMVDAxisIndex(plot->GetAxisIndex());
    }
    if (ObjectScene* scene = core.GetObjectScene())
        scene->AddObject(plot->GetHandle());
    plot->Rebuild();
    plot->SetMenuRefreshFlags({true, true});
}

void MultivariateDataToolMenuHandler::RefreshRows(const MVD::Visualization& plot)
{
    ScrollWindow* list = List();
    if (!list)
        return;
    const glm::ivec4 axes = plot.GetAxisIndex();
    const int rows = static_cast<int>(list->GetChildCount());
    // Ticks come from the plot's axes and not from the last click, so a change made on the other
    // hand's panel appears here too.
    for (int row = 0; row < rows; ++row)
        for (int slot = 0; slot < 4; ++slot)
            if (CheckBox* box = Box(row, slot))
                box->SetChecked(axes[slot] == row);
}

void MultivariateDataToolMenuHandler::Update(float)
{
    VoxelProject* project = Project();
    if (!project) {
        ClearList();
        SetSourceLabel("");
        return;
    }
    const std::shared_ptr<MVD::Visualization> plot = MultivariateDataToolLogic::CurrentPlot(project);
    if (!plot)
        return;
    // This is a copy of the pair, so the cleared flag takes effect only through
    // SetMenuRefreshFlags at the end.
    std::pair<bool, bool> flags = plot->GetMenuRefreshFlags();
    const bool right = IsRight();
    if (!(right ? flags.first : flags.second))
        return;
    const int source = static_cast<int>(project->GetCurrentMultivariateDataSource());
    // Comparing with m_lastSource catches a source change made on the other hand's panel, which
    // sets m_needsRebuild in its own handler and not in this one.
    if (m_needsRebuild || m_lastSource != source) {
        BuildList(*project);
        m_needsRebuild = false;
        m_lastSource = source;
    } else {
        RefreshRows(*plot);
    }
    // Only this hand's flag: the other panel has yet to see the change.
    (right ? flags.first : flags.second) = false;
    plot->SetMenuRefreshFlags(flags);
}
