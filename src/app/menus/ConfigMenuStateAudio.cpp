// The settings menu's Audio tab: the microphone and speaker lists, kept up
// to date while the tab is shown, the microphone's level meter, the test
// tone and spatial voice audio.
#include "app/menus/ConfigMenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"

#include "narration/AudioScene.h"

#include "gui/Button.h"
#include "gui/GUILayout.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <regex>

namespace {

// What an empty device list says instead of nothing.
constexpr const char* kNoInputDevice = "No microphone found";
constexpr const char* kNoOutputDevice = "No speakers found";
// The element name of that line.
constexpr const char* kNoDeviceItem = "item_none";

// Input names run from the first "(" to the end, output names to the last
// ")": greedy matches, the input's closing parenthesis optional.
const std::regex& InputNamePattern()
{
    // The pattern is compiled once, on the first call, and shared afterwards. The greedy `.*`
    // takes a closing parenthesis along with everything else, so the caller has to strip it from
    // the match.
    static const std::regex pattern(R"(\(.*\)?)", std::regex::ECMAScript);
    return pattern;
}

const std::regex& OutputNamePattern()
{
    // Here the closing parenthesis is required, so a name cut off before it gives no match at all,
    // unlike the input pattern.
    static const std::regex pattern(R"(\(.*\))", std::regex::ECMAScript);
    return pattern;
}

// A null element is accepted, since the cast then yields null. The argument is the full device
// name, the form SelectDevice hands to the device selector.
void SetArgumentOf(GUIElement* element, const std::string& argument)
{
    if (auto* button = dynamic_cast<Button*>(element))
        button->SetArgument(argument);
}

} // namespace

// "Mic (Desk Unit)" becomes "Desk Unit", and the cut-off "Mic (Desk Un" still gives "Desk Un". A
// name without "(" gives an empty string.
std::string ConfigMenuState::InputDeviceShownName(const std::string& device)
{
    std::smatch match;
    if (!std::regex_search(device, match, InputNamePattern()))
        return std::string();
    // A match holds at least the "(", so skipping one character is valid. For a lone "(" nothing
    // remains, hence the empty test before back().
    std::string shown = match.str().substr(1);
    if (!shown.empty() && shown.back() == ')')
        shown.pop_back();
    return shown;
}

// "Speakers (Desk (2) Unit)" becomes "Desk (2) Unit": inner parentheses survive and anything after
// the last ")" is dropped.
std::string ConfigMenuState::OutputDeviceShownName(const std::string& device)
{
    std::smatch match;
    if (!std::regex_search(device, match, OutputNamePattern()))
        return std::string();
    const std::string text = match.str();
    // The shortest match is "()", two characters, so the subtraction cannot wrap below zero.
    return text.substr(1, text.size() - 2);
}

// The device lists are not built here; UpdateAudioTab does that once the tab is being polled. Both
// lists share one handler, which tells them apart by the action's name.
void ConfigMenuState::FillAudioPage()
{
    SetChecked("check_useSpatialAudio", ConfigManager::GetBoolVariable("useSpatialAudio"));
    AddMemberAction("select_audio_input", &ConfigMenuState::SelectDevice);
    AddMemberAction("select_audio_output", &ConfigMenuState::SelectDevice);
    AddAction("button_audioOutputTest", [this](const Action&) {
        if (AudioScene* audio = Audio())
            audio->QueueTone();
    });
    // The setting is stored even without an audio scene; a running scene is switched over at once.
    AddAction("useSpatialAudio", [this](const Action& action) {
        StoreBool("useSpatialAudio", action.checked);
        if (AudioScene* audio = Audio())
            audio->SetUseSpatialAudio(action.checked);
    });
}

void ConfigMenuState::SelectDevice(const Action& action)
{
    AudioScene* audio = Audio();
    if (!audio)
        return;
    AudioDeviceSelector* devices = audio->GetDeviceSelector();
    const bool input = action.action == "select_audio_input";
    // A device that does not open changes nothing: the old one stays chosen.
    if (input ? !devices->SetInputDevice(action.argument) : !devices->SetOutputDevice(action.argument))
        return;
    (input ? m_inputListDirty : m_outputListDirty) = true;
    // Stored only after the device was accepted, so a device that failed to open never becomes the
    // default.
    StoreString(input ? "defaultAudioInput" : "defaultAudioOutput", action.argument);
}

// Called with the time since the last call. Work is done once kAudioPollSeconds have built up,
// which limits the device queries and the meter to that pace.
void ConfigMenuState::UpdateAudioTab(float seconds)
{
    m_audioTimer += seconds;
    if (m_audioTimer < kAudioPollSeconds)
        return;
    // Reset to zero rather than reduced, so one long frame causes one poll and not several. It
    // comes before the scene test, so a missing scene is also looked for only once per interval.
    m_audioTimer = 0.0f;
    AudioScene* audio = Audio();
    if (!audio)
        return;
    const AudioDeviceSelector& devices = *audio->GetDeviceSelector();

    // SelectDevice only raises the flag and the rebuild waits for a poll, so a row is not deleted
    // while its own click is being handled. Without the flag, a changed device count or current
    // name triggers the rebuild.
    if (m_inputListDirty) {
        BuildAudioInputList();
        m_inputListDirty = false;
    } else if (static_cast<int>(devices.GetAvailableInputDeviceNames().size()) != m_inputDeviceCount ||
               devices.GetCurrentInputDeviceName() != m_inputDeviceName) {
        BuildAudioInputList();
    }
    if (m_outputListDirty) {
        BuildAudioOutputList();
        m_outputListDirty = false;
    } else if (static_cast<int>(devices.GetAvailableOutputDeviceNames().size()) != m_outputDeviceCount ||
               devices.GetCurrentOutputDeviceName() != m_outputDeviceName) {
        BuildAudioOutputList();
    }
    // Runs after the lists so that it sees the device count of this same poll.
    UpdateInputLevelMeter();
}

