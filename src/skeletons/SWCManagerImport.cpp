// The imports of SWCManager: SWC files, a Vaa3D SWC file, NEURON .hoc files
// and in-memory graphs, written to the project database; MouseLight JSON
// neurons and voltage series, read into memory only.
//
// A file import reads and converts all of its input first and only then
// replaces the stored skeleton, so a file that cannot be read or a record
// that does not parse leaves the database as it was.
#include "skeletons/SWCManager.h"

#include "skeletons/HocSkeleton.h"
#include "skeletons/SWCTypes.h"
#include "skeletons/detail/SkeletonFrame.h"
#include "skeletons/detail/SkeletonStore.h"
#include "skeletons/detail/SkeletonText.h"
#include "skeletons/detail/VisitsFile.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/ImportCommit.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

using namespace Skeletons::detail;

namespace {

using ProjectIO::CoordinateFrame;

// What an import will write once all of its input has been read.
struct PendingSkeleton {
    std::vector<ProjectIO::SkeletonVertexRecord> vertices;
    std::vector<ProjectIO::SkeletonEdgeRecord> edges;
};

// A reason with the file and line it belongs to.
class ImportError {
public:
    explicit ImportError(const SB::Path& path) : m_path(SB::PathToUtf8(path)) {}
    bool Fail(size_t line, const std::string& reason)
    {
        m_text = m_path + ", line " + std::to_string(line + 1) + ": " + reason;
        return false;
    }
    bool FailFile(const std::string& reason)
    {
        m_text = m_path + ": " + reason;
        return false;
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_path;
    std::string m_text;
};

bool ParseField(std::string_view field, const char* name, bool lenient, int64_t& value, ImportError& error,
                size_t line)
{
    FieldError result = ParseInt64Prefix(field, value);
    if (result == FieldError::NoDigits && lenient) {
        value = 0;
        return true;
    }
    if (result == FieldError::None)
        return true;
    return error.Fail(line, std::string("the ") + name + " \"" + std::string(field) + "\" " + FieldErrorText(result));
}

bool ParseField(std::string_view field, const char* name, bool lenient, int32_t& value, ImportError& error,
                size_t line)
{
    FieldError result = ParseInt32Prefix(field, value);
    if (result == FieldError::NoDigits && lenient) {
        value = 0;
        return true;
    }
    if (result == FieldError::None)
        return true;
    return error.Fail(line, std::string("the ") + name + " \"" + std::string(field) + "\" " + FieldErrorText(result));
}

bool ParseField(std::string_view field, const char* name, float& value, ImportError& error, size_t line)
{
    FieldError result = ParseFloatPrefix(field, value);
    if (result == FieldError::None)
        return true;
    return error.Fail(line, std::string("the ") + name + " \"" + std::string(field) + "\" " + FieldErrorText(result));
}

// The seven fields of an SWC record, as the two SWC imports read them.
struct SwcFields {
    int64_t id = 0;
    int32_t type = 0;
    float x = 0.0f, y = 0.0f, z = 0.0f, radius = 0.0f;
    int32_t parent = -1;
};

bool ParseRecord(const std::vector<std::string_view>& fields, bool lenientType, SwcFields& record,
                 ImportError& error, size_t line)
{
    if (fields.size() < 7)
        return error.Fail(line, "a record needs 7 fields (id, type, x, y, z, radius, parent) but has " +
                                    std::to_string(fields.size()));
    return ParseField(fields[0], "id", true, record.id, error, line) &&
           ParseField(fields[1], "type", lenientType, record.type, error, line) &&
           ParseField(fields[2], "x", record.x, error, line) && ParseField(fields[3], "y", record.y, error, line) &&
           ParseField(fields[4], "z", record.z, error, line) &&
           ParseField(fields[5], "radius", record.radius, error, line) &&
           ParseField(fields[6], "parent", false, record.parent, error, line);
}

// The pieces of a record line: runs of spaces and tabs separate them, so
// that aligned columns and mixed separators read as single spaces do.
std::vector<std::string_view> SplitOnBlanks(std::string_view line)
{
    std::vector<std::string_view> pieces;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            pieces.push_back(line.substr(start, i - start));
    }
    return pieces;
}

// The column line of the engine's skeleton CSV export: a file that starts
// with it holds the same records, separated by commas.
constexpr std::string_view kSkeletonCsvColumns = "id,type,x,y,z,radius,parent_id";

std::string_view WithoutBlanks(std::string_view line)
{
    while (!line.empty() && IsClassicSpace(line.front()))
        line.remove_prefix(1);
    while (!line.empty() && IsClassicSpace(line.back()))
        line.remove_suffix(1);
    return line;
}

// Reads one SWC (or skeleton CSV) file of an IngestSWCs import into
// `pending`. Its ids are moved above `largestId`, the largest id of the
// files before it, so that no two files share a vertex; `largestId` then
// holds this file's largest id.
bool ReadSwcFile(const SB::Path& path, const CoordinateFrame& frame, const glm::vec3& voxel, int64_t& largestId,
                 PendingSkeleton& pending, ImportError& error)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return error.FailFile("cannot open the file");
    const std::vector<std::string_view> lines = Lines(text);

