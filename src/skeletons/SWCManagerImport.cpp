// The imports of SWCManager: SWC files, a Vaa3D SWC file, NEURON .hoc files
// and in-memory graphs, written to the project database.
//
// A file import reads and converts all of its input first and only then
// replaces the stored skeleton, so a file that cannot be read or a record
// that does not parse leaves the database as it was.
#include "skeletons/SWCManager.h"

#include "skeletons/HocSkeleton.h"
#include "skeletons/SWCTypes.h"
#include "skeletons/detail/SkeletonStore.h"
#include "skeletons/detail/SkeletonText.h"
#include "skeletons/detail/VisitsFile.h"

#include "projectstore/CoordinateFrame.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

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

// Reads one SWC file of an IngestSWCs import into `pending`.
bool ReadSwcFile(const SB::Path& path, const CoordinateFrame& frame, int64_t& idOffset, PendingSkeleton& pending,
                 ImportError& error)
{
    std::string text;
    if (!ReadWholeFile(path, text))
        return error.FailFile("cannot open the file");
    const std::vector<std::string_view> lines = Lines(text);

    glm::vec3 offset(0.0f);
    size_t i = 0;
    for (; i < lines.size() && !lines[i].empty() && lines[i].front() == '#'; ++i) {
        if (lines[i].substr(0, 8) != "# OFFSET")
            continue;
        std::vector<std::string_view> pieces = SplitAt(lines[i], ' ');
        if (pieces.size() < 5)
            return error.Fail(i, "an OFFSET line needs three numbers");
        for (int axis = 0; axis < 3; ++axis)
            if (!ParseField(pieces[2 + axis], "offset", offset[axis], error, i))
                return false;
    }

    int64_t records = 0;
    for (; i < lines.size(); ++i) {
        size_t start = 0;
        while (start < lines[i].size() && IsClassicSpace(lines[i][start]))
            ++start;
        std::string_view line = lines[i].substr(start);
        if (line.empty())
            continue;
        const char separator = line.find('\t') != std::string_view::npos ? '\t' : ' ';
        SwcFields fields;
        if (!ParseRecord(SplitAt(line, separator), false, fields, error, i))
            return false;

        const int64_t id = fields.id + idOffset;
        const int64_t parent = fields.parent == -1 ? -1 : fields.parent + idOffset;
        glm::vec3 position = glm::vec3(fields.x, fields.y, fields.z) + offset;
        position = frame.FromCustomFrame(position, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
        const float radius = frame.FromCustomFrame(fields.radius, CoordinateFrame::kUnitsVoxels);

        if (parent != -1)
            pending.edges.push_back({parent, id});
        pending.vertices.push_back({id, position.x, position.y, position.z, radius, 0, fields.type});
        ++records;
    }
    idOffset += records;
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

// Replaces (or, without `replace`, extends) the stored skeleton.
bool StoreSkeleton(ProjectIO::DBAccessor& db, const PendingSkeleton& pending, bool replace)
{
    if (replace && !DeleteSkeleton(db))
        return false;
    bool ok = true;
    for (const auto& edge : pending.edges)
        ok = PutEdge(db, edge.parentId, edge.childId) && ok;
    for (const auto& vertex : pending.vertices)
        ok = PutVertex(db, vertex) && ok;
    return ok;
}

bool CheckAttached(bool attached, const char* operation)
{
    if (!attached)
        Print(LOG_ERROR, "%s: the skeleton manager has no project database.", operation);
    return attached;
}

} // namespace

bool SWCManager::IngestSWCs(const std::vector<SB::Path>& paths, const std::string& projectName,
                            const ProjectIO::CoordinateFrame& frame)
{
    if (!CheckAttached(m_attached, "SWCManager::IngestSWCs"))
        return false;
    PendingSkeleton pending;
    int64_t idOffset = 0;
    for (const SB::Path& path : paths) {
        ImportError error(path);
        if (!ReadSwcFile(path, frame, idOffset, pending, error)) {
            Print(LOG_ERROR, "Error importing SWC: %s. The stored skeleton was left as it was.", error.Text().c_str());
            return false;
        }
    }
    DeleteProofreadingVisits(projectName);
    return StoreSkeleton(m_db, pending, true);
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
        // Vaa3D measures physical units from the corner with y pointing the
        // other way.
        const float x = f.x / v.x - extent.x / 2.0f;
        const float y = extent.y / 2.0f - f.y / v.y;
        const float z = f.z / v.z - extent.z / 2.0f;
        if (f.parent != -1)
            pending.edges.push_back({f.parent, f.id});
        pending.vertices.push_back({f.id, x, y, z, f.radius / third, 0, f.type});
    }
    DeleteProofreadingVisits(projectName);
    return StoreSkeleton(m_db, pending, true);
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

    PendingSkeleton pending;
    for (const SWCP::Vertex& vertex : graph.vertices) {
        glm::vec3 p(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z));
        p = frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
        float radius = frame.FromCustomFrame(vertex.radius, CoordinateFrame::kUnitsVoxels);
        pending.vertices.push_back({vertex.id, p.x, p.y, p.z, radius, 0, vertex.type});
    }
    for (const SWCP::Edge& edge : graph.edges)
        pending.edges.push_back({edge.idParent, edge.idChild});

    std::map<int64_t, int32_t> sectionOfPoint;
    for (int64_t index : reader.GetSectionList()) {
        const Skeletons::HocSection& section = reader.GetSections()[static_cast<size_t>(index)];
        for (const SWCP::Vertex& point : section.points)
            sectionOfPoint[point.id] = section.index;
    }

    bool ok = StoreSkeleton(m_db, pending, true);
    for (const auto& [point, section] : sectionOfPoint)
        ok = PutRecord(m_db, ProjectIO::SectionMappingKey(point, section),
                       ProjectIO::SectionMappingRecord{point, section}) &&
             ok;
    return ok;
}

bool SWCManager::IngestSWCGraph(const SWCP::Graph& graph, const ProjectIO::CoordinateFrame& frame)
{
    if (!CheckAttached(m_attached, "SWCManager::IngestSWCGraph"))
        return false;
    PendingSkeleton pending;
    for (const SWCP::Vertex& vertex : graph.vertices) {
        glm::vec3 p(static_cast<float>(vertex.x), static_cast<float>(vertex.y), static_cast<float>(vertex.z));
        p = frame.FromCustomFrame(p, CoordinateFrame::kOriginCentre, CoordinateFrame::kUnitsVoxels);
        float radius = frame.FromCustomFrame(vertex.radius, CoordinateFrame::kUnitsVoxels);
        pending.vertices.push_back({vertex.id, p.x, p.y, p.z, radius, 0, vertex.type});
    }
    for (const SWCP::Edge& edge : graph.edges)
        pending.edges.push_back({edge.idParent, edge.idChild});
    return StoreSkeleton(m_db, pending, false);
}
