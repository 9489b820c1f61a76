/*
 * Serves the voxel blocks of an octree folder to callers that must not wait for the disk. Setup
 * runs in a fixed order: Open sets the folder, SetDescription takes the parsed JSON members,
 * ReadBlockDescription learns block size and voxel type from the root block, and CreateIndex sizes
 * the cache and sets the status that lets GetBlock work. GetBlock then answers from the cache, and
 * a caller that claims an absent block queues a LoadRequest for the pool. A worker runs Load,
 * which stores the block, gives the claim back or records the node as missing. The workers share
 * the cache, the status and the set of missing nodes.
 */
#include "projectstore/ProjectImplMouselight.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/ProjectIO.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"

#include <glm/gtc/matrix_transform.hpp>
#include <json/json.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

namespace ProjectIO {

namespace {

// The member of a JSON object; null when the document is not an object.
const Json::Value& Member(const Json::Value& root, const char* name)
{
    // Static because the function returns a reference: a local null value would be gone by the
    // time the caller looks at it.
    static const Json::Value null;
    if (!root.isObject())
        return null;
    const Json::Value* value = root.find(name, name + std::strlen(name));
    return value ? *value : null;
}

void WrongType(const std::string& file, const char* name, const char* wanted)
{
    Print(LOG_ERROR, "%s: \"%s\" is not %s; it is read as missing", file.c_str(), name, wanted);
}

// A missing member gives (0, 0, 0) without a log line. Elements after the third are ignored, and
// one element that is no number resets the whole vector, so a caller gets no half-read result.
glm::vec3 ReadVec3(const Json::Value& root, const char* name, const std::string& file)
{
    const Json::Value& value = Member(root, name);
    glm::vec3 result(0.0f);
    if (value.isNull())
        return result;
    if (!value.isArray()) {
        WrongType(file, name, "an array of three numbers");
        return result;
    }
    for (Json::ArrayIndex i = 0; i < 3; ++i) {
        // A short array is padded with null, which JsonCpp converts to 0: [1, 2] is read as (1, 2,
        // 0) and is not logged.
        const Json::Value& element = i < value.size() ? value[i] : Json::Value::nullSingleton();
        if (!element.isConvertibleTo(Json::realValue)) {
            WrongType(file, name, "an array of three numbers");
            return glm::vec3(0.0f);
        }
        result[static_cast<int>(i)] = element.asFloat();
    }
    return result;
}

std::string ReadString(const Json::Value& root, const char* name, const std::string& file)
{
    const Json::Value& value = Member(root, name);
    if (value.isNull())
        return std::string();
    if (!value.isString()) {
        WrongType(file, name, "a string");
        return std::string();
    }
    return value.asString();
}

int ReadInt(const Json::Value& root, const char* name, const std::string& file)
{
    const Json::Value& value = Member(root, name);
    // JsonCpp counts null as convertible to an integer, so a missing member passes this test and
    // gives 0 unlogged. A real number in range passes too and loses its fraction: 2.7 becomes 2. A
    // string is refused, even "3".
    if (!value.isConvertibleTo(Json::intValue)) {
        WrongType(file, name, "an integer");
        return 0;
    }
    return value.asInt();
}

// A file name without any folder part: it names the same file in every
// node folder and nothing outside the tree.
bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name == "." || name == "..")
        return false;
    // The length 4 is needed: without it the string would end at the NUL, and a name holding a NUL
    // character would be accepted.
    return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// A relative path that stays inside the folder it is resolved against.
bool StaysInside(const std::string& relative)
{
    const SB::Path path = SB::PathFromUtf8(relative);
    // Backslashes are refused on every platform, since only some of them treat one as a folder
    // separator. A root name or root directory would make operator/ drop the folder on its left.
    if (relative.find('\0') != std::string::npos || path.has_root_name() || path.has_root_directory() ||
        relative.find('\\') != std::string::npos)
        return false;
    // Normalising folds inner ".." parts, so only those that climb out remain in front: "a/../b"
    // becomes "b" and is accepted, "a/../../b" becomes "../b" and is refused. The empty path is
    // accepted, so a missing "swc" is not logged as lying outside.
    const SB::Path normal = path.lexically_normal();
    return normal.empty() || *normal.begin() != "..";
}

// The raster file header: type, width, height, depth (the voxel bytes follow).
bool ReadRasterHeader(const SB::Path& path, Raster::DataType& type, glm::ivec3& size)
{
    // The outputs are written only after all four fields were read; on false, type and size keep
    // the caller's values.
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    int32_t storedType = 0;
    uint32_t width = 0, height = 0, depth = 0;
    if (!file.Valid() || !file.ReadInt(storedType) || !file.ReadUInt(width) || !file.ReadUInt(height) ||
        !file.ReadUInt(depth))
        return false;
    type = static_cast<Raster::DataType>(storedType);
    // The stored sizes are unsigned. Clamping keeps a value above INT32_MAX from turning negative
    // in the cast.
    size = glm::ivec3(static_cast<int>(std::min<uint32_t>(width, INT32_MAX)),
                      static_cast<int>(std::min<uint32_t>(height, INT32_MAX)),
                      static_cast<int>(std::min<uint32_t>(depth, INT32_MAX)));
    return true;
}

} // namespace