    glm::vec3 offset(0.0f);
    bool inHeader = true;
    bool csv = false;
    std::vector<std::pair<SwcFields, size_t>> records;
    std::map<int64_t, size_t> lineOfId;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = WithoutBlanks(lines[i]);
        if (!line.empty() && line.front() == '#') {
            // Comment lines may stand anywhere; an offset counts only in
            // the header, before the first record.
            if (inHeader && lines[i].substr(0, 8) == "# OFFSET") {
                std::vector<std::string_view> pieces = SplitOnBlanks(lines[i]);
                if (pieces.size() < 5)
                    return error.Fail(i, "an OFFSET line needs three numbers");
                for (int axis = 0; axis < 3; ++axis)
                    if (!ParseField(pieces[2 + axis], "offset", offset[axis], error, i))
                        return false;
            }
            continue;
        }
        if (line.empty())
            continue;
        if (inHeader && line == kSkeletonCsvColumns) {
            csv = true;
            inHeader = false;
            continue;
        }
        inHeader = false;
        SwcFields fields;
        if (!ParseRecord(csv ? SplitAt(line, ',') : SplitOnBlanks(line), false, fields, error, i))
            return false;
        auto [at, added] = lineOfId.emplace(fields.id, i);
        if (!added)
            return error.Fail(i, "the id " + std::to_string(fields.id) + " is given twice (first on line " +
                                     std::to_string(at->second + 1) + ")");
        records.emplace_back(fields, i);
    }
    // Each file of an import must hold records: one that holds none is not
    // an SWC file, whatever the other files hold.
    if (records.empty())
        return error.FailFile("it holds no SWC records (lines of id, type, x, y, z, radius, parent)");

    // Ids of 1 and above move up by the largest id so far (1, 2, 3 after
    // 1, 2, 5 become 6, 7, 8); a file with smaller ids moves further, so
    // that its smallest id still lands above that largest one.
    const int64_t smallest = lineOfId.begin()->first;
    const int64_t largest = lineOfId.rbegin()->first;
    int64_t idOffset = largestId;
    if (smallest < 1 && __builtin_add_overflow(idOffset, 1 - smallest, &idOffset))
        return error.FailFile("its ids do not fit above those of the files before it");
    int64_t top = 0;
    if (__builtin_add_overflow(largest, idOffset, &top))
        return error.FailFile("its ids do not fit above those of the files before it");

    for (const auto& [fields, line] : records) {
        const int64_t id = fields.id + idOffset;
        int64_t parent = -1;
        if (fields.parent != -1 && __builtin_add_overflow(int64_t(fields.parent), idOffset, &parent))
            return error.Fail(line, "the parent id does not fit above the ids of the files before it");
        const glm::vec3 position = glm::vec3(fields.x, fields.y, fields.z) + offset;
        const StoredPoint stored = FromFrame(frame, voxel, position, fields.radius);
        if (parent != -1)
            pending.edges.push_back({parent, id});
        pending.vertices.push_back({id, stored.x, stored.y, stored.z, stored.radius, 0, fields.type});
    }
    largestId = std::max(largestId, top);
    return true;
}

// The proofreading visits of the project refer to the skeleton being
// replaced. Only a plain file name is accepted, so that an odd project name
// cannot point the deletion elsewhere.
void DeleteProofreadingVisits(const std::string& projectName)
{
    SB::Path file;
    if (!VisitsFileName(projectName, file))
        return;
    SB::FileSystem::Delete(file, SB::Location::LocalAppData);
}

