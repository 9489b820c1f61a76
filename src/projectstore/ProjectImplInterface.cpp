/*
 * Gives every project implementation its shared base: the cache budget, the file paths, the
 * working database folder and plain defaults for optional operations. SetPointer has to come
 * before InitMemoryReservation or BeginBlock, because both reach the project through its weak self
 * reference. SetProjectPaths derives the folder, name and archive path, claims a database folder
 * in a process-wide registry and hands it to the database, which InitDB then opens. On closing,
 * FinishFiles stops the workers before the database is closed and packed into the archive. The
 * folder claim outlasts that and is given up on destruction or by the next claim.
 */
#include "projectstore/ProjectImplInterface.h"

#include "projectstore/DatabaseArchive.h"
#include "projectstore/DatabaseFolderOwner.h"

#include <unistd.h>

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SystemInfo.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

namespace ProjectIO {

namespace {

// Working database folders held by the open projects of this process.
struct DatabaseFolderRegistry {
    std::mutex mutex;
    std::set<SB::Path> claimed; // guarded by mutex
};

DatabaseFolderRegistry& Registry()
{
    static DatabaseFolderRegistry* registry = new DatabaseFolderRegistry(); // outlives late destructors
    return *registry;
}

// A stable 64-bit FNV-1a hash: the same project folder derives the same
// working folder name in every session, so a working copy left by a crash is
// found again by the project it belongs to.
uint64_t StableHash(const std::string& text)
{
    // Empty text hashes to this starting value. The unsigned 64-bit multiplication below wraps
    // around, which the hash relies on, and the unsigned char keeps bytes above 0x7f from being
    // sign-extended before the xor.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// A name relative to the application's folder in the local application data.
SB::Path ResolveInLocalAppData(const std::string& relative)
{
    return SB::FileSystem::GetAbsolutePath(SB::PathFromUtf8(relative), SB::Location::LocalAppData);
}

// A path that cannot be examined counts as existing, so a folder name is treated as free only when
// the file system clearly says nothing is there.
bool ExistsOnDisk(const SB::Path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) || error;
}

// Holds a block until its last byte is written, then adds it whole.
class WholeIncomingBlock final : public IncomingBlock {
public:
    // Holds a strong reference, so the project stays alive until the block is handed over or this
    // object is destroyed. Destroyed before the last byte is reported, it adds nothing.
    WholeIncomingBlock(std::shared_ptr<ProjectImplInterface> project, Raster block, int frame, int node,
                       MemoryReservation reservation, bool keep)
        : m_project(std::move(project)), m_block(std::move(block)), m_frame(frame), m_node(node),
          m_reservation(std::move(reservation)), m_keep(keep)
    {
    }

    bool MarkWritten(uint64_t bytes) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An early call answers true, the initial value of m_added. Once the block has been handed
        // over m_project is null, so further calls repeat AddBlock's answer and cannot add the
        // block twice.
        if (!m_project || bytes < m_block.GetDataSize())
            return m_added;
        // Moving the pointer out marks the block as delivered and ends this object's hold on the
        // project when the call returns.
        std::shared_ptr<ProjectImplInterface> project = std::move(m_project);
        m_added = project->AddBlock(std::move(m_block), m_frame, m_node, std::move(m_reservation), m_keep);
        return m_added;
    }

private:
    std::mutex m_mutex;
    std::shared_ptr<ProjectImplInterface> m_project; // until the block is added
    Raster m_block;
    int m_frame;
    int m_node;
    MemoryReservation m_reservation;
    bool m_keep;
    bool m_added = true;
};

} // namespace

ProjectImplInterface::ProjectImplInterface(uint64_t cacheSharePercent) : m_cacheSharePercent(cacheSharePercent) {}

ProjectImplInterface::~ProjectImplInterface()
{
    // Runs after the implementation's own destructor, so no other project in this process can
    // claim the folder while that one is still finishing its files.
    ReleaseDatabaseFolder();
}

void ProjectImplInterface::FinishFiles()
{
    Terminate();
    PackOpenDatabase();
}

void ProjectImplInterface::PackOpenDatabase()
{
    if (!m_db.IsOpen())
        return;
    // A mesh import still running writes its records before the database
    // closes (releasing the manager waits for its thread).
    m_meshIO.reset();
    m_db.CloseDB();
    // Packing comes after the close, so the folder is no longer being written by this database.
    // The result is stored because a failed pack leaves the annotations only in the working
    // folder.
    m_databaseArchived = PackDatabaseFolder(m_db.GetPath(), m_archivePath);
}

Raster ProjectImplInterface::GetBlock(int frame, int node, bool request)
{
    return GetBlock(frame, node, request, [] { return true; });
}

Raster ProjectImplInterface::GetBlockPrefixSynchronous(int frame, int node, uint64_t prefixBytes,
                                                      MemoryReservation reservation)
{
    (void)prefixBytes;
    return GetBlockSynchronous(frame, node, std::move(reservation), false);
}

