/*
 * Plays a text of timed steps into the running application as pointer, key and tool actions, and
 * prints what the application then shows through a Host. Parse turns the lines into steps sorted
 * by frame, and PlayStep carries out one of them. PlayBefore, PlayInFrame and PlayAfterFrame share
 * one position in that list, m_next, so a step that has to wait holds back all the steps behind
 * it. PlayBefore also records the frame number that the other two compare against, so it has to
 * come first in each frame.
 */
#include "app/desktop/ScriptedInput.h"

#include "app/core/Core.h"
#include "app/core/vxApplication.h"
#include "app/menus/ConfigMenuState.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/menus/MainMenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "app/menus/TransferFunctionMenuState.h"
#include "app/vrscene/AvatarManager.h"
#include "app/vrscene/DrawingManager.h"
#include "app/vrscene/ImagePanel.h"
#include "app/vrscene/ImageRender.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VRSelector.h"

#include "gui/Button.h"
#include "gui/GUIElement.h"
#include "gui/Label.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/KeyFrameManager.h"
#include "narration/SupplementalFileManager.h"
#include "narration/Teleprompter.h"
#include "libraries/TeleprompterScriptLibrary.h"
#include "render/FBO.h"
#include "render/Texture.h"
#include "foundation/InteractiveObject.h"
#include "projects/VoxelProject.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "volumerender/ITransformation.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/TransferFunction.h"
#include "foundation/BasicEvents.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <utility>
#include <fstream>
#include <sstream>

