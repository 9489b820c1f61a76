// The window's input as vxApplication handles it, and opening projects by
// path.
#include "app/core/vxApplication.h"

#include "app/desktop/MonitorLaser.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VRSelector.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/Profiler.h"
#include "narration/KeyFrameManager.h"
#include "projects/LibraryHost.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

// A file whose stem equals the placeholder passed to EntryFor skips the name search and is stored
// under that very stem. The main and attached projects have different placeholders, so the two can
// stand in the library side by side.
constexpr const char* kMainPlaceholder = "empty";
constexpr const char* kAttachedPlaceholder = "empty2";
// How long a discovery waits for the servers' answers.
constexpr int kDiscoveryWaitMs = 300;

}  // namespace

// The shortcuts here act on release, so holding a key down does not repeat them. Presses and
// repeats go straight to the receivers with mask 255, as do releases, except those the spin keys
// consume.
void vxApplication::OnKeyPressed(const SB::BasicEvents::OnKeyEvent& event)
{
    if (!m_core || !m_core->IsFullMode())
        return;
    BaseProject* main = m_core->GetProject();
    if (event.action == SB::BasicEvents::KEY_RELEASE) {
        // Backspace resets both projects and the key frame camera, then falls through the switches
        // below and is still sent on.
        if (event.key == kKeyBackspace) {
            if (main)
                main->ResetPositionInRoom();
            if (VoxelProject* attached = m_core->GetAttachedProject())
                attached->ResetPositionInRoom();
            m_core->GetKeyFrameManager()->ResetCameraTransformation();
        }
        switch (event.key) {
        case kKeyEscape:
            if (m_vrSelector && m_vrSelector->GetFullscreen())
                m_vrSelector->SetFullscreen(false);
            break;
        case kKeyV:
            if (m_vrSelector)
                m_vrSelector->SetIsHidden(!m_vrSelector->GetIsHidden());
            break;
        case kKeyO:
            ConfigManager::SetBoolVariable("demoMode", !ConfigManager::GetBoolVariable("demoMode"));
            ConfigManager::SaveConfig();
            break;
        default:
            break;
        }
        // The spin keys act on the main project and are not passed on. The
        // multiplayer client has no active state yet, so the spin stays local.
        if (main) {
            // Each return here skips the Send at the end, so receivers see the press of a spin key
            // but not its release. F6 to F8 add an axis each and F9 stops all three. Without a
            // main project the release is passed on like any other.
            switch (event.key) {
            case kKeyF6:
                main->SetRotateX(true);
                return;
            case kKeyF7:
                main->SetRotateY(true);
                return;
            case kKeyF8:
                main->SetRotateZ(true);
                return;
            case kKeyF9:
                main->SetRotateX(false);
                main->SetRotateY(false);
                main->SetRotateZ(false);
                return;
            default:
                break;
            }
        }
    }
    m_core->GetEventManager()->Send(event, 255);
}

void vxApplication::OnCharEvent(const SB::BasicEvents::OnCharEvent& event)
{
    if (m_core && m_core->IsFullMode())
        m_core->GetEventManager()->Send(event, 255);
}

void vxApplication::OnScrollEvent(const SB::BasicEvents::OnScrollEvent& event)
{
    if (m_core && m_core->IsFullMode())
        m_core->GetEventManager()->Send(event, 255);
}

void vxApplication::OnJoystickMove(const SB::BasicEvents::OnJoystickMoveEvent& event)
{
    if (m_core && m_core->IsFullMode())
        m_core->GetEventManager()->Send(event, 255);
}

void vxApplication::OnMouseMove(const SB::BasicEvents::OnMouseMoveEvent& event)
{
    if (!m_core || !m_core->IsFullMode())
        return;
    m_core->GetEventManager()->Send(event, 255);
    // A window of zero height would make the scaling meaningless, so the last cursor position is
    // kept until the window has a size again.
    const float height = static_cast<float>(m_screenViewportSizes.m_windowHeight);
    if (height > 0.0f)
        m_cursorPosition =
            NormalisedCursor(event.x, event.y, static_cast<float>(m_screenViewportSizes.m_windowWidth), height);
    MonitorLaser* laser = m_core->GetMonitorLaser();
    // The laser follows the mouse only while active, and the left button handling below switches
    // it on and off. It needs the position computed just above, so this must stay after it.
    if (laser->IsActive())
        laser->OnMouse(m_cursorPosition, m_screenViewportSizes);
    if (m_core->ShouldUseVirtualDisplay())
        return;
    // The GUI cursor is driven from the window only when no virtual display is in use. It carries
    // the normalised position, while the raw event sent earlier carries the window's own
    // coordinates.
    SB::BasicEvents::GUICursorMoveEvent move;
    move.x = m_cursorPosition.x;
    move.y = m_cursorPosition.y;
    move.cursor = 0;
    m_core->GetEventManager()->Send(move, 255);
}

