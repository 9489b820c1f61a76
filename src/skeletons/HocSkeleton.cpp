#include "skeletons/HocSkeleton.h"

#include "skeletons/detail/SkeletonText.h"

#include "foundation/FileHandle.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>

using namespace Skeletons::detail;

namespace Skeletons {

namespace {

// The patterns a .hoc file is read with, each found anywhere in a line as a
// regex search would find it, but by one scan: a regex matcher recurses per
// character, and a line of a file can be as long as the file.

// A value quoted in a message: a field of a damaged file can be as long as
// the file.
std::string Shortened(const std::string& text)
{
    return text.size() > 40 ? text.substr(0, 40) + "..." : text;
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The white space of "\s" in the classic locale.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Whether `text` holds `literal` at `at`.
bool HasAt(std::string_view text, size_t at, std::string_view literal)
{
    return text.substr(std::min(at, text.size()), literal.size()) == literal;
}

// "[0-9]+" at `at`: the digits, advancing `at`; false without any.
bool Digits(std::string_view text, size_t& at, std::string* digits = nullptr)
{
    const size_t first = at;
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    if (digits)
        digits->assign(text.substr(first, at - first));
    return at > first;
}

// "([a-zA-Z]+).append": the list named, any one character, "append". Of a
// run of letters the whole run is the name, up to the last character that
// is followed by "append".
bool FindListAppend(std::string_view line, std::string& list)
{
    for (size_t start = 0; start < line.size();) {
        if (!IsLetter(line[start])) {
            ++start;
            continue;
        }
        size_t end = start;
        while (end < line.size() && IsLetter(line[end]))
            ++end;
        for (size_t k = end; k > start; --k) {
            if (k < line.size() && line[k] != '\r' && line[k] != '\n' && HasAt(line, k + 1, "append")) {
                list.assign(line.substr(start, k - start));
                return true;
            }
        }
        start = end;
    }
    return false;
}

// "sections[" digits "]": the digits, advancing `at`.
bool SectionReference(std::string_view line, size_t& at, std::string* index)
{
    if (!HasAt(line, at, "sections["))
        return false;
    at += 9;
    if (!Digits(line, at, index) || !HasAt(line, at, "]"))
        return false;
    ++at;
    return true;
}

// "connect\ssections\[[0-9]+\]\([0-9]+\),\ssections\[([0-9]+)\]\(([0-9]+)\)":
// the parent section and the point of it the section hangs at.
bool FindConnect(std::string_view line, std::string& parent, std::string& parentPoint)
{
    for (size_t c = line.find("connect"); c != std::string_view::npos; c = line.find("connect", c + 1)) {
        size_t at = c + 7;
        if (at < line.size() && IsBlank(line[at]) && SectionReference(line, ++at, nullptr) && HasAt(line, at, "(") &&
            Digits(line, ++at) && HasAt(line, at, "),") && at + 2 < line.size() && IsBlank(line[at + 2]) &&
            SectionReference(line, at += 3, &parent) && HasAt(line, at, "(") && Digits(line, ++at, &parentPoint) &&
            HasAt(line, at, ")"))
            return true;
    }
    return false;
}

// "sections\[([0-9]+)\]\s": the section's number.
bool FindSectionIndex(std::string_view line, std::string& index)
{
    for (size_t s = line.find("sections["); s != std::string_view::npos; s = line.find("sections[", s + 1)) {
        size_t at = s;
        if (SectionReference(line, at, &index) && at < line.size() && IsBlank(line[at]))
            return true;
    }
    return false;
}

bool IsNumberCharacter(char c)
{
    return c == '-' || c == '.' || IsDigit(c);
}

// "[\-0-9.]+(?:[eE][\-+]?[0-9]+)?" at `at`: each number taken whole, exponent
// included, so that a coordinate written as 1e-05 or 1.23457e+06 reads as
// that value.
bool Number(std::string_view line, size_t& at, std::string& number)
{
    const size_t first = at;
    while (at < line.size() && IsNumberCharacter(line[at]))
        ++at;
    if (at == first)
        return false;
    if (at < line.size() && (line[at] == 'e' || line[at] == 'E')) {
        size_t exponent = at + 1;
        if (exponent < line.size() && (line[exponent] == '-' || line[exponent] == '+'))
            ++exponent;
        if (Digits(line, exponent))
            at = exponent;
    }
    number.assign(line.substr(first, at - first));
    return true;
}

// Four numbers separated by "," and one white-space character: a point's
// x, y, z and diameter. A match starting inside a run of number characters
// has the same end as one starting at the run's start, so only run starts
// are tried.
bool FindPoint(std::string_view line, std::string (&numbers)[4])
{
    for (size_t start = 0; start < line.size(); ++start) {
        if (!IsNumberCharacter(line[start]) || (start > 0 && IsNumberCharacter(line[start - 1])))
            continue;
        size_t at = start;
        int found = 0;
        while (Number(line, at, numbers[found]) && ++found < 4) {
            if (!(HasAt(line, at, ",") && at + 1 < line.size() && IsBlank(line[at + 1])))
                break;
            at += 2;
        }
        if (found == 4)
            return true;
    }
    return false;
}

std::string_view WithoutLeadingSpace(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && IsClassicSpace(line[i]))
        ++i;
    return line.substr(i);
}

bool SamePlace(const SWCP::Vertex& a, const SWCP::Vertex& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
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
    bool currentAtStart = false;
    std::map<int32_t, int64_t> sectionsByIndex;

    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        std::string list, parentText, parentPoint;

        if (FindListAppend(line, list))
            currentType = TypeOfList(list);

        if (FindConnect(line, parentText, parentPoint)) {
            int32_t parentIndex = 0;
            FieldError result = ParseInt32Prefix(parentText, parentIndex);
            if (result != FieldError::None) {
                error = Where(path, i) + "the section number " + Shortened(parentText) + " " + FieldErrorText(result);
                return false;
            }
            auto parent = sectionsByIndex.find(parentIndex);
            if (parent != sectionsByIndex.end()) {
                currentParent = parent->second;
                // "(0)": the section hangs at its parent's first point.
                currentAtStart = parentPoint == "0";
            }
        }

        if (WithoutLeadingSpace(line).rfind("sections[", 0) != 0)
            continue;

        const int64_t storeIndex = static_cast<int64_t>(m_store.size());
        HocSection section;
        section.type = currentType;
        section.parent = currentParent;
        section.atParentStart = currentAtStart;
        if (std::string index; FindSectionIndex(line, index)) {
            FieldError result = ParseInt32Prefix(index, section.index);
            if (result != FieldError::None) {
                error = Where(path, i) + "the section number " + Shortened(index) + " " + FieldErrorText(result);
                return false;
            }
            sectionsByIndex[section.index] = storeIndex;
        }

        for (++i; i < lines.size(); ++i) {
            std::string_view body = WithoutLeadingSpace(lines[i]);
            if (!body.empty() && body.front() == '}')
                break;
            std::string numbers[4];
            if (!FindPoint(lines[i], numbers))
                continue;
            float values[4] = {};
            for (int g = 0; g < 4; ++g) {
                FieldError result = ParseFloatPrefix(numbers[g], values[g]);
                if (result != FieldError::None) {
                    error = Where(path, i) + "the point value \"" + Shortened(numbers[g]) + "\" " +
                            FieldErrorText(result);
                    return false;
                }
            }
            section.points.emplace_back(nextPoint++, section.type, values[0], values[1], values[2], values[3] * 0.5f);
        }
        // A section that starts where its parent section ends repeats that
        // point (the export writes sections so, as NEURON's own SWC import
        // does): it is the parent's vertex, not a new one.
        const SWCP::Vertex* joint = JointOf(section);
        if (joint && !section.points.empty() && SamePlace(section.points.front(), *joint)) {
            section.points.erase(section.points.begin());
            for (SWCP::Vertex& point : section.points)
                --point.id;
            --nextPoint;
        }
        m_store.push_back(std::move(section));
        m_list.push_back(storeIndex);
        currentType = 0;
        currentParent = -1;
        currentAtStart = false;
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
    // The first point read gets the largest id. The export starts its walks
    // at the largest tip and takes larger ids first at a branch, so a file
    // it wrote reads back into a skeleton that it writes out the same way.
    for (HocSection& section : m_store)
        for (SWCP::Vertex& point : section.points)
            point.id = nextPoint - 1 - point.id;
    return true;
}

const SWCP::Vertex* HocReader::JointOf(const HocSection& section) const
{
    if (section.atParentStart && section.parent >= 0) {
        const HocSection& parent = m_store[static_cast<size_t>(section.parent)];
        if (!parent.points.empty())
            return &parent.points.front();
    }
    return LastPoint(section.parent);
}

const SWCP::Vertex* HocReader::LastPoint(int64_t section) const
{
    // A section without points hangs where its own parent ends.
    for (int64_t hops = 0; section >= 0 && hops <= static_cast<int64_t>(m_store.size()); ++hops) {
        const HocSection& s = m_store[static_cast<size_t>(section)];
        if (!s.points.empty())
            return &s.points.back();
        section = s.parent;
    }
    return nullptr;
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
            } else if (const SWCP::Vertex* joint = JointOf(section)) {
                graph.edges.push_back({joint->id, point.id});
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

    model.store.clear();
    model.sections.clear();

    // A walk entry: the vertex, the section it hangs off and the vertex it
    // was reached from (the last point of that section, or the first at a
    // walk's start), none for the start itself.
    struct Entry {
        int64_t id;
        int64_t section;
        std::optional<int64_t> from;
    };
    std::vector<Entry> stack;
    // Every section but a walk's first starts with the point it hangs off,
    // as NEURON's own SWC import builds them: the edge from the parent's end
    // belongs to the child, so each edge lies in exactly one section and the
    // sections' lengths add up to the skeleton's cable.
    auto startSection = [&](int32_t type, int64_t parent, std::optional<int64_t> from) {
        const bool atParentStart = parent >= 0 && from &&
                                   model.store[static_cast<size_t>(parent)].points.size() >= 2 &&
                                   model.store[static_cast<size_t>(parent)].points.front().id == *from;
        model.store.push_back({0, type, {}, parent, atParentStart});
        if (const SWCP::Vertex* first = from ? vertex(*from) : nullptr)
            model.store.back().points.push_back(*first);
        return static_cast<int64_t>(model.store.size() - 1);
    };
    auto walk = [&](int64_t start) {
        int64_t current = -1; // the open section, none between sections
        bool atStart = true;
        stack.push_back({start, -1, std::nullopt});
        while (!stack.empty()) {
            const Entry entry = stack.back();
            stack.pop_back();
            SWCP::Vertex* v = vertex(entry.id);
            // A vertex reached a second way closes a ring; NEURON's sections
            // form a tree, so that edge is left out.
            if (!v || v->visited)
                continue;
            v->visited = true;
            if (current < 0) {
                current = startSection(v->type, entry.section, entry.from);
            } else if (v->type != model.store[static_cast<size_t>(current)].type) {
                // A vertex of another type starts a section of its own type
                // below the one that reached it, so every vertex keeps its
                // type and the edges between two soma points stay in the
                // soma.
                model.sections.push_back(current);
                current = startSection(v->type, current, entry.from);
            }
            const std::vector<int64_t>& around = neighboursOf(entry.id);
            size_t pushed = 0;
            // The walk's first section goes on into a neighbour of its own
            // type where there is one (those are pushed last, so taken
            // first); the others hang at its start.
            for (int pass = atStart ? 0 : 1; pass < 2; ++pass)
                for (int64_t n : around) {
                    const SWCP::Vertex* next = vertex(n);
                    const bool sameType = next && next->type == v->type;
                    if (next && !next->visited && (!atStart || sameType == (pass == 1))) {
                        stack.push_back({n, current, entry.id});
                        ++pushed;
                    }
                }
            model.store[static_cast<size_t>(current)].points.push_back(*v);
            // A section ends at a branch point (not at the walk's start) and
            // where the walk can go no further (a tip).
            const bool ends = (around.size() >= 3 && !atStart) || pushed == 0;
            atStart = false;
            if (ends) {
                model.sections.push_back(current);
                current = -1;
            }
        }
    };

    // Walks start at the tips, the largest id first; first at tips of the
    // type of their neighbour. Where every tip left hangs off another type
    // (a soma with one-point dendrites), a walk starts at the largest such
    // neighbour instead, and the tips hang at its section's start: a walk
    // that started at such a tip would open with a section of one point.
    auto neighbourOfTip = [&](int64_t leaf) -> const SWCP::Vertex* {
        const std::vector<int64_t>& around = neighboursOf(leaf);
        return around.empty() ? nullptr : vertex(around.front());
    };
    for (auto leaf = model.leaves.rbegin(); leaf != model.leaves.rend(); ++leaf) {
        const SWCP::Vertex* v = vertex(*leaf);
        const SWCP::Vertex* n = neighbourOfTip(*leaf);
        if (v && n && !v->visited && v->type == n->type)
            walk(*leaf);
    }
    for (;;) {
        std::optional<int64_t> start;
        for (int64_t leaf : model.leaves) {
            const SWCP::Vertex* v = vertex(leaf);
            const SWCP::Vertex* n = neighbourOfTip(leaf);
            if (v && !v->visited && (!n || !n->visited))
                start = std::max(start.value_or(INT64_MIN), n ? n->id : leaf);
        }
        if (!start)
            break;
        walk(*start);
    }
    // A component without tips (a ring) is walked from its largest id, so
    // that its vertices are not lost; NEURON's sections form a tree, so the
    // edge that closes the ring is left out.
    std::vector<int64_t> ringStarts;
    for (const SWCP::Vertex& v : model.graph.vertices)
        if (!v.visited && !neighboursOf(v.id).empty())
            ringStarts.push_back(v.id);
    std::sort(ringStarts.rbegin(), ringStarts.rend());
    for (int64_t id : ringStarts)
        if (!vertex(id)->visited)
            walk(id);
    // A vertex without edges is a section of one point, so that it is not
    // lost; in descending id, as the walks.
    std::vector<int64_t> lone;
    for (const SWCP::Vertex& v : model.graph.vertices)
        if (!v.visited && neighboursOf(v.id).empty())
            lone.push_back(v.id);
    std::sort(lone.rbegin(), lone.rend());
    for (int64_t id : lone)
        walk(id);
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
                text += "connect sections[" + number + "](0), sections[" + std::to_string(parent->second) +
                        (section.atParentStart ? "](0)\r\n" : "](1)\r\n");
        }
        text += "sections[" + number + "] {\r\n";
        for (const SWCP::Vertex& point : section.points) {
            text += "\tpt3dadd(";
            // Six digits, and more where the float needs them: NEURON keeps
            // points as floats, and six digits alone would move a point of a
            // large volume by micrometres and shift the cable's length.
            AppendFloat(text, static_cast<float>(point.x), 6);
            text += ", ";
            AppendFloat(text, static_cast<float>(point.y), 6);
            text += ", ";
            AppendFloat(text, static_cast<float>(point.z), 6);
            text += ", ";
            AppendFloat(text, point.radius * 2.0f, 6);
            auto row = pointNumbers.find(point.id);
            text += ") // SWC ID = " + std::to_string(row == pointNumbers.end() ? 0 : row->second) + "\r\n";
        }
        text += "}\r\n\r\n";
    }
    return text;
}

} // namespace Skeletons
