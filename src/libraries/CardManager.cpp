/*
 * Saves and restores cards: records of the user's pose, the open projects and their render
 * settings, with a picture. SaveCard queues a task that writes the picture file and puts the
 * encoded card into a LevelDB store under its project and a new identifier. RestoreState either
 * leaves the opening to a multiplayer session or queues Restore on the main thread, which opens
 * the main project, then the attached one, and applies the view last. Queued saves share ownership
 * of the store; queued restores hold only a weak pointer that tells whether the manager still
 * exists.
 */
#include "libraries/CardManager.h"

#include "libraries/CSharpCallback.h"
#include "libraries/VolumeLibrary.h"

#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"

#include "imagefiles/ImageResize.h"
#include "imagefiles/ImageWriters.h"
#include "imagefiles/PictureNames.h"

#include "projectstore/ProjectIO.h"
#include "statesync/DynamicState.h"

#include "foundation/Assert.h"
#include "foundation/Base64.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"

#include <leveldb/db.h>
#include <leveldb/iterator.h>
#include <leveldb/options.h>
#include <leveldb/write_batch.h>

#include <glm/gtc/quaternion.hpp>
#include <glm/mat3x3.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <ctime>
#include <mutex>
#include <sstream>
#include <vector>

// The card store and what the queued saves share with the manager: they
// hold it, so it outlives a manager destroyed while they wait.
struct CardManager::Store {
    // Null when the store did not open, so each use tests it first. The mutex does not guard it:
    // it is set in the constructor, LevelDB takes calls from several threads, and the destructor
    // closes it only with no save pending.
    std::unique_ptr<leveldb::DB> db;
    std::mutex mutex;
    std::condition_variable idle;
    // Guarded by mutex: the host's card-saved callback (null once the
    // manager is gone) and the saves queued and not finished.
    CSharpCallback* cardSaved = nullptr;
    int pending = 0;
};

// The session's world state: the projects it has open.
struct CardManager::WorldNames {
    std::string opened;
    std::string attached;
};

namespace {

constexpr const char* kNoStoreMessage =
    "Lumivox can't seem to access your cards. Card features will be disabled for now, and pictures taken in "
    "Lumivox will just be saved in your user pictures directory.";
// The narration player's state while a narration plays.
constexpr int kNarrationPlaying = 2;
// The multiplayer client following a session.
constexpr int kClientConnected = 2;

// Two colons part the project from the identifier, as in "Lung::3f". GetProjectCards relies on
// this form to find a project's cards and to cut the identifier off again.
std::string Key(const std::string& project, const std::string& identifier)
{
    return project + "::" + identifier;
}

std::string Encode(const CardRecord& card)
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(file, card);
    return std::string(file.GetPointerConst(), file.GetSize());
}

void Decode(const std::string& bytes, CardRecord& card)
{
    SB::FileHandle file(new SB::MemoryFile(bytes.data(), bytes.size()), SB::Path());
    SB::ReadFromFile(file, card);
}

// One save queued on the pool: counted until its work finished, or until
// the pool dropped it unrun (the last copy of the work goes).
class PendingSave {
public:
    explicit PendingSave(std::shared_ptr<void> store, std::mutex& mutex, std::condition_variable& idle, int& pending)
        : m_store(std::move(store)), m_mutex(mutex), m_idle(idle), m_pending(pending)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_pending;
    }
    // A copy would take the same save off the count twice, so the queued work shares one object
    // through a shared_ptr.
    PendingSave(const PendingSave&) = delete;
    PendingSave& operator=(const PendingSave&) = delete;
    ~PendingSave() { Finish(); }

    // Called by the finished work and again by the destructor; the flag lets only the first call
    // lower the count. With two saves queued, the first brings the count from 2 to 1 and the
    // manager's destructor waits on until the second brings it to 0.
    void Finish()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        --m_pending;
        m_idle.notify_all();
    }

