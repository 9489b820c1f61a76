// The settings menu's frame: the tabs, the page swap, the action table and
// the conventions every tab's controls follow.
#include "app/menus/ConfigMenuState.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/RoomManager.h"

#include "multiplayer/MultiplayerClient.h"

#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <cstdio>
#include <utility>

// Runs the settings menu's frame: Init loads every layout once, and from then on a tab change only
// moves pages between their templates and "TabContent". SelectTab repaints the tab buttons,
// records the current tab and calls RebuildPage, which swaps the page, refills the action table
// and hands over to that page's fill method. The fill methods and handlers build on the small
// helpers below, which store settings, write to named elements or look up a neighbour.
// m_currentTab says which page is wanted and m_shownTab which one was actually moved in, so the
// two differ when a page could not be loaded.
ConfigMenuState::ConfigMenuState(MenuStateMachine* machine) : MenuState(machine) {}

// The page on show belongs to "TabContent" and every other page to its
// template, so each is freed exactly once by its owner.
ConfigMenuState::~ConfigMenuState() = default;

void ConfigMenuState::Init()
{
    SubscribeReceiver<Action>(this);
    GUILoader& loader = GUILoader::GetInstance();
    m_guiRoot = loader.LoadDOC(kLayoutFile);
    for (size_t tab = 0; tab < kTabCount; ++tab) {
        m_pageTemplates[tab] = loader.LoadDOC(kPageFiles[tab]);
        // This raw pointer stays usable as the page changes owner, because the page is moved and
        // never recreated. It is null when the layout or its page is missing, so GetPage can
        // return null.
        m_pages[tab] = m_pageTemplates[tab] ? m_pageTemplates[tab]->FindElement(kPageName) : nullptr;
        if (m_pageTemplates[tab] && !m_pages[tab])
            VXLOG_ERROR("%s has no \"%s\"", kPageFiles[tab], kPageName);
    }
    // A device row is the layout's "item_root" with what it holds.
    for (auto [file, item] : {std::pair{kInputItemFile, &m_inputItemTemplate}, std::pair{kOutputItemFile, &m_outputItemTemplate}}) {
        // Taking the item out of the layout lets the rest of the layout be freed at the end of
        // this pass. The template is null when the file or its "item_root" is missing.
        std::unique_ptr<GUIElement> layout = loader.LoadDOC(file);
        *item = layout ? layout->RemoveElement("item_root") : nullptr;
    }
    ResetTabButtons();
    // Comes last because showing a page needs the frame and the page templates loaded above.
    SelectTab(kGeneralTab);
}

void ConfigMenuState::OnMenuButton()
{
    GetMachine()->PopState();
}

void ConfigMenuState::Update(float seconds)
{
    if (m_currentTab == kGeneralTab)
        UpdateGeneralTab();
    else if (m_currentTab == kAudioTab)
        UpdateAudioTab(seconds);
}

// Puts every tab into its inactive look. The plain captions also overwrite the bold, coloured
// markup SelectTab gave the previous tab, so no caller has to know which one that was.
void ConfigMenuState::ResetTabButtons()
{
    const glm::vec4 faint = GUILoader::GetInstance().GetColorVariable("FaintBackground");
    for (const char* name : Menus::k_configTabButtons) {
        GUIElement* button = FindElement(name);
        if (!button)
            continue;
        button->GetRenderProxy().SetColor(faint);
        if (GUIElement* line = button->FindElement("ActiveLine"))
            line->SetVisible(true);
    }
    for (size_t tab = 0; tab < kTabCount; ++tab)
        SetLabel(kTabLabels[tab], kTabCaptions[tab]);
}

void ConfigMenuState::SelectTab(int tab)
{
    ResetTabButtons();
    const size_t index = static_cast<size_t>(tab);
    if (GUIElement* button = FindElement(kTabButtons[index])) {
        button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
        if (GUIElement* line = button->FindElement("ActiveLine"))
            line->SetVisible(false);
    }
    SetLabel(kTabLabels[index], std::string("<b><c#e89c38ff>") + kTabCaptions[index] + "</c></b>");
    // Must be set before RebuildPage, which takes the page to show and the actions to register
    // from it.
    m_currentTab = tab;
    RebuildPage();
}

void ConfigMenuState::RebuildPage()
{
    ClearActions();
    GUIElement* content = FindElement("TabContent");
    if (content) {
        // The swap is done between this Detach and the Attach below, so the new page is already in
        // place when the content is attached again.
        content->Detach();
        // The old page goes back before the new one is taken. Selecting the same tab again relies
        // on this: its template is empty until the page returns. With m_shownTab at -1, a page
        // found here belongs to no template and is freed at the end of this block.
        if (std::unique_ptr<GUIElement> shown = content->RemoveElement(kPageName)) {
            // Back into its own template, where the next showing finds it.
            if (m_shownTab >= 0 && m_pageTemplates[static_cast<size_t>(m_shownTab)])
                m_pageTemplates[static_cast<size_t>(m_shownTab)]->AddChild(std::move(shown));
        }
        // Stays -1 unless a page is really moved in, so a failed load cannot send a later page to
        // the wrong template.
        m_shownTab = -1;
        const size_t tab = static_cast<size_t>(m_currentTab);
        if (m_pageTemplates[tab]) {
            if (std::unique_ptr<GUIElement> page = m_pageTemplates[tab]->RemoveElement(kPageName)) {
                content->AddChild(std::move(page));
                m_shownTab = m_currentTab;
            }
        }
        // Set before FillAudioPage runs, so each showing of the Audio page starts with both device
        // lists marked as out of date.
        if (m_currentTab == kAudioTab) {
            m_inputListDirty = true;
            m_outputListDirty = true;
        }
        content->Attach(MenuState::GetEventManager(), MenuStateMachine::kMainMenuMask);
        if (auto* page = dynamic_cast<ScrollWindow*>(content->FindElement(kPageName)))
            page->SetSnapInterval(kNoSnap);
    }

    AddAction("volaction_close", [this](const Action&) { GetMachine()->PopState(); });
    for (int tab = 0; tab < kTabCount; ++tab) {
        // The tab index is captured by value, since the loop variable is gone when the handler
        // runs. A "refresh" for the Rendering tab counts only while that tab is current: on
        // General it is dropped, on Rendering it rebuilds the page and so fills in its values
        // again.
        AddAction(kTabButtons[static_cast<size_t>(tab)], [this, tab](const Action& action) {
            if (tab == kRenderingTab && action.argument == "refresh" && m_currentTab != kRenderingTab)
                return;
            SelectTab(tab);
        });
    }

    // Follows both the swap and ClearActions: the fill methods find their controls in the page now
    // on show, and actions they register earlier would be wiped.
    switch (m_currentTab) {
    case kGeneralTab: FillGeneralPage(); break;
    case kRenderingTab: FillRenderingPage(); break;
    case kVideoTab: FillVideoPage(); break;
    case kAudioTab: FillAudioPage(); break;
    default: break;
    }
}