namespace {

// The keys' names a script may give in place of their codes, in code order
// from 3: the letters, then the named keys, F1 to F12 and the keypad's 1 to 9.
const char* const kKeyNames[] = {
    "W", "A", "S", "D", "Q", "E", "R", "T", "Y", "U", "I", "O", "P", "F", "G", "H", "J", "K", "L", "Z", "X",
    "C", "V", "B", "N", "M", "Backspace", "Shift", "Space", "Left", "Right", "Up", "Down", "Control",
    "RightControl", "Escape", "Comma", "Period", "Grave", "PageUp", "PageDown", "F1", "F2", "F3", "F4", "F5",
    "F6", "F7", "F8", "F9", "F10", "F11", "F12", "Keypad1", "Keypad2", "Keypad3", "Keypad4", "Keypad5",
    "Keypad6", "Keypad7", "Keypad8", "Keypad9",
};
// A name's code is its index in kKeyNames plus this: W at index 0 is 3, Backspace at index 26 is
// 29. A name put into the middle of the table would shift the codes of all the names after it.
constexpr int kFirstScriptedKeyCode = 3;

// Other names people write for the same keys.
const std::pair<const char*, const char*> kKeyAliases[] = {
    {"LeftShift", "Shift"}, {"LeftControl", "Control"}, {"Ctrl", "Control"}, {"Esc", "Escape"},
};

std::string KeyNameLowered(std::string text)
{
    // The lambda takes an unsigned char because std::tolower is undefined for negative values,
    // which a plain char can hold for bytes beyond ASCII.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The pointer to window pixel (x, y), then the left button pressed and
// released as `press` and `release` say.
void ScriptedPointer(vxApplication& app, float x, float y, bool press, bool release,
                     SB::BasicEvents::MouseButton button = SB::BasicEvents::MOUSE_LEFT)
{
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    // The move goes first so that the press and the release happen at the new position. The window
    // size travels with the event, as x and y are pixels of that window.
    app.OnMouseMove({x, y, window.m_windowWidth, window.m_windowHeight});
    // With both flags set, press and release follow each other within the same call, so no frame
    // is drawn between them.
    if (press)
        app.OnMousePressed({button, SB::BasicEvents::MOUSE_PRESS});
    if (release)
        app.OnMousePressed({button, SB::BasicEvents::MOUSE_RELEASE});
}

// The step's kind without its "-element" ending.
std::string PointerKind(const std::string& kind)
{
    const std::string ending = "-element";
    // The kind must be longer than the ending, so the bare ending is never cut to nothing.
    // "press-element" has 13 characters, the ending 8, which leaves "press"; "click-selector" has
    // another ending and comes back whole.
    return kind.size() > ending.size() && kind.compare(kind.size() - ending.size(), ending.size(), ending) == 0
               ? kind.substr(0, kind.size() - ending.size())
               : kind;
}

// Whether a step is a picture that waits for the opened view to load.
bool IsShot(const ScriptedInput::Step& step)
{
    return step.kind == "window-shot" || step.kind == "shot";
}

// Whether a project is open whose view has not loaded yet.
bool ViewLoading(vxApplication& app)
{
    const Core* core = app.GetCore();
    // Without a project this is false, so a picture of the bare menus is taken at once. The
    // const_cast is there because GetCurrentProject is called on a Core held through a pointer to
    // const.
    return core && const_cast<Core*>(core)->GetCurrentProject() && !ScriptedInput::ViewLoaded(app);
}

// The current project's name, "(none)" without one.
std::string OpenedName(vxApplication& app)
{
    VoxelProject* opened = app.GetCore() ? app.GetCore()->GetCurrentProject() : nullptr;
    return opened ? opened->GetProjectName() : "(none)";
}

// The VR selector's state and panel, as a line of the results.
void ReportSelector(vxApplication& app, ScriptedInput::Host& host, const std::string& clicked)
{
    VRSelector* selector = app.GetCore() ? app.GetCore()->GetVRSelector() : nullptr;
    GUIElement* panel = selector ? selector->GetPanel() : nullptr;
    if (!panel)
        return;
    std::string line = "Selector after " + clicked + ": state " + std::to_string(selector->GetCurrentState());
    // The name has to match the panel's element letter for letter, "Promt" included. If nothing is
    // found, or it is not a Label, the cast gives null and the line goes without the prompt.
    if (const auto* prompt = dynamic_cast<Label*>(panel->FindElement("Promt")))
        line += ", prompt \"" + prompt->m_text + "\" in (" + std::to_string(prompt->m_color.r) + ", " +
                std::to_string(prompt->m_color.g) + ", " + std::to_string(prompt->m_color.b) + ", " +
                std::to_string(prompt->m_color.a) + ")";
    // A button that the panel lacks is left out of the line, so a missing name differs from one
    // reported as disabled.
    for (const char* name : {"vr_oculus", "vr_vive"})
        if (const auto* button = dynamic_cast<const Button*>(panel->FindElement(name)))
            line += std::string(", ") + name + (button->IsEnabled() ? " enabled" : " disabled");
    host.Print(line);
}

// The current project's opacity anchors, in their stored order, as a line
// of the results.
void ReportOpacityAnchors(vxApplication& app, ScriptedInput::Host& host)
{
    VoxelProject* project = app.GetCore() ? app.GetCore()->GetCurrentProject() : nullptr;
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    if (!schemes) {
        host.Print("Opacity anchors: (no project)");
        return;
    }
    const std::vector<TransferFunction::OpacityAnchor> anchors = schemes->GetTransferFunction()->GetOpacityAnchors();
    std::string line = "Opacity anchors: " + std::to_string(anchors.size());
    char point[64];
    for (const TransferFunction::OpacityAnchor& anchor : anchors) {
        // Three decimals keep the line short, so anchors closer together than that can print
        // alike. snprintf cuts off at the buffer's end instead of writing past it.
        std::snprintf(point, sizeof(point), " (%.3f, %.3f)", anchor.first, anchor.second);
        line += point;
    }
    host.Print(line);
}

// The current project's placement beside the one the world state's global
// block holds, as a line of the results: 16 numbers each, column by column.
void ReportPlacement(vxApplication& app, ScriptedInput::Host& host)
{
    Core* core = app.GetCore();
    VoxelProject* project = core ? core->GetCurrentProject() : nullptr;
    ITransformation* transformation = project ? project->GetTransformation() : nullptr;
    if (!transformation) {
        host.Print("Placement: (no project)");
        return;
    }
    const auto text = [](const glm::mat4& m) {
        std::string numbers;
        char number[32];
        for (int column = 0; column < 4; ++column)
            for (int row = 0; row < 4; ++row) {
                // glm indexes a matrix by column first, so a translation appears as numbers 13 to
                // 15 of the 16. The separator is empty only before the first number.
                std::snprintf(number, sizeof(number), "%s%.6g", numbers.empty() ? "" : " ", m[column][row]);
                numbers += number;
            }
        return numbers;
    };
    // The shared matrix is read from the world state independently of the project's own, so the
    // printed line shows whether the two agree.
    const glm::mat4 shared = core->GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation);
    host.Print("Placement: project " + text(transformation->GetTransform()) + "; shared " + text(shared));
}

// "Screen: on|dark WxH centre R G B": the room screen's state, the picture it
// shows and that picture's middle pixel (rows top first).
void ReportScreen(vxApplication& app, ScriptedInput::Host& host)
{
    Core* core = app.GetCore();
    RoomManager* room = core ? core->GetRoom() : nullptr;
    if (!room) {
        host.Print("Screen: (no room)");
        return;
    }
    std::string text = std::string("Screen: ") + (room->GetDisplayState() == 1 ? "on" : "dark");
    const Raster& picture = room->GetDisplayedRaster();
    const glm::ivec3 size = picture.GetSize();
    // Without a usable picture the line ends after "on" or "dark", and no pixel is read.
    if (picture.Valid() && size.x > 0 && size.y > 0) {
        const uint32_t channels = Raster::GetChannelCount(picture.GetDataType());
        // The scan line gives the start of the middle row in slice 0, and the offset steps over
        // half a row of pixels. A 1920x1080 picture is read at row 540, column 960.
        const uint8_t* middle = picture.GetScanLinePtr(size.y / 2, 0) + size_t(size.x / 2) * picture.GetBytesPerVoxel();
        text += " " + std::to_string(size.x) + "x" + std::to_string(size.y) + " centre";
        // At most three channels are printed, so a fourth is left out, and a picture with one
        // channel gives a single number.
        for (uint32_t channel = 0; channel < std::min<uint32_t>(channels, 3); ++channel)
            text += " " + std::to_string(middle[channel]);
    }
    host.Print(text);
}

// What the teleprompter drew last: its script, its framebuffer's size and
// how many rows of the top and of the bottom quarter hold light pixels.
void ReportTeleprompter(vxApplication& app, ScriptedInput::Host& host)
{
    Core* core = app.GetCore();
    Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr;
    if (!teleprompter || !teleprompter->GetTexture()) {
        host.Print("Teleprompter: not drawn");
        return;
    }
    glm::ivec2 size(0);
    teleprompter->GetFrameBuffer()->GetSize(size.x, size.y);
    // Four bytes for each pixel, rows packed without gaps; litRows relies on the same layout when
    // it computes where a row starts.
    std::vector<uint8_t> pixels(size_t(size.x) * size_t(size.y) * 4);
    teleprompter->GetTexture()->ReadRGBA8(0, pixels.data());
    // Counts the rows from `from` up to but not including `to` that hold at least one light pixel.
    // With 400 rows, the top quarter is rows 300 to 399 and the bottom quarter rows 0 to 99.
    const auto litRows = [&](int from, int to) {
        int lit = 0;
        for (int y = from; y < to; ++y) {
            const uint8_t* row = &pixels[size_t(y) * size_t(size.x) * 4];
            for (int x = 0; x < size.x; ++x) {
                // All three colour channels must exceed 128, so a strongly coloured but dark-toned
                // pixel does not count as light. The break lets a row count once, however many
                // light pixels it has.
                if (row[4 * x] > 128 && row[4 * x + 1] > 128 && row[4 * x + 2] > 128) {
                    ++lit;
                    break;
                }
            }
        }
        return lit;
    };
    // Rows bottom first.
    host.Print("Teleprompter: \"" + teleprompter->GetScriptName() + "\" " + std::to_string(size.x) + "x" +
               std::to_string(size.y) + " top " + std::to_string(litRows(size.y - size.y / 4, size.y)) + " bottom " +
               std::to_string(litRows(0, size.y / 4)));
}

// The image arc's panels on show, by name, the highlighted one starred.
void ReportPanels(vxApplication& app, ScriptedInput::Host& host)
{
    Core* core = app.GetCore();
    ImageRender* images = core ? core->GetImageRender() : nullptr;
    std::string text = "Panels:";
    // Without an image arc the line is just "Panels:", the same as for an arc with no panels on
    // show.
    if (images)
        for (const std::shared_ptr<ImagePanel>& panel : images->GetImages())
            text += " " + panel->GetName() + (panel->IsHighlighted() ? "*" : "");
    host.Print(text);
}

// A tap on the panel on show at `index`: what the image arc and the
// object mover do for a short press, the tapped flag set while the
// panel's handle is released.
void TapPanel(vxApplication& app, int index)
{
    Core* core = app.GetCore();
    ImageRender* images = core ? core->GetImageRender() : nullptr;
    const ImageRender::Panels shown = images ? images->GetImages() : ImageRender::Panels();
    // The sign is tested before the cast, because a negative index would turn into a huge size_t.
    // An index out of range, or a panel without a handle, makes the tap do nothing.
    if (index < 0 || static_cast<size_t>(index) >= shown.size() || !shown[size_t(index)]->GetHandle())
        return;
    // This shared pointer keeps the panel alive through Release, even if the release changes which
    // panels the arc shows; the flag is cleared on the same panel afterwards.
    const std::shared_ptr<ImagePanel> panel = shown[size_t(index)];
    panel->SetTapped(true);
    panel->GetHandle()->Release();
    panel->SetTapped(false);
}

// The other users of the session, by slot.
std::vector<int> OtherUsers(vxApplication& app)
{
    std::vector<int> users;
    MultiplayerClient* client = app.GetCore() ? app.GetCore()->GetMultiplayerClient() : nullptr;
    if (!client || !client->IsActiveState())
        return users;
    const uint32_t slots = client->GetClientSlots();
    // Bit n of the mask stands for slot n. With slots 0, 1 and 3 taken (mask 11) and this user in
    // slot 1, the result is 0 and 3.
    for (int slot = 0; slot < StateSync::WorldState::kUserCount; ++slot)
        if (slot != client->GetUserId() && (slots & (1u << slot)))
            users.push_back(slot);
    return users;
}

// Whether there are other users in the session and every one is drawn with
// a model.
bool OtherAvatarsShown(vxApplication& app)
{
    const std::vector<int> users = OtherUsers(app);
    const AvatarManager* avatars = app.GetCore()->GetAvatars();
    // std::all_of is true for an empty list, so the separate test for emptiness keeps wait-avatars
    // waiting while nobody else is in the session.
    return avatars && !users.empty() && std::all_of(users.begin(), users.end(),
                                         [avatars](int user) { return avatars->HasUserAvatar(user); });
}

// "Avatars: SLOT STATE ...": how each other user of the session is drawn, a
// model, or the figure while the model is downloading or loading or when
// there is none; "Avatars: none" without other users.
void ReportAvatars(vxApplication& app, ScriptedInput::Host& host)
{
    const std::vector<int> users = OtherUsers(app);
    if (users.empty()) {
        host.Print("Avatars: none");
        return;
    }
    const AvatarManager* avatars = app.GetCore()->GetAvatars();
    std::string line = "Avatars:";
    for (const int user : users) {
        const uint32_t bit = 1u << user;
        // The first condition that holds decides. A user who has a model is "model" even if a
        // download or load bit is set, and downloading goes before loading. A line may read
        // "Avatars: 0 model 3 loading".
        const char* state = !avatars                                     ? "figure"
                             : avatars->HasUserAvatar(user)               ? "model"
                             : (avatars->GetDownloadingMask() & bit) != 0 ? "downloading"
                             : (avatars->GetLoadingMask() & bit) != 0     ? "loading"
                                                                          : "figure";
        line += " " + std::to_string(user) + " " + state;
    }
    host.Print(line);
}

// Whether the drawing manager's lists hold `strokes` strokes and at least
// `nodes` nodes in all.
bool StrokesHeld(vxApplication& app, int strokes, int nodes)
{
    const DrawingManager* drawings = app.GetCore() ? app.GetCore()->GetDrawingManager() : nullptr;
    size_t strokeCount = 0;
    size_t nodeCount = 0;
    for (int user = 0; drawings && user < DrawingManager::kUserCount; ++user)
        for (const DrawingManager::Stroke& stroke : drawings->GetStrokes(user)) {
            ++strokeCount;
            nodeCount += stroke.size();
        }
    // The stroke count must match exactly, while the node count is a minimum: for 2 strokes and 10
    // nodes, strokes of 4 and 7 nodes pass, but a third stroke fails. Negative requests are raised
    // to 0 before the cast, which would otherwise make them huge. Without a drawing manager both
    // counts are 0.
    return strokeCount == static_cast<size_t>(std::max(strokes, 0)) && nodeCount >= static_cast<size_t>(std::max(nodes, 0));
}

// "Strokes: SLOT:N,N ...": each user list that holds strokes, with the node
// count of every stroke; "Strokes: none" without any.
void ReportStrokes(vxApplication& app, ScriptedInput::Host& host)
{
    const DrawingManager* drawings = app.GetCore() ? app.GetCore()->GetDrawingManager() : nullptr;
    std::string line = "Strokes:";
    for (int user = 0; drawings && user < DrawingManager::kUserCount; ++user) {
        const DrawingManager::StrokeList& strokes = drawings->GetStrokes(user);
        if (strokes.empty())
            continue;
        // Each list starts with its slot, and commas part the node counts: "Strokes: 0:12,5 2:8"
        // means two strokes in slot 0 and one in slot 2.
        line += " " + std::to_string(user) + ":";
        for (size_t i = 0; i < strokes.size(); ++i)
            line += (i == 0 ? "" : ",") + std::to_string(strokes[i].size());
    }
    // Text that is still the bare heading means that no list held a stroke.
    host.Print(line == "Strokes:" ? "Strokes: none" : line);
}

} // namespace

