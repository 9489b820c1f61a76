#include "libraries/CardManager.h"

#include "projects/LibraryHost.h"
#include "projects/ProjectOpener.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "foundation/Log.h"
#include "foundation/TaskManager.h"

void CardManager::RestoreState(const CardRecord& card, bool restoringShared, bool localOnly,
                               std::shared_ptr<ProjectOpening> opening)
{
    (void)restoringShared, (void)localOnly;
    m_lastCard = card;
    std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance().AddMainThreadCallback([this, alive, card, opening] {
        if (alive.lock())
            OpenCardProjects(card, opening.get());
        else if (opening)
            opening->Finish(SB::Status::Cancelled("The project \"" + card.m_projectName +
                                                  "\" is not opened: the application closed first."));
    });
}

std::unique_ptr<VoxelProject> CardManager::OpenProject(const std::string& name, bool attached, SB::Status& status)
{
    IProjectCore* core = m_host->GetProjectCore();
    IVolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library) {
        status = SB::Status::Failed("The project \"" + name + "\" is not opened: there is no projects library.");
        return nullptr;
    }
    // A core without its event manager is a run without a window: nothing
    // could show the project.
    if (!core->GetEventManager()) {
        status = SB::Status::Failed("The project \"" + name + "\" is not opened: there is no window to show it in.");
        Print(LOG_WARNING, "%s", status.GetMessage().c_str());
        return nullptr;
    }
    const IVolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    if (entry.path.empty()) {
        status = SB::Status::NotFound("The card names the project \"" + name + "\", which the library does not hold.");
        Print(LOG_ERROR, "%s", status.GetMessage().c_str());
        return nullptr;
    }
    ProjectOpener::Options options;
    options.attached = attached;
    std::unique_ptr<VoxelProject> project = ProjectOpener(core).Open(entry.path, options, status);
    if (!project) {
        ProjectOpener::LogUnopened(name, status);
        return nullptr;
    }
    project->LoadFirstFrame();
    return project;
}

void CardManager::OpenCardProjects(const CardRecord& card, ProjectOpening* opening)
{
    SB::Status status;
    std::unique_ptr<VoxelProject> main = OpenProject(card.m_projectName, false, status);
    if (!main) {
        if (opening)
            opening->Finish(status);
        return;
    }
    // Placed before it is handed over: the core's slot is what the room and
    // the session see from then on.
    main->ResetPositionInRoom();
    main->SetIsCurrent(true);
    // An attached project that does not open leaves the main project open
    // alone; the opening still reports it.
    std::unique_ptr<VoxelProject> attached;
    if (card.m_has_2 && card.m_projectName_2 != CardRecord::kNoProject)
        attached = OpenProject(card.m_projectName_2, true, status);
    m_host->SetProject(std::move(main));
    if (attached) {
        attached->ResetPositionInRoom();
        m_host->SetAttachedProject(std::move(attached));
    }
    if (opening)
        opening->Finish(status);
}