std::shared_ptr<IncomingBlock> ProjectImplInterface::BeginBlock(Raster block, int frame, int node,
                                                                MemoryReservation reservation, bool keep)
{
    // Empty before SetPointer and once the last strong reference is gone; the block is then
    // refused with null.
    std::shared_ptr<ProjectImplInterface> self = Lock();
    if (!self)
        return nullptr;
    return std::make_shared<WholeIncomingBlock>(std::move(self), std::move(block), frame, node,
                                                std::move(reservation), keep);
}

bool ProjectImplInterface::AddZeroBlock(int frame, int node)
{
    const Raster zeros =
        Raster::ConstructEmpty(DataTypeAndChannelToRasterType(GetDataType(), GetChannelCount()), GetBlockSize());
    return AddBlock(zeros, frame, node, MemoryReservation(), false);
}

std::string ProjectImplInterface::GetProjectHash()
{
    return std::string();
}

glm::mat4 ProjectImplInterface::GetSWCTransform()
{
    return glm::mat4(1.0f);
}

glm::vec3 ProjectImplInterface::GetVoxelSize()
{
    if (!m_db.IsOpen())
        return glm::vec3(1.0f);
    return m_db.GetVec3("voxelSize", glm::vec3(1.0f));
}

// With block size 64, pyramid height 3 and voxel size 0.5, an axis measures 64 x 8 x 0.5 = 256.
glm::vec3 ProjectImplInterface::GetProjectDimensions(glm::vec3 voxelSize)
{
    // In floating point: a header's block size times 2^H need not fit an int.
    const float n = std::ldexp(1.0f, GetPyramidHeight());
    const glm::vec3 b(GetBlockSize());
    return b * n * voxelSize;
}

glm::vec3 ProjectImplInterface::GetVolumeExtent()
{
    return GetProjectDimensions(glm::vec3(1.0f));
}

bool ProjectImplInterface::DoesBlockExist(int)
{
    return true;
}

bool ProjectImplInterface::OverwriteHeader(const ProjectHeader&)
{
    Print(LOG_ERROR, "%s: the project's header cannot be rewritten (it has no block file of its own).", m_name.c_str());
    return false;
}

// Built from the virtual getters, so it reflects what the implementation reports at the moment of
// the call.
ProjectHeader ProjectImplInterface::GetHeader()
{
    ProjectHeader header;
    header.blockSize = GetBlockSize();
    header.frameCount = GetFrameCount();
    header.pyramidHeight = GetPyramidHeight();
    header.channelCount = static_cast<int32_t>(GetChannelCount());
    header.dataType = static_cast<int32_t>(GetDataType());
    return header;
}

bool ProjectImplInterface::RepeatTimepoint(int timepoint)
{
    Print(LOG_ERROR, "%s: time point %d cannot be added (the project has no block file of its own).", m_name.c_str(),
          timepoint);
    return false;
}

// --- The memory budget ---------------------------------------------------------------

void ProjectImplInterface::InitMemoryReservation()
{
    NewReserver();
    // Only a starting limit: 12 GiB free gives 8 GiB, and the first request replaces it through
    // UpdateCacheSize.
    m_reserver.SetLimit(FreePhysicalMemory() * 2 / 3);
}

// The weak reference is copied when the budget is made. Called before SetPointer, it would capture
// an empty one, and both callbacks would do nothing for the life of that budget.
void ProjectImplInterface::NewReserver()
{
    // Through weak references: the budget (and the blocks counted in it) may
    // outlive the project.
    std::weak_ptr<ProjectImplInterface> weak = m_self;
    m_reserver = MemoryReserver(
        [weak] {
            if (std::shared_ptr<ProjectImplInterface> project = weak.lock())
                project->UpdateCacheSize();
        },
        [weak] {
            if (std::shared_ptr<ProjectImplInterface> project = weak.lock())
                project->FreeBlock();
        });
}

uint64_t ProjectImplInterface::FreePhysicalMemory()
{
    return GetSystemMemoryStatus().availPhys;
}

uint64_t ProjectImplInterface::GetCacheSize()
{
    // Memory already used by the budget is added back because it no longer counts as free;
    // otherwise the limit would shrink as the cache fills. With 4 GiB used, 6 GiB free and a share
    // of 80, the result is 8 GiB.
    const uint64_t available = (m_reserver.GetUsed() + FreePhysicalMemory()) * m_cacheSharePercent / 100;
    // The lower bound is applied last, so it wins if it is set above the upper one.
    return std::max(m_minCacheSize.load(), std::min(m_maxCacheSize.load(), available));
}

void ProjectImplInterface::UpdateCacheSize()
{
    m_reserver.SetLimit(GetCacheSize());
}

MemoryReserver ProjectImplInterface::GetReserver()
{
    return m_reserver;
}