// Takes either a number, returned as it is without a look at the name table, or a name in upper or
// lower case; -1 means neither. "shift" is at index 27 and gives 30. A signed number such as "-5"
// is not all digits, so it is looked up as a name and refused.
int ScriptedInput::KeyCode(const std::string& key)
{
    if (!key.empty() && std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isdigit(c); })) {
        // A code as the application numbers its keys.
        errno = 0;
        const long code = std::strtol(key.c_str(), nullptr, 10);
        // errno catches a number too large for long, and the comparison one that fits long but not
        // int. errno is cleared beforehand because strtol sets it on failure but does not reset it
        // on success.
        return errno == 0 && code <= std::numeric_limits<int>::max() ? static_cast<int>(code) : -1;
    }
    std::string name = KeyNameLowered(key);
    // An alias is replaced by its table name before the search, so "Ctrl" becomes "control", found
    // at index 33, code 36. No replacement is itself an alias, so the order of the pairs does not
    // matter.
    for (const auto& [alias, canonical] : kKeyAliases)
        if (name == KeyNameLowered(alias))
            name = KeyNameLowered(canonical);
    for (size_t i = 0; i < std::size(kKeyNames); ++i)
        if (name == KeyNameLowered(kKeyNames[i]))
            return kFirstScriptedKeyCode + static_cast<int>(i);
    return -1;
}

