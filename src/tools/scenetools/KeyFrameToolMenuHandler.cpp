/*
 * Keeps the timeline panel in step with the key-frame manager and turns the panel's GUI actions
 * into calls on the manager, its track and the tool's logic. Each update first advances the
 * delete-all hold, then redraws from the manager's time, key frames and flags. Markers are built
 * from a stored layout snapshot, and again only when the snapshot differs, the tick marks changed
 * or this hand's dirty flag is set. Handlers that change shared state raise the dirty flags of
 * both hands, and each menu clears only its own.
 */
#include "tools/scenetools/KeyFrameToolMenuHandler.h"

#include "tools/Tool.h"
#include "tools/components/DefaultToolDevices.h"
#include "tools/scenetools/KeyFrameToolLogic.h"

#include "app/core/Core.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "gui/CheckBox.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/GUIRendering.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "gui/Timeline.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/KeyFrameManager.h"
#include "narration/WorldStateTrack.h"
#include "projects/BaseProject.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "vr/VRDevice.h"

#include <cctype>
#include <cfloat>
#include <cstdio>
#include <utility>

namespace {

namespace G = StateSync::GlobalBlock;

constexpr int kTrack = KeyFrameManager::kWorldStateTrack;
constexpr const char* kScrollWindow = "keyframe_timeline_scrollwindow";
constexpr const char* kTimeline = "keyframe_timeline";
constexpr const char* kCursor = "keyframe_timeline_cursor";
constexpr const char* kCursorLabel = "keyframe_timeline_cursor_label";
constexpr const char* kZoomSlider = "keyframe_timeline_zoom_slider";
constexpr const char* kZoomValue = "keyframe_timeline_zoom_value";
constexpr const char* kKeyEventOptions = "key_event_options";
constexpr const char* kHoldSlider = "keyframe_hold_slider";
constexpr const char* kHoldValue = "keyframe_hold_slider_value";
constexpr const char* kAxisRoot = "360_buttons_root";
constexpr const char* kPlayButton = "keyframe_pause_play_button";
constexpr const char* kCaptureButton = "keyframe_capture_button";
constexpr const char* kMoveCheckBox = "move_keyframe_checkbox";
constexpr const char* kJumpPrevious = "jump_previous_button";
constexpr const char* kJumpNext = "jump_next_button";
constexpr const char* kDeleteAllProgress = "delete_all_keyframes_progress";
constexpr const char* kRotationTemplateName = "keyframe_rotation";
constexpr const char* kMarkerMaterial = "timeline_event";
constexpr const char* kMarkerProgram = "Sprite";
constexpr int kZoomValueStyle = 4;
constexpr int kMarkerLabelStyle = 3;
// In points: a key frame without a hold would otherwise have a marker of zero width.
constexpr float kMarkerWidthWithoutHold = 5.0f;
constexpr float kMarkerHeight = 40.0f;
constexpr float kMarkerTop = -15.0f;
constexpr float kMarkerLabelLeft = -15.0f;
constexpr float kMarkerLabelTop = -3.0f;
// Auto-scroll: the cursor is kept between these fractions of the view.
constexpr float kScrollStep = 0.02f;
constexpr float kScrollLow = 0.3f;
constexpr float kScrollHigh = 0.7f;
constexpr float kDeletePulse = 1.0f;

// Pairs the name of an axis check box with the unit direction it selects. AxisBoxName compares
// these directions exactly, so they must equal what SetRotation writes.
struct AxisBox {
    const char* name;
    glm::vec3 direction;
};

const AxisBox kAxisBoxes[] = {
    {"x_pos", {1.0f, 0.0f, 0.0f}}, {"x_neg", {-1.0f, 0.0f, 0.0f}}, {"y_pos", {0.0f, 1.0f, 0.0f}},
    {"y_neg", {0.0f, -1.0f, 0.0f}}, {"z_pos", {0.0f, 0.0f, 1.0f}}, {"z_neg", {0.0f, 0.0f, -1.0f}},
};

// The format must take exactly one double. snprintf cuts longer output to 63 characters plus the
// terminator, so the buffer cannot overflow. With "%.1f", 2.04 gives "2.0".
std::string Format(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

// Forces alpha to 1, so a translucent theme colour still gives an opaque marker or band.
glm::vec4 OpaqueColour(const char* variable)
{
    glm::vec4 colour = GUILoader::GetInstance().GetColorVariable(variable);
    colour.a = 1.0f;
    return colour;
}

// Accepts null, so the result of FindElement can be passed in unchecked. Visibility and enabling
// change together, so a hidden element is disabled as well.
void ShowAndEnable(GUIElement* element, bool on)
{
    if (!element)
        return;
    element->SetVisible(on);
    element->SetEnabled(on);
}

// RebuildMarkers removes the children this matches. The prefixes it gives to new markers and bands
// must therefore contain one of these two strings, or old ones would pile up on the timeline.
bool IsMarkerName(const std::string& name)
{
    return name.find("keyframe_event") != std::string::npos || name.find("keyframe_rotation") != std::string::npos;
}

} // namespace

KeyFrameToolMenuHandler::KeyFrameToolMenuHandler(Tool* tool) : ToolMenuHandler(tool) {}

KeyFrameToolMenuHandler::~KeyFrameToolMenuHandler() = default;

// Null while the tool has no core; callers check for it before use.
KeyFrameManager* KeyFrameToolMenuHandler::Manager() const
{
    return m_tool->m_core ? m_tool->m_core->GetKeyFrameManager() : nullptr;
}

KeyFrameToolLogic* KeyFrameToolMenuHandler::Logic() const
{
    return m_tool->GetComponent<KeyFrameToolLogic>();
}

// The attached controller decides the hand; the tool's own flag is used only while there is none.
bool KeyFrameToolMenuHandler::IsRight() const
{
    return m_tool->m_controller ? m_tool->m_controller->GetIsRight() : m_tool->m_isRight;
}

// The manager keeps one flag per hand: first is the right menu's, second the left's.
bool KeyFrameToolMenuHandler::IsMyMenuDirty(const KeyFrameManager& manager) const
{
    const std::pair<bool, bool> dirty = manager.GetAreMenusDirty();
    return IsRight() ? dirty.first : dirty.second;
}

// Writes the other hand's flag back as it was read, so that menu still sees its pending rebuild.
void KeyFrameToolMenuHandler::ClearMyMenuDirty(KeyFrameManager& manager) const
{
    const std::pair<bool, bool> dirty = manager.GetAreMenusDirty();
    if (IsRight())
        manager.SetAreMenusDirty(false, dirty.second);
    else
        manager.SetAreMenusDirty(dirty.first, false);
}

// A missing track counts as empty, so play and capture are refused in both cases.
bool KeyFrameToolMenuHandler::TrackIsEmpty(const KeyFrameManager& manager) const
{
    const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(kTrack);
    return !track || track->GetKeyFrameTimes().empty();
}

void KeyFrameToolMenuHandler::SetChecked(const char* box, bool checked)
{
    if (auto* check = Find<CheckBox>(m_menu, box))
        check->SetChecked(checked);
}

// Exact comparison is enough for axis directions, since SetRotation stores plain 0, 1 and -1. So
// (0, -1, 0) gives "y_neg", a zero vector gives an empty name, which selects no box, and any other
// direction, such as (0.5, 0.5, 0), gives "custom".
std::string KeyFrameToolMenuHandler::AxisBoxName(const glm::vec3& direction)
{
    if (direction == glm::vec3(0.0f))
        return "";
    for (const AxisBox& box : kAxisBoxes)
        if (direction == box.direction)
            return box.name;
    return "custom";
}

// The resolution is the height. The two stereo modes named here get a square, the others 16:9 with
// the width rounded down: 1080 gives 1920 x 1080, and 1000 gives 1777 x 1000.
glm::ivec2 KeyFrameToolMenuHandler::CaptureSize(int resolution, const std::string& mode)
{
    if (mode == "Stereo for PC" || mode == "Stereo for Phone")
        return glm::ivec2(resolution, resolution);
    return glm::ivec2(resolution * 16 / 9, resolution);
}

std::string KeyFrameToolMenuHandler::VideoName(const std::string& projectName, const std::string& dateTime)
{
    // The project's name comes from its file: it must not reach another
    // folder.
    std::string name;
    // Separators and other punctuation become underscores, so "a/b" turns into "a_b". Bytes from
    // 0x80 up are kept, which leaves UTF-8 names whole. The unsigned char matters: isalnum is
    // undefined for negative values other than EOF.
    for (unsigned char c : projectName)
        name += std::isalnum(c) || c == ' ' || c == '-' || c == '_' || c == '.' || c >= 0x80 ? static_cast<char>(c)
                                                                                           : '_';
    // An empty name or one made only of dots, such as "..", is dropped, leaving the date and time
    // as the whole file name.
    if (name.find_first_not_of('.') == std::string::npos)
        name.clear();
    return name + dateTime;
}

// The caller owns the returned root. Without a controller or manager the panel is still returned,
// but its zoom, markers and check boxes are not filled in.
std::unique_ptr<GUIElement> KeyFrameToolMenuHandler::CreateMenu()
{
    // Set again only once the panel is filled; until then RebuildTimeline does not detach the
    // scroll window.
    m_menuBuilt = false;
    // A new panel has no markers yet.
    m_markerLayout = MarkerLayout();
    std::unique_ptr<GUIElement> root = LoadMenu(kLayout);
    if (!root)
        return root;
    // Loaded once and kept across menus. m_rotationTemplate points into the tree that
    // m_rotationTemplateRoot owns, so the root must outlive its use. After a failed load the next
    // CreateMenu tries again, and meanwhile no bands are drawn.
    if (!m_rotationTemplateRoot) {
        m_rotationTemplateRoot = GUILoader::GetInstance().LoadDOC(kRotationTemplateLayout);
        m_rotationTemplate =
            m_rotationTemplateRoot ? m_rotationTemplateRoot->FindElement(kRotationTemplateName) : nullptr;
    }
    // Made once; every marker copies this proxy and colours its own copy.
    if (!m_markerProxyMade) {
        m_markerProxyMade = true;
        m_markerProxy = MakeGUISpriteProxy();
        m_markerProxy.SetMaterial(MakeGUIMaterial(kMarkerProgram, kMarkerMaterial));
    }
    // The user never drags the timeline: the handler scrolls it.
    if (auto* window = Find<ScrollWindow>(m_menu, kScrollWindow))
        window->SetSnapInterval(FLT_MIN);
    KeyFrameManager* manager = Manager();
    if (m_tool->m_controller && manager) {
        const bool right = m_tool->m_controller->GetIsRight();
        // Zoom is stored per hand. Passing the stored value through the setter brings the new
        // panel's label, slider, timeline and scroll length into agreement.
        SetTimelineZoom(ConfigManager::GetFloatVariable(right ? "timelineZoomR" : "timelineZoomL"), right);
        for (const char* box : {kPlayButton, kCaptureButton})
            if (auto* check = Find<CheckBox>(m_menu, box))
                check->SetEnabledAndRefresh(true);
        m_menuBuilt = true;
        RefreshTimeline();
        // Forced because the refresh above may find neither a dirty flag nor a changed time, and
        // would then leave the new panel's markers, check boxes and jump buttons unset.
        RebuildTimeline(manager->GetTotalTime(), true);
    }
    return root;
}

// Each call also saves the config. The value is stored and shown even when the panel has no
// timeline; only the scaling below needs one.
void KeyFrameToolMenuHandler::SetTimelineZoom(float zoom, bool isRight)
{
    ConfigManager::SetFloatVariable(isRight ? "timelineZoomR" : "timelineZoomL", zoom);
    ConfigManager::SaveConfig();
    if (auto* label = Find<Label>(m_menu, kZoomValue)) {
        label->m_text = Format("%.1f", zoom);
        label->m_style = kZoomValueStyle;
    }
    if (auto* slider = Find<Slider>(m_menu, kZoomSlider))
        slider->SetValue(zoom);
    auto* timeline = Find<Timeline>(m_menu, kTimeline);
    if (!timeline)
        return;
    timeline->SetZoom(zoom);
    // The scrollable length grows with the zoom: a width of 800 at zoom 2.5 gives 2000.
    if (auto* window = Find<ScrollWindow>(m_menu, kScrollWindow))
        window->SetInternalLength(zoom * timeline->GetWidth());
}

// Pulls everything the panel shows from the manager. The markers and duration are brought up to
// date first, because the cursor's position is worked out from the timeline's duration.
void KeyFrameToolMenuHandler::RefreshTimeline()
{
    KeyFrameManager* manager = Manager();
    auto* timeline = Find<Timeline>(m_menu, kTimeline);
    if (!manager || !timeline)
        return;
    const int time = manager->GetTime();
    // Read before RebuildTimeline, which clears this hand's dirty flag. A moved time also forces a
    // pass, though not necessarily new markers.
    const bool force = IsMyMenuDirty(*manager) || time != manager->GetLastTime();
    RebuildTimeline(manager->GetTotalTime(), force);

    // RebuildTimeline has just set this to the manager's total. At 2500 ms of 10000 the cursor
    // stands at 25 percent; a duration of zero puts it at the left end instead of dividing by
    // zero.
    const int duration = timeline->GetDurationMs();
    if (GUIElement* cursor = m_menu->FindElement(kCursor))
        cursor->SetLayoutAnchor(kAnchorLeft, kUnitRel,
                                duration > 0 ? static_cast<float>(time) / static_cast<float>(duration) * 100.0f : 0.0f);
    SetLabelText(m_menu, kCursorLabel, Format("<b>%.1f</b>", time * 0.001));

    // The pair is start and hold in milliseconds; a negative start means there is no key frame at
    // the current time.
    const std::pair<int, int> span = manager->GetKeyFrameTime(kTrack);
    const bool onKeyFrame = span.first >= 0;
    ShowAndEnable(m_menu->FindElement(kKeyEventOptions), onKeyFrame);
    // A spin belongs to the transition leading into a key frame, so the earliest one offers no
    // axis boxes or rotation handle. The map is sorted by start: with key frames at 0 and 3000,
    // only the one at 3000 sets this.
    bool notFirst = false;
    if (onKeyFrame) {
        const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kTrack);
        const std::map<int, int> times = track ? track->GetKeyFrameTimes() : std::map<int, int>();
        notFirst = !times.empty() && times.begin()->first != span.first;
    }
    GUIElement* axes = m_menu->FindElement(kAxisRoot);
    ShowAndEnable(axes, notFirst);
    manager->SetShowRotationHandle(notFirst);
    if (onKeyFrame) {
        const float hold = static_cast<float>(span.second) * 0.001f;
        if (auto* slider = Find<Slider>(m_menu, kHoldSlider))
            slider->SetValue(hold);
        SetLabelText(m_menu, kHoldValue, Format("%.1f", hold));
    }
    // Ticks the box that matches the world state's rotation direction and unticks the others. An
    // empty selection matches nothing, not even a child without a name.
    if (notFirst && axes && m_tool->m_core) {
        const std::string selected =
            AxisBoxName(m_tool->m_core->GetWorldState().Get<glm::vec3>(G::RotationDirection));
        axes->ForEachChild([&selected](GUIElement* child) {
            const bool checked = !selected.empty() && child->GetName() == selected;
            if (auto* box = dynamic_cast<CheckBox*>(child))
                box->SetChecked(checked);
            SetColourVariable(child, checked ? "AccentDarker" : "AccentDark");
        });
    }
}