struct ProjectImplMouselight::LoadRequest {
    // Keeps the project alive until the load has run or was dropped.
    std::shared_ptr<ProjectImplInterface> project;
    // The same object as `project`, under its own type so that Load can reach the private members.
    // It is valid only as long as `project` is held.
    ProjectImplMouselight* impl = nullptr;
    int node = 0;
    uint64_t slot = 0;
    uint64_t blockByteSize = 0;
    // Asked by the worker just before it reads, not when the request is queued. An empty predicate
    // means the load goes ahead.
    BlockPredicate predicate;
    MemoryReserver reserver;
};

// --- The description ---------------------------------------------------------------

bool ProjectImplMouselight::ParseDescription(const std::string& text, const std::string& file,
                                             Description& description)
{
    Json::Value root;
    // The result is only returned at the end: the members are read from `root` even after a parse
    // error, and those that are absent get their defaults.
    const bool parsed = SB::ParseJson(text, root);

    description = Description();
    description.voxelSize = ReadVec3(root, "voxelsize_used_um", file);
    description.origin = ReadVec3(root, "origin_um", file);
    description.swcOffset = ReadVec3(root, "swc_offset_um", file);
    description.levels = ReadInt(root, "levels", file);

    description.swc = ReadString(root, "swc", file);
    if (!StaysInside(description.swc)) {
        Print(LOG_ERROR, "%s: the skeleton file \"%s\" lies outside the project's folder; it is ignored",
              file.c_str(), description.swc.c_str());
        description.swc.clear();
    }
    description.blockFileName = ReadString(root, "block_filename", file);
    if (!description.blockFileName.empty() && !IsPlainFileName(description.blockFileName)) {
        Print(LOG_ERROR, "%s: the block file name \"%s\" is not a plain file name; the tree has no blocks",
              file.c_str(), description.blockFileName.c_str());
        description.blockFileName.clear();
    }
    return parsed;
}

std::string ProjectImplMouselight::NodeFolder(int node)
{
    std::string folder;
    // Node p has the children 8p + 1 to 8p + 8, so (n - 1) / 8 is the parent and (n - 1) % 8 + 1
    // the child digit. Digits come out from the leaf upwards, hence the insertion at the front.
    // Node 10 gives "2/", then its parent 1 gives "1/", together "1/2/". The root, 0, skips the
    // loop.
    for (int64_t n = node; n > 0; n = (n - 1) / 8)
        folder.insert(0, std::to_string((n - 1) % 8 + 1) + "/");
    return folder;
}

// --- Life ---------------------------------------------------------------------------

ProjectImplMouselight::ProjectImplMouselight() : ReadOnlyProjectImpl(kCacheSharePercent) {}

ProjectImplMouselight::~ProjectImplMouselight()
{
    // Within a destructor a virtual call reaches this class's own version, and it runs while the
    // pool, the cache and the mutex still exist.
    FinishFiles();
}

void ProjectImplMouselight::FinishFiles()
{
    // No load may store a block once the cache has been emptied.
    Terminate();
    m_cache.Clear();
    // From here on GetBlock turns callers away before it touches the emptied cache.
    m_status = PS_INVALID;
    PackOpenDatabase();
}

void ProjectImplMouselight::Open(const SB::Path& folder, const std::string& name)
{
    SetProjectPaths(folder, name, DatabasePlace::ProjectFolder);
}

void ProjectImplMouselight::SetDescription(const Description& description)
{
    m_description = description;
    // An empty "swc" must give an empty path: joined to the folder it would name the folder
    // itself.
    m_swcPath = description.swc.empty() ? SB::Path() : m_folder / SB::PathFromUtf8(description.swc);
}

bool ProjectImplMouselight::ReadBlockDescription()
{
    const SB::Path path = m_folder / SB::PathFromUtf8(m_description.blockFileName);
    Raster root;
    // The empty name is tested first, since the joined path would then be the folder and not a
    // file.
    if (m_description.blockFileName.empty() || !root.Import(SB::PathToUtf8(path)) || !root.Valid()) {
        Print(LOG_ERROR, "%s: the root block %s cannot be read; the tree has no blocks", m_name.c_str(),
              SB::PathToUtf8(path).c_str());
        // A zero size is how CreateIndex learns that the root is unknown; it then leaves the
        // project at PS_INVALID.
        m_blockSize = glm::ivec3(0);
        return false;
    }
    m_blockSize = root.GetSize();
    DataType type = UINT8;
    Channels channels = SingleChannel;
    // The raster type is split into data type and channel count here; BlockRasterType joins them
    // again for every comparison with a block file.
    RasterTypeToDataTypeAndChannel(root.GetDataType(), type, channels);
    m_dataType = type;
    m_channelCount = channels;
    return true;
}

