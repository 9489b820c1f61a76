// The settings menu's room controls, on the Rendering page: skybox, green
// screen, floor and screen, the room itself, the brightness of skybox and
// room, and the seating. While a session is connected these read the
// session's values and report changes to it.
#include "app/menus/ConfigMenuState.h"

#include "app/core/Core.h"
#include "app/hud/HUD.h"
#include "app/vrscene/RoomManager.h"

#include "multiplayer/MultiplayerClient.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <string>

namespace {

// The environment the page shows: the session's while connected, else the
// settings' and the room's.
struct Environment {
    // 0 to 2 choose a skybox, -1 means none and -2 the green screen.
    int skyboxId = -1;
    bool keepFloorAndScreen = false;
    bool roomVisible = true;
    bool autoBrightness = false;
    float roomBrightness = 1.0f;
};

// The session's values need both client state 2 and a world state; otherwise the local ones are
// used. Both paths set every field, so the defaults above never reach the page.
Environment ReadEnvironment(int clientState, const StateSync::WorldState* world, RoomManager* room)
{
    Environment environment;
    if (clientState == 2 && world) {
        // The shared word holds two things, the skybox id and the flag for keeping floor and
        // screen, so it is read twice.
        environment.skyboxId = ConfigMenuState::SkyboxIdOf(world->Get<int32_t>(StateSync::GlobalBlock::SkyboxID));
        environment.keepFloorAndScreen =
            ConfigMenuState::KeepFlagOf(world->Get<int32_t>(StateSync::GlobalBlock::SkyboxID));
        environment.roomVisible = world->Get<bool>(StateSync::GlobalBlock::IsRoomOn);
        environment.autoBrightness = world->Get<bool>(StateSync::GlobalBlock::UseAutoBrightness);
        environment.roomBrightness = world->Get<float>(StateSync::GlobalBlock::RoomBrightness);
        return environment;
    }
    environment.skyboxId = ConfigManager::GetIntVariable("skyboxID");
    // Without a room both flags read as off.
    environment.keepFloorAndScreen = room && room->GetKeepTVandFloor();
    environment.roomVisible = room && room->GetRoomVisibilityState();
    environment.autoBrightness = ConfigManager::GetBoolVariable("useAutoRoomBrightness");
    environment.roomBrightness = ConfigManager::GetFloatVariable("roomBrightness");
    return environment;
}

// Both special ids are negative, which StepSkybox uses to tell "no skybox" from a real one.
constexpr int kGreenScreen = -2;
constexpr int kNoSkybox = -1;
// The chair limits of the table modes; an interview always seats two.
constexpr uint8_t kConferenceChairs = 10;
// The limits are bytes so that std::min can compare them directly with the room's chair count.
constexpr uint8_t kRoundTableChairs = 12;
// Not an upper limit but the exact number, whatever was asked for.
constexpr uint8_t kInterviewChairs = 2;
// A chair count is a byte; 32 or more wraps to none.
constexpr int kChairCountWrap = 32;

} // namespace

// Called while the Rendering page is filled. The environment is read afresh here and in the two
// brightness methods, so nothing has to be kept between the calls.
void ConfigMenuState::FillRoomEnvironment()
{
    const Environment environment = ReadEnvironment(ClientState(), World(), Room());
    SetChecked("check_enable_greenscreen", environment.skyboxId == kGreenScreen);
    SetChecked("check_keepTVandFloor", environment.keepFloorAndScreen);
    SetChecked("check_showRoom", environment.roomVisible);
    SetLabel("label_skybox_name", SkyboxName(environment.skyboxId));
}

void ConfigMenuState::FillRoomBrightness()
{
    const Environment environment = ReadEnvironment(ClientState(), World(), Room());
    // Ticked means automatic, whatever the element's name says.
    SetChecked("check_manual_brightness", environment.autoBrightness);
    // The skybox brightness is this user's own setting even in a session; only the room's
    // brightness is shared.
    SetSlider("skyboxBrightnessSlider", ConfigManager::GetFloatVariable("skyboxBrightness"));
    SetSlider("roomBrightnessSlider", environment.roomBrightness);
}