// Adds the records of `pending` to `commit`, replacing (or, without
// `replace`, extending) the stored skeleton; each vertex is a row.
bool PlanSkeleton(ProjectIO::ImportCommit& commit, const PendingSkeleton& pending, bool replace)
{
    if (replace) {
        commit.DeleteFamily(ProjectIO::Keys::kSkeletonEdges);
        commit.DeleteFamily(ProjectIO::Keys::kSkeletonVertices);
    }
    for (const auto& edge : pending.edges)
        if (!commit.Put(ProjectIO::SkeletonEdgeKey(edge.parentId, edge.childId),
                        ProjectIO::DBAccessor::EncodeValue(ProjectIO::SkeletonEdgeRecord{edge.parentId, edge.childId})))
            return false;
    for (const auto& vertex : pending.vertices) {
        if (!commit.Put(ProjectIO::SkeletonVertexKey(vertex.id), ProjectIO::DBAccessor::EncodeValue(vertex)))
            return false;
        commit.AddRows();
    }
    return true;
}

// The vertices and edges of a graph given in `frame`, as the database keeps
// them.
PendingSkeleton ToStored(const SWCP::Graph& graph, const CoordinateFrame& frame, const glm::vec3& voxel)
{
    PendingSkeleton pending;
    for (const SWCP::Vertex& vertex : graph.vertices) {
        const glm::vec3 p(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z));
        const StoredPoint stored = FromFrame(frame, voxel, p, vertex.radius);
        pending.vertices.push_back({vertex.id, stored.x, stored.y, stored.z, stored.radius, 0, vertex.type});
    }
    for (const SWCP::Edge& edge : graph.edges)
        pending.edges.push_back({edge.idParent, edge.idChild});
    return pending;
}

bool CheckAttached(bool attached, const char* operation)
{
    if (!attached)
        Print(LOG_ERROR, "%s: the skeleton manager has no project database.", operation);
    return attached;
}

// --- MouseLight JSON --------------------------------------------------------

// MouseLight samples lie in the atlas frame; these shifts bring them near
// the volume's centre.
constexpr float kMouseLightShiftX = 5900.0f;
constexpr float kMouseLightShiftY = 4000.0f;
constexpr float kMouseLightShiftZ = 6800.0f;
constexpr float kAxonRadius = 10.0f;
constexpr float kDendriteRadius = 14.0f;
constexpr float kSomaRadius = 22.0f;
constexpr int32_t kSomaType = 1;

// Reads the members of one neuron into `graph`, keeping the running sample
// count and id offset. False, with the reason in `error`, for a member of
// the wrong kind or a number that does not fit.
class MouseLightReader {
public:
    explicit MouseLightReader(SWCP::Graph& graph) : m_graph(graph) {}

    bool ReadNeuron(const Json::Value& neuron, size_t index, std::string& error)
    {
        m_where = "neuron " + std::to_string(index);
        if (!neuron.isObject())
            return Fail("not an object", error);
        // Members come in name order: "axon", "dendrite", "soma".
        for (const std::string& name : neuron.getMemberNames()) {
            const Json::Value& member = neuron[name];
            bool ok = true;
            if (name == "axon")
                ok = ReadSamples(member, name, kAxonRadius, error);
            else if (name == "dendrite")
                ok = ReadSamples(member, name, kDendriteRadius, error);
            else if (name == "soma")
                ok = ReadSoma(member, error);
            if (!ok)
                return false;
        }
        return true;
    }

private:
    bool Fail(const std::string& reason, std::string& error) const
    {
        error = m_where + ": " + reason;
        return false;
    }

    // A whole number of 64 bits.
    static bool Integer(const Json::Value& object, const char* name, int64_t& value)
    {
        const Json::Value* member = object.find(name, name + std::strlen(name));
        if (!member || !member->isInt64())
            return false;
        value = member->asInt64();
        return true;
    }

    // A number within float range, shifted.
    static bool Coordinate(const Json::Value& object, const char* name, float shift, float& value)
    {
        const Json::Value* member = object.find(name, name + std::strlen(name));
        if (!member || !member->isNumeric())
            return false;
        const double number = member->asDouble();
        if (!(std::fabs(number) <= std::numeric_limits<float>::max()))
            return false;
        value = static_cast<float>(number) - shift;
        return true;
    }

    static bool Position(const Json::Value& sample, SWCP::Vertex& vertex)
    {
        float x = 0.0f, y = 0.0f, z = 0.0f;
        if (!Coordinate(sample, "x", kMouseLightShiftX, x) || !Coordinate(sample, "y", kMouseLightShiftY, y) ||
            !Coordinate(sample, "z", kMouseLightShiftZ, z))
            return false;
        vertex.x = x;
        vertex.y = y;
        vertex.z = z;
        return true;
    }