void vxApplication::OnMousePressed(const SB::BasicEvents::OnMouseButtonEvent& event)
{
    if (!m_core || !m_core->IsFullMode())
        return;
    m_core->GetEventManager()->Send(event, 255);
    if (event.button != SB::BasicEvents::MOUSE_LEFT)
        return;
    // With the virtual display the mouse steers the laser into the scene.
    if (m_core->ShouldUseVirtualDisplay()) {
        MonitorLaser* laser = m_core->GetMonitorLaser();
        if (event.action == SB::BasicEvents::MOUSE_PRESS) {
            // A press is ignored while key frames are being captured, but a release is not, so a
            // laser switched on before the capture began can still be switched off.
            if (m_core->GetKeyFrameManager()->GetIsCapturing())
                return;
            // Aim first, then activate, so the laser does not become active with the aim of an
            // earlier press.
            laser->OnMouse(m_cursorPosition, m_screenViewportSizes);
            laser->SetActive(true);
        } else if (event.action == SB::BasicEvents::MOUSE_RELEASE) {
            laser->SetActive(false);
        }
        return;
    }
    // Receivers of the raw event have already run at this point. This one goes out with mask 1,
    // unlike the 255 used for the other events here, and any action but a press counts as not
    // pressed.
    SB::BasicEvents::GUICursorButtonEvent button;
    button.pressed = event.action == SB::BasicEvents::MOUSE_PRESS;
    button.taken = false;
    button.cursor = 0;
    m_core->GetEventManager()->Send(button, 1);
}

void vxApplication::OnHotKey(int id)
{
    if (id != kProfilerHotKey)
        return;
    m_lastHotKey = id;
    Profiler::GetInstance().Open();
}

void vxApplication::OnShow()
{
    // The intro sequence is requested only when a main project is open and the virtual display is
    // not in use.
    if (!m_core || !m_core->IsFullMode() || m_core->ShouldUseVirtualDisplay())
        return;
    if (m_core->GetProject())
        m_core->GetKeyFrameManager()->SetPlayIntroSequence(true);
}

namespace {

// The library name for the project file at `path` (stem `stem`): the name of
// the entry that already holds this path, else the stem when it is free,
// else the stem with the first free numeric suffix. Empty for "reuse".
std::string LibraryNameFor(IVolumeLibrary& library, const std::string& stem, const std::string& path,
                           bool& reuse)
{
    // The path is looked up before the stem, otherwise reopening a stored file would find its own
    // name taken and get a second entry. An entry with an empty name means that no entry holds the
    // path.
    reuse = false;
    const IVolumeLibrary::LibraryEntry held = library.GetEntryFromPath(path);
    if (!held.name.empty()) {
        reuse = true;
        return held.name;
    }
    if (!library.HasEntry(stem))
        return stem;
    // With "scan" taken by another file, the next file of that stem becomes "scan_2", and one
    // after that "scan_3".
    for (int suffix = 2;; ++suffix) {
        const std::string name = stem + "_" + std::to_string(suffix);
        if (!library.HasEntry(name)) {
            Print(LOG_INFO, "The library's \"%s\" is another file; %s is kept as \"%s\".", stem.c_str(),
                  path.c_str(), name.c_str());
            return name;
        }
    }
}

// The library entry for the project file at `path`, stored when it is new
// (a placeholder always is).
IVolumeLibrary::LibraryEntry EntryFor(IVolumeLibrary& library, const std::string& given, const char* placeholder)
{
    // One file, one spelling: the same file given twice finds its entry.
    std::error_code error;
    // The path is made absolute against the current folder and its dots are folded by text alone:
    // "./a/../b.json" given in /data becomes "/data/b.json". Symbolic links are not resolved, so a
    // file reached through a link counts as a different path. If the current folder cannot be
    // determined, the path is used as given.
    const SB::Path absolute = std::filesystem::absolute(SB::PathFromUtf8(given), error).lexically_normal();
    const std::string path = error ? given : SB::PathToUtf8(absolute);
    const std::string stem = SB::PathToUtf8(SB::PathFromUtf8(path).stem());
    IVolumeLibrary::LibraryEntry entry;
    bool reuse = false;
    // For a placeholder the path is never looked up and reuse stays false, so it is put into the
    // library on every call.
    const std::string name = stem == placeholder ? stem : LibraryNameFor(library, stem, path, reuse);
    // A known file returns its stored entry as it is; putting the fresh one would replace it with
    // one holding just path and name.
    if (reuse)
        return library.GetEntry(name);
    entry.path = path;
    entry.name = name;
    library.PutEntry(entry, "", true);
    return entry;
}

}  // namespace