void ConfigMenuState::FillRoomBrightnessLabels()
{
    const Environment environment = ReadEnvironment(ClientState(), World(), Room());
    SetValueLabel("skyboxBrightnessValue", PercentText(ConfigManager::GetFloatVariable("skyboxBrightness")));
    SetValueLabel("roomBrightnessValue", PercentText(environment.roomBrightness));
}

void ConfigMenuState::FillSeating()
{
    RoomManager* room = Room();
    if (!room)
        return;
    const uint8_t mode = room->GetTableMode();
    SetLabel("label_table", TableModeText(mode));
    // Modes 1 and 2 show the room's count as it is. In the other modes the rule also writes to the
    // room, so merely filling the page sets two chairs in mode 3 and none in mode 0.
    if (mode == 1 || mode == 2)
        SetLabel("chair_label", std::to_string(room->GetChairCount()));
    else
        ApplyChairRule(room->GetChairCount());
}

void ConfigMenuState::RegisterRoomActions()
{
    // Each next and previous pair shares one handler, which treats any action but the first as the
    // step back.
    AddMemberAction("skybox_next", &ConfigMenuState::StepSkybox);
    AddMemberAction("skybox_prev", &ConfigMenuState::StepSkybox);
    AddMemberAction("enableGreenScreen", &ConfigMenuState::SwitchGreenScreen);
    AddMemberAction("keepTVandFloor", &ConfigMenuState::SwitchKeepFloorAndScreen);
    AddMemberAction("showRoom", &ConfigMenuState::SwitchRoom);
    AddMemberAction("skyboxBrightness", &ConfigMenuState::MoveSkyboxBrightness);
    AddMemberAction("roomBrightness", &ConfigMenuState::MoveRoomBrightness);
    AddMemberAction("autoBrightness", &ConfigMenuState::SwitchAutoBrightness);
    AddMemberAction("table_next", &ConfigMenuState::StepTable);
    AddMemberAction("table_prev", &ConfigMenuState::StepTable);
    AddMemberAction("add_chair", &ConfigMenuState::StepChairs);
    AddMemberAction("remove_chair", &ConfigMenuState::StepChairs);
}

// Returns the id alone, already separated from the keep flag when it comes from the session's
// word.
int ConfigMenuState::CurrentSkyboxId() const
{
    const StateSync::WorldState* world = World();
    if (ClientState() == 2 && world)
        return SkyboxIdOf(world->Get<int32_t>(StateSync::GlobalBlock::SkyboxID));
    return ConfigManager::GetIntVariable("skyboxID");
}

bool ConfigMenuState::CurrentKeepFlag() const
{
    const StateSync::WorldState* world = World();
    if (ClientState() == 2 && world)
        return KeepFlagOf(world->Get<int32_t>(StateSync::GlobalBlock::SkyboxID));
    const RoomManager* room = Room();
    return room && room->GetKeepTVandFloor();
}

// Sends nothing unless connected or recording.
void ConfigMenuState::ReportSkybox(int id)
{
    if (!IsConnectedOrRecording())
        return;
    // The id and the keep flag travel in one word, so the current flag is packed in again;
    // otherwise a change of skybox would overwrite it.
    if (MultiplayerClient* client = Client())
        client->UpdateSkyboxID(SkyboxWord(id, CurrentKeepFlag()));
}

void ConfigMenuState::StepSkybox(const Action& action)
{
    const int current = CurrentSkyboxId();
    // The green screen must be switched off before a skybox can be chosen.
    if (current == kGreenScreen)
        return;
    int next = 0;
    if (action.action == "skybox_next") {
        // Steps through none, 0, 1, 2 and back to none: -1 gives 0, and 2 gives 3, which is turned
        // into -1.
        next = (current + 1) % 4;
        if (next == 3)
            next = kNoSkybox;
    } else {
        // The same ring backwards: -1 gives 2, 2 gives 1, and 0 gives -1.
        next = current == kNoSkybox ? 2 : current - 1;
    }
    StoreInt("skyboxID", next);
    SetLabel("label_skybox_name", SkyboxName(next));
    // The windows are hidden when the step ends at no skybox and shown for a real one.
    if (RoomManager* room = Room())
        room->HideWindows(next < 0);
    ReportSkybox(next);
}

