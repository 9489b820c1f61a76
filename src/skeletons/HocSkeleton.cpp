#include "skeletons/HocSkeleton.h"

#include "skeletons/detail/SkeletonText.h"

#include "foundation/FileHandle.h"

#include <algorithm>
#include <iterator>
#include <regex>
#include <set>

using namespace Skeletons::detail;

namespace Skeletons {

namespace {

const std::regex& ListPattern()
{
    static const std::regex pattern("([a-zA-Z]+).append");
    return pattern;
}

const std::regex& ConnectPattern()
{
    static const std::regex pattern(
        "connect\\ssections\\[[0-9]+\\]\\([0-9]+\\),\\ssections\\[([0-9]+)\\]\\([0-9]+\\)");
    return pattern;
}

const std::regex& SectionIndexPattern()
{
    static const std::regex pattern("sections\\[([0-9]+)\\]\\s");
    return pattern;
}

const std::regex& PointPattern()
{
    // Each number is taken whole, exponent included, so that a coordinate
    // written as 1e-05 or 1.23457e+06 reads as that value.
    static const std::string number = "([\\-0-9.]+(?:[eE][\\-+]?[0-9]+)?)";
    static const std::regex pattern(number + ",\\s" + number + ",\\s" + number + ",\\s" + number);
    return pattern;
}

std::string_view WithoutLeadingSpace(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && IsClassicSpace(line[i]))
        ++i;
    return line.substr(i);
}

std::string Where(const std::string& path, size_t line)
{
    return path + ", line " + std::to_string(line + 1) + ": ";
}

} // namespace

std::string HocListName(const std::string& typeName)
{
    std::string name;
    for (char c : typeName)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            name += c;
    return name.empty() ? std::string("Unknown") : name;
}

HocReader::HocReader(const std::map<std::string, int32_t>& types)
{
    for (const auto& [name, id] : types)
        m_types[HocListName(name)] = id;
}

int32_t HocReader::TypeOfList(const std::string& name)
{
    if (m_types.empty())
        return m_types[name] = 0;
    auto found = m_types.find(name);
    if (found != m_types.end())
        return found->second;
    int32_t largest = INT32_MIN;
    for (const auto& [typeName, id] : m_types)
        largest = std::max(largest, id);
    int32_t id = largest < 0 ? 0 : (largest == INT32_MAX ? largest : largest + 1);
    m_types[name] = id;
    return id;
}

bool HocReader::ReadFile(const std::string& path, int64_t& nextPoint, std::string& error)
{
    std::string text;
    if (!ReadWholeFile(SB::PathFromUtf8(path), text)) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<std::string_view> lines = Lines(text);

    int32_t currentType = 0;
    int64_t currentParent = -1;
    std::map<int32_t, int64_t> sectionsByIndex;

    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line(lines[i]);
        std::smatch match;

        if (std::regex_search(line, match, ListPattern()))
            currentType = TypeOfList(match[1].str());

        if (std::regex_search(line, match, ConnectPattern())) {
            int32_t parentIndex = 0;
            FieldError result = ParseInt32Prefix(match[1].str(), parentIndex);
            if (result != FieldError::None) {
                error = Where(path, i) + "the section number " + match[1].str() + " " + FieldErrorText(result);
                return false;
            }
            auto parent = sectionsByIndex.find(parentIndex);
            if (parent != sectionsByIndex.end())
                currentParent = parent->second;
        }

        if (WithoutLeadingSpace(line).rfind("sections[", 0) != 0)
            continue;

        const int64_t storeIndex = static_cast<int64_t>(m_store.size());
        HocSection section;
        section.type = currentType;
        section.parent = currentParent;
        if (std::regex_search(line, match, SectionIndexPattern())) {
            FieldError result = ParseInt32Prefix(match[1].str(), section.index);
            if (result != FieldError::None) {
                error = Where(path, i) + "the section number " + match[1].str() + " " + FieldErrorText(result);
                return false;
            }
            sectionsByIndex[section.index] = storeIndex;
        }

        for (++i; i < lines.size(); ++i) {
            std::string_view body = WithoutLeadingSpace(lines[i]);
            if (!body.empty() && body.front() == '}')
                break;
            const std::string point(lines[i]);
            if (!std::regex_search(point, match, PointPattern()))
                continue;
            float values[4] = {};
            for (int g = 0; g < 4; ++g) {
                FieldError result = ParseFloatPrefix(match[g + 1].str(), values[g]);
                if (result != FieldError::None) {
                    error = Where(path, i) + "the point value \"" + match[g + 1].str() + "\" " + FieldErrorText(result);
                    return false;
                }
            }
            section.points.emplace_back(nextPoint++, section.type, values[0], values[1], values[2], values[3] * 0.5f);
        }
        m_store.push_back(std::move(section));
        m_list.push_back(storeIndex);
        currentType = 0;
        currentParent = -1;
    }
    return true;
}