std::vector<std::string> ScriptedInput::KeyNames()
{
    return std::vector<std::string>(std::begin(kKeyNames), std::end(kKeyNames));
}

std::vector<std::string> ScriptedInput::StepKinds()
{
    // Parse does not consult this list. A new kind also needs a branch there, or its lines are
    // refused, and its action in PlayStep.
    return {"key-press",       "key-release",        "click",           "press",          "move",
            "release",         "right-press",        "right-release",   "click-element",  "press-element",
            "move-element",    "release-element",    "click-selector",  "print-label",    "print-menus",
            "print-opacity-anchors", "print-placement", "slide",        "print-screen",   "tap-panel",
            "print-panels",    "drone",              "teleprompter",    "print-teleprompter", "print-avatars",
            "wait-avatars",    "print-strokes",      "wait-strokes",    "shot",           "window-shot",
            "capture-key-frames", "auto-count"};
}

SB::Status ScriptedInput::Read(const std::string& path)
{
    std::ifstream file(SB::PathFromUtf8(path));
    // A script that cannot be opened is reported here, before Parse, so the steps already held
    // stay in place.
    if (!file)
        return SB::Status::Unreadable("cannot read the input script " + path);
    return Parse(file, path);
}

SB::Status ScriptedInput::Parse(std::istream& text, const std::string& name)
{
    // Steps collect in a local list and replace m_steps only after the last line has been read. A
    // bad line therefore leaves the earlier script and its position as they were.
    std::vector<Step> steps;
    int number = 0;
    for (std::string line; std::getline(text, line);) {
        // Blank lines and remarks are counted too, so that the number in an error message is the
        // line's number in the text.
        ++number;
        // A remark needs its '#' in the first column; with a space before it, the line is read as
        // a step and refused.
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Step step;
        // Each line begins with the frame and the kind. If either is missing or the frame is
        // negative, `read` is false, all the branches below are passed over and the line is
        // refused.
        bool read = static_cast<bool>(words >> step.frame >> step.kind) && step.frame >= 0;
        std::string why;
        if (read && (step.kind == "key-press" || step.kind == "key-release")) {
            std::string key;
            read = static_cast<bool>(words >> key);
            if (read) {
                const int code = KeyCode(key);
                if (code < 0)
                    why = " (no key is named " + key + "; lumivox view --help lists the names)";
                // The unknown name is refused here at reading time, so no key step with the code
                // -1 gets into the list.
                read = code >= 0;
                step.key = code;
            }
        }
        else if (read && (step.kind == "click" || step.kind == "press" || step.kind == "move" ||
                          step.kind == "release" || step.kind == "right-press" || step.kind == "right-release"))
            read = static_cast<bool>(words >> step.x >> step.y);
        else if (read && step.kind == "click-element") {
            // Element names may hold spaces (a list's rows are named after
            // their titles): the name is the rest of the line.
            std::getline(words >> std::ws, step.argument);
            // For text made only of blanks, find_last_not_of returns npos; adding 1 wraps to 0,
            // and the whole string is erased. Including \r removes the end of a line written with
            // Windows line ends.
            step.argument.erase(step.argument.find_last_not_of(" \t\r") + 1);
            read = !step.argument.empty();
        } else if (read && (step.kind == "print-label" || step.kind == "click-selector" ||
                            step.kind == "capture-key-frames" || IsShot(step)))
            read = static_cast<bool>(words >> step.argument);
        else if (read && (step.kind == "press-element" || step.kind == "move-element" ||
                          step.kind == "release-element"))
            read = static_cast<bool>(words >> step.argument >> step.x >> step.y);
        else if (read && step.kind == "wait-strokes") {
            // The node count is optional.
            read = static_cast<bool>(words >> step.key);
            // A missing node count becomes 0, so the number of strokes alone decides. The two
            // numbers travel in fields used otherwise by other kinds, strokes in `key` and nodes
            // in `x`, and PlayBefore takes them from there.
            if (read && !(words >> step.x))
                step.x = 0.0f;
        } else if (read && (step.kind == "slide" || step.kind == "tap-panel"))
            read = static_cast<bool>(words >> step.key);
        else if (read && step.kind == "drone")
            read = static_cast<bool>(words >> step.argument) && (step.argument == "on" || step.argument == "off");
        else if (read && step.kind == "teleprompter") {
            // A script's name, then its text: the rest of the line.
            read = static_cast<bool>(words >> step.argument);
            // Whether the line is accepted was settled by the script's name, so a name without
            // text is valid and makes an empty script.
            std::getline(words >> std::ws, step.text);
            step.text.erase(step.text.find_last_not_of(" \t\r") + 1);
        }
        else if (read && (step.kind == "print-menus" || step.kind == "print-opacity-anchors" ||
                          step.kind == "print-placement" || step.kind == "print-screen" ||
                          step.kind == "print-teleprompter" || step.kind == "print-panels" ||
                          step.kind == "print-avatars" || step.kind == "wait-avatars" ||
                          step.kind == "print-strokes" || step.kind == "auto-count"))
            read = true;
        else
            read = false;
        // Reading stops at the first bad line, which is quoted whole; `why` adds a reason only for
        // an unknown key name.
        if (!read)
            return SB::Status::Invalid(name + " line " + std::to_string(number) + " is not an input step: " + line +
                                       why);
        steps.push_back(step);
    }
    // Playing walks the list once from front to back, so it must be in frame order. The stable
    // sort keeps steps of the same frame as written; otherwise a release could come before its
    // press.
    std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) { return a.frame < b.frame; });
    m_steps = std::move(steps);
    // The new script starts from its first step, wherever the one before had got to.
    m_next = 0;
    return SB::Status::Ok();
}