// Scrolls by at most one step, rebuilds what is out of date and then sets the duration. With
// `force` the check boxes and jump buttons are refreshed even if the markers stay.
void KeyFrameToolMenuHandler::RebuildTimeline(int totalMs, bool force)
{
    KeyFrameManager* manager = Manager();
    auto* timeline = Find<Timeline>(m_menu, kTimeline);
    if (!manager || !timeline)
        return;
    auto* window = Find<ScrollWindow>(m_menu, kScrollWindow);
    if (m_menuBuilt && window)
        window->Detach();

    const float width = timeline->GetWidth();
    // The width is divided by below, and so is the total, so both must be above zero.
    if (window && width > 0.0f && totalMs > 0) {
        const float position = window->GetScrollPosition();
        // The cursor's distance from the left edge of the view, in view widths. Halfway through at
        // zoom 4 with scroll position 1.5, it is 0.5 * 0.95 * 4 - 1.5 * 1.015 = 0.3775, inside the
        // band, so nothing scrolls. At position 0 it is 1.9, so the view moves on by one step per
        // call until the cursor is back in range.
        const float fraction = (static_cast<float>(manager->GetTime()) / static_cast<float>(totalMs) * 0.95f * width *
                                    timeline->GetZoom() -
                                position * width * 1.015f) /
                               width;
        // The position must exceed one step, so scrolling back cannot make it negative.
        if (fraction < kScrollLow && position > kScrollStep)
            window->SetScrollPosition(position - kScrollStep);
        else if (fraction > kScrollHigh)
            window->SetScrollPosition(position + kScrollStep);
    }

    if (timeline->GetTickMarksChanged() || IsMyMenuDirty(*manager) || force) {
        // A moving time alone leaves the markers as they are: they are built
        // again only when what they show changed.
        MarkerLayout layout = LayoutOf(*manager, totalMs);
        if (layout != m_markerLayout || timeline->GetTickMarksChanged() || IsMyMenuDirty(*manager)) {
            m_markerLayout = std::move(layout);
            RebuildMarkers(*timeline);
        }
        // Both flags are cleared only here, after the tests above have read them; clearing them
        // earlier would hide a needed marker rebuild.
        ClearMyMenuDirty(*manager);
        timeline->SetTickMarksChanged(false);
        const KeyFrameToolLogic* logic = Logic();
        const bool moving = logic && logic->GetMoveKeyFrame();
        SetChecked(kMoveCheckBox, moving);
        for (const char* jump : {kJumpPrevious, kJumpNext})
            SetColourVariable(m_menu->FindElement(jump), moving ? "InactiveGray" : "Accent");
        // The two boxes follow the manager rather than the last click, so a capture or playback
        // that stopped by other means is shown correctly at the next pass.
        SetChecked(kCaptureButton, manager->GetIsCapturing());
        SetChecked(kPlayButton, manager->GetPlayKeyFrameSequence());
    }
    timeline->SetDurationMs(totalMs);
}