private:
    // Keeps the counters below alive.
    std::shared_ptr<void> m_store;
    std::mutex& m_mutex;
    std::condition_variable& m_idle;
    int& m_pending;
    bool m_finished = false;
};

// A version-4 UUID from the system's cryptographic source, as 32 lowercase
// hexadecimal digits; empty when the source failed.
std::string NewIdentifier()
{
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof(bytes)) {
        const ssize_t n = getrandom(bytes + got, sizeof(bytes) - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            Print(LOG_ERROR, "CardManager::SaveCard: no random identifier (%s); the card is not stored",
                  std::strerror(errno));
            return std::string();
        }
        got += static_cast<size_t>(n);
    }
    // The high half of byte 6 becomes 4 and the top two bits of byte 8 become 10: 0xAB turns into
    // 0x4B, and 0xFF into 0xBF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof(digits), "%02x", b);
        text += digits;
    }
    return text;
}

std::string Base64Of(const std::vector<uint8_t>& bytes)
{
    return base64_encode(bytes.data(), static_cast<unsigned int>(bytes.size()));
}

// Fourteen digits without separators. The C library counts years from 1900 and months from 0, so a
// tm_year of 100 and a tm_mon of 0 come out as 2000 and 01.
std::string LocalTitle()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%04u%02u%02u%02u%02u%02u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                  static_cast<unsigned>(local.tm_sec));
    return text;
}

// Empty when the project has no render schemes; on restoring, an empty text leaves the opened
// project's settings as they are.
std::string RenderSettingsText(const VoxelProject& project)
{
    RenderSchemes* schemes = project.GetRenderSchemes();
    if (!schemes)
        return std::string();
    std::ostringstream text;
    text << schemes->Serialize();
    return text.str();
}

void ApplyRenderSettings(VoxelProject& project, const std::string& settings)
{
    if (RenderSchemes* schemes = project.GetRenderSchemes())
        schemes->Deserialize(Json::Value(settings));
    project.ShareProjectSettings();
}

// Position, rotation and uniform scale of a placement.
void ReadPlacement(const ITransformation& placement, glm::vec3& position, glm::quat& rotation, glm::vec3& scale)
{
    position = placement.GetPosition();
    rotation = glm::quat_cast(glm::mat3(placement.GetRotation()));
    scale = glm::vec3(placement.GetScale());
}

// The picture folder of a project: its name, made one plain folder name
// (no separators, never "." or ".."), so that no name leads outside the
// pictures folder.
std::string PictureFolder(const std::string& project)
{
    // For example, "a/b" becomes "a_b", ".." becomes "_.." and an empty name becomes "_". Two
    // projects can therefore share a folder; PictureNames::Reserve keeps their files apart.
    std::string folder = project;
    for (char& c : folder)
        if (c == '/' || c == '\\' || c == '\0')
            c = '_';
    if (folder.empty() || folder == "." || folder == "..")
        folder = "_" + folder;
    return folder;
}

std::vector<std::string> SplitAtColons(const std::string& key)
{
    // Starts with one empty piece, so front() and back() are valid even for an empty key.
    // "Lung::3f" gives "Lung", an empty piece and "3f".
    std::vector<std::string> pieces(1);
    for (char c : key) {
        if (c == ':')
            pieces.emplace_back();
        else
            pieces.back() += c;
    }
    return pieces;
}

} // namespace

// The host may be null: CreateCard then returns an empty card and RestoreState opens nothing. A
// store that does not open is no failure of the manager either; pictures are still written and the
// store methods return false or empty results.
CardManager::CardManager(ICardManagerHost* host) : m_core(host), m_store(std::make_shared<Store>())
{
    const SB::Path folder = SB::FileSystem::GetAbsolutePath("cards", SB::Location::LocalAppData);
    // The store makes its own folder, not the ones above it.
    std::error_code error;
    std::filesystem::create_directories(folder.parent_path(), error);
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    const leveldb::Status status = leveldb::DB::Open(options, SB::PathToUtf8(folder), &db);
    if (!status.ok()) {
        Print(LOG_ERROR, "The card store %s does not open (%s); cards are off", SB::PathToUtf8(folder).c_str(),
              status.ToString().c_str());
        if (ConfigManager::GetBoolVariable("childWindow"))
            NotificationMessage("%s", kNoStoreMessage);
        return;
    }
    m_store->db.reset(db);
}