void ScriptedInput::PlayBefore(int frame, vxApplication& app, Host& host)
{
    // Kept for PlayInFrame and PlayAfterFrame, which are not given the frame number themselves.
    m_frame = frame;
    // Steps of earlier frames count as due as well, so held-back steps catch up. If a shot for
    // frame 10 waits until frame 40, a key press for frame 12 follows it in frame 40. Each break
    // leaves m_next on the waiting step, which is tried again at the next call.
    for (; m_next < m_steps.size() && m_steps[m_next].frame <= frame; ++m_next) {
        const Step& step = m_steps[m_next];
        if (IsShot(step) && ViewLoading(app))
            break;
        // With m_shotsInFrame set, both kinds of picture are left for PlayInFrame and
        // PlayAfterFrame, and the steps behind them wait until those have run.
        if (m_shotsInFrame && IsShot(step))
            break;
        // A wait step is played only once its condition holds; PlayStep then prints the same
        // report as the matching print step.
        if (step.kind == "wait-avatars" && !OtherAvatarsShown(app))
            break;
        if (step.kind == "wait-strokes" && !StrokesHeld(app, step.key, static_cast<int>(step.x)))
            break;
        PlayStep(step, app, host);
    }
}

void ScriptedInput::PlayInFrame(vxApplication& app, Host& host)
{
    // Only shots at the very front of the list are played. With a shot, a window-shot and a key
    // press due in one frame, this takes the shot, PlayAfterFrame the window-shot, and the next
    // PlayBefore the key press. A window-shot written before a shot pushes the shot into the next
    // frame.
    for (; m_next < m_steps.size() && m_steps[m_next].frame <= m_frame && m_steps[m_next].kind == "shot"; ++m_next) {
        if (ViewLoading(app))
            break;
        PlayStep(m_steps[m_next], app, host);
    }
}