void ProjectImplInterface::SetMinCacheSize(uint64_t bytes)
{
    m_minCacheSize = bytes;
}

void ProjectImplInterface::SetMaxCacheSize(uint64_t bytes)
{
    m_maxCacheSize = bytes;
}

uint64_t ProjectImplInterface::GetMaxCacheSize()
{
    return m_maxCacheSize.load();
}

// --- Database and paths --------------------------------------------------------------

DBAccessor ProjectImplInterface::GetDBAccessor()
{
    return m_db;
}

bool ProjectImplInterface::InitDB(const DBAccessor::OpenOptions& options)
{
    if (!m_db.InitDB(options))
        return false;
    // Reached only when the database opened, so a failed opening does not mark the folder as held.
    DatabaseFolderOwner::Mark(m_db.GetPath(), m_archivePath);
    return true;
}

std::shared_ptr<ProjectImplInterface> ProjectImplInterface::Lock()
{
    return m_self.lock();
}

void ProjectImplInterface::SetPointer(const std::shared_ptr<ProjectImplInterface>& self)
{
    m_self = self;
}

void ProjectImplInterface::SetProjectPaths(const SB::Path& folder, const std::string& name, DatabasePlace place)
{
    SB::Path absolute = SB::FileSystem::GetAbsolutePath(folder, SB::Location::WorkingDir);
    // An empty answer falls back to the standard library's conversion, which does not need the
    // path to exist. If that fails too, the folder is kept as passed.
    if (absolute.empty()) {
        std::error_code error;
        absolute = std::filesystem::absolute(folder, error);
        if (error)
            absolute = folder;
    }
    // Has to be set before the claim below, since the ProjectFolder resolver reads m_folder.
    m_folder = absolute;
    m_name = name;
    m_archivePath = m_folder / SB::PathFromUtf8(name + ".vxm");
    if (place == DatabasePlace::ProjectFolder) {
        m_db.SetPath(ClaimDatabaseFolder(
            name, m_folder, [this](const std::string& relative) { return m_folder / SB::PathFromUtf8(relative); }));
        return;
    }
    // A read-only opening works on a copy of its own, which no other
    // process takes up.
    const std::string claimed = m_readOnly ? name + "_view" + std::to_string(::getpid()) : name;
    const SB::Path databaseFolder = ClaimDatabaseFolder(claimed, m_folder, ResolveInLocalAppData);
    // The database creates its own folder but not the application folder
    // around it, which a fresh account does not have yet.
    std::error_code error;
    std::filesystem::create_directories(databaseFolder.parent_path(), error);
    m_db.SetPath(databaseFolder);
}

SB::Path ProjectImplInterface::LocalDatabaseFolder(const std::string& name)
{
    return ResolveInLocalAppData("." + name + "_meta");
}

SB::Path ProjectImplInterface::ClaimDatabaseFolder(const std::string& name, const SB::Path& projectFolder,
                                                   const std::function<SB::Path(const std::string&)>& resolve)
{
    // Must precede the lock below, because the release takes the same non-recursive mutex. It also
    // lets a project that sets its paths again get its own former folder back.
    ReleaseDatabaseFolder();
    const std::string base = "." + name + "_meta";
    DatabaseFolderRegistry& registry = Registry();
    // Held from the first lookup to the insertion, so two threads cannot both find the same folder
    // free.
    std::lock_guard<std::mutex> lock(registry.mutex);

    auto taken = [&registry](const SB::Path& path) { return registry.claimed.count(path) != 0; };
    SB::Path folder = resolve(base);
    if (taken(folder)) {
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), "_%016llx",
                      static_cast<unsigned long long>(StableHash(SB::PathToUtf8(projectFolder))));
        // For "brain" this gives ".brain_meta_" and 16 hex digits. A folder already on disk is
        // accepted here, since the name is tied to the project folder and may hold this project's
        // annotations from an earlier session.
        folder = resolve(base + suffix);
        // Taken as well (the same project opened under two spellings of its
        // path): a fresh folder that holds nobody's annotations.
        for (int i = 2; taken(folder); ++i) {
            // Numbered names start at "_2". One that exists on disk is skipped even if unclaimed,
            // and the loop ends once a candidate is taken over.
            SB::Path candidate = resolve(base + suffix + "_" + std::to_string(i));
            if (!taken(candidate) && !ExistsOnDisk(candidate))
                folder = candidate;
        }
    }
    registry.claimed.insert(folder);
    m_claimedDatabaseFolder = folder;
    return folder;
}

// Only the registry entry goes; the folder on disk is left alone. Clearing the member makes a
// repeated call do nothing, so it cannot erase a claim another project has made since.
void ProjectImplInterface::ReleaseDatabaseFolder()
{
    if (m_claimedDatabaseFolder.empty())
        return;
    DatabaseFolderRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.claimed.erase(m_claimedDatabaseFolder);
    m_claimedDatabaseFolder.clear();
}

} // namespace ProjectIO
