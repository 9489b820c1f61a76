/*
 * Lets the user give each channel a palette colour by dragging its end point to a colour's row.
 * Init loads the layout and looks up its elements; each Update then turns a finished drag into a
 * colour id, sends resting end points to their rows and passes the wires' ends to their materials.
 * Events only reread the project or swap the whole colour set, and the following Update brings the
 * picture into line. Placement uses the ids in m_colorIds, so code that changes a project's
 * colours has to refresh them too.
 */
#include "app/menus/ColorSwitchMenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"

#include "gui/CheckBox.h"
#include "gui/Draggable.h"
#include "gui/GUILoader.h"

#include "projects/VoxelProject.h"

#include "render/Material.h"

#include "foundation/ConfigManager.h"
#include "narration/KeyFrameManager.h"

#include <glm/vec3.hpp>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr const char* kColorBlindCheckBox = "colorblind_checkbox";
// The colours of channels 0 to 3 in each set.
constexpr std::array<int, 4> kStandardSet{0, 3, 5, 6};
constexpr std::array<int, 4> kColorBlindSet{6, 2, 4, 5};
// A single channel in colour-blind mode is shown white.
constexpr int kSingleChannelColorBlind = 7;

// The layout counts from 1: channel 0 is "Channel#1" and its end point "Channel#1EndPoint".
std::string ChannelName(int channel)
{
    return "Channel#" + std::to_string(channel + 1);
}

} // namespace

ColorSwitchMenuState::ColorSwitchMenuState(MenuStateMachine* machine) : MenuState(machine)
{
    AddReceiverBase(static_cast<SB::EventReceiver<SB::BasicEvents::GUIAction>*>(this));
}

ColorSwitchMenuState::~ColorSwitchMenuState() = default;

void ColorSwitchMenuState::Init()
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    SubscribeReceiver<SB::BasicEvents::GUIAction>(this);
    m_guiRoot = GUILoader::GetInstance().LoadDOC(kLayoutFile);
    m_channelCount = project->GetChannelCount();
    // Needs both the loaded layout and the channel count, so it follows them.
    ShowChannelElements();
    m_colorsBlock = FindElement("ColorsBlock");
    m_channelBlock = FindElement("ChannelBlock");
    ReadProjectColors();
    if (auto* box = dynamic_cast<CheckBox*>(FindElement(kColorBlindCheckBox)))
        box->SetChecked(ConfigManager::GetBoolVariable(kColorBlindSetting));
}

void ColorSwitchMenuState::OnMenuButton()
{
    GetMachine()->PopState();
}

// Goes through every slot, not just those in use, because a newly selected project may have fewer
// channels: with two, slots 0 and 1 are shown and the rest hidden. Elements the layout lacks are
// null and skipped.
void ColorSwitchMenuState::ShowChannelElements()
{
    for (int i = 0; i < kChannelSlots; ++i) {
        const size_t slot = static_cast<size_t>(i);
        const std::string n = std::to_string(i + 1);
        m_wires[slot] = FindElement("wire" + n);
        m_channelRows[slot] = FindElement(ChannelName(i));
        m_endPoints[slot] = dynamic_cast<Draggable*>(FindElement(ChannelName(i) + "EndPoint"));
        GUIElement* background = FindElement(ChannelName(i) + "Background");
        const bool shown = i < m_channelCount;
        for (GUIElement* element : {m_wires[slot], m_channelRows[slot], background,
                                    static_cast<GUIElement*>(m_endPoints[slot])})
            if (element)
                element->SetVisible(shown);
    }
}

void ColorSwitchMenuState::ReadProjectColors()
{
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    // Capped at the slots, since a project may have more channels than the menu has rows.
    for (int i = 0; i < std::min(m_channelCount, kChannelSlots); ++i)
        m_colorIds[static_cast<size_t>(i)] = project->GetColorIdForChannel(i);
}

// The inverse of the height in RowSpot, with rows 2u apart downwards from firstRow. With firstRow
// 10 and u 0.5, a y of 7.2 gives 2.8 and so row 3; heights beyond either end take the first or
// last colour.
int ColorSwitchMenuState::ColorIdAtHeight(float firstRow, float u, float y)
{
    const float id = std::round((firstRow - y) / u * 0.5f);
    return static_cast<int>(std::clamp(id, 0.0f, static_cast<float>(kPaletteSize - 1)));
}

