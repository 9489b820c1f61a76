/*
 * Gives callers one project object over an implementation chosen when it is created: standard,
 * Mouselight or Imaris. Most methods pass straight through to `m_impl`, so their rules and
 * failures are the implementation's. The code with logic of its own reads and writes database
 * values through GetDBAccessor, replaces unusable stored values with defaults, and fills in the
 * project's shape where the implementation needs it. `m_impl` must be set for any forwarded call,
 * which holds from construction by the factories until Close.
 */
#include "projectstore/Project.h"

#include "projectstore/BlockRecord.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplMouselight.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/Log.h"
#include "foundation/Sha256.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace ProjectIO {

namespace {

// A Windows-1252 micro sign followed by "m", as older projects stored it.
const std::string kLegacyMicrometre("\xB5m", 2);
// The Greek letter mu (U+03BC) takes the two bytes CE BC in UTF-8, so with the "m" the string is
// three bytes long.
const std::string kMicrometre("\xCE\xBCm", 3);

} // namespace

// Builds a standard implementation. SetPointer hands the object the shared pointer that owns it,
// so this cannot happen inside the implementation's own constructor, before that pointer exists.
Project::Project()
{
    std::shared_ptr<ProjectImplInterface> implementation = std::make_shared<ProjectImplStandard>();
    implementation->SetPointer(implementation);
    implementation->InitMemoryReservation();
    m_impl = std::move(implementation);
}

// Takes the implementation as it is, without SetPointer or InitMemoryReservation. Adopt does both
// before it comes here, and other callers have to do the same if the implementation needs them.
Project::Project(std::shared_ptr<ProjectImplInterface> implementation) : m_impl(std::move(implementation)) {}

Project Project::CreateTestProject()
{
    return Project();
}

namespace {

// Self reference and budget, as every implementation gets them.
Project Adopt(std::shared_ptr<ProjectImplInterface> implementation)
{
    implementation->SetPointer(implementation);
    implementation->InitMemoryReservation();
    return Project(std::move(implementation));
}

} // namespace

// Looks the Imaris reader up at run time, since a build may come without one. If there is no
// create function, or it returns null, the caller gets a default standard project rather than an
// unusable one, and the log holds the only sign of it.
Project Project::CreateImaris()
{
    const ProjectBackend backend = GetProjectBackend(kImarisBackend);
    std::shared_ptr<ProjectImplInterface> implementation = backend.create ? backend.create() : nullptr;
    if (!implementation) {
        Print(LOG_ERROR, "Project::CreateImaris: Imaris files cannot be read by this build");
        return Project();
    }
    return Adopt(std::move(implementation));
}

Project Project::CreateMouselight()
{
    return Adopt(std::make_shared<ProjectImplMouselight>());
}

// Terminate has to run while the implementation is still held. After the reset `m_impl` is null
// and the forwarding methods do not check for that, so nothing but destruction or assignment may
// follow on this object. Another Project sharing the implementation is left with a terminated one.
void Project::Close()
{
    m_impl->Terminate();
    m_impl.reset();
}

// --- Blocks ------------------------------------------------------------------

Raster Project::GetBlock(int frame, int node, bool request)
{
    // Supplies a predicate that is true at all times, so a caller without a condition of its own
    // gets the same path as one with it.
    return GetBlock(frame, node, request, [] { return true; });
}

Raster Project::GetBlock(int frame, int node, bool request, std::function<bool()> predicate)
{
    return m_impl->GetBlock(frame, node, request, std::move(predicate));
}

Raster Project::GetBlockSynchronous(int frame, int node, MemoryReservation reservation, bool keep)
{
    // The reservation is moved on, so from here the implementation holds it and this method keeps
    // no share of the reserved memory.
    return m_impl->GetBlockSynchronous(frame, node, std::move(reservation), keep);
}

Raster Project::GetBlockPrefixSynchronous(int frame, int node, uint64_t prefixBytes, MemoryReservation reservation)
{
    return m_impl->GetBlockPrefixSynchronous(frame, node, prefixBytes, std::move(reservation));
}

