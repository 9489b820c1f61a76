#include "libraries/CardManager.h"

#include "projects/LibraryHost.h"
#include "projects/ProjectHost.h"
#include "projects/VoxelProject.h"

#include "foundation/Log.h"
#include "foundation/TaskManager.h"

void CardManager::RestoreState(const CardRecord& card, bool restoringShared, bool localOnly)
{
    (void)restoringShared, (void)localOnly;
    m_lastCard = card;
    std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance().AddMainThreadCallback([this, alive, card] {
        if (alive.lock())
            OpenCardProjects(card);
    });
}

std::unique_ptr<VoxelProject> CardManager::OpenProject(const std::string& name, bool attached)
{
    IProjectCore* core = m_host->GetProjectCore();
    IVolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library)
        return nullptr;
    // A core without its event manager is a run without a window: nothing
    // could show the project.
    if (!core->GetEventManager()) {
        Print(LOG_WARNING, "The project \"%s\" is not opened: there is no window to show it in.", name.c_str());
        return nullptr;
    }
    const IVolumeLibrary::LibraryEntry entry = library->GetEntry(name);
    if (entry.path.empty()) {
        Print(LOG_ERROR, "The card names the project \"%s\", which the library does not hold.", name.c_str());
        return nullptr;
    }
    auto project = std::make_unique<VoxelProject>(core, attached);
    project->Init();
    project->ResetFrameHz();
    project->OpenProjectFile(entry.path.c_str(), attached, false);
    if (project->GetProjectFile().GetStatus() != ProjectIO::PS_VALID) {
        Print(LOG_ERROR, "The project \"%s\" (%s) does not open.", name.c_str(), entry.path.c_str());
        return nullptr;
    }
    project->LoadFirstFrame();
    return project;
}

void CardManager::OpenCardProjects(const CardRecord& card)
{
    std::unique_ptr<VoxelProject> main = OpenProject(card.m_projectName, false);
    if (!main)
        return;
    // Placed before it is handed over: the core's slot is what the room and
    // the session see from then on.
    main->ResetPositionInRoom();
    main->SetIsCurrent(true);
    std::unique_ptr<VoxelProject> attached;
    if (card.m_has_2 && card.m_projectName_2 != CardRecord::kNoProject)
        attached = OpenProject(card.m_projectName_2, true);
    m_host->SetProject(std::move(main));
    if (attached) {
        attached->ResetPositionInRoom();
        m_host->SetAttachedProject(std::move(attached));
    }
}