// Takes the snapshot that decides whether markers are rebuilt. Whatever a marker's look depends on
// must be in it, or a change would go unnoticed until a dirty flag or a tick-mark change. A
// missing track gives the total time and no key frames.
KeyFrameToolMenuHandler::MarkerLayout KeyFrameToolMenuHandler::LayoutOf(const KeyFrameManager& manager, int totalMs)
{
    MarkerLayout layout;
    layout.totalMs = totalMs;
    const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(kTrack);
    if (!track)
        return layout;
    const auto* worldStates = dynamic_cast<const WorldStateTrack*>(track.get());
    if (worldStates) {
        // At its start a key frame's own state is in effect: read it in
        // place rather than evaluating a copy of the whole state.
        for (const auto& [start, keyFrame] : worldStates->GetKeyFrames())
            layout.keyFrames.push_back({start, keyFrame.hold, keyFrame.state.Get<int32_t>(G::RotationCount) > 0});
        return layout;
    }
    // Other kinds of track offer only starts and holds here, so none of their key frames counts as
    // spinning.
    for (const auto& [start, hold] : track->GetKeyFrameTimes())
        layout.keyFrames.push_back({start, hold, false});
    return layout;
}

// Draws from m_markerLayout alone, so the caller must store the new layout first. Old markers go
// before the total is tested, which leaves an empty timeline when the total is zero or less.
void KeyFrameToolMenuHandler::RebuildMarkers(GUIElement& timeline)
{
    timeline.ForEachChild([&timeline](GUIElement* child) {
        if (IsMarkerName(child->GetName()))
            timeline.RemoveChild(child);
    });
    const int totalMs = m_markerLayout.totalMs;
    if (totalMs <= 0)
        return;
    // Positions are percentages of the timeline, so they need no update when it is zoomed. With a
    // total of 10000 ms, a start of 2500 lies at 25 percent and a hold of 1000 is 10 percent wide.
    const float percentPerMs = 100.0f / static_cast<float>(totalMs);

    // The spinning transitions first, so the markers lie over them.
    if (m_rotationTemplate) {
        const glm::vec4 bandColour = OpaqueColour("ContrastAccent");
        // Negative means no key frame has come before, so the first one gets no band even if it
        // spins.
        int previousEnd = -1;
        for (const MarkerLayout::KeyFrame& keyFrame : m_markerLayout.keyFrames) {
            // The band fills the gap from the end of the previous hold to this start. With a total
            // of 10000, a key frame at 0 held for 500 and a spinning one at 3000, it starts at 5
            // percent and is 25 percent wide. This relies on key frames in ascending order of
            // start.
            if (previousEnd >= 0 && keyFrame.spins) {
                std::unique_ptr<GUIElement> band = m_rotationTemplate->CloneTree();
                band->SetName(kRotationPrefix + std::to_string(previousEnd));
                band->GetRenderProxy().SetColor(bandColour);
                band->SetLayoutAnchor(kAnchorLeft, kUnitRel, static_cast<float>(previousEnd) * percentPerMs);
                band->SetLayoutAnchor(kAnchorWidth, kUnitRel,
                                      static_cast<float>(keyFrame.start - previousEnd) * percentPerMs);
                timeline.AddChild(std::move(band));
            }
            previousEnd = keyFrame.start + keyFrame.hold;
        }
    }

    const glm::vec4 odd = OpaqueColour("AccentSolid");
    const glm::vec4 even = OpaqueColour("AccentBrightSolid");
    // Numbers shown to the user start at 1, and odd and even ones alternate in colour so that
    // neighbours can be told apart.
    int number = 1;
    for (const MarkerLayout::KeyFrame& keyFrame : m_markerLayout.keyFrames) {
        const int start = keyFrame.start;
        const int hold = keyFrame.hold;
        const std::string name = kEventPrefix + std::to_string(start);
        auto marker = std::make_unique<GUIElement>();
        marker->SetNameAndActor(name, nullptr);
        SB::RenderProxy proxy = m_markerProxy;
        proxy.SetColor(number % 2 == 1 ? odd : even);
        marker->SetRenderProxy(proxy);
        if (hold > 0)
            marker->AddLayoutAnchor(kAnchorWidth, kUnitRel, static_cast<float>(hold) * percentPerMs);
        else
            marker->AddLayoutAnchor(kAnchorWidth, kUnitPt, kMarkerWidthWithoutHold);
        marker->AddLayoutAnchor(kAnchorHeight, kUnitPt, kMarkerHeight);
        marker->AddLayoutAnchor(kAnchorTop, kUnitPt, kMarkerTop);
        marker->AddLayoutAnchor(kAnchorLeft, kUnitRel, static_cast<float>(start) * percentPerMs);

        auto label = std::make_unique<Label>();
        label->SetNameAndActor(name + "_label", nullptr);
        label->m_text = " " + std::to_string(number) + " ";
        label->m_style = kMarkerLabelStyle;
        label->m_alignment = Label::kBottom;
        label->AddLayoutAnchor(kAnchorLeft, kUnitPt, kMarkerLabelLeft);
        label->AddLayoutAnchor(kAnchorTop, kUnitPt, kMarkerLabelTop);
        label->AddLayoutAnchor(kAnchorWidth, kUnitAbs, 0.0f);
        label->AddLayoutAnchor(kAnchorHeight, kUnitAbs, 0.0f);
        marker->AddChild(std::move(label));
        timeline.AddChild(std::move(marker));
        ++number;
    }
}