bool Project::AddBlock(Raster block, int frame, int node, MemoryReservation reservation, bool keep)
{
    // Both the raster and its reservation are moved on together, so the memory and the budget
    // claimed for it change hands in one step.
    return m_impl->AddBlock(std::move(block), frame, node, std::move(reservation), keep);
}

bool Project::AddZeroBlock(int frame, int node)
{
    return m_impl->AddZeroBlock(frame, node);
}

std::shared_ptr<IncomingBlock> Project::BeginBlock(Raster block, int frame, int node, MemoryReservation reservation,
                                                   bool keep)
{
    // Takes the same arguments as AddBlock, but the caller gets a shared IncomingBlock back
    // instead of a plain success flag.
    return m_impl->BeginBlock(std::move(block), frame, node, std::move(reservation), keep);
}

// The frame is ignored: the node alone decides, so the answer is the same for each frame asked
// about.
bool Project::DoesBlockExist(int, int node)
{
    return m_impl->DoesBlockExist(node);
}

// --- Conversion --------------------------------------------------------------

void Project::Init(DataType dataType, Channels channels, glm::ivec3 blockSize, int frameCount, int pyramidHeight)
{
    m_impl->Init(dataType, channels, blockSize, frameCount, pyramidHeight);
}

void Project::Wait()
{
    m_impl->Wait();
}

// Spelled differently from the implementation's FinalizeConversion, to which it leads; a search
// for one name will not find the other.
void Project::FinilizeConversion()
{
    m_impl->FinalizeConversion();
}

// --- Description -------------------------------------------------------------

ProjectStatus Project::GetStatus()
{
    return m_impl->GetStatus();
}

MemoryReserver Project::GetReserver()
{
    return m_impl->GetReserver();
}

int Project::GetFrameCount()
{
    return m_impl->GetFrameCount();
}

int Project::GetPyramidHeight()
{
    return m_impl->GetPyramidHeight();
}

int Project::GetTreeK()
{
    return m_impl->GetTreeK();
}

glm::ivec3 Project::GetBlockSize()
{
    return m_impl->GetBlockSize();
}

std::string Project::GetProjectHash()
{
    return m_impl->GetProjectHash();
}

bool Project::OverwriteHeader(const ProjectHeader& header)
{
    return m_impl->OverwriteHeader(header);
}

ProjectHeader Project::GetHeader()
{
    return m_impl->GetHeader();
}

bool Project::RepeatTimepoint(int timepoint)
{
    return m_impl->RepeatTimepoint(timepoint);
}

Channels Project::GetChannelCount()
{
    return m_impl->GetChannelCount();
}

DataType Project::GetDataType()
{
    return m_impl->GetDataType();
}

SB::Path Project::GetPathToVxgFile()
{
    return m_impl->GetPathToVxgFile();
}

std::string Project::GetProjectName()
{
    return m_impl->GetProjectName();
}

glm::mat4 Project::GetSWCTransform()
{
    return m_impl->GetSWCTransform();
}

glm::vec3 Project::GetVoxelSize()
{
    return m_impl->GetVoxelSize();
}

// Uses the voxel size as it stands at the time of the call, so the result follows a change of
// voxel size.
glm::vec3 Project::GetProjectDimensions()
{
    return m_impl->GetProjectDimensions(GetVoxelSize());
}

// Asks the same question as GetProjectDimensions with a voxel size of 1 on each axis, which leaves
// the stored voxel size out of the result. The Vaa3D imports below use this same form.
glm::vec3 Project::GetProjectDimensionsInUnitVoxels()
{
    return m_impl->GetProjectDimensions(glm::vec3(1.0f));
}

// --- Cache budget ------------------------------------------------------------

uint64_t Project::GetCacheSize()
{
    return m_impl->GetCacheSize();
}

void Project::SetMinCacheSize(uint64_t bytes)
{
    m_impl->SetMinCacheSize(bytes);
}