    bool ReadSamples(const Json::Value& samples, const std::string& name, float radius, std::string& error)
    {
        if (!samples.isArray() && !samples.isNull())
            return Fail("\"" + name + "\" is not a list", error);
        for (Json::ArrayIndex i = 0; i < samples.size(); ++i) {
            const Json::Value& sample = samples[i];
            const std::string what = "\"" + name + "\" sample " + std::to_string(i);
            if (!sample.isObject())
                return Fail(what + " is not an object", error);
            int64_t number = 0, parent = 0, type = 0;
            SWCP::Vertex vertex;
            if (!Integer(sample, "sampleNumber", number) || !Integer(sample, "parentNumber", parent) ||
                !Integer(sample, "structureIdentifier", type) || type < INT32_MIN || type > INT32_MAX ||
                !Position(sample, vertex))
                return Fail(what + " needs a whole sampleNumber, parentNumber and structureIdentifier and "
                                   "x, y and z in float range",
                            error);
            int64_t parentId = 0;
            if (__builtin_add_overflow(number, m_idOffset, &vertex.id) ||
                (parent != -1 && __builtin_add_overflow(parent, m_idOffset, &parentId)))
                return Fail(what + " has an id beyond the 64-bit range", error);
            vertex.type = static_cast<int32_t>(type);
            vertex.radius = radius;
            if (parent != -1)
                m_graph.edges.push_back({parentId, vertex.id});
            Append(vertex);
            ++m_sampleCount;
        }
        // The offset grows by the count over the whole file so far.
        if (__builtin_add_overflow(m_idOffset, m_sampleCount, &m_idOffset))
            return Fail("the ids run beyond the 64-bit range", error);
        return true;
    }

    bool ReadSoma(const Json::Value& soma, std::string& error)
    {
        SWCP::Vertex vertex;
        if (!soma.isObject() || !Position(soma, vertex))
            return Fail("\"soma\" needs x, y and z in float range", error);
        vertex.id = m_idOffset;
        vertex.type = kSomaType;
        vertex.radius = kSomaRadius;
        Append(vertex);
        ++m_sampleCount;
        if (__builtin_add_overflow(m_idOffset, int64_t(1), &m_idOffset))
            return Fail("the ids run beyond the 64-bit range", error);
        return true;
    }

    // A second vertex with an id already taken is left out: an id names
    // one vertex.
    void Append(const SWCP::Vertex& vertex)
    {
        if (!m_ids.insert(vertex.id).second) {
            Print(LOG_WARNING, "MouseLight import: skipping a second vertex with the id %lld.",
                  static_cast<long long>(vertex.id));
            return;
        }
        m_graph.vertices.push_back(vertex);
    }

    SWCP::Graph& m_graph;
    std::set<int64_t> m_ids;
    int64_t m_sampleCount = 0;
    int64_t m_idOffset = 0;
    std::string m_where;
};

// Reads the neurons of a MouseLight file into `graph`.
bool ReadMouseLightFile(const std::string& path, SWCP::Graph& graph, std::string& error)
{
    std::string text;
    if (!ReadWholeFile(SB::PathFromUtf8(path), text)) {
        error = "cannot open the file";
        return false;
    }
    Json::Value document;
    std::string errors;
    if (!ParseJsonWithComments(text, document, errors)) {
        error = "not JSON: " + errors;
        return false;
    }
    if (!document.isObject()) {
        error = "not a JSON object";
        return false;
    }
    const Json::Value& neurons = document["neurons"];
    if (!neurons.isArray() && !neurons.isNull()) {
        error = "\"neurons\" is not a list";
        return false;
    }
    MouseLightReader neuronReader(graph);
    for (Json::ArrayIndex i = 0; i < neurons.size(); ++i)
        if (!neuronReader.ReadNeuron(neurons[i], i, error))
            return false;
    return true;
}

// --- Voltage series -----------------------------------------------------------

constexpr char kVoltageFolderSetting[] = "voltageFolder";
constexpr char kDefaultVoltageFolder[] = "voltages";

