/*
 * Fills and runs one hand's session panel from the multiplayer client and its replicated world
 * state. Update compares slot mask, client state and teacher slot with those of the last rebuild
 * and calls RebuildUserList on a difference, or when this hand's refresh element is set.
 * RebuildUserList clones one template row per other user and writes the slot number into the row's
 * controls, so that EventReceiver_OnEvent can tell from an action's argument which user is meant.
 * Handlers that change something both panels show end in MarkOtherHand, which makes the other
 * panel refresh in its own Update.
 */
#include "tools/scenetools/MultiplayerToolMenuHandler.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/menus/MenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/Log.h"
#include "foundation/VRWorldTransform.h"
#include "gui/Button.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/AudioScene.h"
#include "statesync/WorldState.h"

#include <glm/geometric.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr const char* kAvatarEmotionSetting = "avatarEmotion";
constexpr int kSessionSlotCount = StateSync::WorldState::kUserCount;
// Below this a horizontal direction is taken to have no length: normalising
// it would give noise or, squared into a denormal, a division by zero.
constexpr float kMinimumFacingLength = 1e-6f;

bool IsFiniteSessionVector(const glm::vec3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// The normalised horizontal part of -v; false when it has no length.
bool BackwardHorizontalOf(const glm::vec3& v, glm::vec2& direction)
{
    // All three components are tested although only x and y are used: a vector with a broken z is
    // rejected as a whole.
    if (!IsFiniteSessionVector(v))
        return false;
    const glm::vec2 flat(-v.x, -v.y);
    const float length = glm::length(flat);
    // Written as a negated "greater than" so that a NaN length fails too. The second test catches
    // overflow: a finite component of 1e20 squares to 1e40, beyond the float range, and the length
    // becomes infinite.
    if (!(length > kMinimumFacingLength) || !std::isfinite(length))
        return false;
    direction = flat / length;
    return true;
}

// The colour word of a slot, 0x00RRGGBB, as an opaque colour.
glm::vec4 SessionSlotColour(uint32_t word)
{
    // For example 0x00FF8000 gives red 1.0, green 128/255 = 0.502 and blue 0. The top byte is
    // ignored, and alpha is fixed at 1.
    return glm::vec4(static_cast<float>((word >> 16) & 0xFFu) / 255.0f, static_cast<float>((word >> 8) & 0xFFu) / 255.0f,
                     static_cast<float>(word & 0xFFu) / 255.0f, 1.0f);
}

// The code is built in the "set_teacher" handler as user id * 256 + menu state id. User 3 in state
// 5 sends 773, or 0x0305, and byte 1 of that is 3. Before the blocks exist the result is 0, the
// same as for no teacher.
uint8_t SessionTeacherSlot(const StateSync::WorldState& world)
{
    // The high byte of the shared menu code: the teacher's slot.
    return world.HasBlocks() ? world.Get<uint8_t>(StateSync::GlobalBlock::NarrationMenuState, 1) : 0;
}

} // namespace

MultiplayerToolMenuHandler::MultiplayerToolMenuHandler(Tool* tool) : ToolMenuHandler(tool) {}

MultiplayerToolMenuHandler::~MultiplayerToolMenuHandler() = default;

MultiplayerClient* MultiplayerToolMenuHandler::Client() const
{
    // A non-null client implies a non-null core, which callers rely on when they use m_core after
    // testing only the client.
    return m_tool->m_core ? m_tool->m_core->GetMultiplayerClient() : nullptr;
}

bool MultiplayerToolMenuHandler::IsRight() const
{
    return m_tool->m_isRight;
}

uint8_t MultiplayerToolMenuHandler::PanelMask() const
{
    return IsRight() ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask;
}

ScrollWindow* MultiplayerToolMenuHandler::UserList() const
{
    return Find<ScrollWindow>(m_menu, kUserList);
}

int MultiplayerToolMenuHandler::EmotionOf(const std::string& name)
{
    for (int i = 0; i < kEmotionCount; ++i)
        if (name == kEmotions[i])
            return i;
    return 0;
}

std::string MultiplayerToolMenuHandler::GainText(float gain)
{
    char text[32];
    // Rounding to one decimal means a gain of 0.04 reads "0.0x" although the mute icon, which
    // needs exactly 0, stays hidden. A value too long for the buffer is cut off by snprintf.
    std::snprintf(text, sizeof(text), "%.1fx", static_cast<double>(gain));
    return text;
}