CardManager::~CardManager()
{
    *m_alive = false;
    // The wait gives up this mutex while it sleeps, so that a save can take it in Finish. The
    // callback is cleared under the lock first: a completion that runs later reads null and calls
    // nothing.
    std::unique_lock<std::mutex> lock(m_store->mutex);
    m_store->cardSaved = nullptr;
    // A pool without workers would never run them: they keep the store and
    // finish whenever the pool starts again.
    if (!TaskManager::GetInstance().GetThreadIds().empty())
        m_store->idle.wait(lock, [this] { return m_store->pending == 0; });
    // No save touches the store any more: it closes now, not when the last
    // completion has run, so that it can be opened again at once.
    if (m_store->pending == 0)
        m_store->db.reset();
}

bool CardManager::IsStoreOpen() const
{
    return m_store->db != nullptr;
}

void CardManager::SetCardSavedCallback(CSharpCallback* callback)
{
    std::lock_guard<std::mutex> lock(m_store->mutex);
    m_store->cardSaved = callback;
}

void CardManager::SetIsRestoringSharedCard(bool restoring)
{
    m_isRestoringSharedCard = restoring;
    m_sharedCard = CardRecord();
}

// --- Making and saving cards ---------------------------------------------------------

CardRecord CardManager::CreateCard() const
{
    // What cannot be read keeps its default: no host gives an empty card, no project gives the
    // pose alone, and a main project that is not a voxel project gives no frame or render
    // settings.
    CardRecord card;
    if (!m_core)
        return card;
    IProjectCore* core = m_core->GetProjectCore();
    if (SB::VRWorldTransform* world = core ? core->GetVRWorldTransform() : nullptr) {
        card.m_user_position = world->GetWorldHeadPosition();
        card.m_user_rotation = glm::quat_cast(glm::mat3(world->GetWorldTrackingMatrix()));
        // ApplyView turns on this flag: with it the recorded frame, settings, placement and user
        // position come back; without it a voxel project just opens on its first frame.
        card.m_hasPose = true;
    }
    BaseProject* main = m_core->GetProject();
    if (!main) {
        Print(LOG_WARNING, "CardManager::CreateCard: no project is open; the card holds the user's pose only");
        return card;
    }
    if (const ITransformation* placement = main->GetTransformation())
        ReadPlacement(*placement, card.m_scene_position, card.m_scene_rotation, card.m_scene_scale);
    card.m_title = LocalTitle();
    card.m_description = "No Description";
    card.m_projectName = main->GetProjectName();
    if (const VoxelProject* voxel = BaseProject::ToVoxelProject(main)) {
        card.m_currentFrame = voxel->GetCurrentFrameId();
        card.m_shaderSettings = RenderSettingsText(*voxel);
    }
    if (VoxelProject* attached = m_core->GetAttachedProject()) {
        card.m_has_2 = true;
        if (attached->GetTransformation())
            ReadPlacement(*attached->GetTransformation(), card.m_position_2, card.m_rotation_2, card.m_scale_2);
        card.m_projectName_2 = attached->GetProjectName();
        card.m_shaderSettings_2 = RenderSettingsText(*attached);
    }
    return card;
}