bool HocReader::ReadHocSkeleton(const std::vector<std::string>& paths, std::string& error)
{
    m_store.clear();
    m_list.clear();
    int64_t nextPoint = 0;
    for (const std::string& path : paths)
        if (!ReadFile(path, nextPoint, error))
            return false;
    std::reverse(m_list.begin(), m_list.end());
    return true;
}

void HocReader::BuildGraph(SWCP::Graph& graph) const
{
    graph.vertices.clear();
    graph.edges.clear();
    for (int64_t index : m_list) {
        const HocSection& section = m_store[static_cast<size_t>(index)];
        for (size_t j = 0; j < section.points.size(); ++j) {
            const SWCP::Vertex& point = section.points[j];
            graph.vertices.push_back(point);
            if (j > 0) {
                graph.edges.push_back({section.points[j - 1].id, point.id});
            } else if (section.parent >= 0) {
                const HocSection& parent = m_store[static_cast<size_t>(section.parent)];
                if (!parent.points.empty())
                    graph.edges.push_back({parent.points.back().id, point.id});
            }
        }
    }
}

HocExportModel ExportHocSkeleton(const SWCP::Graph& graph, const std::map<int32_t, std::string>& typeNames)
{
    HocExportModel model;
    model.graph = graph;
    model.typeNames = typeNames;
    std::map<int64_t, std::set<int64_t>> neighbours;
    for (const SWCP::Edge& edge : graph.edges) {
        neighbours[edge.idParent].insert(edge.idChild);
        neighbours[edge.idChild].insert(edge.idParent);
    }
    for (const auto& [id, set] : neighbours) {
        model.adjacency[id].assign(set.begin(), set.end());
        if (set.size() == 1)
            model.leaves.push_back(id);
    }
    BuildHocSections(model);
    return model;
}