// Ends a hold, whether it was released, completed or cancelled. The menu may be null here; the
// hold state is cleared regardless.
void KeyFrameToolMenuHandler::ResetDeleteAll()
{
    m_deleteAllHolding = false;
    m_deleteAllHoldTime = 0.0f;
    if (GUIElement* bar = m_menu ? m_menu->FindElement(kDeleteAllProgress) : nullptr)
        bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, 0.0f);
}

// The press event only starts the hold; from then on the trigger is polled here every frame. The
// bar grows with the held time and is half full at half of kDeleteAllSeconds. Letting go early
// resets everything and deletes nothing.
void KeyFrameToolMenuHandler::UpdateDeleteAll(float seconds)
{
    if (!m_deleteAllHolding)
        return;
    DefaultToolDevices* devices = GetDevices();
    // Cursor 0 is the primary controller and any other value the secondary. Only the hand that
    // pressed the button is watched.
    const ControllerPtr controller = !devices                ? nullptr
                                     : m_deleteAllCursor == 0 ? devices->GetPrimaryController()
                                                              : devices->GetSecondaryController();
    // A hand that is gone holds nothing.
    const bool pressed =
        controller && controller->GetButtonStates().size() > static_cast<size_t>(VRController::TriggerButton) &&
        (controller->GetButtonStates()[VRController::TriggerButton] & VRController::kPressed) != 0;
    if (!pressed) {
        ResetDeleteAll();
        return;
    }
    m_deleteAllHoldTime += seconds;
    // At exactly the limit the bar is full but nothing is deleted yet; that takes a later frame
    // with the time above it.
    if (m_deleteAllHoldTime <= kDeleteAllSeconds) {
        if (GUIElement* bar = m_menu ? m_menu->FindElement(kDeleteAllProgress) : nullptr)
            bar->SetLayoutAnchor(kAnchorWidth, kUnitRel, m_deleteAllHoldTime / kDeleteAllSeconds * 100.0f);
        return;
    }
    // Reset before deleting, so a trigger that stays down does not delete again: a new press is
    // needed.
    ResetDeleteAll();
    if (m_tool->m_controller)
        m_tool->m_controller->Vibrate(kDeletePulse, 0);
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    manager->DeleteAllKeyFrames();
    RebuildTimeline(manager->GetTotalTime(), true);
    RefreshTimeline();
}