void ConfigMenuState::SwitchGreenScreen(const Action& action)
{
    // Switching it off shows no skybox, not the one before.
    const int id = action.checked ? kGreenScreen : kNoSkybox;
    StoreInt("skyboxID", id);
    ReportSkybox(id);
    // The keep flag itself does not change here; the room is handed the one already in force.
    if (RoomManager* room = Room())
        room->KeepFloorAndTV(CurrentKeepFlag());
    SetLabel("label_skybox_name", SkyboxName(id));
}

void ConfigMenuState::SwitchKeepFloorAndScreen(const Action& action)
{
    const int current = CurrentSkyboxId();
    if (RoomManager* room = Room())
        room->KeepFloorAndTV(action.checked);
    if (IsConnectedOrRecording()) {
        // Bit 8 carries the keep flag, so id 2 is sent as 10 when ticked and as 2 when not. In a
        // negative id that bit is already set, and an OR would change nothing; XOR turns -1 into
        // -9.
        if (MultiplayerClient* client = Client())
            client->UpdateSkyboxID(current ^ (action.checked ? 8 : 0));
    }
}

// The client is told whenever there is one, without the connected-or-recording test used by the
// other controls.
void ConfigMenuState::SwitchRoom(const Action& action)
{
    if (RoomManager* room = Room())
        room->SetRoomVisibleState(action.checked);
    if (MultiplayerClient* client = Client())
        client->UpdateIsRoomOn(action.checked);
}

// Kept local: this brightness is not sent to the client.
void ConfigMenuState::MoveSkyboxBrightness(const Action& action)
{
    if (SliderMoved(action, "skyboxBrightnessSlider", "skyboxBrightnessValue", PercentText(action.value)))
        StoreFloat("skyboxBrightness", action.value);
}

void ConfigMenuState::MoveRoomBrightness(const Action& action)
{
    // During a drag only the label and slider below follow. Storing and sending wait for the end,
    // so a session gets one update per drag.
    if (!action.inProgress) {
        // Setting the brightness by hand ends the automatic brightness.
        StoreFloat("roomBrightness", action.value);
        StoreBool("useAutoRoomBrightness", false);
        if (IsConnectedOrRecording()) {
            if (MultiplayerClient* client = Client()) {
                client->UpdateAutoBrightness(false);
                client->UpdateRoomBrightnessValue(action.value);
            }
        }
        // The automatic box is cleared by hand because it is a separate control that this slider
        // has just overruled.
        SetChecked("check_manual_brightness", false);
    }
    SetValueLabel("roomBrightnessValue", PercentText(action.value));
    SetSlider("roomBrightnessSlider", action.value);
}

void ConfigMenuState::SwitchAutoBrightness(const Action& action)
{
    StoreBool("useAutoRoomBrightness", action.checked);
    if (IsConnectedOrRecording()) {
        if (MultiplayerClient* client = Client())
            client->UpdateAutoBrightness(action.checked);
    }
    SetChecked("check_manual_brightness", action.checked);
}

// Returns true when the caller must stop. Without a world state nothing is refused; without a HUD
// the change is still refused, only no warning appears.
bool ConfigMenuState::RefusedInMirrorMode(const char* warning) const
{
    const StateSync::WorldState* world = World();
    if (!world || !world->Get<bool>(StateSync::GlobalBlock::IsMirrorModeEnabled))
        return false;
    Core* core = GetCore();
    if (HUD* hud = core ? core->GetHUD() : nullptr)
        hud->ShowWarning(warning, kMirrorWarningMs);
    return true;
}