void BuildHocSections(HocExportModel& model)
{
    std::map<int64_t, size_t> lookup;
    for (size_t i = 0; i < model.graph.vertices.size(); ++i) {
        model.graph.vertices[i].visited = false;
        lookup.emplace(model.graph.vertices[i].id, i);
    }
    auto vertex = [&](int64_t id) -> SWCP::Vertex* {
        auto found = lookup.find(id);
        return found == lookup.end() ? nullptr : &model.graph.vertices[found->second];
    };
    static const std::vector<int64_t> kNone;
    auto neighboursOf = [&](int64_t id) -> const std::vector<int64_t>& {
        auto found = model.adjacency.find(id);
        return found == model.adjacency.end() ? kNone : found->second;
    };

    // Ascending ids; walks start from the largest one left.
    std::set<int64_t> remaining(model.leaves.begin(), model.leaves.end());
    model.store.clear();
    model.sections.clear();

    struct Entry {
        int64_t id;
        int64_t section;
    };
    std::vector<Entry> stack;
    auto startSection = [&](int32_t type, int64_t parent) {
        model.store.push_back({0, type, {}, parent});
        return static_cast<int64_t>(model.store.size() - 1);
    };
    auto startFromTop = [&]() {
        const SWCP::Vertex* top = vertex(stack.back().id);
        return startSection(top ? top->type : 0, stack.back().section);
    };

    while (!remaining.empty()) {
        const int64_t leaf = *remaining.rbegin();
        remaining.erase(std::prev(remaining.end()));
        const SWCP::Vertex* leafVertex = vertex(leaf);
        int64_t current = startSection(leafVertex ? leafVertex->type : 0, -1);
        stack.push_back({leaf, -1});

        while (!stack.empty()) {
            const Entry entry = stack.back();
            stack.pop_back();
            SWCP::Vertex* v = vertex(entry.id);
            if (!v)
                continue;
            v->visited = true;
            // A vertex of another type starts a section of its own type,
            // hanging off the section that reached it: every point keeps
            // its type in the file, and a soma becomes a soma section.
            if (v->type != model.store[static_cast<size_t>(current)].type &&
                !model.store[static_cast<size_t>(current)].points.empty()) {
                model.sections.push_back(current);
                current = startSection(v->type, current);
            }
            const std::vector<int64_t>& around = neighboursOf(entry.id);
            for (int64_t n : around) {
                const SWCP::Vertex* next = vertex(n);
                if (next && !next->visited)
                    stack.push_back({n, current});
            }
            HocSection& section = model.store[static_cast<size_t>(current)];
            section.points.push_back(*v);
            bool ends = around.size() >= 3;
            if (!ends && remaining.erase(entry.id) > 0)
                ends = true;
            if (ends) {
                model.sections.push_back(current);
                if (!stack.empty())
                    current = startFromTop();
            }
        }
    }
}

std::string WriteHocText(const HocExportModel& model, const std::string& projectName,
                         const std::map<int64_t, int64_t>& pointNumbers)
{
    auto typeName = [&](int32_t type) {
        auto found = model.typeNames.find(type);
        return found == model.typeNames.end() ? std::string("Unknown") : HocListName(found->second);
    };

    std::string text;
    text += "//  \r\n//  Exported from Lumivox:\r\n//  \r\n";
    text += "//    Project = " + projectName + "\r\n";
    text += "//    Export Timestamp = " + UtcTimestamp() + "\r\n";
    text += "//  \r\n\r\n";

    std::set<int32_t> types;
    for (int64_t index : model.sections)
        types.insert(model.store[static_cast<size_t>(index)].type);
    for (int32_t type : types) {
        text += "objref " + typeName(type) + "\r\n";
        text += typeName(type) + " = new SectionList()\r\n";
    }
    text += "create sections[" + std::to_string(model.sections.size()) + "]\r\n\r\n";

    std::map<int64_t, size_t> position;
    for (size_t i = 0; i < model.sections.size(); ++i)
        position.emplace(model.sections[i], i);

    for (size_t i = 0; i < model.sections.size(); ++i) {
        const HocSection& section = model.store[static_cast<size_t>(model.sections[i])];
        const std::string number = std::to_string(i);
        text += "access sections[" + number + "]\r\n";
        text += typeName(section.type) + ".append()\r\n";
        if (section.parent >= 0) {
            auto parent = position.find(section.parent);
            if (parent != position.end())
                text += "connect sections[" + number + "](0), sections[" + std::to_string(parent->second) + "](1)\r\n";
        }
        text += "sections[" + number + "] {\r\n";
        for (const SWCP::Vertex& point : section.points) {
            text += "\tpt3dadd(";
            AppendGeneral(text, point.x, 6);
            text += ", ";
            AppendGeneral(text, point.y, 6);
            text += ", ";
            AppendGeneral(text, point.z, 6);
            text += ", ";
            AppendGeneral(text, static_cast<double>(point.radius * 2.0f), 6);
            auto row = pointNumbers.find(point.id);
            text += ") // SWC ID = " + std::to_string(row == pointNumbers.end() ? 0 : row->second) + "\r\n";
        }
        text += "}\r\n\r\n";
    }
    return text;
}

} // namespace Skeletons