// The hold is handled first, so the refresh in the same frame already shows its outcome.
void KeyFrameToolMenuHandler::Update(float seconds)
{
    UpdateDeleteAll(seconds);
    RefreshTimeline();
}

// Starts the delete-all hold and remembers which cursor did it; nothing is deleted here. It needs
// an open project. The GUIAction of the same name ends the hold.
void KeyFrameToolMenuHandler::EventReceiver_OnEvent(const GUIPressEvent& press)
{
    if (press.action != "delete_all_keyframes" || !m_tool->m_core || !m_tool->m_core->GetProject())
        return;
    m_deleteAllHolding = true;
    m_deleteAllCursor = press.cursor;
}

// Unchecking clears the spin count and direction. Checking sets the count to 1 and takes the
// direction from the argument: empty means the manager's own direction, a name such as "y_neg"
// means an axis. The values are sent before the key frame is added, because AddKeyFrame is passed
// no spin and must find it in place.
void KeyFrameToolMenuHandler::SetRotation(const SB::BasicEvents::GUIAction& action, KeyFrameManager& manager)
{
    MultiplayerClient* client = m_tool->m_core ? m_tool->m_core->GetMultiplayerClient() : nullptr;
    const std::string& axis = action.argument;
    // A single character names no full axis. It must not get further: the compare at position 2
    // below would throw std::out_of_range on it.
    if (action.checked && axis.size() == 1)
        return;
    if (client) {
        if (!action.checked) {
            client->UpdateRotationCount(0);
            client->UpdateRotationDirection(glm::vec3(0.0f));
        } else if (axis.empty()) {
            client->UpdateRotationCount(1);
            client->UpdateRotationDirection(manager.GetRotationDirection());
        } else {
            client->UpdateRotationCount(1);
            // For "y_neg" the three characters from position 2 are "neg", so the sign is -1; the
            // letter y gives index 1 and the direction is (0, -1, 0). Another first letter leaves
            // the direction as it was.
            const float sign = axis.compare(2, 3, "pos") == 0 ? 1.0f : -1.0f;
            const int index = axis[0] == 'x' ? 0 : axis[0] == 'y' ? 1 : axis[0] == 'z' ? 2 : -1;
            if (index >= 0) {
                glm::vec3 direction(0.0f);
                direction[index] = sign;
                client->UpdateRotationDirection(direction);
            }
        }
    }
    // The key frame keeps its camera, start and hold and takes the spin.
    if (const std::shared_ptr<ITrack> track = manager.GetKeyFrameTrack(kTrack))
        track->AddKeyFrame(manager.GetTime(), 0, false);
}