Raster::DataType ProjectImplMouselight::BlockRasterType() const
{
    return DataTypeAndChannelToRasterType(m_dataType, m_channelCount);
}

uint64_t ProjectImplMouselight::GetBlockByteSize() const
{
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 becomes 8, and 8
    // stays 8. A block of 5 x 4 x 2 voxels at one byte each counts 8 * 4 * 2 = 64 bytes, so a load
    // reserves 128. The sizes are widened to 64 bits before multiplying, so that large blocks do
    // not overflow an int.
    const uint64_t width = (static_cast<uint64_t>(std::max(m_blockSize.x, 0)) + 3) & ~uint64_t(3);
    return width * static_cast<uint64_t>(std::max(m_blockSize.y, 0)) *
           static_cast<uint64_t>(std::max(m_blockSize.z, 0)) * Raster::GetBytesPerVoxel(BlockRasterType());
}

std::string ProjectImplMouselight::GetProjectName()
{
    return m_name;
}

void ProjectImplMouselight::CreateIndex()
{
    // Every early return below leaves this status in place. PS_VALID is set last, once the cache
    // has its size and the reserver is renewed, because GetBlock relies on both.
    m_status = PS_INVALID;
    const int height = m_description.levels;
    const bool rootKnown = m_blockSize.x > 0 && m_blockSize.y > 0 && m_blockSize.z > 0 &&
                           BlockRasterType() != Raster::INVALID_TYPE;
    // The negative height is tested first, so NodesPerFrame is not asked about it. A node count of
    // 0 means that the tree cannot be numbered.
    if (height < 0 || BlockFile::NodesPerFrame(BlockFile::kTreeArity, height) == 0) {
        Print(LOG_ERROR, "%s: a tree of %d levels cannot be opened", m_name.c_str(), height);
        return;
    }
    if (!m_cache.Reset(BlockFile::kTreeArity, 1, height))
        return;
    NewReserver();
    // A tree without a readable root has no block size: nothing can be read.
    if (rootKnown)
        m_status = PS_VALID;
}

void ProjectImplMouselight::Terminate()
{
    m_loadingPool.Stop();
    m_loadingQueue.Stop();
}

void ProjectImplMouselight::Wait()
{
    m_loadingPool.WaitUntilIdle();
    m_loadingQueue.WaitUntilIdle();
}

// --- Reading blocks ------------------------------------------------------------------

Raster ProjectImplMouselight::GetBlock(int frame, int node, bool load, BlockPredicate predicate)
{
    // Read once, so that both comparisons see the same value even if another thread changes the
    // status between them.
    const int status = m_status;
    if (status != PS_VALID && status != PS_CONVERTING) {
        VXASSERT(status == PS_VALID || status == PS_CONVERTING, "Project is not in correct state for getting block");
        return Raster();
    }
    const bool inTree = frame == 0 && node >= 0 && node < m_cache.NodesPerFrame();
    VXASSERT(inTree, "ProjectImplMouselight::GetBlock: block (time point %d, node %d) lies outside the tree", frame,
             node);
    if (!inTree)
        return Raster();

    // With a single time point the slot number is simply the node number; the range check above
    // has ruled out negative nodes.
    const uint64_t slot = static_cast<uint64_t>(node);
    bool claimed = false;
    // When `claimed` comes back true, this call owns the load of the slot. Each path from here
    // must store the block, release the slot or leave it claimed on purpose for a missing block.
    Raster cached = m_cache.Get(slot, load, claimed);
    if (!claimed)
        return cached;

    // The queued request needs a strong reference. If there is none to be had, the claim is given
    // back, or the slot would stay "being loaded" with no load on its way.
    std::shared_ptr<ProjectImplInterface> self = Lock();
    if (!self) {
        m_cache.Release(slot);
        return Raster();
    }
    auto request = std::make_shared<LoadRequest>();
    request->project = std::move(self);
    request->impl = this;
    request->node = node;
    request->slot = slot;
    request->blockByteSize = GetBlockByteSize();
    request->predicate = std::move(predicate);
    request->reserver = m_reserver;
    m_loadingPool.EnqueueTask(
        std::make_unique<TaskManager::Task>([request](std::function<void()>&) { Load(request); }));
    // The block is not there yet: the caller gets an invalid Raster and finds the block by asking
    // again after the load.
    return Raster();
}

