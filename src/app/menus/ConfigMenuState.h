// ConfigMenuState: the settings menu (identifier 2), four tabs of controls
// over the user's settings: General (labels, meshes, touchpad, colour-blind
// channels, exhibit mode), Rendering (block streaming, octree depth,
// anti-aliasing, foveation, and the room: skybox, green screen, brightness,
// table and chairs), Video (capture mode, resolution, frame rate, bit rate)
// and Audio (microphone and speakers, level meter, test tone).
//
// "ConfigMenu.xml" is the frame: the tab buttons (each with its caption
// label and an "ActiveLine" drawn under every tab but the active one) and
// "TabContent", which shows one page at a time. Every page layout holds its
// whole page in a scroll window "ScrollingList". The four pages are loaded
// once, in Init, and moved in and out of "TabContent" as tabs change, never
// copied or reloaded: a page keeps what was done to it (its device lists, an
// element taken off it) until the menu closes, and only its values are
// filled in again at each showing. Every settings menu opens on General.
//
// The action table holds the common actions (close, the four tabs) and the
// actions of the page on show only; it is emptied and refilled whenever a
// page is shown, from inside a tab button's handler too (RunAction runs a
// copy of the handler). An action of another page is logged and ignored.
//
// Every control edits one setting and saves the settings file at once: a
// check box stores its new state, a step button its new value; a slider
// writes its value label and moves its knob at every event but stores (and
// saves) only when the knob is released. Value labels use text style 4.
//
// While a session is connected (client state 2) or records (3), the room's
// values are read from and reported to the session's world state; the
// table and chairs cannot change in the session's mirror mode.
//
// Ownership: the machine owns the state; the state owns its frame, the four
// page templates (the page on show lives in "TabContent" and goes back to
// its template when replaced), the two device-item templates, and the
// difference-shader check box once it is taken off the General page.
//
// Thread safety: application thread only.
#pragma once

#include "app/menus/MenuOptions.h"
#include "app/menus/MenuState.h"

#include "foundation/BasicEvents.h"
#include "foundation/EventManager.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class AudioScene;
class Label;
class MultiplayerClient;
class RoomManager;
namespace StateSync {
class WorldState;
}

class ConfigMenuState : public MenuState, public SB::EventReceiver<SB::BasicEvents::GUIAction> {
public:
    enum Tab : int { kGeneralTab = 0, kRenderingTab = 1, kVideoTab = 2, kAudioTab = 3, kTabCount = 4 };

    static constexpr const char* kLayoutFile = "ConfigMenu.xml";
    static constexpr std::array<const char*, kTabCount> kPageFiles = {
        "ConfigMenu_General.xml", "ConfigMenu_Octree.xml", "ConfigMenu_VideoCapture.xml", "ConfigMenu_Audio.xml"};
    static constexpr const char* kInputItemFile = "AudioInputListItem.xml";
    static constexpr const char* kOutputItemFile = "AudioOutputListItem.xml";
    // The element every page layout holds its page in.
    static constexpr const char* kPageName = "ScrollingList";
    // By tab index: the tab button, its caption label and the plain caption.
    static constexpr std::array<const char*, kTabCount> kTabButtons = {"button_generalTab", "button_octreeTab",
                                                                      "button_captureTab", "button_audioTab"};
    static constexpr std::array<const char*, kTabCount> kTabLabels = {"GeneralLabel", "OctreeLabel", "VideoLabel",
                                                                     "AudioLabel"};
    static constexpr std::array<const char*, kTabCount> kTabCaptions = {"General", "Rendering", "Video", "Audio"};
    // The text style of value labels.
    static constexpr int kValueLabelStyle = 4;
    // A page scrolls freely: the smallest positive normal float, since 0
    // would snap to every point.
    static constexpr float kNoSnap = 1.17549435e-38f;
    // The device lists: items stacked 80 points apart, while the scroll
    // length and snap count 90 points per item.
    static constexpr float kDeviceItemPoints = 80.0f;
    static constexpr float kDeviceScrollPoints = 90.0f;
    static constexpr float kDeviceScrollFactor = 0.2f;
    // How often the Audio tab polls the devices and the level meter.
    static constexpr float kAudioPollSeconds = 0.2f;
    static constexpr int32_t kMirrorWarningMs = 2000;