bool vxApplication::OpenProjectByPath(const std::string& path, const std::string& attachedPath, bool localOnly)
{
    // The answer reflects the opening at the moment OpenProjects returns. A failure recorded later
    // is visible only to callers that keep the ProjectOpening.
    return !OpenProjects(ProjectFiles{path, attachedPath}, localOnly)->HasFailed();
}

// The result is never null: a missing core or a failed check comes back as an opening that already
// carries its failure.
std::shared_ptr<ProjectOpening> vxApplication::OpenProjects(const ProjectFiles& given, bool localOnly)
{
    if (!m_core)
        return std::make_shared<ProjectOpening>(SB::Status::Failed("no application core to open projects in"));
    // Everything below reads this copy and not the argument, because the check may fill it in.
    // Files already marked as checked are used unchanged.
    ProjectFiles files = given;
    if (!given.checked)
        if (SB::Status status = ProjectOpener::Check(given, files); !status)
            return std::make_shared<ProjectOpening>(status);
    const bool hasAttached = files.HasAttached();

    IVolumeLibrary& library = *m_core->GetVolumeLibrary();
    // The main file is stored first, so when both files share a new stem the main one keeps it:
    // /a/scan.json and /b/scan.json become "scan" and "scan_2".
    const IVolumeLibrary::LibraryEntry main = EntryFor(library, files.main, kMainPlaceholder);
    IVolumeLibrary::LibraryEntry attached;
    if (hasAttached)
        attached = EntryFor(library, files.attached, kAttachedPlaceholder);

    CardManager* cards = m_core->GetCardManager();
    // Only the project fields of this card are replaced; whatever else it holds, and the restoring
    // flag, go on to RestoreState.
    auto [restoring, card] = cards->GetIsRestoringSharedCard();
    card.m_projectName = main.name;
    card.m_projectName_2 = hasAttached ? attached.name : CardRecord::kNoProject;
    card.m_has_2 = hasAttached;
    auto opening = std::make_shared<ProjectOpening>();
    // RestoreState and the caller share this one object, which is how the caller learns the
    // outcome.
    cards->RestoreState(card, restoring, localOnly, opening);
    return opening;
}

std::string vxApplication::FileInLibrary(const std::string& path)
{
    if (!m_core)
        return std::string();
    // Asking for the name also stores the file when the library does not hold it yet.
    return EntryFor(*m_core->GetVolumeLibrary(), path, kMainPlaceholder).name;
}

void vxApplication::CloseOpenedProject()
{
    if (!m_core || !m_core->GetProject())
        return;
    // The projects are closed before the menu stack is rebuilt, and the default state is pushed at
    // once so the stack is not left empty.
    m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
        menus->PopAllStates();
        menus->PushState<DefaultMenuState>();
    }
    m_core->GetVoiceCommandManager()->ResetGrammarRules();
    // The camera is left where it is while the narration player is in state 2.
    if (m_core->GetNarrationPlayerState() != 2)
        ResetCameraTransformation();
}

void vxApplication::OpenProjectList()
{
    if (!m_core)
        return;
    // Unlike CloseOpenedProject, this goes on without an open project, since the list is wanted
    // either way.
    if (m_core->GetProject())
        m_core->CloseProjects();
    if (MenuStateMachine* menus = m_core->GetMenuStateMachine()) {
        menus->PopAllStates();
        menus->PushState<DefaultMenuState>();
        // The main menu lies on top of the default state, so popping it leads back there.
        menus->PushStateById(MenuState::kMainMenu);
    }
}

std::vector<ServerInfo> vxApplication::DiscoverLocalServers()
{
    MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    if (!client || !client->Init())
        return {};
    // This blocks the calling thread for the whole wait. The list is read only after the wait and
    // one Update, so the client has had a chance to take in the answers.
    client->DiscoverLocalServers();
    std::this_thread::sleep_for(std::chrono::milliseconds(kDiscoveryWaitMs));
    client->Update(0.1f);
    return client->GetLocalServerList();
}

void vxApplication::OpenHelpMenu()
{
    if (MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr) {
        // Only open menus are popped; the states beneath them stay, unlike with PopAllStates.
        while (menus->IsMenuOpen())
            menus->PopState();
        menus->PushStateById(MenuState::kHelp);
    }
}