// Combines the colour block's height with the channel block's centre. When either block is missing
// it returns false and leaves both outputs untouched.
bool ColorSwitchMenuState::RowFrame(float& blockHeight, float& top) const
{
    if (!m_colorsBlock || !m_channelBlock)
        return false;
    blockHeight = 2.0f * m_colorsBlock->GetHalfSize().y;
    top = m_channelBlock->GetCentre().y + blockHeight / 2.0f;
    return true;
}

// Callers must have had a true RowFrame first, as the blocks are used here untested. The end
// point's right edge meets the colour block's left edge. Row 0 lies u/2 below the top and each
// further row 2u lower: with top 10 and u 0.5, colour 3 is at 6.75.
glm::vec2 ColorSwitchMenuState::RowSpot(const Draggable& endPoint, int colorId, float u) const
{
    float blockHeight = 0.0f, top = 0.0f;
    RowFrame(blockHeight, top);
    const float left = m_colorsBlock->GetCentre().x - m_colorsBlock->GetHalfSize().x;
    return {left - endPoint.GetHalfSize().x, top - u / 2.0f - 2.0f * u * static_cast<float>(colorId)};
}

void ColorSwitchMenuState::SetColorBlindSetting(bool on)
{
    ConfigManager::SetBoolVariable(kColorBlindSetting, on);
    ConfigManager::SaveConfig();
}

void ColorSwitchMenuState::Update(float /*seconds*/)
{
    float blockHeight = 0.0f, top = 0.0f;
    if (!m_guiRoot || !RowFrame(blockHeight, top))
        return;
    // A twentieth of the block's height; with rows 2u apart, ten fit.
    const float u = blockHeight * 0.05f;
    const glm::vec2 colorsCentre = m_colorsBlock->GetCentre();
    const glm::vec2 colorsHalf = m_colorsBlock->GetHalfSize();
    const float channelsRight = m_channelBlock->GetCentre().x + m_channelBlock->GetHalfSize().x;
    const int channels = std::min(m_channelCount, kChannelSlots);
    GUIElement* wire = m_wires[0];
    // Every wire is drawn on the first one's rectangle.
    const glm::vec2 wireCentre = wire ? wire->GetCentre() : glm::vec2(0.0f);
    const glm::vec2 wireHalf = wire ? wire->GetHalfSize() : glm::vec2(1.0f);
    const float wireBottom = wireCentre.y - wireHalf.y;
    const float wireLeft = wireCentre.x - wireHalf.x;

    for (int i = 0; i < channels; ++i) {
        const size_t slot = static_cast<size_t>(i);
        // The row's height as a fraction of the wire's rectangle, 0 at its top and 1 at its
        // bottom. Dividing by the half size gives 0 to 2, hence the 0.5; a row level with the
        // wire's centre gives 0.5.
        if (wire && m_channelRows[slot] && wireHalf.y > 0.0f)
            m_startHeights[slot] = 1.0f - (m_channelRows[slot]->GetCentre().y - wireBottom) / wireHalf.y * 0.5f;

        Draggable* endPoint = m_endPoints[slot];
        if (!endPoint)
            continue;
        const glm::vec2 spot = endPoint->GetPosition();
        // The end point may move between the two blocks and, with a margin, over the colour
        // block's height; beyond that the drag is ended.
        const bool outside = spot.x - kZoneMargin > colorsCentre.x - colorsHalf.x ||
                             spot.x < channelsRight + kZoneMargin ||
                             spot.y - kZoneMargin > colorsCentre.y + colorsHalf.y ||
                             spot.y + kZoneMargin < colorsCentre.y - colorsHalf.y;
        if (outside) {
            endPoint->StopDragging();
            // Cleared so that the broken-off drag is not taken for a finished one below; the end
            // point returns to its last colour's row.
            m_wasDragging[slot] = false;
        }
        if (endPoint->IsDragging()) {
            // Remembered so that the first update after the release is recognised. Skipping the
            // rest keeps the target position from pulling against the pointer.
            m_wasDragging[slot] = true;
            continue;
        }
        if (m_wasDragging[slot]) {
            // The height passed is the centre of row 0, the same one RowSpot uses, so the end
            // point settles on the row it was dropped nearest to.
            const int id = ColorIdAtHeight(top - u / 2.0f, u, spot.y);
            m_colorIds[slot] = id;
            if (VoxelProject* project = GetCurrentProject())
                project->SetColorIdForChannel(i, static_cast<VoxelProject::Colors>(id));
            m_wasDragging[slot] = false;
            // A colour of the user's own choosing ends the colour-blind set.
            SetColorBlindSetting(false);
            if (auto* box = dynamic_cast<CheckBox*>(FindElement(kColorBlindCheckBox)))
                box->SetChecked(false);
            UpdateWorldStateKeyFrame();
        }
        // Done for every end point not being dragged, so colours changed by an event move them as
        // well.
        endPoint->SetTargetPosition(RowSpot(*endPoint, m_colorIds[slot], u));
    }

    if (!wire || wireHalf.x <= 0.0f || wireHalf.y <= 0.0f)
        return;
    for (int i = 0; i < channels; ++i) {
        const size_t slot = static_cast<size_t>(i);
        if (!m_endPoints[slot])
            continue;
        const glm::vec2 spot = m_endPoints[slot]->GetPosition();
        // Fractions of the wire's rectangle, x from its left edge and y from its top, on the same
        // scale as the start heights.
        m_wireEnds[slot] = {(spot.x - wireLeft) / wireHalf.x * 0.5f, 1.0f - (spot.y - wireBottom) / wireHalf.y * 0.5f};
        if (!m_wires[slot])
            continue;
        // The uniform takes start height, end height and then the end's x, whereas m_wireEnds
        // holds x first.
        if (const std::shared_ptr<SB::Material>& material = m_wires[slot]->GetRenderProxy().GetMaterial())
            material->SetVec3("u_splineParam", glm::vec3(m_startHeights[slot], m_wireEnds[slot].y, m_wireEnds[slot].x));
    }
}

