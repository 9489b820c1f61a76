// CardManager: restores cards, that is opens the projects a card names. This
// is the least opening by path needs until the cards library is built: a
// shared card is being restored only once a caller says so
// (SetIsRestoringSharedCard), and RestoreState opens the card's projects
// locally, as a task whose completion runs on the application thread
// (TaskManager::ProcessMainThreadTasks), where the projects are opened from
// their library entries by the project opener and handed to the application
// core; the caller's ProjectOpening learns how it went. It is to be
// replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one manager and outlives it; the
// manager does not own its host.
//
// Thread safety: application thread only.
#pragma once

#include "libraries/CardRecord.h"

#include "foundation/Raster.h"
#include "foundation/Status.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class BaseProject;
class IProjectCore;
class ProjectOpening;
class VoxelProject;

// What the card manager needs of the application core.
class ICardManagerHost {
public:
    virtual ~ICardManagerHost() = default;
    virtual IProjectCore* GetProjectCore() = 0;
    // Replaces the main project (ending the attached one too).
    virtual void SetProject(std::unique_ptr<BaseProject> project) = 0;
    virtual void SetAttachedProject(std::unique_ptr<VoxelProject> project) = 0;
};

class CardManager {
public:
    explicit CardManager(ICardManagerHost* host) : m_host(host) {}
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;
    // Completions queued before the manager went find it gone and do nothing.
    ~CardManager() { *m_alive = false; }

    // (whether a shared card is being restored, the card kept for the shared
    // view): false and a default card until SetIsRestoringSharedCard(true).
    std::pair<bool, CardRecord> GetIsRestoringSharedCard() const { return {m_restoringShared, m_sharedCard}; }
    // Says whether what is opened next comes from the session's shared view
    // (the menu sets it before it hands an opening to the session); clears
    // the card kept for that view.
    void SetIsRestoringSharedCard(bool restoring)
    {
        m_sharedCard = CardRecord();
        m_restoringShared = restoring;
    }
    // Queues the opening of the card's projects. A project whose name the
    // library lacks, or whose file does not open, is logged and left out
    // (an attached project without its main project is left out too). The
    // queued task finishes `opening` (when given) with the first failure or
    // ok; a manager gone before the task ran finishes it as cancelled.
    void RestoreState(const CardRecord& card, bool restoringShared, bool localOnly,
                      std::shared_ptr<ProjectOpening> opening = nullptr);

    // The card RestoreState was last given (a default card before), until
    // the cards library keeps its own.
    const CardRecord& GetLastRestoredCard() const { return m_lastCard; }

    // Opens the card's projects now; what the queued completion runs. Finishes
    // `opening` (when given) as RestoreState says.
    void OpenCardProjects(const CardRecord& card, ProjectOpening* opening = nullptr);

    // A card of the current view: until the cards library makes them, a
    // default card. Saving one with its picture is recorded.
    CardRecord CreateCard() const { return CardRecord(); }
    void SaveCard(const CardRecord& card, const Raster& image) { m_savedCards.emplace_back(card, image); }
    const std::vector<std::pair<CardRecord, Raster>>& GetSavedCards() const { return m_savedCards; }

private:
    // The library's project of that name, opened at its first time point;
    // null with `status` saying why not.
    std::unique_ptr<VoxelProject> OpenProject(const std::string& name, bool attached, SB::Status& status);

    ICardManagerHost* m_host;
    CardRecord m_lastCard;
    bool m_restoringShared = false;
    CardRecord m_sharedCard;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<std::pair<CardRecord, Raster>> m_savedCards;
};