void ScriptedInput::PlayAfterFrame(vxApplication& app, Host& host)
{
    // Stops at the first step that is not a window-shot, so whatever follows the pictures in the
    // script still happens after them.
    for (; m_next < m_steps.size() && m_steps[m_next].frame <= m_frame && m_steps[m_next].kind == "window-shot";
         ++m_next) {
        if (ViewLoading(app))
            break;
        PlayStep(m_steps[m_next], app, host);
    }
}

// Tries the kinds one after another, and each branch returns. The order matters: steps without an
// argument must be dealt with before the test for an empty argument, and what remains after the
// picture and movie branches is about a named element.
void ScriptedInput::PlayStep(const Step& step, vxApplication& app, Host& host)
{
    if (step.kind == "print-menus") {
        // The frame printed is the one the script asked for, which can be earlier than the frame
        // being drawn if the step was held back.
        host.Print("Before frame " + std::to_string(step.frame) + ": menus " + MenuStack(app) + "; opened " +
                   OpenedName(app));
        return;
    }
    if (step.kind == "print-opacity-anchors") {
        ReportOpacityAnchors(app, host);
        return;
    }
    if (step.kind == "print-placement") {
        ReportPlacement(app, host);
        return;
    }
    if (step.kind == "auto-count") {
        // What the counting tool's count button does: a count of the whole
        // volume in the background, its progress on the room's bar.
        Core* core = app.GetCore();
        // A project that is open but is not a volume project gives the same warning as no project
        // at all.
        VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
        if (!project) {
            host.Warn(step.frame, "no volume project to count in");
            return;
        }
        project->TiledConvolution(true);
        host.Print("Automatic count started");
        return;
    }
    if (step.kind == "slide") {
        // Without a core or a slide manager the step passes silently; the index goes on as the
        // script gave it, with no range check here.
        if (Core* core = app.GetCore())
            if (SupplementalFileManager* slides = core->GetSupplementalFileManager())
                slides->SetSlideIndex(step.key);
        return;
    }
    if (step.kind == "print-screen") {
        ReportScreen(app, host);
        return;
    }
    if (step.kind == "print-teleprompter") {
        ReportTeleprompter(app, host);
        return;
    }
    if (step.kind == "print-panels") {
        ReportPanels(app, host);
        return;
    }
    if (step.kind == "tap-panel") {
        TapPanel(app, step.key);
        return;
    }
    if (step.kind == "drone") {
        // The host's switch: on is a request the next frame carries out,
        // off switches the camera off at once.
        if (Core* core = app.GetCore())
            core->GetDroneCamera()->SetShouldEnableDrone(step.argument == "on");
        return;
    }
    if (step.kind == "teleprompter") {
        // The host's part: a new script, shown on the active teleprompter.
        Core* core = app.GetCore();
        Teleprompter* teleprompter = core ? core->GetTeleprompter() : nullptr;
        if (!teleprompter)
            return;
        // The script is created first because SetScript refers to it by name alone.
        core->GetTeleprompterScriptLibrary()->CreateScript(step.argument, step.text);
        teleprompter->SetScript(step.argument);
        teleprompter->SetActive(true);
        return;
    }
    if (step.kind == "print-avatars" || step.kind == "wait-avatars") {
        ReportAvatars(app, host);
        return;
    }
    if (step.kind == "print-strokes" || step.kind == "wait-strokes") {
        ReportStrokes(app, host);
        return;
    }
    if (step.kind == "key-press" || step.kind == "key-release") {
        SB::BasicEvents::OnKeyEvent key;
        key.key = step.key;
        key.action = step.kind == "key-press" ? SB::BasicEvents::KEY_PRESS : SB::BasicEvents::KEY_RELEASE;
        app.OnKeyPressed(key);
        return;
    }
    if (step.kind == "right-press" || step.kind == "right-release") {
        ScriptedPointer(app, step.x, step.y, step.kind == "right-press", step.kind == "right-release",
                        SB::BasicEvents::MOUSE_RIGHT);
        return;
    }
    // "press-element" and "press" share the kind "press" from here on; the empty argument tells
    // them apart, since Parse refuses an element step without a name.
    const std::string kind = PointerKind(step.kind);
    if (step.argument.empty()) {
        // A move matches neither condition, so it sends the pointer's position without a button
        // event.
        ScriptedPointer(app, step.x, step.y, kind == "click" || kind == "press", kind == "click" || kind == "release");
        return;
    }
    if (step.kind == "shot") {
        // The state is printed ahead of the picture, so the results tell what was open even when
        // writing the picture fails.
        ReportState(app, host);
        const glm::ivec2 size = host.ShotSize();
        // WriteShot returns the text of its problem, and an empty text means success.
        if (const std::string problem = host.WriteShot(step.argument); problem.empty())
            host.Print("Shot (" + std::to_string(size.x) + "x" + std::to_string(size.y) + ") to " + step.argument);
        else
            host.Warn(step.frame, problem);
        return;
    }
    if (step.kind == "capture-key-frames") {
        Core* core = app.GetCore();
        KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
        if (!keyFrames) {
            host.Warn(step.frame, "no key frames to capture");
            return;
        }
        const int height = ConfigManager::GetIntVariable("videoCaptureResolution");
        // Integer steps from left to right make the width 16:9 and then round it down to a
        // multiple of 4. A height of 1080 gives 1920; 480 gives 853 and then 852.
        const glm::ivec2 size(height * 16 / 9 / 4 * 4, height);
        const std::string path = SB::FileSystem::GetAbsolutePath(step.argument, SB::Location::UserVideos).string();
        // Taking up the key-frame tool stops the room's intro flight: the
        // movie is the user's key frames alone.
        keyFrames->SetPlayIntroSequence(false);
        const int endTime = keyFrames->GetEndTime();
        auto receiver = std::make_shared<KeyFrameCaptureReceiver>(path, size, endTime, core);
        // A receiver that is not recording stops the step here, so it never reaches the capture
        // manager and no capture is requested.
        if (!receiver->IsRecording()) {
            host.Warn(step.frame, "the key-frame movie " + path + ".mp4 could not be started");
            return;
        }
        core->GetCaptureManager()->SetReciever(receiver);
        keyFrames->SetShouldStartCapture(true);
        host.Print("Key-frame movie to " + receiver->GetFileName() + " (" + std::to_string(size.x) + "x" +
                   std::to_string(size.y) + ", " + std::to_string(endTime) + " ms)");
        return;
    }
    if (step.kind == "window-shot") {
        if (host.WriteWindowShot(step.argument))
            host.Print("Window shot to " + step.argument);
        else
            host.Warn(step.frame, "the window could not be read into " + step.argument);
        return;
    }
    // The element is looked up in the open menu, or in the VR selector's
    // panel for click-selector.
    const bool selector = step.kind == "click-selector";
    GUIElement* root = nullptr;
    if (selector) {
        VRSelector* selectorOfCore = app.GetCore() ? app.GetCore()->GetVRSelector() : nullptr;
        root = selectorOfCore ? selectorOfCore->GetPanel() : nullptr;
    } else {
        MenuStateMachine* menus = app.GetCore() ? app.GetCore()->GetMenuStateMachine() : nullptr;
        // The top state is asked for only when the stack holds one. With no open menu the root
        // stays null, and so does the element.
        root = menus && menus->GetStackDepth() > 0 ? menus->GetTopState()->GetGUIRoot() : nullptr;
    }
    GUIElement* element = root ? root->FindElement(step.argument) : nullptr;
    // Comes before the test for a missing element, because a label that is not there is a result
    // to print, "(none)", and not a warning. An element of another type prints the same.
    if (step.kind == "print-label") {
        const auto* label = dynamic_cast<const Label*>(element);
        host.Print("Label " + step.argument + ": " + (label ? label->m_text : std::string("(none)")));
        return;
    }
    if (!element) {
        host.Warn(step.frame, "no element \"" + step.argument + "\" in the " +
                                  (selector ? "VR selector's panel" : "open menu") + " to " +
                                  (selector ? "click" : kind));
        return;
    }
    // A point of the element's rectangle (its centre for a click), from the
    // layout space of the window's menu or panel (height 2, centred) to
    // window pixels.
    const SB::ScreenBufferSizes& window = app.GetScreenViewportSize();
    const float width = static_cast<float>(window.m_windowWidth);
    const float height = static_cast<float>(window.m_windowHeight);
    const LayoutRect rect = element->GetRect();
    // PointerKind leaves "click-selector" unchanged, so the selector needs its own test to count
    // as a click.
    const bool click = selector || kind == "click";
    // The step's x runs from the left edge and its y from the top edge down, as fractions of the
    // element, while the layout's Y points up. With top 0.4, bottom 0 and y 0.25, the point lies
    // at 0.3. Fractions outside 0 to 1 are not limited, so a drag can leave the element.
    const glm::vec2 point(rect.left + (click ? 0.5f : step.x) * (rect.right - rect.left),
                          rect.top - (click ? 0.5f : step.y) * (rect.top - rect.bottom));
    // Half the window's height is one layout unit on both axes, so a wider window only moves the
    // centre. In a 1600x900 window the layout point (0, 0) becomes pixel (800, 450), and (0.5,
    // 0.25) becomes (1025, 337.5).
    ScriptedPointer(app, (point.x * height + width) / 2.0f, (1.0f - point.y) * height / 2.0f,
                    click || kind == "press", click || kind == "release");
    // Printed after the click has been delivered, so the line shows the state the click led to.
    if (selector)
        ReportSelector(app, host, step.argument);
}