void MultiplayerToolMenuHandler::MarkOtherHand()
{
    MultiplayerClient* client = Client();
    if (!client)
        return;
    // The pair is read, changed in one element and written back whole, so a mark already pending
    // for this hand survives.
    std::pair<bool, bool> dirty = client->GetAreMenusDirty();
    (IsRight() ? dirty.second : dirty.first) = true;
    client->SetAreMenusDirty(dirty);
}

void MultiplayerToolMenuHandler::RemoveUserRows(ScrollWindow& list)
{
    list.ForEachChild([&list](GUIElement* row) {
        // Rows are recognised by the name RebuildUserList gives them, so children of the list with
        // another name stay. A row that is renamed would no longer be removed here.
        if (row->GetName() != kUserRow)
            return;
        row->Detach();
        list.RemoveChild(row);
    });
}

void MultiplayerToolMenuHandler::AttachPanel()
{
    SB::EventManager* events = m_tool->m_core ? m_tool->m_core->GetEventManager() : nullptr;
    // Runs at the end of every full rebuild because the rows are new elements each time. A copy is
    // skipped, otherwise a mirrored panel would be hooked up to this hand's events.
    if (events && m_menu && !m_buildingCopy)
        m_menu->Attach(events, PanelMask());
}

void MultiplayerToolMenuHandler::SetButton(const char* name, bool enabled, const char* enabledColour)
{
    GUIElement* button = m_menu ? m_menu->FindElement(name) : nullptr;
    if (!button)
        return;
    // Enabled state and colour are set together, so a disabled button also looks grey whatever
    // colour the caller passed.
    button->SetEnabled(enabled);
    SetColourVariable(button, enabled ? enabledColour : "InactiveGray");
}

std::unique_ptr<GUIElement> MultiplayerToolMenuHandler::CreateMenu()
{
    // Loaded once and kept for later panels. After a failed load the pointer stays null, so the
    // next CreateMenu tries again, and until then RebuildUserList makes no rows.
    if (!m_userItemTemplate) {
        m_userItemTemplate = GUILoader::GetInstance().LoadDOC(kUserItemLayout);
        if (!m_userItemTemplate)
            Print(LOG_ERROR, "Session tool: the user row layout %s could not be read", kUserItemLayout);
    }
    // The panel has to be loaded first: the three calls below find their elements through m_menu
    // and do nothing useful without it.
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    RebuildUserList();
    RefreshEmotionButtons();
    RefreshMuteButton();
    return root;
}

std::unique_ptr<GUIElement> MultiplayerToolMenuHandler::CreateMenuCopy()
{
    // The flag must be set before the base class builds the tree, since AttachPanel reads it
    // during the build, and cleared afterwards so that the next real panel is attached again.
    m_buildingCopy = true;
    std::unique_ptr<GUIElement> copy = ToolMenuHandler::CreateMenuCopy();
    m_buildingCopy = false;
    return copy;
}