// The folder of the setting; a relative name lies in the documents folder.
SB::Path VoltageFolder()
{
    std::string name = ConfigManager::GetStringVariable(kVoltageFolderSetting);
    if (name.empty())
        name = kDefaultVoltageFolder;
    return SB::FileSystem::GetAbsolutePath(SB::PathFromUtf8(name), SB::Location::Documents);
}

struct VoltageTables {
    std::vector<std::map<int64_t, float>> steps;
    float smallest = std::numeric_limits<float>::max();
    float largest = std::numeric_limits<float>::lowest();
};

// Reads one vertex's series: the id from the file name, a value per line.
bool ReadVoltageFile(const SB::Path& path, VoltageTables& tables, ImportError& error)
{
    const std::string stem = SB::PathToUtf8(path.stem());
    int32_t id = 0;
    FieldError nameError = ParseInt32Prefix(stem, id);
    if (nameError != FieldError::None)
        return error.FailFile("the file name \"" + stem + "\" " + FieldErrorText(nameError));
    std::string text;
    if (!ReadWholeFile(path, text))
        return error.FailFile("cannot open the file");
    const std::vector<std::string_view> lines = Lines(text);
    for (size_t step = 0; step < lines.size(); ++step) {
        float value = 0.0f;
        if (!ParseField(lines[step], "value", value, error, step))
            return false;
        tables.smallest = std::min(tables.smallest, value);
        tables.largest = std::max(tables.largest, value);
        if (tables.steps.size() <= step)
            tables.steps.resize(step + 1);
        tables.steps[step][id] = value;
    }
    return true;
}

} // namespace

bool SWCManager::ImportDragAndDroppedMouseLightJSON(const std::string& path)
{
    // Read whole into a graph of its own: a file that fails, or holds no
    // sample, leaves the skeleton on show as it was.
    SWCP::Graph read;
    std::string error;
    if (!ReadMouseLightFile(path, read, error)) {
        Print(LOG_ERROR, "Error importing MouseLight neurons: %s: %s. The skeleton was left as it was.", path.c_str(),
              error.c_str());
        return false;
    }
    if (read.vertices.empty())
        return ProjectIO::RefuseEmptyImport(path, "MouseLight samples (a \"neurons\" list of somata, axons and "
                                                  "dendrites)");
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_graph.vertices = std::move(read.vertices);
        m_graph.edges = std::move(read.edges);
        RebuildIndex();
    }
    RecomputeComponents();
    RestartProofreading();
    return true;
}

bool SWCManager::ImportVoltageData()
{
    const SB::Path folder = VoltageFolder();
    std::error_code ec;
    std::vector<SB::Path> files;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindError;
        if (it->is_regular_file(kindError))
            files.push_back(it->path());
    }
    if (ec) {
        Print(LOG_ERROR, "Error importing voltage data: the folder %s cannot be read (%s).",
              SB::PathToUtf8(folder).c_str(), ec.message().c_str());
        return false;
    }
    // Name order, so that the result does not hang on the file system's order.
    std::sort(files.begin(), files.end());

    VoltageTables tables;
    for (const SB::Path& file : files) {
        ImportError error(file);
        if (!ReadVoltageFile(file, tables, error)) {
            Print(LOG_ERROR, "Error importing voltage data: %s. The voltage data was left as it was.",
                  error.Text().c_str());
            return false;
        }
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_voltageSteps = std::move(tables.steps);
    m_voltageMin = tables.smallest;
    m_voltageMax = tables.largest;
    m_voltageLoaded = true;
    return true;
}

std::vector<std::map<int64_t, float>> SWCManager::GetVoltageSteps() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltageSteps;
}

std::pair<float, float> SWCManager::GetVoltageRange() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_voltageMin, m_voltageMax};
}

bool SWCManager::IsVoltageDataLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_voltageLoaded;
}

bool SWCManager::IngestSWCs(const std::vector<SB::Path>& paths, const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame)
{
    if (!CheckAttached(m_attached, "SWCManager::IngestSWCs"))
        return false;
    const glm::vec3 voxel = ReadVoxelSize(m_db);
    PendingSkeleton pending;
    int64_t largestId = 0;
    for (const SB::Path& path : paths) {
        ImportError error(path);
        if (!ReadSwcFile(path, frame, voxel, largestId, pending, error)) {
            Print(LOG_ERROR, "Error importing SWC: %s. The stored skeleton was left as it was.", error.Text().c_str());
            return false;
        }
    }
    ProjectIO::ImportCommit commit(m_db, ProjectIO::ImportCommit::Sources(paths),
                                   "SWC records (lines of id, type, x, y, z, radius, parent)");
    if (!PlanSkeleton(commit, pending, true) || !commit.Commit())
        return false;
    DeleteProofreadingVisits(projectName);
    return true;
}