// Rewinds to the start and stops playback before recording. Without a project the file name is
// only the date and time.
void KeyFrameToolMenuHandler::StartVideoCapture(KeyFrameManager& manager)
{
    Core* core = m_tool->m_core;
    manager.SetTime(0, true);
    manager.SetPlayKeyFrameSequence(false);
    const BaseProject* project = core ? core->GetProject() : nullptr;
    const std::string name =
        VideoName(project ? project->GetProjectName() : std::string(), SB::FileSystem::GenDateTimeSecStr());
    const std::string path = SB::PathToUtf8(SB::FileSystem::GetAbsolutePath(name, SB::Location::UserVideos));
    const glm::ivec2 size = CaptureSize(ConfigManager::GetIntVariable("videoCaptureResolution"),
                                        ConfigManager::GetStringVariable("videoCaptureMode"));
    auto receiver = std::make_shared<KeyFrameCaptureReceiver>(path, size, manager.GetEndTime(), core);
    if (core && core->GetCaptureManager())
        core->GetCaptureManager()->SetReciever(receiver);
    // Raised after the receiver is handed over, so one is already in place when the capture
    // starts.
    manager.SetShouldStartCapture(true);
    if (IRoomManager* room = core ? core->GetRoomManager() : nullptr)
        room->OpenProgressBar(kProgressTitle);
}