bool ScriptedInput::ViewLoaded(vxApplication& app)
{
    const Core* core = app.GetCore();
    VoxelProject* project = core ? const_cast<Core*>(core)->GetCurrentProject() : nullptr;
    if (!project)
        return false;
    // While a project is playing, one completed frame is enough to count as loaded, whatever the
    // load state below says.
    if (project->IsPlaying() && project->GetCompletedFrames() > 0)
        return true;
    // Otherwise the load state must be 2 and the octree without failed loads, so a failed load
    // keeps pictures waiting. The octree is looked at only once the state is 2.
    return project->GetLoadState() == 2 && project->GetOctree()->GetFailedLoads() == 0;
}

std::string ScriptedInput::MenuStack(vxApplication& app)
{
    MenuStateMachine* menus = app.GetCore() ? app.GetCore()->GetMenuStateMachine() : nullptr;
    std::string stack;
    // Names are joined in the stack's index order with single spaces. Without a menu machine the
    // loop does not run and the text is empty.
    for (size_t i = 0; menus && i < menus->GetStackDepth(); ++i) {
        MenuState* state = menus->GetState(i);
        // The first match names the state, so a class derived from one tested earlier would be
        // reported under that earlier name; such a class belongs ahead of its base.
        const char* name = dynamic_cast<DefaultMenuState*>(state)            ? "DefaultMenuState"
                           : dynamic_cast<MainMenuState*>(state)             ? "MainMenuState"
                           : dynamic_cast<ConfigMenuState*>(state)           ? "ConfigMenuState"
                           : dynamic_cast<DenseVoxelViewerState*>(state)     ? "DenseVoxelViewerState"
                           : state->AsVolumeActionMenu()                     ? "DenseVoxelActionMenuState"
                           : dynamic_cast<TransferFunctionMenuState*>(state) ? "TransferFunctionMenuState"
                                                                             : "other";
        stack += (stack.empty() ? "" : " ") + std::string(name);
    }
    return stack;
}