void CardManager::SaveCard(const CardRecord& card, const Raster& picture)
{
    std::shared_ptr<Store> store = m_store;
    // Counted before the task is queued, so that a manager destroyed before the task starts
    // already waits for it.
    auto pending = std::make_shared<PendingSave>(store, store->mutex, store->idle, store->pending);
    // Named now, on the calling thread: two cards of one second (or a card
    // and another picture of the project) keep a file each.
    const SB::Path path = PictureNames::Reserve(SB::PathFromUtf8(PictureFolder(card.m_projectName)),
                                                SB::FileSystem::GenDateTimeSecStr(), SB::Location::UserPictures);
    TaskManager::GetInstance().AddTask([store, pending, card, picture, path](std::function<void()>& completion) {
        CardRecord saved = card;
        // Written within this task rather than queued again, because the name may be released only
        // once the file is complete. It does not depend on the store, so the picture is saved even
        // when no store is open.
        WritePngFile(picture, path, SB::Location::UserPictures, false);
        PictureNames::Release(path, SB::Location::UserPictures);
        // The card carries the picture itself, as Base64 text of a PNG, and so does not need the
        // file written above.
        saved.m_imageDataFull = Base64Of(Raster2PNG(picture));
        const glm::ivec3 size = picture.GetSize();
        // An eighth of each side: 1920x1080 gives a thumbnail of 240x135.
        saved.m_imageDataThumbnail = Base64Of(Raster2PNG(Resize(picture, glm::ivec2(size.x / 8, size.y / 8))));
        const std::string identifier = NewIdentifier();
        // Without an identifier there is no key to store the card under. The completion stays
        // unset, so the host is not told of a saved card.
        if (identifier.empty()) {
            pending->Finish();
            return;
        }
        if (store->db) {
            const leveldb::Status put =
                store->db->Put(leveldb::WriteOptions(), Key(saved.m_projectName, identifier), Encode(saved));
            if (!put.ok())
                Print(LOG_ERROR, "CardManager::SaveCard: the card of %s is not stored (%s)",
                      saved.m_projectName.c_str(), put.ToString().c_str());
        }
        // The pointer is copied under the lock and called outside it, so the callback may itself
        // call SetCardSavedCallback, which takes the same mutex.
        completion = [store] {
            CSharpCallback* callback = nullptr;
            {
                std::lock_guard<std::mutex> lock(store->mutex);
                callback = store->cardSaved;
            }
            if (callback)
                callback->PerformVoidCallback();
        };
        // Comes after the last use of the database, because from here on the waiting destructor
        // may close it. Leaving this to the destructor of the shared object would hold the manager
        // up for as long as a copy of the work exists.
        pending->Finish();
    });
}

// --- The store -------------------------------------------------------------------------

bool CardManager::SaveCardToDB(const std::string& project, const std::string& identifier, const CardRecord& card)
{
    if (!m_store->db)
        return false;
    // Replaces a card already stored under the same project and identifier. With the default
    // options LevelDB does not wait for the disk, so a crash of the machine can lose the newest
    // writes.
    return m_store->db->Put(leveldb::WriteOptions(), Key(project, identifier), Encode(card)).ok();
}

CardRecord CardManager::GetCard(const std::string& project, const std::string& identifier) const
{
    // A missing card, a store that is not open and a failed read all give the same default card.
    CardRecord card;
    std::string value;
    if (m_store->db && m_store->db->Get(leveldb::ReadOptions(), Key(project, identifier), &value).ok())
        Decode(value, card);
    return card;
}

bool CardManager::DeleteCard(const std::string& project, const std::string& identifier)
{
    if (!m_store->db)
        return false;
    // LevelDB reports success for a key that is not there, so true does not mean that a card
    // existed.
    return m_store->db->Delete(leveldb::WriteOptions(), Key(project, identifier)).ok();
}

