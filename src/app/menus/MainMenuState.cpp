/*
 * Lets the user walk the library's folders, jump by letter and open one project or a pair.
 * Handlers registered in Init mostly change members and mark the list dirty; Update then rebuilds
 * it and derives the highlighted letter from the scroll position. Both ways of opening first ask
 * HandOpeningToSession whether this user should open anything, then PushViewerAndOpen pushes the
 * viewer and loads the file into the project that the viewer's Init made. A pair gets its attached
 * project only after the main one exists.
 */
#include "app/menus/MainMenuState.h"

#include "app/core/Core.h"
#include "app/desktop/ProjectFileBrowser.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/menus/MenuOptions.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/ScreenSaver.h"

#include "gui/CheckBox.h"
#include "gui/GUILoader.h"
#include "gui/Label.h"
#include "gui/ScrollWindow.h"

#include "multiplayer/MultiplayerClient.h"

#include "libraries/CardManager.h"

#include "projects/LibraryHost.h"
#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"

#include "render/TextEngine.h"

#include "voicecmd/VoiceCommandManager.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <algorithm>
#include <filesystem>
#include <iterator>

namespace {

constexpr const char* kMainMenuLayoutFile = "MainMenu.xml";
constexpr const char* kTileTemplateFile = "MainMenuButtonTemplate.xml";
constexpr const char* kAlphabetTemplateFile = "AlphabetButtonTemplate.xml";
constexpr const char* kFilterTemplateFile = "FilterCheckBoxTemplate.xml";
constexpr const char* kGridViewSetting = "useProjectGridView";

} // namespace

MainMenuState::MainMenuState(MenuStateMachine* machine) : MenuState(machine)
{
    // The class has two EventReceiver bases, and each cast picks one of them, so both subobjects
    // are registered separately.
    AddReceiverBase(static_cast<SB::EventReceiver<SB::BasicEvents::GUIAction>*>(this));
    AddReceiverBase(static_cast<SB::EventReceiver<GUIHoverEvent>*>(this));
}

MainMenuState::~MainMenuState()
{
    // Pending thumbnail completions find the generation gone.
    m_tileGeneration.reset();
    m_tileTemplate.reset();
    m_alphabetTemplate.reset();
    m_letterOffsets.clear();
    m_letterLabels.clear();
    // The receiver bases unsubscribe themselves; the base deletes the root.
}