void ScriptedInput::ReportState(vxApplication& app, Host& host)
{
    VoxelProject* opened = app.GetCore() ? app.GetCore()->GetCurrentProject() : nullptr;
    host.Print("Menus: " + MenuStack(app));
    host.Print("Opened: " + OpenedName(app));
    // Sliders are listed only when the open project has a current render, so the line is absent
    // without a project.
    if (RenderSchemes::Render* render = opened ? opened->GetRenderSchemes()->GetCurrentRender() : nullptr) {
        std::string sliders;
        for (const RenderSchemes::Render::FloatParameter& parameter : *render->GetFloatVect())
            sliders += " " + parameter.name + "=" + std::to_string(parameter.value);
        host.Print("Sliders:" + sliders);
    }
    // The studio camera once it has been on: its feed panel's picture.
    if (Core* core = app.GetCore()) {
        DroneCamera* drone = core->GetDroneCamera();
        const std::shared_ptr<ImagePanel> feed = drone->GetFeedPanel();
        const glm::ivec2 size = feed ? feed->GetTextureSize() : glm::ivec2(0);
        // A camera that is on is always reported, with 0x0 when it has no feed panel. One that is
        // off is reported only if its panel has a picture size; otherwise nothing is printed about
        // it.
        if (drone->GetIsDroneEnabled())
            host.Print("Studio camera: on, feed " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                       (feed && feed->IsVisible() ? " shown" : " hidden"));
        else if (size.x > 0)
            host.Print("Studio camera: off");
    }
}