void Project::SetMaxCacheSize(uint64_t bytes)
{
    m_impl->SetMaxCacheSize(bytes);
}

uint64_t Project::GetMaxCacheSize()
{
    return m_impl->GetMaxCacheSize();
}

// --- Database values ---------------------------------------------------------

DBAccessor Project::GetDBAccessor()
{
    return m_impl->GetDBAccessor();
}

std::string Project::GetVoxelUnit()
{
    std::string unit = GetDBAccessor().GetString("voxelUnit", "??");
    if (unit == kLegacyMicrometre)
        return kMicrometre;
    return unit;
}

// Stores the unit exactly as given; the translation of the old micrometre spelling happens in
// GetVoxelUnit alone.
void Project::SetVoxelUnit(const std::string& unit)
{
    GetDBAccessor().PutSerializedString("voxelUnit", unit);
}

// The legacy migrations divide by the stored voxel size, so it has to be right before they run:
// positions already converted are not converted again when it changes.
void Project::SetVoxelSize(glm::vec3 voxelSize)
{
    GetDBAccessor().PutVec3("voxelSize", voxelSize);
}

double Project::GetSourceValueScale()
{
    // A project without a database records no mapping.
    if (!GetDBAccessor().IsOpen())
        return 1.0;
    const float scale = GetDBAccessor().GetFloat(ProjectIO::Keys::kSourceValueScale, 1.0f);
    // A scale of 0 would map every stored value to the same number, and a NaN or infinite one
    // would spoil all results, so each of them reads as 1, meaning no scaling.
    return std::isfinite(scale) && scale != 0.0f ? scale : 1.0;
}

// Zero is a valid offset, unlike a zero scale, so only NaN and infinity are replaced.
double Project::GetSourceValueOffset()
{
    if (!GetDBAccessor().IsOpen())
        return 0.0;
    const float offset = GetDBAccessor().GetFloat(ProjectIO::Keys::kSourceValueOffset, 0.0f);
    return std::isfinite(offset) ? offset : 0.0;
}

// A linear mapping: with scale 0.5 and offset -100, a stored 300 gives 50. Without a database the
// defaults 1 and 0 return the value unchanged. Scale and offset are fetched anew on each call, so
// a loop over many voxels does better to fetch them once.
double Project::ToSourceValue(double stored)
{
    return stored * GetSourceValueScale() + GetSourceValueOffset();
}

// Both numbers are narrowed to float, so a scale such as 0.1 comes back as the nearest float and
// not as the exact double. A scale of 0 can be written, but GetSourceValueScale reads it back as
// 1.
void Project::SetSourceValueMapping(double scale, double offset)
{
    DBAccessor db = GetDBAccessor();
    db.PutFloat(ProjectIO::Keys::kSourceValueScale, static_cast<float>(scale));
    db.PutFloat(ProjectIO::Keys::kSourceValueOffset, static_cast<float>(offset));
}

glm::ivec3 Project::GetSourceSize()
{
    // A project without a database (a stand-in, or one whose database did
    // not open) records nothing.
    if (!GetDBAccessor().IsOpen())
        return glm::ivec3(0);
    // Kept as floats, exact for every extent below 2^24 voxels.
    const glm::vec3 size = GetDBAccessor().GetVec3(ProjectIO::Keys::kSourceSize, glm::vec3(0.0f));
    // The negated range test also rejects NaN. One unusable axis voids the whole size, and the
    // default of 0 fails the lower bound, so a missing record and a bad one both give (0, 0, 0).
    // The upper bound is 2^24, up to which a float holds every whole number.
    for (int axis = 0; axis < 3; ++axis)
        if (!(size[axis] >= 1.0f && size[axis] <= 16777216.0f))
            return glm::ivec3(0);
    return glm::ivec3(size);
}

// Extents are stored as floats. GetSourceSize accepts 1 to 16777216 on each axis, so a size with
// any axis outside that range is written but reads back as (0, 0, 0).
void Project::SetSourceSize(glm::ivec3 size)
{
    GetDBAccessor().PutVec3(ProjectIO::Keys::kSourceSize, glm::vec3(size));
}