void ConfigMenuState::StepTable(const Action& action)
{
    if (RefusedInMirrorMode("Cannot Adjust Table in Mirror Mode"))
        return;
    RoomManager* room = Room();
    if (!room)
        return;
    const StateSync::WorldState* world = World();
    // In a session the step starts from the shared mode, which the local room may not have taken
    // over yet.
    const uint8_t current = ClientState() == 2 && world
                                ? world->Get<uint8_t>(StateSync::GlobalBlock::FurnitureSettingID)
                                : room->GetTableMode();
    uint8_t next = 0;
    if (action.action == "table_next") {
        next = static_cast<uint8_t>(current + 1);
        if (next >= 4)
            next = 0;
    } else {
        // The four modes form a ring: 0 steps back to 3, just as 3 steps on to 0 above.
        next = current == 0 ? 3 : static_cast<uint8_t>(current - 1);
    }
    // Must come before the chair handling, because ApplyChairRule asks the room for its mode.
    room->SetTableSeating(next);
    SetLabel("label_table", TableModeText(next));
    if (next == 2) {
        // Going to mode 2 keeps the present chairs up to its limit: 8 stay 8, while 20 become 12.
        const uint8_t chairs = std::min(room->GetChairCount(), kRoundTableChairs);
        SetLabel("chair_label", std::to_string(chairs));
        room->SetChairCount(chairs);
    } else if (next == 0 || next == 3) {
        // The count passed in hardly matters here: mode 0 allows no chairs and mode 3 always seats
        // two.
        ApplyChairRule(room->GetChairCount());
    }
    // Comes last, so that the session receives the count after the limit has been applied.
    ReportSeating();
}

void ConfigMenuState::StepChairs(const Action& action)
{
    if (RefusedInMirrorMode("Cannot Adjust Chairs in Mirror Mode"))
        return;
    RoomManager* room = Room();
    if (!room)
        return;
    const StateSync::WorldState* world = World();
    const uint8_t current =
        ClientState() == 2 && world ? world->Get<uint8_t>(StateSync::GlobalBlock::ChairCount) : room->GetChairCount();
    uint8_t chairs = 0;
    if (action.action == "add_chair") {
        // From 31 a step up gives 32 and so starts again at none. In the table modes the smaller
        // limits below take effect long before that.
        chairs = static_cast<uint8_t>(current + 1);
        if (chairs >= kChairCountWrap)
            chairs = 0;
        room->SetChairCount(chairs);
    } else {
        // No chair less than none: the byte wraps and the mode's limit applies.
        chairs = static_cast<uint8_t>(current - 1);
    }
    // Settles the final count. In mode 1, 0 less one wraps to 255 and becomes 10, so stepping down
    // from none lands on the maximum; 10 plus one stays 10.
    ApplyChairRule(chairs);
    // What is sent is the room's count after the rule, not the number computed above.
    if (IsConnectedOrRecording()) {
        if (MultiplayerClient* client = Client())
            client->UpdateChairCount(room->GetChairCount());
    }
}

// Limits a wanted count to what the room's mode allows, then writes it to both label and room.
// Without a room the count comes back unchanged and nothing is written.
uint8_t ConfigMenuState::ApplyChairRule(uint8_t chairs)
{
    RoomManager* room = Room();
    if (!room)
        return chairs;
    uint8_t allowed = 0;
    switch (room->GetTableMode()) {
    case 1: allowed = std::min(chairs, kConferenceChairs); break;
    case 2: allowed = std::min(chairs, kRoundTableChairs); break;
    case 3: allowed = kInterviewChairs; break;
    default: allowed = 0; break; // no table, or a mode nobody knows
    }
    // to_string promotes the byte to an int, so the label gets digits and not a character.
    SetLabel("chair_label", std::to_string(allowed));
    room->SetChairCount(allowed);
    return allowed;
}

// Both values are read back from the room, so call this only after the mode and chairs have been
// set there.
void ConfigMenuState::ReportSeating()
{
    if (!IsConnectedOrRecording())
        return;
    MultiplayerClient* client = Client();
    RoomManager* room = Room();
    if (!client || !room)
        return;
    client->UpdateConferenceTableID(room->GetTableMode());
    client->UpdateChairCount(room->GetChairCount());
}