bool MultiplayerToolMenuHandler::RebuildUserList()
{
    ScrollWindow* list = UserList();
    MultiplayerClient* client = Client();
    if (!list || !client) {
        MarkOtherHand();
        return false;
    }
    // The old rows go even if the session has ended, so a client that is not connected leaves an
    // empty list.
    RemoveUserRows(*list);

    const StateSync::WorldState& world = client->GetWorldState();
    const int own = client->GetUserId();
    const uint32_t slots = client->GetClientSlots();
    const int state = client->GetState();
    const uint8_t teacher = SessionTeacherSlot(world);
    AudioScene* audio = m_tool->m_core->GetAudioScene();

    int rows = 0;
    bool waitingForName = false;
    if (state == MultiplayerClient::kStateConnected && world.HasBlocks() && m_userItemTemplate) {
        // Fetched once for all rows. The vector is indexed by slot and may be shorter than the
        // slot count, which is why the lookup below checks its size and falls back to an empty
        // name.
        const std::vector<std::string> names =
            world.Dynamic().GetSlotValue<std::vector<std::string>>(StateSync::DynamicState::UserNames);
        for (int n = 0; n < kSessionSlotCount; ++n) {
            // One bit per slot; the own user gets no row. With mask 0b100101 and own slot 2, rows
            // are made for slots 0 and 5.
            if (!(slots & (1u << n)) || n == own)
                continue;
            const std::string number = std::to_string(n);
            std::unique_ptr<GUIElement> row = m_userItemTemplate->CloneTree();
            row->SetName(kUserRow);

            const std::string name = static_cast<size_t>(n) < names.size() ? names[static_cast<size_t>(n)] : "";
            SetLabelText(row.get(), "username", name);
            // The name follows the slot: rebuild until it is there.
            if (name.empty()) {
                client->SetAreMenusDirty({true, true});
                waitingForName = true;
            }

            if (GUIElement* swatch = row->FindElement("user_color"))
                swatch->GetRenderProxy().SetColor(
                    SessionSlotColour(world.Get<uint32_t>(StateSync::GlobalBlock::UserColors, static_cast<uint32_t>(n))));

            // Without an audio scene the row shows the neutral gain 1, which also keeps its mute
            // icon hidden.
            const float gain = audio ? audio->GetUserGain(n) : 1.0f;
            if (auto* slider = Find<Slider>(row.get(), "user_volume_slider")) {
                // The slot number comes back as the action's argument, where "user_volume" parses
                // it.
                slider->SetArgument(number);
                slider->SetValue(gain);
            }
            if (auto* value = Find<Label>(row.get(), "user_volume_value")) {
                value->m_text = GainText(gain);
                // Renamed after the lookup, so that the "user_volume" handler can address this
                // row's text by slot. The template's name is the same in every clone and would not
                // tell the rows apart.
                value->SetName("user_volume_value_" + number);
            }
            if (auto* teleport = Find<Button>(row.get(), "multiplayer_teleport_button"))
                teleport->SetArgument(number);
            if (GUIElement* muted = row->FindElement("mute_icon")) {
                // The suffix also keeps RefreshMuteButton correct: it looks up plain "mute_icon"
                // for the own microphone and must not find a user's row.
                muted->SetName("mute_icon_" + number);
                muted->SetVisible(gain == 0.0f);
            }
            if (GUIElement* leader = row->FindElement("leader_icon"))
                leader->SetVisible(teacher == n);

            // The loaded root fills its parent; a row is one row high.
            row->ClearLayoutAnchors();
            row->AddLayoutAnchor(kAnchorLeft, kUnitAbs, 0.0f);
            row->AddLayoutAnchor(kAnchorRight, kUnitAbs, 0.0f);
            row->AddLayoutAnchor(kAnchorHeight, kUnitPt, kRowPoints);
            // The offset counts rows made, not slots, so absent users leave no gap: slots 0 and 5
            // end up at 0 and 165 points.
            row->AddLayoutAnchor(kAnchorTop, kUnitPt, static_cast<float>(rows) * kRowPoints);
            // Ownership passes to the list here and `row` is empty afterwards, so everything that
            // touches the row has to come before this line.
            list->AddChild(std::move(row));
            ++rows;
        }
    }
    // Set for zero rows too, otherwise the list would keep the scroll length of the previous
    // session. Two rows give 330 points.
    list->SetInternalLength(static_cast<float>(rows) * kRowPoints);

    // The role can be taken only while nobody holds it, and given back only by its holder.
    SetButton("set_teacher_button", teacher == 0, "AccentDarker");
    // Slot 0 in the code's high byte means no teacher: nobody to reset then.
    SetButton("reset_teacher_button", teacher != 0 && teacher == own, "RedButton");
    SetButton("disconnect_server_button", state == MultiplayerClient::kStateConnected, "RedButton");
    AttachPanel();
    return waitingForName;
}

void MultiplayerToolMenuHandler::RefreshEmotionButtons()
{
    if (!m_menu)
        return;
    // A stored value outside 0 to 4 matches no index, so no emotion is highlighted.
    const int chosen = ConfigManager::GetIntVariable(kAvatarEmotionSetting);
    for (int i = 0; i < kEmotionCount; ++i) {
        const std::string name = kEmotions[i];
        SetColourVariable(m_menu->FindElement(name + "_button"), i == chosen ? "AccentDark" : "AccentDarker");
        SetColourVariable(m_menu->FindElement(name + "_face"), i == chosen ? "OffWhite" : "InactiveLightGray");
    }
}

