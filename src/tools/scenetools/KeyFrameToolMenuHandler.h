// KeyFrameToolMenuHandler: the hand menu of the key-frame tool
// ("KeyFrameToolMenu.xml"). A zoomable timeline in a scroll window that
// follows the time by itself shows the world-state track of the key-frame
// manager: one numbered marker per key frame, as wide as its hold (5 points
// without one), a band ("keyframe_rotation_<start>") for every transition
// that spins the data, and a cursor with the current time. The controls
// set the hold of the key frame under the cursor, choose the spin axis of
// the transition into it ("360" boxes, not on the first key frame), play
// the sequence, jump between key frames, switch the logic's move mode,
// delete the key frame under the cursor, delete all (press and hold for
// 2 s) and record the sequence into a video in the user's videos folder.
//
// Both hands' menus show the one manager: a change marks both menus dirty
// (SetAreMenusDirty(true, true)); each rebuilds its markers when its own
// flag (first the right hand's, then the left's) is set, clears that flag
// and leaves the other's. The markers are also rebuilt when the time moved
// or the timeline rebuilt its tick marks.
//
// Settings: "timelineZoomR"/"timelineZoomL" (saved at once),
// "videoCaptureResolution" and "videoCaptureMode".
//
// The rotation band template is loaded with the first menu (the tool list
// is read before a GL context is current, and loading makes sprites).
//
// Ownership: owned by its tool; m_menu points into the last built panel,
// which the menu machine owns. Thread safety: application thread only.
#pragma once

#include "tools/ToolMenuHandler.h"

#include "render/RenderProxy.h"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <memory>
#include <string>
#include <vector>

class KeyFrameManager;
class KeyFrameToolLogic;

class KeyFrameToolMenuHandler : public ToolMenuHandler {
public:
    static constexpr const char* kLayout = "KeyFrameToolMenu.xml";
    static constexpr const char* kRotationTemplateLayout = "RotationKeyframeTemplate.xml";
    static constexpr const char* kEventPrefix = "keyframe_event_";
    static constexpr const char* kRotationPrefix = "keyframe_rotation_";
    static constexpr float kDeleteAllSeconds = 2.0f;
    static constexpr const char* kProgressTitle = "Recording Keyframe Video";

    explicit KeyFrameToolMenuHandler(Tool* tool);
    ~KeyFrameToolMenuHandler() override;

    // Loads the panel and, with a controller, sets the zoom of its hand,
    // enables play and capture and builds the timeline.
    std::unique_ptr<GUIElement> CreateMenu() override;
    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override;
    // A press of "delete_all_keyframes" with a project open starts the hold.
    void EventReceiver_OnEvent(const GUIPressEvent& press) override;
    // The delete-all hold, then RefreshTimeline.
    void Update(float seconds) override;

    // Cursor, labels and the controls of the key frame under the cursor;
    // rebuilds the markers when needed. Nothing without a panel.
    void RefreshTimeline();
    // Auto-scroll, the markers when the ticks were rebuilt, this hand's
    // menu is dirty or `force`, and the timeline's duration.
    void RebuildTimeline(int totalMs, bool force);
    // Stores the hand's zoom (saved), shows it and widens the timeline.
    void SetTimelineZoom(float zoom, bool isRight);

    // The axis box a spin direction selects: "x_pos" ... "z_neg", "" for
    // none (0, 0, 0) and "custom" for any other.
    static std::string AxisBoxName(const glm::vec3& direction);
    // The video's size for a "videoCaptureResolution" and "videoCaptureMode".
    static glm::ivec2 CaptureSize(int resolution, const std::string& mode);
    // The file name a video of that project gets: the name's characters
    // that a file name cannot hold become '_'.
    static std::string VideoName(const std::string& projectName, const std::string& dateTime);

    bool IsMenuBuilt() const { return m_menuBuilt; }
    bool IsDeleteAllHolding() const { return m_deleteAllHolding; }
    float GetDeleteAllHoldTime() const { return m_deleteAllHoldTime; }
    int GetDeleteAllCursor() const { return m_deleteAllCursor; }

private:
    KeyFrameManager* Manager() const;
    KeyFrameToolLogic* Logic() const;
    bool IsRight() const;
    bool IsMyMenuDirty(const KeyFrameManager& manager) const;
    // Clears this hand's dirty flag, keeps the other's.
    void ClearMyMenuDirty(KeyFrameManager& manager) const;
    bool TrackIsEmpty(const KeyFrameManager& manager) const;
    // What the markers show: each key frame's start, hold and spin, and the
    // length of the timeline.
    struct MarkerLayout {
        struct KeyFrame {
            int start;
            int hold;
            bool spins;
            bool operator==(const KeyFrame& other) const
            {
                return start == other.start && hold == other.hold && spins == other.spins;
            }
        };
        std::vector<KeyFrame> keyFrames;
        int totalMs = -1;
        bool operator==(const MarkerLayout& other) const
        {
            return totalMs == other.totalMs && keyFrames == other.keyFrames;
        }
        bool operator!=(const MarkerLayout& other) const { return !(*this == other); }
    };
    static MarkerLayout LayoutOf(const KeyFrameManager& manager, int totalMs);
    void RebuildMarkers(GUIElement& timeline);
    void ResetDeleteAll();
    void UpdateDeleteAll(float seconds);
    void SetRotation(const SB::BasicEvents::GUIAction& action, KeyFrameManager& manager);
    void StartVideoCapture(KeyFrameManager& manager);
    void SetChecked(const char* box, bool checked);

    bool m_menuBuilt = false;
    // The markers' one sprite and material; each marker copies the proxy.
    SB::RenderProxy m_markerProxy;
    bool m_markerProxyMade = false;
    // The layout the timeline's markers were last built from.
    MarkerLayout m_markerLayout;
    std::unique_ptr<GUIElement> m_rotationTemplateRoot;
    GUIElement* m_rotationTemplate = nullptr;
    float m_deleteAllHoldTime = 0.0f;
    bool m_deleteAllHolding = false;
    int m_deleteAllCursor = 0;
};