CardManager::ProjectCards CardManager::GetProjectCards(const std::string& project) const
{
    ProjectCards cards;
    if (!m_store->db)
        return cards;
    // The iterator sees the store as it was when the iterator was made, so a save that finishes
    // meanwhile is not picked up. LevelDB needs it destroyed before the database closes; as a
    // local it goes when the method returns.
    std::unique_ptr<leveldb::Iterator> it(m_store->db->NewIterator(leveldb::ReadOptions()));
    // Keys come in byte order, and Seek lands on the first one not below the project name. For
    // "Lung", the key "Lung 2::x" comes before "Lung::y", as a space sorts below ':', and is
    // skipped; "Lungs::z" comes after and ends the loop once a card was found.
    for (it->Seek(project); it->Valid(); it->Next()) {
        const std::vector<std::string> pieces = SplitAtColons(it->key().ToString());
        if (pieces.front() == project) {
            Decode(it->value().ToString(), cards[pieces.back()]);
            continue;
        }
        if (!cards.empty())
            break;
        // Another project whose name begins with this one sorts first when
        // the next character is below ':'.
        if (pieces.front().size() > project.size() && pieces.front().compare(0, project.size(), project) == 0)
            continue;
        break;
    }
    return cards;
}

CardRecord CardManager::GetSupplementalCard(const SB::Path& path)
{
    CardRecord card;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (file.Valid())
        SB::ReadFromFile(file, card);
    else
        Print(LOG_ERROR, "The card file %s does not open", SB::PathToUtf8(path).c_str());
    return card;
}

bool CardManager::SaveCardToFile(const CardRecord& card, const SB::Path& path)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "The card file %s cannot be written", SB::PathToUtf8(path).c_str());
        return false;
    }
    SB::WriteToFile(file, card);
    return true;
}

std::shared_ptr<CardRecord> CardManager::MakeProjectCard(const std::string& project)
{
    auto card = std::make_shared<CardRecord>();
    card->m_projectName = project;
    return card;
}

// --- Restoring -------------------------------------------------------------------------

CardManager::WorldNames CardManager::ReadWorldNames() const
{
    // Callers must have checked m_core. Without a multiplayer client both names stay empty.
    WorldNames names;
    IMultiplayerClient* client = m_core->GetProjectCore()->GetMultiplayerClient();
    if (!client)
        return names;
    const StateSync::DynamicState& shared = client->GetWorldState().Dynamic();
    names.opened = shared.GetSlotValue<std::string>(StateSync::DynamicState::OpenedProject);
    names.attached = shared.GetSlotValue<std::string>(StateSync::DynamicState::AttachedProject);
    return names;
}

// Decides who opens the card's projects. When a session is active, no narration is playing and the
// card names other projects than the session has open, the session is told and the card is kept in
// m_sharedCard. A connected client stops there unless the card is a shared one; in the remaining
// cases Restore runs here too, on the main thread. An opening, when given, is finished on each
// path, also when there is no host or the manager is gone.
void CardManager::RestoreState(const CardRecord& card, bool sharedCard, bool placeholder,
                               std::shared_ptr<ProjectOpening> opening)
{
    m_lastCard = card;
    if (!m_core) {
        if (opening)
            opening->Finish(SB::Status::Failed("The project \"" + card.m_projectName +
                                               "\" is not opened: there is no application to open it in."));
        return;
    }
    IProjectCore* core = m_core->GetProjectCore();
    IMultiplayerClient* client = core->GetMultiplayerClient();
    const int state = client ? client->GetState() : 0;
    const bool playing = core->GetNarrationPlayerState() == kNarrationPlaying;
    const WorldNames names = ReadWorldNames();
    const bool sameProjects = card.m_projectName == names.opened && card.m_projectName_2 == names.attached;
    if (!placeholder && state != 0 && !playing && !sameProjects) {
        // The session opens the projects; the card waits for that opening.
        m_isRestoringSharedCard = true;
        m_sharedCard = card;
        client->UpdateOpenedProject(card.m_projectName);
        client->UpdateAttachedProject(card.m_projectName_2.empty() ? CardRecord::kNoProject : card.m_projectName_2);
        // Ok means here that the session was told, not that the projects are open yet.
        if (state == kClientConnected && !sharedCard) {
            if (opening)
                opening->Finish(SB::Status::Ok());
            return;
        }
    }
    // The manager may be gone when the callback runs. The weak pointer shows it, since m_alive
    // goes with the manager, and the captured this is used only after the pointer locks.
    std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance().AddMainThreadCallback([this, alive, card, sharedCard, placeholder, opening] {
        if (!alive.lock()) {
            if (opening)
                opening->Finish(SB::Status::Cancelled("The project \"" + card.m_projectName +
                                                      "\" is not opened: the application closed first."));
            return;
        }
        const SB::Status status = Restore(card, sharedCard, placeholder);
        if (opening)
            opening->Finish(status);
    });
}

