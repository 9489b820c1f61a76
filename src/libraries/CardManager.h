// CardManager: the user's cards (saved views, CardRecord). It keeps them in
// the card store, a LevelDB database in the folder "cards" of the local
// application data, one entry per card under "<project>::<identifier>" with
// the card's binary form as value; it makes a card of the current view,
// saves a card with its picture, lists, reads and deletes stored cards,
// reads and writes card files, and restores a view from a card.
//
// Restoring is also how every project is opened: RestoreState rebuilds the
// menu stack (idle, main menu, project viewing state), opens the card's main
// project into the project the viewing state made, opens an attached
// project, and applies the card's view, in a callback that runs on the
// application thread when the task pool's main-thread queue is drained.
// While the multiplayer client follows a session, a card naming other
// projects is remembered and handed to the session instead (the shared-card
// state), for the opening the session's world state then brings about.
//
// The manager reaches the application core through ICardManagerHost only;
// one built without a host keeps and reads cards but restores nothing and
// makes default cards.
//
// Ownership: the core owns its manager, a host may make more. The store
// belongs to the manager and to the saves it queued: a save holds the store
// and the callback slot, and the destructor waits for the queued saves, so
// destroying a manager right after SaveCard loses no card. The callbacks are
// the host's: the manager keeps plain pointers and calls none after its
// destruction.
//
// Thread safety: application thread only, except the SaveCard work item,
// which runs on a pool worker and writes the store while the application
// thread may read it (LevelDB serialises that itself).
#pragma once

#include "libraries/CardManagerHost.h"
#include "libraries/CardRecord.h"

#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "foundation/Status.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

class CSharpCallback;
class ProjectOpening;

class CardManager {
public:
    // Identifier -> card, in ascending byte order of the identifiers.
    using ProjectCards = std::map<std::string, CardRecord>;

    // Opens (creating it if missing) the card store; a store that does not
    // open leaves the card features off (said to the user only in a child
    // window, "childWindow").
    explicit CardManager(ICardManagerHost* host = nullptr);
    CardManager(const CardManager&) = delete;
    CardManager& operator=(const CardManager&) = delete;
    // Waits for the saves queued by SaveCard, then closes the store (unless
    // a completion still holds it) and forgets the callbacks.
    ~CardManager();

    // A card of the current view: the user's pose, the main project's
    // placement, name, frame and render settings, the attached project's
    // when one is open, a title of the local time (14 digits) and "No
    // Description". Without a host: a default card; without a main project:
    // a default card with the user pose only (logged).
    CardRecord CreateCard() const;
    // Queues the save of `card` with its picture on the task pool: the
    // picture file "<project>/<date and time>.png" in the user's pictures
    // (named at the call; "_1", "_2", ... before ".png" when that name is
    // on disk or still being written),
    // the picture and a 1/8 thumbnail as Base64 PNG in the card, a random
    // identifier, the store entry, then the card-saved callback on the
    // application thread. A failed random source stores nothing and calls
    // no callback (logged).
    void SaveCard(const CardRecord& card, const Raster& picture);

    // The store's operations; false, a default card or an empty map while
    // the store is not open.
    bool SaveCardToDB(const std::string& project, const std::string& identifier, const CardRecord& card);
    // The stored card, or a default card when the key is not stored.
    CardRecord GetCard(const std::string& project, const std::string& identifier) const;
    // True also for a key that was not stored.
    bool DeleteCard(const std::string& project, const std::string& identifier);
    // Every stored card of the project; the cards of other projects whose
    // names begin with this one are skipped.
    ProjectCards GetProjectCards(const std::string& project) const;
    bool IsStoreOpen() const;

    // Card files: one card in its binary form. A file that does not open
    // gives a default card, or false.
    static CardRecord GetSupplementalCard(const SB::Path& path);
    static bool SaveCardToFile(const CardRecord& card, const SB::Path& path);
    // A default card naming the project.
    static std::shared_ptr<CardRecord> MakeProjectCard(const std::string& project);

    // Restores the card's view (see the file comment). `sharedCard`: the
    // shared session asked for it; `placeholder`: the main project being
    // opened stands in for a session project the library lacks, and takes
    // the session's name. `opening`, when given, is finished with the first
    // project that failed to open (or ok, also when the card was handed to
    // the session); one still queued when the manager goes is cancelled.
    void RestoreState(const CardRecord& card, bool sharedCard = false, bool placeholder = false)
    {
        RestoreState(card, sharedCard, placeholder, nullptr);
    }
    void RestoreState(const CardRecord& card, bool sharedCard, bool placeholder,
                      std::shared_ptr<ProjectOpening> opening);
    // Restores the card with the attached project named `attachedName`
    // (none when empty), leaving the card's own attached project, placement
    // and settings aside.
    void RestoreState(const CardRecord& card, const std::string& attachedName);
    // A literal name is a name, not the flag a pointer would convert to.
    void RestoreState(const CardRecord& card, const char* attachedName)
    {
        RestoreState(card, std::string(attachedName ? attachedName : ""));
    }

    // The shared-card state: whether the next opening restores a card the
    // shared session asked for, and that card.
    void SetIsRestoringSharedCard(bool restoring);
    std::pair<bool, CardRecord> GetIsRestoringSharedCard() const { return {m_isRestoringSharedCard, m_sharedCard}; }
    // The card RestoreState was last given (a default card before).
    const CardRecord& GetLastRestoredCard() const { return m_lastCard; }

    // Host callbacks, not owned: after a card was saved; when a restore
    // opened the main project (with the library entry's data type).
    void SetCardSavedCallback(CSharpCallback* callback);
    void SetRefreshProjectInfoCallback(CSharpCallback* callback) { m_refreshProjectInfoCallback = callback; }

    // Does nothing; kept for the host interface.
    void CreateTest() {}

private:
    struct Store;
    struct WorldNames;

    WorldNames ReadWorldNames() const;
    // The queued part of the three-argument restore; the status of the
    // first project that failed to open.
    SB::Status Restore(const CardRecord& card, bool sharedCard, bool placeholder);
    SB::Status RestoreWithAttached(const CardRecord& card, const std::string& attachedName);
    // Steps shared by both restores once the projects are open.
    void ApplyView(const CardRecord& card, const std::string& mainName, bool sharedCard, bool alwaysResetMain);
    // Rebuilds the menu stack and pushes the viewing state: the new main
    // project, or null (with `status` saying why).
    VoxelProject* PushViewer(const CardRecord& card, SB::Status& status);
    VoxelProject* OpenAttached(const std::string& path, SB::Status& status, const std::string& name);

    ICardManagerHost* m_core;
    std::shared_ptr<Store> m_store;
    bool m_isRestoringSharedCard = false;
    CardRecord m_sharedCard;
    CSharpCallback* m_refreshProjectInfoCallback = nullptr;
    CardRecord m_lastCard;
    // Read by the queued restores: false once the manager is gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