void MainMenuState::Init()
{
    GUILoader& loader = GUILoader::GetInstance();
    m_guiRoot = loader.LoadDOC(kMainMenuLayoutFile);
    SubscribeReceiver<SB::BasicEvents::GUIAction>(this);
    SubscribeReceiver<GUIHoverEvent>(this);
    // Init builds no tiles itself; the mark makes the first Update do it.
    m_listDirty = true;
    m_currentFolder.clear();
    m_tileTemplate = loader.LoadDOC(kTileTemplateFile);
    m_alphabetTemplate = loader.LoadDOC(kAlphabetTemplateFile);
    m_scrollList = dynamic_cast<ScrollWindow*>(FindElement("ScrollList"));

    for (const char* hidden : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
        if (GUIElement* element = FindElement(hidden))
            element->SetVisible(false);

    GUIElement* background = FindElement("Background");
    GUIElement* sorting = background ? background->FindElement("SortingButtons") : nullptr;
    // Each lookup starts from the element found before it, so a missing level gives null and the
    // filter is left out.
    GUIElement* container = sorting ? sorting->FindElement("filterContainer") : nullptr;
    std::unique_ptr<GUIElement> filter = loader.LoadDOC(kFilterTemplateFile);
    if (container && filter) {
        container->DeleteChildren();
        // Attached while the pointer is still held here: after the move into AddChild, filter is
        // empty.
        filter->Attach(MenuState::GetEventManager(), MenuStateMachine::kMainMenuMask);
        container->AddChild(std::move(filter));
    }

    m_sortDescending = 0;
    if (auto* viewBox = dynamic_cast<CheckBox*>(FindElement("ButtonIconCheckBox")))
        viewBox->SetChecked(ConfigManager::GetBoolVariable(kGridViewSetting));

    // Only a state on the stack gets an Exit: a mirror must leave the user's
    // recogniser alone.
    MenuStateMachine* machine = GetMachine();
    const bool onStack = machine->GetStackDepth() > 0 && machine->GetTopState() == this;
    Core* core = GetCore();
    // The condition groups as (core && onStack), so the manager is asked for only when both hold.
    if (VoiceCmd::IVoiceCommandManager* voice = core && onStack ? core->GetVoiceCommandManager() : nullptr) {
        voice->PushGrammarRule(kGrammarRule);
        m_pushedGrammarRule = true;
    }

    using Action = SB::BasicEvents::GUIAction;
    // One tile action serves both modes. The mode is read at the click, not at registration, so
    // tiles need no new handler when comparison mode changes.
    AddAction(Menus::k_actionOpenProject, [this](const Action& action) {
        if (m_comparisonMode)
            ChooseProject(action.argument);
        else
            OpenProject(action.argument);
    });
    AddAction(Menus::k_actionOpenFolder, [this](const Action& action) { EnterFolder(action.argument); });
    AddAction(Menus::k_actionPreviousFolder, [this](const Action&) { LeaveFolder(); });
    AddAction("letter", [this](const Action& action) { ScrollToLetter(action.argument); });
    AddAction("sort_name", [this](const Action&) {
        m_sortDescending = m_sortDescending == 0 ? 1 : 0;
        m_listDirty = true;
    });
    AddAction("icon_view", [this](const Action&) {
        // The stored setting is flipped, not copied from the check box, and saved at once.
        // IsGridView reads the same setting, so the coming rebuild already sees the new view.
        ConfigManager::SetBoolVariable(kGridViewSetting, !ConfigManager::GetBoolVariable(kGridViewSetting));
        ConfigManager::SaveConfig();
        m_listDirty = true;
    });
    // Settings and help are ignored in exhibit mode; without a screen saver object the menu counts
    // as outside that mode.
    AddAction(Menus::k_actionConfig, [this](const Action&) {
        ScreenSaver* saver = GetCore() ? GetCore()->GetScreenSaver() : nullptr;
        if (saver && saver->GetIsExhibitMode())
            return;
        GetMachine()->PushStateById(kSettings);
    });
    AddAction(Menus::k_actionHelp, [this](const Action&) {
        ScreenSaver* saver = GetCore() ? GetCore()->GetScreenSaver() : nullptr;
        if (!saver || !saver->GetIsExhibitMode())
            GetMachine()->PushStateById(kHelp);
    });
    AddAction("select_multiple", [this](const Action&) { ToggleComparisonMode(); });
    // This action and the next keep the slot flags exclusive: after either one, exactly one flag
    // is set.
    AddAction("first_project", [this](const Action&) {
        m_firstSlotActive = true;
        m_secondSlotActive = false;
    });
    AddAction("second_project", [this](const Action&) {
        m_firstSlotActive = false;
        m_secondSlotActive = true;
    });
    AddAction("confirm_selection", [this](const Action&) { ConfirmSelection(); });
    AddAction(Menus::k_actionMissingProject, [this](const Action& action) { RelocateProject(action.argument); });
}

void MainMenuState::Exit()
{
    if (!m_pushedGrammarRule)
        return;
    // Cleared before the manager is looked up, so a second Exit cannot pop a rule this state did
    // not push.
    m_pushedGrammarRule = false;
    Core* core = GetCore();
    if (VoiceCmd::IVoiceCommandManager* voice = core ? core->GetVoiceCommandManager() : nullptr)
        voice->PopGrammarRule();
}

void MainMenuState::OnMenuButton()
{
    GetMachine()->PopState();
}

bool MainMenuState::IsGridView() const
{
    return ConfigManager::GetBoolVariable(kGridViewSetting);
}

glm::vec2 MainMenuState::SurfacePoints() const
{
    // Zero stands for no display, and ScrollToLetter tests for it before dividing by the height.
    // Otherwise pixels are scaled to points: 1000 pixels at 0.5 points each give 500.
    VirtualDisplay* display = GetMachine()->GetMenuDisplay();
    if (!display)
        return glm::vec2(0.0f);
    const GUIViewport surface = display->GetSurface(0);
    return {static_cast<float>(surface.width) * surface.pointsPerPixelX,
            static_cast<float>(surface.height) * surface.pointsPerPixelY};
}

void MainMenuState::Update(float seconds)
{
    (void)seconds;
    // Checked ahead of the dirty test so that a new width leads to a rebuild in this same Update.
    if (IsGridView()) {
        const float width = SurfacePoints().x;
        if (width != m_gridWidth) {
            m_gridWidth = width;
            m_listDirty = true;
        }
    }
    if (m_listDirty) {
        RebuildList();
        // Cleared after the rebuild, so a mark set from inside RebuildList would not cause another
        // pass.
        m_listDirty = false;
    }
    UpdateLetterHighlight();
}

// --- Folders ---------------------------------------------------------------------

void MainMenuState::ShowCurrentFolder()
{
    if (auto* label = dynamic_cast<Label*>(FindElement("CurrentDirLabel")))
        label->m_text = m_currentFolder;
}

void MainMenuState::EnterFolder(const std::string& name)
{
    // The empty string is the library's root: joining it with a name gives just that name, with no
    // separator in front.
    m_currentFolder = SB::PathToUtf8(SB::PathFromUtf8(m_currentFolder) / SB::PathFromUtf8(name));
    ShowCurrentFolder();
    m_listDirty = true;
}

void MainMenuState::LeaveFolder()
{
    if (m_currentFolder.empty())
        return;
    // The parent of a single component is the empty path, so leaving a top folder arrives at the
    // root, where the test above stops further steps.
    m_currentFolder = SB::PathToUtf8(SB::PathFromUtf8(m_currentFolder).parent_path());
    ShowCurrentFolder();
    m_listDirty = true;
}

// --- Letters -------------------------------------------------------------------------

void MainMenuState::ScrollToLetter(const std::string& letter)
{
    if (!m_scrollList || letter.empty())
        return;
    const float height = SurfacePoints().y;
    const auto scrollTo = [this, height](float offset) {
        // Scroll positions count in half surface heights. With a height of 1000 points, an offset
        // of 850 becomes 1.7; UpdateLetterHighlight reverses this with 1.7 * 1000 / 2 = 850.
        m_scrollList->SetScrollPosition(height > 0.0f ? offset * 2.0f / height : 0.0f);
    };
    const auto found = m_letterOffsets.find(letter);
    if (found != m_letterOffsets.end()) {
        scrollTo(found->second);
        return;
    }
    // Reached only when these two have no offset of their own; they then go to the top.
    if (letter == "^" || letter == "#") {
        scrollTo(0.0f);
        return;
    }
    // A letter without entries goes to the next stored one: Q with M, S and T stored goes to S. As
    // signed char, bytes from 0x80 up are negative, so a key starting with one never counts as
    // later than a plain letter.
    const auto wanted = static_cast<signed char>(letter[0]);
    for (const auto& [key, offset] : m_letterOffsets) {
        if (!key.empty() && static_cast<signed char>(key[0]) > wanted) {
            scrollTo(offset);
            return;
        }
    }
    // No later letter is stored, so the furthest offset is used. Starting from 0 also sends an
    // empty map to the top.
    float largest = 0.0f;
    for (const auto& [key, offset] : m_letterOffsets)
        if (offset > largest)
            largest = offset;
    scrollTo(largest);
}

void MainMenuState::UpdateLetterHighlight()
{
    if (!m_scrollList || m_letterOffsets.empty())
        return;
    const float height = SurfacePoints().y;
    const float position = m_scrollList->GetScrollPosition() * height / 2.0f;
    std::string highlighted;
    // Walks neighbouring keys in pairs and looks for the pair whose offsets enclose the position;
    // the last key has no partner and ends the loop.
    for (auto it = m_letterOffsets.begin(); it != m_letterOffsets.end(); ++it) {
        const auto next = std::next(it);
        if (next == m_letterOffsets.end())
            break;
        // One point is taken off so that a position just short of a letter, as after rounding in
        // the conversion, counts as having reached it. With A at 0, B at 170 and C at 255,
        // position 169.5 lies past A's range, which ends at 169, and gives B.
        const float here = it->second - 1.0f;
        const float there = next->second - 1.0f;
        if (m_sortDescending == 0 && here <= position && position <= there) {
            highlighted = it->first;
            break;
        }
        // Descending order makes offsets fall as keys rise, so the bounds swap and the later key
        // is the one being shown. With B at 0 and A at 85, position 10 lies between -1 and 84 and
        // gives B.
        if (m_sortDescending != 0 && there <= position && position <= here) {
            highlighted = next->first;
            break;
        }
    }
    // A single letter forms no pair, and in ascending order a position beyond the last offset lies
    // in none; the last key answers both.
    if (highlighted.empty())
        highlighted = m_letterOffsets.rbegin()->first;
    // Labels change only when the highlight moves: a label whose text is
    // set is laid out again.
    if (highlighted == m_highlighted)
        return;
    m_highlighted = highlighted;
    // Every button, stored letter or not: a letter a rebuild took away must
    // not stay highlighted.
    for (const auto& [letter, label] : m_letterLabels) {
        const char* colour = letter == highlighted ? "<c#ffffffff>" : "<c#444444ff>";
        label->m_text = colour + letter + "</c>";
    }
}

void MainMenuState::OnHover(const GUIHoverEvent& hover)
{
    if (!IsGridView() || hover.argument.empty())
        return;
    // A tile, not an alphabet button that shares a one-letter name.
    GUIElement* element = FindTileButton(hover.argument);
    GUIElement* gray = element ? element->FindElement("Gray") : nullptr;
    if (!gray)
        return;
    gray->SetVisible(hover.entered);
    auto* label = dynamic_cast<Label*>(element->FindElement("ButtonLabel"));
    if (label)
        label->SetVisible(hover.entered);
    // The strip under the name is as wide as the tile or the name.
    TextEngine& text = TextEngine::GetInstance();
    // Measured on entering only, since leaving hides the strip. A name 120 wide keeps the strip at
    // 175, one 240 wide stretches it to 240.
    if (hover.entered && label && text.IsInitialised()) {
        const float width = static_cast<float>(text.GetTextSize(label->m_text, glm::ivec4(255), label->m_style).x);
        gray->SetLayoutAnchor(kAnchorWidth, kUnitPt, std::max(width, kGridFrameSize));
    }
}

// --- Opening -------------------------------------------------------------------------

bool MainMenuState::HandOpeningToSession(const std::string& first, const std::string* second)
{
    Core* core = GetCore();
    auto* client = core ? dynamic_cast<MultiplayerClient*>(core->GetMultiplayerClient()) : nullptr;
    // State 0 stands in when there is no client. Every state but 2 and 3 returns true, which tells
    // the caller to open the project itself.
    const int state = client ? client->GetState() : 0;
    if (state != 2 && state != 3)
        return true;
    core->GetCardManager()->SetIsRestoringSharedCard(true);
    client->UpdateOpenedProject(first);
    if (second)
        client->UpdateAttachedProject(*second);
    // Connected: the shared state opens them; recording: this user opens
    // them while the session records.
    return state == 3;
}

bool MainMenuState::PushViewerAndOpen(const std::string& name)
{
    Core* core = GetCore();
    MenuStateMachine* machine = GetMachine();
    const IVolumeLibrary::LibraryEntry entry = core->GetVolumeLibrary()->GetEntry(name);
    machine->PushState<DenseVoxelViewerState>();
    // The same depth test decides in the viewer's Init whether a project is made. Without it, a
    // push at another depth could hand back an older current project and load this file into that
    // one.
    VoxelProject* project = machine->IsStackDepthThree() ? core->GetCurrentProject() : nullptr;
    if (!project)
        return false;
    project->SetProjectName(name);
    ProjectOpener::Options options;
    options.share = true;
    // A project that did not open stays empty; the menus go on with it.
    ProjectOpener::LogUnopened(name, ProjectOpener::OpenFile(*project, entry.path, options));
    project->ShareProjectSettings();
    // The channel count is read after the opening, so the tool menus follow the loaded file rather
    // than the empty project.
    machine->RefreshToolMenus(project->GetChannelCount());
    project->LoadFirstFrame();
    project->FadeBoundingBox();
    // True also after a failed opening, so ConfirmSelection still goes on to the attached project.
    return true;
}

void MainMenuState::OpenProject(const std::string& name)
{
    Core* core = GetCore();
    IVolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name))
        return;
    if (!HandOpeningToSession(name, nullptr))
        return;
    PushViewerAndOpen(name);
}