// Here the caller names the attached project instead of the card, the session is told later, in
// RestoreWithAttached, and no result is reported: a failure is only logged.
void CardManager::RestoreState(const CardRecord& card, const std::string& attachedName)
{
    m_lastCard = card;
    if (!m_core)
        return;
    std::weak_ptr<bool> alive = m_alive;
    TaskManager::GetInstance().AddMainThreadCallback([this, alive, card, attachedName] {
        if (alive.lock())
            RestoreWithAttached(card, attachedName);
    });
}

// Prepares the viewer for a card and returns the project to open its file into, with the status
// untouched. On failure it returns null with the reason in the status. The library is asked before
// the viewing state is pushed, so an unknown name pushes nothing.
VoxelProject* CardManager::PushViewer(const CardRecord& card, SB::Status& status)
{
    m_core->ResetMenuStack();
    VolumeLibrary* library = m_core->GetVolumeLibrary();
    if (!library || !library->HasEntry(card.m_projectName)) {
        status = SB::Status::NotFound("The card names the project \"" + card.m_projectName +
                                      "\", which the library does not hold.");
        Print(LOG_ERROR, "%s", status.GetMessage().c_str());
        return nullptr;
    }
    const int depth = m_core->PushProjectViewingState();
    VoxelProject* main = BaseProject::ToVoxelProject(m_core->GetProject());
    if (depth != 3 || !main) {
        status = SB::Status::Failed("The project \"" + card.m_projectName +
                                    "\" is not opened: there is no window to show it in.");
        Print(LOG_WARNING, "%s", status.GetMessage().c_str());
        return nullptr;
    }
    return main;
}

// The project is returned even when its file does not open: the failure is in the status, and the
// callers still name and place the project. The host owns it from SetAttachedProject on; the
// returned pointer only borrows it.
VoxelProject* CardManager::OpenAttached(const std::string& path, SB::Status& status, const std::string& name)
{
    std::unique_ptr<VoxelProject> project = ProjectOpener(m_core->GetProjectCore()).Make(true);
    VoxelProject* made = project.get();
    made->SetIsCurrent(false);
    made->SetIsBound(true);
    m_core->SetAttachedProject(std::move(project));
    made->ResetFrameHz();
    ProjectOpener::Options options;
    options.attached = true;
    options.share = true;
    status = ProjectOpener::OpenFile(*made, path, options);
    ProjectOpener::LogUnopened(name, status);
    return made;
}