// Uses only members that are set before blocks are served, so several workers can run it at once
// without a lock.
Raster ProjectImplMouselight::ReadBlockFile(int node) const
{
    const SB::Path path = m_folder / SB::PathFromUtf8(NodeFolder(node)) / SB::PathFromUtf8(m_description.blockFileName);
    // The header is checked before the voxels are read: a file of another
    // size or type is not a block of this tree.
    Raster::DataType type = Raster::INVALID_TYPE;
    glm::ivec3 size(0);
    if (!ReadRasterHeader(path, type, size))
        return Raster();
    if (type != BlockRasterType() || size != m_blockSize) {
        Print(LOG_WARNING, "%s holds a %d x %d x %d block of type %d, not the tree's %d x %d x %d of type %d; "
                           "it is not read",
              SB::PathToUtf8(path).c_str(), size.x, size.y, size.z, static_cast<int>(type), m_blockSize.x,
              m_blockSize.y, m_blockSize.z, static_cast<int>(BlockRasterType()));
        return Raster();
    }
    Raster block;
    // Import opens the file anew, after the header check has closed it, so size and type are
    // compared once more on what was really read.
    if (!block.Import(SB::PathToUtf8(path)) || !block.Valid() || block.GetSize() != m_blockSize ||
        block.GetDataType() != BlockRasterType())
        return Raster();
    return block;
}

void ProjectImplMouselight::Load(const std::shared_ptr<LoadRequest>& request)
{
    ProjectImplMouselight& impl = *request->impl;
    // Releasing the slot, here and when the budget refuses, lets a later GetBlock claim the node
    // again. An unreadable block is treated differently further down.
    if (request->predicate && !request->predicate()) {
        impl.m_cache.Release(request->slot);
        return;
    }

    // Reserved before the file is read, so a block that does not fit the budget costs neither the
    // disk access nor the memory.
    MemoryReservation reservation = request->reserver.MakeReservation(2 * request->blockByteSize);
    if (!reservation.IsValid()) {
        Print(LOG_ERROR, "%s: block %d does not fit in the memory budget of %llu bytes", impl.m_name.c_str(),
              request->node, static_cast<unsigned long long>(request->reserver.GetLimit()));
        impl.m_cache.Release(request->slot);
        return;
    }

    Raster block = impl.ReadBlockFile(request->node);
    if (!block.Valid()) {
        // Never asked for again: the slot stays "being loaded".
        std::lock_guard<std::mutex> lock(impl.m_missingMutex);
        impl.m_missingBlocks.insert(request->node);
        return;
    }
    // The reservation is attached before Store, because the move gives the block away.
    block.AssignMemoryReservation(reservation);
    impl.m_cache.Store(request->slot, std::move(block));
}

bool ProjectImplMouselight::DoesBlockExist(int node)
{
    std::lock_guard<std::mutex> lock(m_missingMutex);
    // True only means that no load has failed to read the node so far: a node that was never
    // requested, or one outside the tree, gives true as well.
    return m_missingBlocks.count(node) == 0;
}

void ProjectImplMouselight::FreeBlock()
{
    m_cache.EvictOldest();
}

// --- Description -----------------------------------------------------------------------

ProjectStatus ProjectImplMouselight::GetStatus()
{
    return static_cast<ProjectStatus>(m_status.load());
}

int ProjectImplMouselight::GetFrameCount()
{
    return 1;
}

int ProjectImplMouselight::GetPyramidHeight()
{
    return m_description.levels;
}

int ProjectImplMouselight::GetTreeK()
{
    return BlockFile::kTreeArity;
}

glm::ivec3 ProjectImplMouselight::GetBlockSize()
{
    return m_blockSize;
}

Channels ProjectImplMouselight::GetChannelCount()
{
    return m_channelCount;
}

DataType ProjectImplMouselight::GetDataType()
{
    return m_dataType;
}

SB::Path ProjectImplMouselight::GetPathToVxgFile()
{
    return SB::Path();
}

glm::mat4 ProjectImplMouselight::GetSWCTransform()
{
    // ldexp gives 2^levels, the number of finest blocks along one side of the tree; block size x
    // voxel size x scale is thus the tree's full extent, and half of it leads from the centre to
    // the corner. With levels 3, a block 100 voxels wide, voxels of 0.5, offset 10 and origin 4, x
    // moves by -0.5 * 100 * 0.5 * 8 + 10 - 4 = -194.
    const float scale = std::ldexp(1.0f, m_description.levels);
    const glm::vec3 translation = -0.5f * glm::vec3(m_blockSize) * m_description.voxelSize * scale +
                                  m_description.swcOffset - m_description.origin;
    return glm::translate(glm::mat4(1.0f), translation);
}

} // namespace ProjectIO