void MultiplayerToolMenuHandler::RefreshMuteButton()
{
    MultiplayerClient* client = Client();
    if (!m_menu || !client)
        return;
    const bool muted = client->GetIsMuted();
    SetColourVariable(m_menu->FindElement("mute_button"), muted ? "RedButtonSolid" : "RedButton");
    SetColourVariable(m_menu->FindElement("mute_icon"), muted ? "OffWhite" : "InactiveLightGray");
}

void MultiplayerToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    MultiplayerClient* client = Client();
    if (!client)
        return;
    // Valid because Client() returned non-null, which needs a core.
    Core& core = *m_tool->m_core;
    const std::string& name = action.action;
    if (name == "user_volume") {
        int slot = -1;
        // An argument that is not a number ends the handling before a gain is changed.
        if (!ParseInteger(action.argument, slot))
            return;
        if (AudioScene* audio = core.GetAudioScene())
            audio->SetUserGain(slot, action.value);
        const std::string number = std::to_string(slot);
        // The row is updated in place instead of rebuilding the list, since a rebuild would delete
        // the slider that is being dragged.
        SetLabelText(m_menu, ("user_volume_value_" + number).c_str(), GainText(action.value));
        if (GUIElement* muted = m_menu ? m_menu->FindElement("mute_icon_" + number) : nullptr)
            muted->SetVisible(action.value == 0.0f);
        // A drag tells the other hand once it ends.
        if (!action.inProgress)
            MarkOtherHand();
    } else if (name == "disconnect_multiplayer") {
        // An idle client has nothing to disconnect, so a second press has no effect.
        if (client->GetState() == MultiplayerClient::kStateIdle)
            return;
        client->Disconnect();
        client->Deinit();
        // The rows are dropped at once rather than at the next Update, so no slider or teleport
        // button for a departed session remains on the panel.
        if (ScrollWindow* list = UserList())
            RemoveUserRows(*list);
        AttachPanel();
    } else if (name == "teleport_to") {
        int slot = -1;
        const bool parsed = ParseInteger(action.argument, slot);
        // The menu button is sent only when a menu is open, and this happens even if the argument
        // cannot be parsed or the session is no longer connected; only the teleport itself depends
        // on those.
        if (MenuStateMachine* menus = core.GetMenuStateMachine(); menus && menus->GetStackDepth() > 0)
            menus->OnMenuButton();
        if (parsed && client->GetState() == MultiplayerClient::kStateConnected)
            TeleportToUser(slot);
    } else if (name == "emotion") {
        const int emotion = EmotionOf(action.argument);
        // The setting has to be written before RefreshEmotionButtons, which reads the chosen
        // emotion back from it. An unknown name is stored as 0, "neutral".
        ConfigManager::SetIntVariable(kAvatarEmotionSetting, emotion);
        ConfigManager::SaveConfig();
        RefreshEmotionButtons();
        client->UpdateAvatarEmotion(static_cast<uint8_t>(emotion));
        MarkOtherHand();
    } else if (name == "mute") {
        // Toggled before the refresh, because RefreshMuteButton asks the client for the new state.
        client->SetIsMuted(!client->GetIsMuted());
        RefreshMuteButton();
        MarkOtherHand();
    } else if (name == "set_teacher") {
        // Without a slot there is no code to send.
        if (client->GetUserId() < 0)
            return;
        MenuStateMachine* menus = core.GetMenuStateMachine();
        // With no menu open the low byte is 0, and the code carries only the teacher's slot.
        const int stateId = menus && menus->GetStackDepth() > 0 ? menus->GetTopState()->GetStateId() : 0;
        client->UpdateNarrationMenuState(static_cast<uint16_t>(client->GetUserId() * 256 + stateId));
    } else if (name == "reset_teacher") {
        client->UpdateNarrationMenuState(0);
    } else if (name == "enable_mirror_mode") {
        // The table and chair values are sent along with the flag whether the box was ticked or
        // cleared.
        client->UpdateIsMirrorModeEnabled(action.checked);
        client->UpdateConferenceTableID(kMirrorTableId);
        client->UpdateChairCount(kMirrorChairCount);
        // The box shows the replicated flag (Update), not the click.
        if (auto* box = Find<CheckBox>(m_menu, "enable_mirror_mode_checkbox"))
            box->SetChecked(false);
    }
}

