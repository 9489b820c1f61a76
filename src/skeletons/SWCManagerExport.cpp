// The text exports of SWCManager: SWC and CSV files per connected component,
// the positions and adjacency lists, and the NEURON .hoc file.
#include "skeletons/SWCManager.h"

#include "skeletons/HocSkeleton.h"
#include "skeletons/SWCTypes.h"
#include "skeletons/detail/SkeletonFrame.h"
#include "skeletons/detail/SkeletonText.h"

#include "projectstore/CoordinateFrame.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <cinttypes>

using namespace Skeletons::detail;

namespace {

// An id as the tables show it, counted from one: the largest id a file can
// give has no successor in 64 signed bits.
std::string OneBasedId(int64_t id)
{
    return id >= 0 ? std::to_string(uint64_t(id) + 1) : std::to_string(id + 1);
}

// One row of the per-component files, "%d<s>%d<s>%.15g<s>%.15g<s>%.15g<s>%.7g<s>%lld\n".
void AppendTreeRow(std::string& text, char separator, size_t row, const SWCP::Vertex& vertex,
                   const FramePoint& point, int64_t parentRow)
{
    text += std::to_string(row);
    text += separator;
    text += std::to_string(vertex.type);
    for (int axis = 0; axis < 3; ++axis) {
        text += separator;
        AppendGeneral(text, static_cast<double>(point.position[axis]), 15);
    }
    text += separator;
    // "%.7g", with the digits a radius needs to read back unchanged.
    AppendFloat(text, point.radius, 7);
    text += separator;
    text += std::to_string(parentRow);
    text += '\n';
}

// The path as a narrow string without its last four characters (".swc").
std::string WithoutExtension(const SB::Path& path)
{
    std::string text = SB::PathToUtf8(path);
    return text.substr(0, text.size() >= 4 ? text.size() - 4 : 0);
}

// Writes one export file beside its name and moves it there when complete,
// so that a failure leaves an earlier file of that name as it was; logs why
// when it cannot.
bool WriteExport(const SB::Path& path, const std::string& text, const std::string& nameForOpenError)
{
    bool opened = false;
    std::string reason;
    if (SB::WriteWholeFileSafely(path, text, reason, &opened))
        return true;
    if (!opened) {
        Print(LOG_ERROR, "Error cannot open file: %s\n", nameForOpenError.c_str());
        VXLOG_LOCATION();
    } else {
        Print(LOG_ERROR, "Error writing file: %s (%s); the file was not changed", SB::PathToUtf8(path).c_str(),
              reason.c_str());
    }
    return false;
}

constexpr size_t kMaxSwcFiles = 100000; // five-digit file numbers

} // namespace

bool SWCManager::DumpSWC(const SB::Path& path, const ProjectIO::CoordinateFrame& frame, const std::string& projectName)
{
    auto trees = ComponentTrees();
    if (trees.size() > kMaxSwcFiles) {
        Print(LOG_ERROR, "Cannot export %zu skeletons as SWC files: file names have room for %zu.", trees.size(),
              kMaxSwcFiles);
        return false;
    }

    std::string header;
    for (const std::string& line : m_graph.meta)
        header += "#" + line + "\n";
    header += "#|\n#|  Exported from Lumivox:\n#|\n";
    header += "#|    Project = " + projectName + "\n";
    header += "#|    Export Timestamp = " + UtcTimestamp() + "\n";
    header += "#|\n#|  Type mapping:\n#| \n";
    for (const Skeletons::SwcTypeEntry& entry : Skeletons::SplitSwcTypes(Skeletons::GetSwcTypesSetting()))
        header += "#|    " + entry.idText + " = " + entry.name + "\n";
    header += "#|\n\n";

    const std::string base = WithoutExtension(path);
    for (size_t k = 0; k < trees.size(); ++k) {
        char number[32];
        std::snprintf(number, sizeof(number), "%05zu", k);
        const std::string name = base + number + ".swc";

        std::string text = header;
        const auto& [rows, parents] = trees[k];
        for (size_t i = 0; i < rows.size(); ++i)
            AppendTreeRow(text, ' ', i + 1, rows[i], ToFrame(frame, rows[i]), parents[i]);
        if (!WriteExport(SB::PathFromUtf8(name), text, name))
            return false;
    }
    return true;
}