void MainMenuState::RelocateProject(const std::string& name)
{
    Core* core = GetCore();
    IVolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name))
        return;
    // A copy: only its path is changed below, and PutEntry files it again.
    IVolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    std::error_code error;
    // The error_code form reports failure instead of throwing; the folder is restored only if it
    // could be read here. That happens before the test of the choice, so a cancelled dialog
    // restores it too.
    const std::filesystem::path folder = std::filesystem::current_path(error);
    ProjectFileBrowser browser;
    const bool chosen = browser.Browse();
    // The dialog may have moved the process's current folder.
    if (!error)
        std::filesystem::current_path(folder, error);
    if (!chosen)
        return;
    entry.path = browser.GetPath();
    library->PutEntry(entry, "", true);
    m_listDirty = true;
}

void MainMenuState::ConfirmSelection()
{
    if (m_firstProject.empty() || m_secondProject.empty())
        return;
    // Local copies keep both names fixed through the session and stack calls below, whatever
    // becomes of the members.
    const std::string first = m_firstProject;
    const std::string second = m_secondProject;
    if (!HandOpeningToSession(first, &second))
        return;
    if (!PushViewerAndOpen(first))
        return;
    Core* core = GetCore();
    VoxelProject* main = core->GetCurrentProject();
    const IVolumeLibrary::LibraryEntry entry = core->GetVolumeLibrary()->GetEntry(second);
    std::unique_ptr<VoxelProject> attached = ProjectOpener(core).Make(true);
    VoxelProject* made = attached.get();
    // Marked as bound and not current before Core takes it, so it is never handed over looking
    // like the main project.
    made->SetIsCurrent(false);
    made->SetIsBound(true);
    core->SetAttachedProject(std::move(attached));
    made->ResetFrameHz();
    made->SetProjectName(second);
    ProjectOpener::Options options;
    options.attached = true;
    options.share = true;
    ProjectOpener::LogUnopened(second, ProjectOpener::OpenFile(*made, entry.path, options));
    made->ShareProjectSettings();
    // The main project's channel count decides the tool menus, replacing none of it with the
    // attached one's; that count serves only when there is no main project.
    GetMachine()->RefreshToolMenus(main ? main->GetChannelCount() : made->GetChannelCount());
    made->LoadFirstFrame();
    made->FadeBoundingBox();
}