bool SWCManager::IngestSWCFromVaa3D(const SB::Path& path, const glm::vec3& extent, const std::string& projectName)
{
    if (!CheckAttached(m_attached, "SWCManager::IngestSWCFromVaa3D"))
        return false;
    ImportError error(path);
    std::string text;
    if (!ReadWholeFile(path, text)) {
        error.FailFile("cannot open the file");
        Print(LOG_ERROR, "Error importing SWC: %s.", error.Text().c_str());
        return false;
    }
    const glm::vec3 v = ReadVoxelSize(m_db);
    const float third = (v.x + v.y + v.z) / 3.0f;

    const std::vector<std::string_view> lines = Lines(text);
    size_t i = 0;
    while (i < lines.size() && !lines[i].empty() && lines[i].front() == '#')
        ++i;

    PendingSkeleton pending;
    for (; i < lines.size(); ++i) {
        SwcFields f;
        if (!ParseRecord(SplitAt(lines[i], ' '), true, f, error, i)) {
            Print(LOG_ERROR, "Error importing SWC: %s. The stored skeleton was left as it was.", error.Text().c_str());
            return false;
        }
        // Vaa3D measures physical units from the corner, rows from the
        // image's first row down, as the project's own voxel indices run.
        const float x = f.x / v.x - extent.x / 2.0f;
        const float y = f.y / v.y - extent.y / 2.0f;
        const float z = f.z / v.z - extent.z / 2.0f;
        if (f.parent != -1)
            pending.edges.push_back({f.parent, f.id});
        pending.vertices.push_back({f.id, x, y, z, f.radius / third, 0, f.type});
    }
    ProjectIO::ImportCommit commit(m_db, path, "SWC records (lines of id, type, x, y, z, radius, parent)");
    if (!PlanSkeleton(commit, pending, true) || !commit.Commit())
        return false;
    DeleteProofreadingVisits(projectName);
    return true;
}

bool SWCManager::IngestHOCs(const std::vector<std::string>& paths, const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame)
{
    if (!CheckAttached(m_attached, "SWCManager::IngestHOCs"))
        return false;
    std::map<std::string, int32_t> types;
    std::string error;
    if (!Skeletons::ParseSwcTypeMapping(Skeletons::GetSwcTypesSetting(), types, error)) {
        Print(LOG_ERROR, "Error importing NEURON files: %s.", error.c_str());
        return false;
    }
    Skeletons::HocReader reader(types);
    if (!reader.ReadHocSkeleton(paths, error)) {
        Print(LOG_ERROR, "Error importing NEURON file %s. The stored skeleton was left as it was.", error.c_str());
        return false;
    }
    // Built apart from the manager's own graph: imports change only the
    // database.
    SWCP::Graph graph;
    reader.BuildGraph(graph);

    PendingSkeleton pending = ToStored(graph, frame, ReadVoxelSize(m_db));

    std::map<int64_t, int32_t> sectionOfPoint;
    for (int64_t index : reader.GetSectionList()) {
        const Skeletons::HocSection& section = reader.GetSections()[static_cast<size_t>(index)];
        for (const SWCP::Vertex& point : section.points)
            sectionOfPoint[point.id] = section.index;
    }

    std::vector<SB::Path> files;
    for (const std::string& path : paths)
        files.push_back(SB::PathFromUtf8(path));
    ProjectIO::ImportCommit commit(m_db, ProjectIO::ImportCommit::Sources(files),
                                   "NEURON sections with pt3dadd points");
    if (!PlanSkeleton(commit, pending, true))
        return false;
    for (const auto& [point, section] : sectionOfPoint)
        if (!commit.Put(ProjectIO::SectionMappingKey(point, section),
                        ProjectIO::DBAccessor::EncodeValue(ProjectIO::SectionMappingRecord{point, section})))
            return false;
    return commit.Commit();
}

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    if (!CheckAttached(m_attached, "SWCManager::IngestSWCGraph"))
        return false;
    PendingSkeleton pending = ToStored(graph, frame, ReadVoxelSize(m_db));
    ProjectIO::ImportCommit commit(m_db, std::string("the graph"), "vertices");
    return PlanSkeleton(commit, pending, false) && commit.Commit();
}