// Branches that return early have refreshed the panel themselves or changed nothing the menus must
// show. The others fall through to the end, which marks both menus dirty so that each redraws at
// its next refresh.
void KeyFrameToolMenuHandler::EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action)
{
    KeyFrameManager* manager = Manager();
    if (!manager)
        return;
    const std::string& name = action.action;
    if (name == "keyframe_timeline_zoom") {
        SetTimelineZoom(action.value, IsRight());
        return;
    }
    if (name == "jump_next" || name == "jump_previous") {
        manager->JumpTimeToKeyFrame(kTrack, name == "jump_next");
        RefreshTimeline();
        return;
    }
    if (name == "delete_all_keyframes") {
        // Only the hand that started the hold can cancel it; the other hand's action is ignored.
        if (action.cursor == m_deleteAllCursor)
            ResetDeleteAll();
        return;
    }
    if (name == "keyframe_hold") {
        if (auto* slider = Find<Slider>(m_menu, kHoldSlider))
            slider->SetValue(action.value);
        SetLabelText(m_menu, kHoldValue, Format("%.1f", action.value));
        const std::pair<int, int> span = manager->GetKeyFrameTime(kTrack);
        const std::shared_ptr<ITrack> track = manager->GetKeyFrameTrack(kTrack);
        if (span.first < 0 || !track)
            return;
        // Moves the time to the key frame's start, so the cursor still stands on it when the hold
        // becomes shorter. A slider value of 1.25 then gives 1250 / 100 * 100 = 1200 ms.
        manager->SetTime(span.first, false);
        // Whole tenths of a second, rounded down; the track refuses a hold
        // that reaches the next key frame.
        track->MoveKeyFrame(span.first, span.first, static_cast<int>(action.value * 1000.0f) / 100 * 100);
    } else if (name == "keyframe_pause_play") {
        // Nothing to play: the box the user has just ticked is unticked again.
        if (TrackIsEmpty(*manager)) {
            SetChecked(kPlayButton, false);
            return;
        }
        // Moving is switched off because playback advances the time, and with the flag set the key
        // frame under the cursor would be dragged along.
        if (KeyFrameToolLogic* logic = Logic())
            logic->SetMoveKeyFrame(false);
        manager->SetPlayKeyFrameSequence(action.checked);
    } else if (name == "move_keyframe") {
        if (KeyFrameToolLogic* logic = Logic())
            logic->SetMoveKeyFrame(action.checked);
    } else if (name == "delete_keyframe") {
        manager->DeleteCurrentKeyFrame(kTrack);
        // Marked before the refresh, so this panel rebuilds at once; the other hand's flag stays
        // up until that menu refreshes.
        manager->SetAreMenusDirty(true, true);
        RefreshTimeline();
        return;
    } else if (name == "360") {
        // SetRotation would ignore this action too; leaving here also avoids marking the menus
        // dirty for nothing.
        if (action.checked && action.argument.size() == 1)
            return;
        SetRotation(action, *manager);
        manager->SetAreMenusDirty(true, true);
        RefreshTimeline();
        return;
    } else if (name == "keyframe_capture") {
        if (TrackIsEmpty(*manager)) {
            SetChecked(kCaptureButton, false);
            return;
        }
        if (action.checked) {
            StartVideoCapture(*manager);
        } else {
            // Unticking drops the receiver first and then takes the manager out of its capturing
            // state.
            if (m_tool->m_core && m_tool->m_core->GetCaptureManager())
                m_tool->m_core->GetCaptureManager()->SetReciever(nullptr);
            manager->SetIsCapturing(false);
        }
    } else {
        // Unknown actions leave both menus clean, so they cause no rebuild.
        return;
    }
    manager->SetAreMenusDirty(true, true);
}