    explicit ConfigMenuState(MenuStateMachine* machine);
    ~ConfigMenuState() override;

    void Init() override;
    // General: mirrors a playback's cut values; Audio: polls the devices.
    void Update(float seconds) override;
    void OnMenuButton() override;
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kSettings; }

    void EventReceiver_OnEvent(const SB::BasicEvents::GUIAction& action) override { RunAction(action); }

    int GetCurrentTab() const { return m_currentTab; }
    // The page of a tab (its "ScrollingList"), shown or not.
    GUIElement* GetPage(int tab) const { return m_pages[static_cast<size_t>(tab)]; }
    // The resolutions the Video tab offers for the stored capture mode.
    const std::vector<Menus::CaptureResolution>& GetResolutionList() const { return m_resolutions; }

    // --- Pure rules, for the tabs and their checks -------------------------------
    // The label of a skybox id; "None" for an id the list does not name.
    static const char* SkyboxName(int id);
    // The label of a table mode; "OFF" for a mode outside 0 to 3.
    static const char* TableModeText(int mode);
    // The session's skybox word and its two parts (truncating division, so
    // negative ids survive).
    static int32_t SkyboxWord(int id, bool keepFloorAndScreen) { return (keepFloorAndScreen ? 8 : 0) ^ id; }
    static int SkyboxIdOf(int32_t word) { return word % 8; }
    static bool KeepFlagOf(int32_t word) { return word / 8 != 0; }
    // What the device lists show of a device name: from its first "(" to the
    // end (input) or to its last ")" (output), without the parentheses;
    // empty without a "(" (or, for an output, without a later ")").
    static std::string InputDeviceShownName(const std::string& device);
    static std::string OutputDeviceShownName(const std::string& device);