// An empty string stands for a project without an open database.
std::string Project::GetProjectCreationTime()
{
    DBAccessor db = GetDBAccessor();
    if (!db.IsOpen())
        return std::string();
    return db.GetString("creationTimestamp");
}

void Project::SetProjectCreationTime()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    // gmtime_r fills the caller's own struct, where gmtime would share one static buffer between
    // threads. The time is UTC, which the literal Z in the format below states.
    gmtime_r(&now, &utc);
    char text[64];
    // %T expands to hours, minutes and seconds, giving text such as 2001-02-03T04:05:06Z: 20
    // characters, well within the buffer. The returned length leaves out the closing null, so the
    // string built from it has none.
    const size_t length = std::strftime(text, sizeof(text), "%Y-%m-%dT%TZ", &utc);
    GetDBAccessor().PutSerializedString("creationTimestamp", std::string(text, length));
}

float Project::GetSampleWeight()
{
    return m_impl->GetSampleWeight();
}

void Project::SetSampleWeight(float weight)
{
    m_impl->SetSampleWeight(weight);
}

uint64_t Project::GetTotalGrayLevelEstimate(int channel)
{
    return m_impl->GetTotalGrayLevelEstimate(channel);
}

// Lists the ids held in the records of the current experiment, not numbers parsed from their keys.
// The list is empty when the key prefix cannot be formed or no record matches it.
std::vector<int> Project::GetRoiIDList()
{
    DBAccessor db = GetDBAccessor();
    std::vector<int> ids;
    std::string prefix;
    if (!DBAccessor::FormatKey(db.GetExperiment(), "roiMeta::", prefix))
        return ids;
    std::vector<std::pair<std::string, RoiMetaRecord>> records;
    db.GetAllRoiMetaRecords(prefix, records);
    ids.reserve(records.size());
    for (const auto& record : records)
        ids.push_back(record.second.id);
    // Sorted as numbers, so 2 comes before 10, where an order by key text would put 10 first.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Hashes the block at frame 0, node 0 and hands the result to the implementation. The cache is
// tried first, and the read from storage happens only when that gives no valid raster. On failure
// no hash is set, so an earlier one is not replaced.
void Project::CreateBlockHash()
{
    // A block size of zero on all axes means there is no block to read, so this ends quietly,
    // without the error logged for an unreadable root.
    const glm::ivec3 blockSize = GetBlockSize();
    if (blockSize == glm::ivec3(0))
        return;

    // A cached root block answers at once. Otherwise it is read here: waiting
    // for a background read could wait forever for a root block that cannot
    // be read, and a synchronous read gives a definite answer.
    Raster root = GetBlock(0, 0, false);
    if (!root.Valid()) {
        const Raster::DataType type = DataTypeAndChannelToRasterType(GetDataType(), GetChannelCount());
        MemoryReservation reservation;
        // Without a valid raster type the size cannot be worked out; the read then goes ahead with
        // an empty reservation, and the validity check after it settles the outcome.
        if (type != Raster::INVALID_TYPE) {
            const uint64_t rawLength = Raster::GetAlignedDataSize(type, blockSize);
            // The packed record (payload prefix and framing included) and the raw voxels.
            const uint64_t packedLength = BlockRecord::CompressBound(rawLength) + 8 + BlockRecordHeader::kFramingSize;
            // The packed record and the raw voxels can be in memory at the same time while the
            // block is unpacked, so the reservation covers their sum. CompressBound gives the
            // worst case, because the real packed size is not known before the read.
            reservation = GetReserver().MakeReservation(rawLength + packedLength);
        }
        root = GetBlockSynchronous(0, 0, reservation, true);
    }
    if (!root.Valid()) {
        Print(LOG_ERROR, "CreateBlockHash: the root block of %s cannot be read; no block hash stored",
              GetPathToVxgFile().c_str());
        return;
    }
    // The hash covers the raster's unpacked bytes, not the stored record, so packing the same
    // voxels differently does not change it.
    m_impl->SetBlockHash(sha256(root.GetData(), root.GetDataSize()));
}

// Copies the active renderer, the palette and the "renders" family into this project. Each
// project's keys are formed with its own current experiment, since the two names may differ. A
// setting whose key cannot be formed on either side is skipped, and the others are still copied.
void Project::CopyShaderSettingsFromProject(Project source)
{
    DBAccessor from = source.GetDBAccessor();
    DBAccessor to = GetDBAccessor();

    std::string fromKey;
    std::string toKey;
    if (DBAccessor::FormatKey(from.GetExperiment(), "activeRenderer", fromKey) &&
        DBAccessor::FormatKey(to.GetExperiment(), "activeRenderer", toKey))
        to.PutSerializedString(toKey, from.GetString(fromKey));

    if (DBAccessor::FormatKey(from.GetExperiment(), "palette", fromKey) &&
        DBAccessor::FormatKey(to.GetExperiment(), "palette", toKey)) {
        // Zero is what gets written when the source has no palette, or has one shorter than four
        // bytes. The target's own palette is therefore replaced in any case, not kept.
        int32_t palette = 0;
        std::string raw;
        // The length check must come before the copy, or memcpy would read past the end of a short
        // value. Of a longer value only the first four bytes count.
        if (from.GetRaw(fromKey, raw) && raw.size() >= sizeof(palette))
            std::memcpy(&palette, raw.data(), sizeof(palette));
        // Written as the integer's raw bytes in the machine's own order, the same form in which
        // the source value was read.
        to.PutRaw(toKey, std::string(reinterpret_cast<const char*>(&palette), sizeof(palette)));
    }

    const std::string experiment = to.ReadCurrentExperiment();
    to.CopyFromDatabase("renders", experiment, from);
}

// --- Annotations needing the project's shape ---------------------------------

bool Project::SetMaskRaster(Raster mask, int id, const std::string& E)
{
    // Adds the project's block size, which the caller does not pass, to the mask call.
    return m_impl->SetMaskRaster(std::move(mask), id, E, GetBlockSize());
}

// The vector argument is unnamed and ignored, so whatever a caller passes has no effect. The
// implementation gets the project's own extent at a voxel size of 1 instead.
bool Project::ImportCountCSVFromVaa3D(const std::string& E, const std::string& path, glm::vec3)
{
    return m_impl->ImportCountCSVFromVaa3D(E, path, m_impl->GetProjectDimensions(glm::vec3(1.0f)));
}

// As with the Vaa3D count import, the caller's vector is ignored and the project's extent in
// voxels is used.
bool Project::ImportSkeletonSWCFromVaa3D(const std::string& E, const std::string& path, glm::vec3)
{
    return m_impl->ImportSkeletonSWCFromVaa3D(E, path, m_impl->GetProjectDimensions(glm::vec3(1.0f)));
}

// --- Forwarded to the annotation side ----------------------------------------

void Project::DeleteExperiment(const std::string& name)
{
    m_impl->DeleteExperiment(name);
}

void Project::AddExperiment(const std::string& name)
{
    m_impl->AddExperiment(name);
}

void Project::SetExperiment(const std::string& name)
{
    m_impl->SetExperiment(name);
}

// `from` and `to` are both plain strings, so swapping them compiles and copies the wrong way
// round; the source comes first, here and in CopyExperiment.
bool Project::CopyAnnotations(const std::string& family, const std::string& from, const std::string& to)
{
    return m_impl->CopyAnnotations(family, from, to);
}

bool Project::CopyExperiment(const std::string& from, const std::string& to)
{
    return m_impl->CopyExperiment(from, to);
}

std::string Project::GetCurrentExperiment()
{
    return m_impl->GetCurrentExperiment();
}

std::vector<glm::vec4> Project::GetCutplanes(const std::string& E)
{
    return m_impl->GetCutplanes(E);
}

void Project::SetCoordinateFrame(const ProjectIO::CoordinateFrame& frame)
{
    m_impl->SetCoordinateFrame(frame);
}

ProjectIO::CoordinateFrame Project::GetCoordinateFrame()
{
    return m_impl->GetCoordinateFrame();
}

int Project::GetNumberOfCounts(const std::string& E)
{
    return m_impl->GetNumberOfCounts(E);
}

void Project::DeleteCounts(const std::string& E)
{
    m_impl->DeleteCounts(E);
}

bool Project::ExportCountJSON(const std::string& E, const std::string& path)
{
    return m_impl->ExportCountJSON(E, path);
}

bool Project::ExportCountCSV(const std::string& E, const std::string& path)
{
    return m_impl->ExportCountCSV(E, path);
}

bool Project::ImportCountJSON(const std::string& E, const std::string& path)
{
    return m_impl->ImportCountJSON(E, path);
}

bool Project::ImportCountCSV(const std::string& E, const std::string& path)
{
    return m_impl->ImportCountCSV(E, path);
}

// Takes its points from memory, so unlike the file imports around it there is neither a path nor
// an `E` to pass.
bool Project::ImportCountLists(const std::vector<std::vector<glm::vec3>>& lists)
{
    return m_impl->ImportCountLists(lists);
}

int Project::GetNumberOfOnionSeries(const std::string& E)
{
    return m_impl->GetNumberOfOnionSeries(E);
}

void Project::DeleteOnionSeries(const std::string& E)
{
    m_impl->DeleteOnionSeries(E);
}

bool Project::ExportOnionSeriesCSV(const std::string& E, const std::string& path)
{
    return m_impl->ExportOnionSeriesCSV(E, path);
}

bool Project::ImportOnionSeriesCSV(const std::string& E, const std::string& path)
{
    return m_impl->ImportOnionSeriesCSV(E, path);
}

int Project::GetNumberOfTraces(const std::string& E)
{
    return m_impl->GetNumberOfTraces(E);
}

void Project::DeleteTraces(const std::string& E)
{
    m_impl->DeleteTraces(E);
}

bool Project::ExportTraceJSON(const std::string& E, const std::string& path)
{
    return m_impl->ExportTraceJSON(E, path);
}

bool Project::ExportTraceCSV(const std::string& E, const std::string& path)
{
    return m_impl->ExportTraceCSV(E, path);
}

bool Project::ImportTraceJSON(const std::string& E, const std::string& path)
{
    return m_impl->ImportTraceJSON(E, path);
}

bool Project::ImportTraceCSV(const std::string& E, const std::string& path)
{
    return m_impl->ImportTraceCSV(E, path);
}

int Project::GetNumberOfMeasurements(const std::string& E)
{
    return m_impl->GetNumberOfMeasurements(E);
}

void Project::DeleteMeasurements(const std::string& E)
{
    m_impl->DeleteMeasurements(E);
}

bool Project::ExportMeasurementJSON(const std::string& E, const std::string& path)
{
    return m_impl->ExportMeasurementJSON(E, path);
}

bool Project::ExportMeasurementCSV(const std::string& E, const std::string& path)
{
    return m_impl->ExportMeasurementCSV(E, path);
}

bool Project::ImportMeasurementJSON(const std::string& E, const std::string& path)
{
    return m_impl->ImportMeasurementJSON(E, path);
}

bool Project::ImportMeasurementCSV(const std::string& E, const std::string& path)
{
    return m_impl->ImportMeasurementCSV(E, path);
}

int Project::GetNumberOfSkeletonNodes(const std::string& E)
{
    return m_impl->GetNumberOfSkeletonNodes(E);
}

void Project::DeleteSkeletons(const std::string& E)
{
    m_impl->DeleteSkeletons(E);
}

bool Project::ExportSkeletonHOC(const std::string& E, const std::string& path)
{
    return m_impl->ExportSkeletonHOC(E, path);
}

bool Project::ExportSkeletonSWC(const std::string& E, const std::string& path)
{
    return m_impl->ExportSkeletonSWC(E, path);
}

bool Project::ExportSkeletonCSV(const std::string& E, const std::string& path)
{
    return m_impl->ExportSkeletonCSV(E, path);
}

bool Project::ExportAdjacencyListCSV(const std::string& E, const std::string& path)
{
    return m_impl->ExportAdjacencyListCSV(E, path);
}

bool Project::ImportSkeletonSWC(const std::string& E, const std::vector<std::string>& paths)
{
    return m_impl->ImportSkeletonSWC(E, paths);
}

bool Project::ImportSkeletonHOC(const std::string& E, const std::vector<std::string>& paths)
{
    return m_impl->ImportSkeletonHOC(E, paths);
}

bool Project::ImportSWCGraph(const SWCP::Graph& graph)
{
    return m_impl->ImportSWCGraph(graph);
}

// `paths` is one string and is handed on whole, with no splitting at this level.
// ImportMeshOBJsSync takes a vector with one entry per path instead.
bool Project::ImportMeshOBJs(const std::string& E, const std::string& paths)
{
    return m_impl->ImportMeshOBJs(E, paths);
}

bool Project::ImportMeshOBJsSync(const std::string& E, const std::vector<SB::Path>& paths)
{
    return m_impl->ImportMeshOBJsSync(E, paths);
}

bool Project::ExportMeshOBJs(const std::string& E, const std::string& names, const std::string& paths)
{
    return m_impl->ExportMeshOBJs(E, names, paths);
}

void Project::CancelMeshIO()
{
    m_impl->CancelMeshIO();
}

float Project::GetMeshIOPercentage()
{
    return m_impl->GetMeshIOPercentage();
}

std::string Project::GetMeshIOName()
{
    return m_impl->GetMeshIOName();
}

std::pair<int, int> Project::GetMeshIOItemizedProgress()
{
    return m_impl->GetMeshIOItemizedProgress();
}

std::map<std::string, std::pair<int, int>> Project::GetMeshNamesAndSizes(const std::string& E)
{
    return m_impl->GetMeshNamesAndSizes(E);
}

void Project::DeleteMeshByName(const std::string& E, const std::string& name)
{
    m_impl->DeleteMeshByName(E, name);
}

// The old name comes before the new one; both are strings, so the compiler cannot catch a swap.
void Project::RenameMesh(const std::string& E, const std::string& oldName, const std::string& newName)
{
    m_impl->RenameMesh(E, oldName, newName);
}

void Project::DeleteAllMeshes(const std::string& E)
{
    m_impl->DeleteAllMeshes(E);
}

bool Project::SetMeshColor(const std::string& E, const std::string& name, int color)
{
    return m_impl->SetMeshColor(E, name, color);
}

bool Project::RandomizeMeshColors(const std::string& E)
{
    return m_impl->RandomizeMeshColors(E);
}

std::map<std::string, int> Project::GetMeshColors(const std::string& E)
{
    return m_impl->GetMeshColors(E);
}

std::vector<std::string> Project::GetTags(const std::string& E)
{
    return m_impl->GetTags(E);
}

bool Project::CreateTag(const std::string& E, const std::string& tag)
{
    return m_impl->CreateTag(E, tag);
}

bool Project::DeleteTag(const std::string& E, const std::string& tag)
{
    return m_impl->DeleteTag(E, tag);
}

// The tag comes before the mesh, here and in RemoveTagFromMesh. Both are strings, so a swapped
// pair compiles and is passed on as it stands.
bool Project::AddTagToMesh(const std::string& E, const std::string& tag, const std::string& mesh)
{
    return m_impl->AddTagToMesh(E, tag, mesh);
}

bool Project::RemoveTagFromMesh(const std::string& E, const std::string& tag, const std::string& mesh)
{
    return m_impl->RemoveTagFromMesh(E, tag, mesh);
}

std::vector<std::string> Project::GetMeshTags(const std::string& E, const std::string& mesh)
{
    return m_impl->GetMeshTags(E, mesh);
}

void Project::SetTagOpacity(const std::string& E, const std::string& tag, float opacity)
{
    m_impl->SetTagOpacity(E, tag, opacity);
}

bool Project::ExportMeshReviewJSON(const std::string& E, const std::string& path)
{
    return m_impl->ExportMeshReviewJSON(E, path);
}

bool Project::ImportMeshReviewJSON(const std::string& E, const std::string& path)
{
    return m_impl->ImportMeshReviewJSON(E, path);
}

// All four arguments are strings, so the order alone tells server, UUID and data type name apart.
// Each has its own getter below.
bool Project::SetDVIDFields(const std::string& E, const std::string& server, const std::string& uuid, const std::string& dataTypeName)
{
    return m_impl->SetDVIDFields(E, server, uuid, dataTypeName);
}

std::string Project::GetDVIDServer(const std::string& E)
{
    return m_impl->GetDVIDServer(E);
}

std::string Project::GetDVIDUUID(const std::string& E)
{
    return m_impl->GetDVIDUUID(E);
}

std::string Project::GetDVIDDataTypeName(const std::string& E)
{
    return m_impl->GetDVIDDataTypeName(E);
}

bool Project::CreateLabel(const std::string& E, const std::string& label)
{
    return m_impl->CreateLabel(E, label);
}

bool Project::DeleteLabel(const std::string& E, const std::string& label)
{
    return m_impl->DeleteLabel(E, label);
}

std::vector<std::string> Project::GetLabels(const std::string& E)
{
    return m_impl->GetLabels(E);
}

void Project::SetCitation(const std::string& text)
{
    m_impl->SetCitation(text);
}

std::string Project::GetCitation()
{
    return m_impl->GetCitation();
}

int Project::GetNumberOfMVDPoints(const std::string& E)
{
    return m_impl->GetNumberOfMVDPoints(E);
}

bool Project::ImportMultivariateDataCSV(const std::string& E, const std::string& path)
{
    return m_impl->ImportMultivariateDataCSV(E, path);
}

void Project::DeleteMultivariateData(const std::string& E)
{
    m_impl->DeleteMultivariateData(E);
}

glm::vec3 Project::GetMinROIPoint(const std::string& E, int id)
{
    return m_impl->GetMinROIPoint(E, id);
}

glm::vec3 Project::GetMaxROIPoint(const std::string& E, int id)
{
    return m_impl->GetMaxROIPoint(E, id);
}

void Project::SetAcquisitionCoordinate(const glm::vec3& coordinate)
{
    m_impl->SetAcquisitionCoordinate(coordinate);
}

glm::vec3 Project::GetAcquisitionCoordinate()
{
    return m_impl->GetAcquisitionCoordinate();
}

// The size comes from the caller here, whereas SetMaskRaster takes it from the project's block
// size. GetStoredMaskRaster asks for no size at all.
Raster Project::GetMaskRaster(const std::string& E, const glm::ivec3& size, int id)
{
    return m_impl->GetMaskRaster(E, size, id);
}

Raster Project::GetStoredMaskRaster(const std::string& E, int id)
{
    return m_impl->GetStoredMaskRaster(E, id);
}

void Project::SetLiveAcquisitionDirectory(const std::string& path)
{
    m_impl->SetLiveAcquisitionDirectory(path);
}

std::string Project::GetLiveAcquisitionDirectory()
{
    return m_impl->GetLiveAcquisitionDirectory();
}

void Project::SetLiveFilesPerImage(int count)
{
    m_impl->SetLiveFilesPerImage(count);
}

int Project::GetLiveFilesPerImage()
{
    return m_impl->GetLiveFilesPerImage();
}

// Asks the implementation for its block hash without starting the root block read that
// CreateBlockHash does, so CreateBlockHash must have succeeded before a hash set by it can be
// found here.
std::string Project::GetBlockHash()
{
    return m_impl->GetBlockHash();
}
} // namespace ProjectIO