void ConfigMenuState::BuildAudioInputList()
{
    BuildDeviceList(true);
}

void ConfigMenuState::BuildAudioOutputList()
{
    BuildDeviceList(false);
}

void ConfigMenuState::BuildDeviceList(bool input)
{
    AudioScene* audio = Audio();
    GUIElement* page = GetPage(kAudioTab);
    if (m_currentTab != kAudioTab || !audio || !page)
        return;
    const AudioDeviceSelector& devices = *audio->GetDeviceSelector();
    const std::string current = input ? devices.GetCurrentInputDeviceName() : devices.GetCurrentOutputDeviceName();
    const std::vector<std::string> names =
        input ? devices.GetAvailableInputDeviceNames() : devices.GetAvailableOutputDeviceNames();
    auto* container =
        dynamic_cast<ScrollWindow*>(page->FindElement(input ? "audio_input_list_container" : "audio_output_list_container"));
    const GUIElement* itemTemplate = input ? m_inputItemTemplate.get() : m_outputItemTemplate.get();
    (input ? m_inputDeviceCount : m_outputDeviceCount) = static_cast<int>(names.size());
    (input ? m_inputDeviceName : m_outputDeviceName) = current;
    // The count and name are remembered before this test. Otherwise a page lacking the container
    // or template would look changed at every poll.
    if (!container || !itemTemplate)
        return;

    // Undoes the Attach that the device rows received when they were built, before the rows are
    // deleted.
    container->ForEachChild([](GUIElement* child) { child->Detach(); });
    container->DeleteChildren();
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent");
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::unique_ptr<GUIElement> item = itemTemplate->CloneTree();
        item->SetLayoutAnchor(kAnchorTop, kUnitPt, kDeviceItemPoints * static_cast<float>(i));
        GUIElement* root = item->FindElement("item_root");
        // The button carries the full name while the label shows the shortened one, so devices
        // with equal labels can still be told apart.
        SetArgumentOf(root, name);
        if (auto* label = dynamic_cast<Label*>(item->FindElement("item_name"))) {
            label->m_text = input ? InputDeviceShownName(name) : OutputDeviceShownName(name);
            label->m_localCodePage = true;
        }
        // The root is renamed only after it has been looked up under the template's name. The
        // device name in the new name distinguishes the rows.
        if (root) {
            if (name == current)
                root->GetRenderProxy().SetColor(accent);
            root->SetName("item_root_" + name);
        }
        item->Attach(MenuState::GetEventManager(), MenuStateMachine::kMainMenuMask);
        // The container takes ownership and item is null afterwards, so all work on the row must
        // come before this.
        container->AddChild(std::move(item));
    }
    // Without a device the list says so, in an item that selects nothing
    // (it is never attached to the events).
    if (names.empty()) {
        std::unique_ptr<GUIElement> item = itemTemplate->CloneTree();
        if (auto* label = dynamic_cast<Label*>(item->FindElement("item_name")))
            label->m_text = input ? kNoInputDevice : kNoOutputDevice;
        if (GUIElement* root = item->FindElement("item_root"))
            root->SetName(kNoDeviceItem);
        container->AddChild(std::move(item));
    }
    // At least one row's length is kept for the "nothing found" line: no devices give one step,
    // three devices give three.
    container->SetInternalLength(kDeviceScrollPoints * static_cast<float>(std::max<size_t>(names.size(), 1)));
    container->SetScrollFactor(kDeviceScrollFactor);
    container->SetSnapInterval(kDeviceScrollPoints);
}

void ConfigMenuState::UpdateInputLevelMeter()
{
    AudioScene* audio = Audio();
    if (!audio)
        return;
    // The amplitude is raised to at least 1, so silence still draws the resting bars.
    const float amplitude = static_cast<float>(std::max(audio->GetCaptureAmplitude(), 1));
    // Without a microphone the meter stays dark: its resting bars would read
    // as a signal.
    const bool microphone = m_inputDeviceCount > 0;
    // The bars are named from "input1" while the weights are indexed from 0. A page may have fewer
    // bars than there are weights.
    for (size_t bar = 0; bar < Menus::k_levelBarWeights.size(); ++bar) {
        GUIElement* element = FindElement("input" + std::to_string(bar + 1));
        if (!element)
            continue;
        element->SetVisible(microphone);
        // Height in percent: a weighted amplitude of 0.5 gives 55, and anything from 0.95 up gives
        // the full 100.
        const float height = std::min(amplitude * Menus::k_levelBarWeights[bar] + 0.05f, 1.0f) * 100.0f;
        element->SetLayoutAnchor(kAnchorHeight, kUnitRel, height);
    }
}