private:
    using Action = SB::BasicEvents::GUIAction;
    using Handler = void (ConfigMenuState::*)(const Action&);

    // --- The frame ------------------------------------------------------------------
    void ResetTabButtons();
    void SelectTab(int tab);
    // Shows the current tab's page and registers the common and its actions.
    void RebuildPage();
    void AddMemberAction(const char* action, Handler handler);
    template <class T>
    T* Find(const std::string& name) const;
    // A value label (style 4) and any other label (the local code page).
    void SetValueLabel(const std::string& name, const std::string& text) const;
    void SetLabel(const std::string& name, const std::string& text) const;
    void SetChecked(const std::string& name, bool checked) const;
    void SetSlider(const std::string& name, float value) const;
    // A slider event: the label and the knob follow; true when the value is
    // final, so the caller stores it.
    bool SliderMoved(const Action& action, const char* slider, const char* label, const std::string& text) const;
    // A setting changed and the settings file saved, as every control does.
    static void StoreBool(const char* setting, bool value);
    static void StoreInt(const char* setting, int value);
    static void StoreFloat(const char* setting, float value);
    static void StoreString(const char* setting, const std::string& value);
    // One number through a printf format; a fraction as a whole percentage.
    static std::string FormatNumber(const char* format, double value);
    static std::string PercentText(float fraction) { return FormatNumber("%.0f%%", fraction * 100.0f); }
    // Registers an action that stores the event's checked flag in `setting`.
    void AddCheckBoxSetting(const char* action, const char* setting);

    // --- Neighbours -----------------------------------------------------------------
    MultiplayerClient* Client() const;
    int ClientState() const;
    bool IsConnectedOrRecording() const;
    const StateSync::WorldState* World() const;
    RoomManager* Room() const;
    AudioScene* Audio() const;
    bool IsCapturing() const;

    // --- General --------------------------------------------------------------------
    void FillGeneralPage();
    bool UsesSharedCutValues() const;
    void UpdateGeneralTab();
    void StoreCutMesh(const Action& action);
    void StoreColorBlind(const Action& action);
    void StoreInterpolateVoxels(const Action& action);
    void SwitchDifferenceShader(const Action& action);
    void StartExhibitMode(const Action& action);
    void MoveRadiusMultiplier(const Action& action);
    void MoveSurfaceCutOffset(const Action& action);
    void MoveMenuBrightness(const Action& action);
    void MoveHeadClippingRadius(const Action& action);
    void MoveControllerSmoothing(const Action& action);

    // --- Rendering ------------------------------------------------------------------
    void FillRenderingPage();
    void StepWorkingSet(const Action& action);
    void StepMaxDepth(const Action& action);
    void ShowMaxDepth(int level) const;
    void MoveFoveation(const Action& action);

    // --- Room, skybox and seating (on the Rendering page) ---------------------------
    void FillRoomEnvironment();
    void FillRoomBrightness();
    void FillRoomBrightnessLabels();
    void FillSeating();
    void RegisterRoomActions();
    // The skybox id and the keep-floor-and-screen flag in use: the
    // session's while connected.
    int CurrentSkyboxId() const;
    bool CurrentKeepFlag() const;
    void ReportSkybox(int id);
    void StepSkybox(const Action& action);
    void SwitchGreenScreen(const Action& action);
    void SwitchKeepFloorAndScreen(const Action& action);
    void SwitchRoom(const Action& action);
    void MoveSkyboxBrightness(const Action& action);
    void MoveRoomBrightness(const Action& action);
    void SwitchAutoBrightness(const Action& action);
    // True (after the warning) when the session's mirror mode refuses.
    bool RefusedInMirrorMode(const char* warning) const;
    void StepTable(const Action& action);
    void StepChairs(const Action& action);
    // Writes the chair label and the room's count for the room's table mode
    // from `chairs`; the count after the mode's rule.
    uint8_t ApplyChairRule(uint8_t chairs);
    void ReportSeating();

    // --- Video ----------------------------------------------------------------------
    void FillVideoPage();
    void RefreshCaptureLabels();
    void StoreDecimalArgument(const Action& action);
    void MoveBitRate(const Action& action);
    void MoveCameraSmoothing(const Action& action);
    void StoreDataQuality(const Action& action);
    void StepResolution(const Action& action);
    void StepCaptureMode(const Action& action);
    void StepFrameRate(const Action& action);

    // --- Audio ----------------------------------------------------------------------
    void FillAudioPage();
    void UpdateAudioTab(float seconds);
    void BuildAudioInputList();
    void BuildAudioOutputList();
    void BuildDeviceList(bool input);
    void UpdateInputLevelMeter();
    void SelectDevice(const Action& action);

    int m_currentTab = kGeneralTab;
    // The tab whose page "TabContent" shows; -1 before the first.
    int m_shownTab = -1;
    std::array<std::unique_ptr<GUIElement>, kTabCount> m_pageTemplates;
    // Each template's "ScrollingList", wherever it is at the moment.
    std::array<GUIElement*, kTabCount> m_pages{};
    std::unique_ptr<GUIElement> m_inputItemTemplate;
    std::unique_ptr<GUIElement> m_outputItemTemplate;
    // The difference-shader check box once taken off the General page: kept
    // detached, so that it neither leaks nor answers clicks.
    std::unique_ptr<GUIElement> m_takenOffDifferenceBox;
    std::vector<Menus::CaptureResolution> m_resolutions;
    bool m_inputListDirty = false;
    bool m_outputListDirty = false;
    float m_audioTimer = 0.0f;
    int m_inputDeviceCount = 0;
    std::string m_inputDeviceName;
    int m_outputDeviceCount = 0;
    std::string m_outputDeviceName;
};

template <class T>
T* ConfigMenuState::Find(const std::string& name) const
{
    return dynamic_cast<T*>(FindElement(name));
}