void MultiplayerToolMenuHandler::Update(float)
{
    MultiplayerClient* client = Client();
    if (!client)
        return;
    const uint32_t slots = client->GetClientSlots();
    const auto state = static_cast<uint8_t>(client->GetState());
    const StateSync::WorldState& world = client->GetWorldState();
    const uint8_t teacher = SessionTeacherSlot(world);
    const bool right = IsRight();
    // All three values are stored before the rebuild, so one change causes one rebuild. This
    // branch leaves the refresh pair alone: an element that is set for this hand, also by a row
    // without a name, is handled by the branch below on the next Update.
    if (slots != m_lastClientSlots || state != m_lastClientState || teacher != m_lastTeacherSlot) {
        m_lastClientSlots = slots;
        m_lastClientState = state;
        m_lastTeacherSlot = teacher;
        RebuildUserList();
    } else if (right ? client->GetAreMenusDirty().first : client->GetAreMenusDirty().second) {
        const bool waitingForName = RebuildUserList();
        RefreshEmotionButtons();
        RefreshMuteButton();
        // While a name is missing both elements stay set, so that both
        // panels rebuild once it arrives; clearing this hand's element then
        // would leave the panel that rebuilt last without the name. The
        // pair is read after the rebuild: a marking it made stays.
        if (!waitingForName) {
            std::pair<bool, bool> dirty = client->GetAreMenusDirty();
            (right ? dirty.first : dirty.second) = false;
            client->SetAreMenusDirty(dirty);
        }
    }
    // Done on every update, so the box follows the session even when another user switches the
    // mode. Before the blocks exist it shows unticked.
    if (auto* box = Find<CheckBox>(m_menu, "enable_mirror_mode_checkbox"))
        box->SetChecked(world.HasBlocks() && world.Get<uint8_t>(StateSync::GlobalBlock::IsMirrorModeEnabled) != 0);
}

bool MultiplayerToolMenuHandler::FacingRotation(const glm::vec3& facing, const glm::vec3& viewBack, float& angle)
{
    // `a` is the other user's view direction and `b` the viewer's, both as unit vectors in the
    // horizontal plane. Their cross product is then the sine of the signed angle from b to a, and
    // their dot product its cosine.
    glm::vec2 a;
    glm::vec2 b;
    if (!BackwardHorizontalOf(facing, a) || !BackwardHorizontalOf(viewBack, b))
        return false;
    // Rounding can take the sine a hair past 1.
    const float sine = std::clamp(a.y * b.x - a.x * b.y, -1.0f, 1.0f);
    // The arcsine covers only a quarter turn to either side; a negative cosine means the angle
    // lies beyond that and is mirrored. For b = (1, 0) and a = (-0.707, 0.707) the sine 0.707
    // gives 0.785, and pi - 0.785 = 2.356, or 135 degrees. Results range from -pi/2 to 3pi/2.
    float turn = std::asin(sine);
    if (a.x * b.x + a.y * b.y < 0.0f)
        turn = 3.1415927f - turn;
    if (!std::isfinite(turn))
        return false;
    angle = turn;
    return true;
}

void MultiplayerToolMenuHandler::TeleportToUser(int slot)
{
    MultiplayerClient* client = Client();
    SB::VRWorldTransform* transform = m_tool->m_core ? m_tool->m_core->GetVRWorldTransform() : nullptr;
    // The slot comes from an action's argument, so its range is checked before it indexes the
    // replicated head poses.
    if (!client || !transform || slot < 0 || slot >= kSessionSlotCount || !client->GetWorldState().HasBlocks())
        return;
    const glm::mat4 head =
        client->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::HeadTransform, static_cast<uint32_t>(slot));
    const glm::vec3 facing(head[2]);
    const glm::vec3 position(head[3]);
    float angle = 0.0f;
    // The rotation comes first, because turning the world also moves the viewer's head in it. The
    // head position is read further down, after the turn, so that the offset already accounts for
    // it.
    if (FacingRotation(facing, glm::vec3(transform->GetTrackingMatrix()[2]), angle))
        transform->SetRotation(angle);
    if (IsFiniteSessionVector(position)) {
        const glm::vec3 viewer = transform->GetWorldHeadPosition();
        // Shifts the world by what is missing between the viewer and the target. On one axis, with
        // translation 2, viewer at 5 and target at 9, the new translation is 2 + 9 - 5 = 6.
        if (IsFiniteSessionVector(viewer))
            transform->SetTranslation(transform->GetTranslation() + position - viewer);
    }
    transform->StopAnimations();
}