// Runs on the main thread, queued by RestoreState. A file that does not open does not end the
// restore: the name, placement and view are still applied, and the failure comes back in the
// status.
SB::Status CardManager::Restore(const CardRecord& card, bool sharedCard, bool placeholder)
{
    SB::Status status;
    const WorldNames names = ReadWorldNames();
    IMultiplayerClient* client = m_core->GetProjectCore()->GetMultiplayerClient();
    const bool connected = client && client->GetState() == kClientConnected;
    if (VoxelProject* main = PushViewer(card, status)) {
        VolumeLibrary& library = *m_core->GetVolumeLibrary();
        // A copy, because the entry may be deleted from the library further down while its name is
        // still in use.
        const IVolumeLibrary::LibraryEntry entry = library.GetEntry(card.m_projectName);
        ProjectOpener::Options options;
        options.share = sharedCard;
        status = ProjectOpener::OpenFile(*main, entry.path, options);
        ProjectOpener::LogUnopened(card.m_projectName, status);
        // Only a shared opening places the project; a local one stands in
        // the room the same way.
        if (!sharedCard && !connected)
            main->ResetPositionInRoom();
        // A placeholder stands in for the session's project under its name.
        std::string mainName = card.m_projectName;
        if (placeholder && entry.name != names.opened) {
            mainName = names.opened;
            main->SetProjectName(names.opened);
            library.DeleteEntry(entry.name);
        }
        if (m_refreshProjectInfoCallback)
            m_refreshProjectInfoCallback->PerformVoidCallbackStringArg(library.GetEntry(card.m_projectName).dataType);

        // A second project that the library does not hold, or whose path is no project file, is
        // left out without changing the status.
        if (card.m_has_2 && library.HasEntry(card.m_projectName_2)) {
            const IVolumeLibrary::LibraryEntry second = library.GetEntry(card.m_projectName_2);
            if (ProjectIO::IsAProjectFile(SB::PathFromUtf8(second.path))) {
                SB::Status opened;
                VoxelProject* attached = OpenAttached(second.path, opened, card.m_projectName_2);
                // The main project's failure takes precedence; the attached project's is returned
                // only when the main one opened.
                if (status.IsOk())
                    status = opened;
                if (placeholder && card.m_projectName_2 != names.attached) {
                    library.DeleteEntry(second.name);
                    attached->SetProjectName(names.attached);
                } else {
                    attached->SetProjectName(card.m_projectName_2);
                }
                if (!card.m_shaderSettings_2.empty())
                    ApplyRenderSettings(*attached, card.m_shaderSettings_2);
                if (card.m_hasPose) {
                    attached->SetProjectDefaultScale(card.m_scale_2);
                    attached->SetProjectDefaultRotation(card.m_rotation_2);
                    attached->SetProjectDefaultPosition(card.m_position_2);
                }
                // While connected, the attached project is put in place only for a shared card;
                // with a local card its place is left to the session.
                if (!connected || sharedCard)
                    attached->ResetPositionInRoom();
                attached->LoadFirstFrame();
                attached->FadeBoundingBox();
            }
        }
        ApplyView(card, mainName, sharedCard, false);
    }
    // Reached also when PushViewer failed, so a restore that opened nothing does not leave its
    // card waiting.
    m_isRestoringSharedCard = false;
    m_sharedCard = CardRecord();
    return status;
}

// Opens the card's main project together with the attached project of the given name. Unlike
// Restore, it tells an active session itself, always shares the main opening, and takes nothing
// from the card's second project: the attached one gets its first frame, without the recorded
// placement or settings.
SB::Status CardManager::RestoreWithAttached(const CardRecord& card, const std::string& attachedName)
{
    IMultiplayerClient* client = m_core->GetProjectCore()->GetMultiplayerClient();
    if (client && client->IsActiveState()) {
        client->UpdateOpenedProject(card.m_projectName);
        client->UpdateAttachedProject(attachedName.empty() ? CardRecord::kNoProject : attachedName);
    }
    SB::Status status;
    VoxelProject* main = PushViewer(card, status);
    if (!main)
        return status;
    VolumeLibrary& library = *m_core->GetVolumeLibrary();
    ProjectOpener::Options options;
    options.share = true;
    status = ProjectOpener::OpenFile(*main, library.GetEntry(card.m_projectName).path, options);
    ProjectOpener::LogUnopened(card.m_projectName, status);
    // A name the library does not hold skips the attached project and leaves the status as it is.
    if (library.HasEntry(attachedName)) {
        SB::Status opened;
        VoxelProject* attached = OpenAttached(library.GetEntry(attachedName).path, opened, attachedName);
        if (status.IsOk())
            status = opened;
        // Named as the session knows it, so that following the session
        // does not take it for another project.
        attached->SetProjectName(attachedName);
        attached->ResetPositionInRoom();
        attached->LoadFirstFrame();
        attached->FadeBoundingBox();
    }
    ApplyView(card, card.m_projectName, true, true);
    m_isRestoringSharedCard = false;
    m_sharedCard = CardRecord();
    return status;
}