void ColorSwitchMenuState::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    // Handled before the project is tested, so that the menu can be left without one. Nothing of
    // this state is used after PopState.
    if (action.action == "colorSwitch_exit") {
        GetMachine()->PopState();
        return;
    }
    VoxelProject* project = GetCurrentProject();
    if (!project)
        return;
    if (action.action == "color_blind") {
        SwitchColorBlindSet();
    } else if (action.action == "wrist_selection_action") {
        // Read first, because both calls below go by the channel count.
        m_channelCount = project->GetChannelCount();
        ReadProjectColors();
        ShowChannelElements();
    } else if (action.action == "update_shader_settings") {
        ReadProjectColors();
        float blockHeight = 0.0f, top = 0.0f;
        if (!RowFrame(blockHeight, top))
            return;
        // A nineteenth, not the twentieth Update snaps to: the next update
        // moves the end points once more.
        const float u = blockHeight / 19.0f;
        // With a block height of 19, colour 5 is aimed 10.5 below the top here but 9.975 in
        // Update.
        for (int i = 0; i < std::min(m_channelCount, kChannelSlots); ++i)
            if (Draggable* endPoint = m_endPoints[static_cast<size_t>(i)])
                endPoint->SetTargetPosition(RowSpot(*endPoint, m_colorIds[static_cast<size_t>(i)], u));
    }
}

void ColorSwitchMenuState::SwitchColorBlindSet()
{
    VoxelProject* project = GetCurrentProject();
    const bool wasOn = ConfigManager::GetBoolVariable(kColorBlindSetting);
    SetColorBlindSetting(!wasOn);
    // Project and m_colorIds change together, or the end points would keep pointing at the old
    // colours.
    const auto give = [&](int channel, int id) {
        project->SetColorIdForChannel(channel, static_cast<VoxelProject::Colors>(id));
        m_colorIds[static_cast<size_t>(channel)] = id;
    };
    // With two channels, switching on gives them colours 6 and 2, and switching off gives 0 and 3.
    if (m_channelCount > 1) {
        // Channels beyond the count get theirs too, ready for a project
        // that has them.
        const std::array<int, 4>& set = wasOn ? kStandardSet : kColorBlindSet;
        for (int i = 0; i < kChannelSlots; ++i)
            give(i, set[static_cast<size_t>(i)]);
    } else if (!wasOn) {
        give(0, kSingleChannelColorBlind);
    }
    UpdateWorldStateKeyFrame();
}

// Both callers have stored the new colours in the project by the time they call this.
void ColorSwitchMenuState::UpdateWorldStateKeyFrame()
{
    if (Core* core = GetCore())
        core->GetKeyFrameManager()->UpdateWorldStateKeyFrame();
}