void ConfigMenuState::AddMemberAction(const char* action, Handler handler)
{
    AddAction(action, [this, handler](const Action& event) { (this->*handler)(event); });
}

// The handler keeps the `setting` pointer, not a copy of the text, so pass a string that outlives
// the action, such as a literal.
void ConfigMenuState::AddCheckBoxSetting(const char* action, const char* setting)
{
    AddAction(action, [setting](const Action& event) { StoreBool(setting, event.checked); });
}

void ConfigMenuState::StoreBool(const char* setting, bool value)
{
    ConfigManager::SetBoolVariable(setting, value);
    ConfigManager::SaveConfig();
}

void ConfigMenuState::StoreInt(const char* setting, int value)
{
    ConfigManager::SetIntVariable(setting, value);
    ConfigManager::SaveConfig();
}

void ConfigMenuState::StoreFloat(const char* setting, float value)
{
    ConfigManager::SetFloatVariable(setting, value);
    ConfigManager::SaveConfig();
}

void ConfigMenuState::StoreString(const char* setting, const std::string& value)
{
    ConfigManager::SetStringVariable(setting, value);
    ConfigManager::SaveConfig();
}

std::string ConfigMenuState::FormatNumber(const char* format, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// A name that is missing, or that belongs to another kind of element, is skipped silently, as in
// the three setters below.
void ConfigMenuState::SetValueLabel(const std::string& name, const std::string& text) const
{
    if (auto* label = Find<Label>(name)) {
        label->m_text = text;
        label->m_style = kValueLabelStyle;
    }
}

void ConfigMenuState::SetLabel(const std::string& name, const std::string& text) const
{
    if (auto* label = Find<Label>(name)) {
        label->m_text = text;
        label->m_localCodePage = true;
    }
}

void ConfigMenuState::SetChecked(const std::string& name, bool checked) const
{
    if (auto* box = Find<CheckBox>(name))
        box->SetChecked(checked);
}

void ConfigMenuState::SetSlider(const std::string& name, float value) const
{
    if (auto* slider = Find<Slider>(name))
        slider->SetValue(value);
}

// While the knob is dragged, inProgress is true and the result false, so the caller only shows the
// value; the event on release returns true and the caller stores it, which saves the file once per
// drag.
bool ConfigMenuState::SliderMoved(const Action& action, const char* slider, const char* label,
                                  const std::string& text) const
{
    SetValueLabel(label, text);
    SetSlider(slider, action.value);
    return !action.inProgress;
}

MultiplayerClient* ConfigMenuState::Client() const
{
    Core* core = GetCore();
    return core ? core->GetMultiplayerClient() : nullptr;
}

// Without a core or client the state reads as 0, which IsConnectedOrRecording treats as not
// connected.
int ConfigMenuState::ClientState() const
{
    const MultiplayerClient* client = Client();
    return client ? client->GetState() : 0;
}

bool ConfigMenuState::IsConnectedOrRecording() const
{
    const int state = ClientState();
    return state == 2 || state == 3;
}

const StateSync::WorldState* ConfigMenuState::World() const
{
    const MultiplayerClient* client = Client();
    return client ? &client->GetWorldState() : nullptr;
}

// Also null when the core's room manager is not a RoomManager, so callers must check even when a
// core exists.
RoomManager* ConfigMenuState::Room() const
{
    Core* core = GetCore();
    return core ? dynamic_cast<RoomManager*>(core->GetRoomManager()) : nullptr;
}

AudioScene* ConfigMenuState::Audio() const
{
    Core* core = GetCore();
    return core ? core->GetAudioScene() : nullptr;
}

bool ConfigMenuState::IsCapturing() const
{
    Core* core = GetCore();
    IKeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
    return keyFrames && keyFrames->GetIsCapturing();
}

const char* ConfigMenuState::SkyboxName(int id)
{
    // Ids from 0 up index the list directly, while negative ids count on from entry 3: -1 gives 2
    // + 1 = 3 and -2 gives 4.
    const int index = id >= 0 ? id : 2 - id;
    if (index < 0 || index >= static_cast<int>(Menus::k_skyboxNames.size()))
        return "None";
    return Menus::k_skyboxNames[static_cast<size_t>(index)];
}

const char* ConfigMenuState::TableModeText(int mode)
{
    static constexpr std::array<const char*, 4> kTexts = {"OFF", "Conference", "Round Table", "Interview"};
    if (mode < 0 || mode >= static_cast<int>(kTexts.size()))
        return "OFF";
    return kTexts[static_cast<size_t>(mode)];
}