bool SWCManager::DumpCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame)
{
    auto trees = ComponentTrees();
    const std::string base = WithoutExtension(path);
    for (size_t k = 0; k < trees.size(); ++k) {
        SB::Path name = k == 0 ? path : SB::PathFromUtf8(base + " (" + std::to_string(k) + ").csv");
        std::string text = "id,type,x,y,z,radius,parent_id\n";
        const auto& [rows, parents] = trees[k];
        for (size_t i = 0; i < rows.size(); ++i)
            AppendTreeRow(text, ',', i + 1, rows[i], ToFrame(frame, rows[i]), parents[i]);
        if (!WriteExport(name, text, SB::PathToUtf8(path)))
            return false;
    }
    return true;
}

bool SWCManager::DumpPositionsCSV(const SB::Path& path, const ProjectIO::CoordinateFrame& frame)
{
    std::string text = "ID, X, Y, Z, Radius, Type\n";
    for (const SWCP::Vertex& vertex : m_graph.vertices) {
        FramePoint point = ToFrame(frame, vertex);
        text += OneBasedId(vertex.id);
        for (int axis = 0; axis < 3; ++axis) {
            text += ", ";
            AppendFixed(text, static_cast<double>(point.position[axis]), 4);
        }
        text += ", ";
        AppendFixed(text, static_cast<double>(point.radius), 4);
        text += ", " + std::to_string(vertex.type) + "\n";
    }
    return WriteExport(path, text, SB::PathToUtf8(path));
}

bool SWCManager::DumpAdjListCSV(const SB::Path& path)
{
    std::string text = "Node ID, Adjacent Node IDs\n";
    // In ascending id.
    for (const auto& [id, neighbours] : AdjacencyById()) {
        text += OneBasedId(id);
        for (int64_t neighbour : neighbours)
            text += ", " + OneBasedId(neighbour);
        text += "\n";
    }
    return WriteExport(path, text, SB::PathToUtf8(path));
}

bool SWCManager::DumpHOC(const SB::Path& path, const ProjectIO::CoordinateFrame& frame, const std::string& projectName)
{
    std::map<int32_t, std::string> typeNames;
    std::string error;
    if (!Skeletons::ParseSwcTypeNames(Skeletons::GetSwcTypesSetting(), typeNames, error)) {
        Print(LOG_ERROR, "Cannot export %s: %s.", SB::PathToUtf8(path).c_str(), error.c_str());
        return false;
    }

    // Each vertex carries the row number it has in its component's SWC file,
    // and the sections start where those files do, at the first row.
    std::map<int64_t, int64_t> pointNumbers;
    std::vector<int64_t> roots;
    for (const auto& tree : ComponentTrees()) {
        if (!tree.first.empty())
            roots.push_back(tree.first.front().id);
        for (size_t i = 0; i < tree.first.size(); ++i)
            pointNumbers[tree.first[i].id] = static_cast<int64_t>(i + 1);
    }

    SWCP::Graph copy = m_graph;
    for (SWCP::Vertex& vertex : copy.vertices) {
        FramePoint point = ToFrame(frame, vertex);
        vertex.x = point.position.x;
        vertex.y = point.position.y;
        vertex.z = point.position.z;
        vertex.radius = point.radius;
    }

    Skeletons::HocExportModel model = Skeletons::ExportHocSkeleton(copy, typeNames, roots);
    std::string text = Skeletons::WriteHocText(model, projectName, pointNumbers);
    return WriteExport(path, text, SB::PathToUtf8(path));
}