// Brings the opened main project, and the user when no session places them, into the card's state.
// With a pose the order is frame and settings, then the user's turn and shift, then the project's
// default placement, which is set before ResetPositionInRoom is called.
void CardManager::ApplyView(const CardRecord& card, const std::string& mainName, bool sharedCard,
                            bool alwaysResetMain)
{
    IProjectCore* core = m_core->GetProjectCore();
    IMultiplayerClient* client = core->GetMultiplayerClient();
    const bool connected = client && client->GetState() == kClientConnected;
    BaseProject* main = m_core->GetProject();
    VoxelProject* voxel = BaseProject::ToVoxelProject(main);
    if (!main)
        return;
    if (voxel)
        m_core->RefreshToolMenus(voxel->GetChannelCount());
    if (!card.m_hasPose) {
        main->SetProjectName(mainName);
        if (voxel)
            voxel->LoadFirstFrame();
        main->FadeBoundingBox();
    } else {
        main->SetProjectName(card.m_projectName);
        if (voxel) {
            voxel->LoadFrame(card.m_currentFrame, true);
            if (!card.m_shaderSettings.empty())
                ApplyRenderSettings(*voxel, card.m_shaderSettings);
        }
        // Following a session, the session places the user.
        SB::VRWorldTransform* world = core->GetVRWorldTransform();
        if (!connected && world) {
            // A w of 0 keeps the translation out, so this is the viewing direction alone. The
            // heading is its angle in the xy plane; looking up or down does not count.
            const glm::vec4 looking = world->GetWorldTrackingMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
            const float from = std::atan2(looking.y, looking.x);
            // The third column of the rotation is the user's z axis, and its negative is the
            // viewing direction, matching the -1 above.
            const glm::vec3 facing = -glm::mat3_cast(card.m_user_rotation)[2];
            const float to = std::atan2(facing.y, facing.x);
            // Looking along x (0) with a card facing along y (pi/2) adds about 1.571. The
            // difference is not brought into half a turn: from 3.0 to -3.0 gives -6.0, which ends
            // at the same heading as adding 0.283.
            world->SetRotation(world->GetRotation() + (to - from));
            // The head position is read after the turn, so the shift starts from where the turn
            // left the user. With translation (1,0,0), head (3,0,0) and card position (5,2,0) the
            // new translation is (3,2,0).
            const glm::vec3 translation =
                world->GetTranslation() + (card.m_user_position - world->GetWorldHeadPosition());
            world->SetTranslation(translation);
            world->AnimateTranslationTo(translation);
            if (SB::Camera* camera = m_core->GetCamera())
                camera->SetDirection(facing);
        }
        if (voxel)
            voxel->LoadFrame(card.m_currentFrame, true);
        main->FadeBoundingBox();
        main->SetProjectDefaultPosition(card.m_scene_position);
        main->SetProjectDefaultRotation(card.m_scene_rotation);
        main->SetProjectDefaultScale(card.m_scene_scale);
        main->SetFrustum(card.m_user_position, glm::mat4_cast(card.m_user_rotation));
        // While connected, a local card leaves the project where the session has it;
        // RestoreWithAttached passes alwaysResetMain to have it reset in any case.
        if (!connected || sharedCard || alwaysResetMain)
            main->ResetPositionInRoom();
        m_core->SetPlayIntroSequence(false);
    }
    // Done for cards with and without a pose: the session's world state is marked as changed, and
    // the narration's restoring state ends here.
    if (core->GetIsNarrationRestoringState()) {
        if (client)
            client->GetWorldStateForWriting().SetChanged(true);
        m_core->SetNarrationRestoringState(false);
    }
}
