#include "projectstore/ProjectImplInterface.h"

#include "foundation/FileHandle.h"
#include "foundation/SystemInfo.h"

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
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

bool ExistsOnDisk(const SB::Path& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error) || error;
}

} // namespace

ProjectImplInterface::ProjectImplInterface() = default;

ProjectImplInterface::~ProjectImplInterface()
{
    ReleaseDatabaseFolder();
}

Raster ProjectImplInterface::GetBlock(int frame, int node, bool request)
{
    return GetBlock(frame, node, request, [] { return true; });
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

glm::vec3 ProjectImplInterface::GetProjectDimensions(glm::vec3 voxelSize)
{
    const int n = ipow(2, GetPyramidHeight());
    const glm::ivec3 b = GetBlockSize();
    return glm::vec3(float(b.x * n) * voxelSize.x, float(b.y * n) * voxelSize.y, float(b.z * n) * voxelSize.z);
}

bool ProjectImplInterface::DoesBlockExist(int)
{
    return true;
}

DBAccessor ProjectImplInterface::GetDBAccessor()
{
    return m_db;
}

bool ProjectImplInterface::InitDB(const DBAccessor::OpenOptions& options)
{
    return m_db.InitDB(options);
}

std::shared_ptr<ProjectImplInterface> ProjectImplInterface::Lock()
{
    return m_self.lock();
}

void ProjectImplInterface::SetPointer(const std::shared_ptr<ProjectImplInterface>& self)
{
    m_self = self;
}

SB::Path ProjectImplInterface::ClaimDatabaseFolder(const std::string& name, const SB::Path& projectFolder,
                                                   const std::function<SB::Path(const std::string&)>& resolve)
{
    ReleaseDatabaseFolder();
    const std::string base = "." + name + "_meta";
    DatabaseFolderRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);

    auto taken = [&registry](const SB::Path& path) { return registry.claimed.count(path) != 0; };
    SB::Path folder = resolve(base);
    if (taken(folder)) {
        char suffix[24];
        std::snprintf(suffix, sizeof(suffix), "_%016llx",
                      static_cast<unsigned long long>(StableHash(SB::PathToUtf8(projectFolder))));
        folder = resolve(base + suffix);
        // Taken as well (the same project opened under two spellings of its
        // path): a fresh folder that holds nobody's annotations.
        for (int i = 2; taken(folder); ++i) {
            SB::Path candidate = resolve(base + suffix + "_" + std::to_string(i));
            if (!taken(candidate) && !ExistsOnDisk(candidate))
                folder = candidate;
        }
    }
    registry.claimed.insert(folder);
    m_claimedDatabaseFolder = folder;
    return folder;
}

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
