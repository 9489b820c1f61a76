#include "skeletons/HocSkeleton.h"

#include "skeletons/detail/SkeletonText.h"

#include "foundation/FileHandle.h"

#include <algorithm>
#include <charconv>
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

// The row a point line names in its comment, "// SWC ID = n" as the export
// writes it; 0 when it names none or a number past 64 bits.
int64_t FindRow(std::string_view line)
{
    constexpr std::string_view kMark = "SWC ID";
    const size_t mark = line.find(kMark);
    if (mark == std::string_view::npos || line.rfind("//", mark) == std::string_view::npos)
        return 0;
    size_t at = mark + kMark.size();
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    if (!HasAt(line, at, "="))
        return 0;
    ++at;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    std::string digits;
    if (!Digits(line, at, &digits))
        return 0;
    int64_t row = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), row, 10);
    return result.ec == std::errc() ? row : 0;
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

bool HocReader::ParseFile(const std::string& path, std::vector<ParsedSection>& sections, std::string& error)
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

        ParsedSection section;
        section.type = currentType;
        section.parent = currentParent;
        section.atParentStart = currentAtStart;
        if (std::string index; FindSectionIndex(line, index)) {
            FieldError result = ParseInt32Prefix(index, section.index);
            if (result != FieldError::None) {
                error = Where(path, i) + "the section number " + Shortened(index) + " " + FieldErrorText(result);
                return false;
            }
            sectionsByIndex[section.index] = static_cast<int64_t>(sections.size());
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
            ParsedPoint point;
            point.vertex = SWCP::Vertex(0, section.type, values[0], values[1], values[2], values[3] * 0.5f);
            point.row = FindRow(lines[i]);
            section.points.push_back(point);
        }
        sections.push_back(std::move(section));
        currentType = 0;
        currentParent = -1;
        currentAtStart = false;
    }
    return true;
}

bool HocReader::NumberByRows(const std::vector<ParsedSection>& parsed, size_t first, int64_t& nextId)
{
    // Each tree of sections is one component of the export, whose rows
    // count from 1; a tree's ids follow the largest row of the trees before.
    std::vector<size_t> tree(parsed.size());
    std::map<size_t, int64_t> largestRow;
    bool anyPoint = false;
    for (size_t i = 0; i < parsed.size(); ++i) {
        tree[i] = parsed[i].parent < 0 ? i : tree[static_cast<size_t>(parsed[i].parent)];
        for (const ParsedPoint& point : parsed[i].points) {
            if (point.row < 1)
                return false;
            anyPoint = true;
            int64_t& largest = largestRow[tree[i]];
            largest = std::max(largest, point.row);
        }
    }
    if (!anyPoint)
        return false;
    std::map<size_t, int64_t> offset;
    int64_t running = nextId;
    for (const auto& [root, largest] : largestRow) {
        offset[root] = running;
        if (__builtin_add_overflow(running, largest, &running))
            return false;
    }

    struct Seen {
        int64_t id;
        const SWCP::Vertex* at;
    };
    std::map<std::pair<size_t, int64_t>, Seen> seen;
    std::vector<std::vector<SWCP::Vertex>> added(parsed.size());
    std::vector<std::vector<int64_t>> chains(parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
        for (const ParsedPoint& point : parsed[i].points) {
            const int64_t id = offset[tree[i]] + point.row - 1;
            auto [entry, isNew] = seen.try_emplace({tree[i], point.row}, Seen{id, nullptr});
            if (isNew) {
                entry->second.at = &point.vertex;
                SWCP::Vertex vertex = point.vertex;
                vertex.id = entry->second.id;
                added[i].push_back(vertex);
            } else if (!SamePlace(*entry->second.at, point.vertex)) {
                // Rows that do not name one place each were not written by
                // the export (or were edited since): reading order decides.
                return false;
            }
            chains[i].push_back(entry->second.id);
        }
    }
    for (size_t i = 0; i < parsed.size(); ++i) {
        m_store[first + i].points = std::move(added[i]);
        m_store[first + i].chain = std::move(chains[i]);
    }
    nextId = running;
    return true;
}

void HocReader::NumberInOrder(const std::vector<ParsedSection>& parsed, size_t first, int64_t& nextId)
{
    for (size_t i = 0; i < parsed.size(); ++i) {
        HocSection& section = m_store[first + i];
        section.points.clear();
        section.chain.clear();
        // The point the section hangs at, and where the file puts it.
        const int64_t* joint = JointOf(section);
        const SWCP::Vertex* jointAt = nullptr;
        if (joint) {
            for (int64_t s = parsed[i].parent; s >= 0 && !jointAt; s = parsed[static_cast<size_t>(s)].parent) {
                const auto& points = parsed[static_cast<size_t>(s)].points;
                if (!points.empty())
                    jointAt = s == parsed[i].parent && section.atParentStart ? &points.front().vertex
                                                                            : &points.back().vertex;
            }
        }
        for (size_t j = 0; j < parsed[i].points.size(); ++j) {
            const SWCP::Vertex& point = parsed[i].points[j].vertex;
            // A section that starts where it hangs repeats that point (the
            // export writes sections so, as NEURON's own SWC import does):
            // it is that vertex, not a new one.
            if (j == 0 && jointAt && SamePlace(point, *jointAt)) {
                section.chain.push_back(*joint);
                continue;
            }
            SWCP::Vertex vertex = point;
            vertex.id = nextId++;
            section.points.push_back(vertex);
            section.chain.push_back(vertex.id);
        }
    }
}

bool HocReader::ReadHocSkeleton(const std::vector<std::string>& paths, std::string& error)
{
    m_store.clear();
    m_list.clear();
    int64_t nextId = 0;
    for (const std::string& path : paths) {
        std::vector<ParsedSection> parsed;
        if (!ParseFile(path, parsed, error))
            return false;
        // A file without a point is no NEURON morphology, whatever the other
        // files hold.
        if (std::none_of(parsed.begin(), parsed.end(), [](const ParsedSection& s) { return !s.points.empty(); })) {
            error = path + ": it holds no NEURON sections with pt3dadd points";
            return false;
        }
        const size_t first = m_store.size();
        for (const ParsedSection& p : parsed) {
            HocSection section;
            section.index = p.index;
            section.type = p.type;
            section.parent = p.parent < 0 ? -1 : static_cast<int64_t>(first) + p.parent;
            section.atParentStart = p.atParentStart;
            m_list.push_back(static_cast<int64_t>(m_store.size()));
            m_store.push_back(std::move(section));
        }
        if (!NumberByRows(parsed, first, nextId))
            NumberInOrder(parsed, first, nextId);
    }
    std::reverse(m_list.begin(), m_list.end());
    return true;
}

const int64_t* HocReader::JointOf(const HocSection& section) const
{
    if (section.atParentStart && section.parent >= 0) {
        const HocSection& parent = m_store[static_cast<size_t>(section.parent)];
        if (!parent.chain.empty())
            return &parent.chain.front();
    }
    // A section without points hangs where its own parent ends.
    int64_t above = section.parent;
    for (int64_t hops = 0; above >= 0 && hops <= static_cast<int64_t>(m_store.size()); ++hops) {
        const HocSection& s = m_store[static_cast<size_t>(above)];
        if (!s.chain.empty())
            return &s.chain.back();
        above = s.parent;
    }
    return nullptr;
}

void HocReader::BuildGraph(SWCP::Graph& graph) const
{
    graph.vertices.clear();
    graph.edges.clear();
    std::set<std::pair<int64_t, int64_t>> made;
    for (int64_t index : m_list) {
        const HocSection& section = m_store[static_cast<size_t>(index)];
        graph.vertices.insert(graph.vertices.end(), section.points.begin(), section.points.end());
        const int64_t* joint = JointOf(section);
        std::optional<int64_t> previous = joint ? std::optional<int64_t>(*joint) : std::nullopt;
        for (int64_t id : section.chain) {
            if (previous && *previous != id && made.insert(std::minmax(*previous, id)).second)
                graph.edges.push_back({*previous, id});
            previous = id;
        }
    }
}

HocExportModel ExportHocSkeleton(const SWCP::Graph& graph, const std::map<int32_t, std::string>& typeNames,
                                 const std::vector<int64_t>& roots)
{
    HocExportModel model;
    model.graph = graph;
    model.typeNames = typeNames;
    model.roots = roots;
    std::map<int64_t, std::set<int64_t>> neighbours;
    for (const SWCP::Edge& edge : graph.edges) {
        // An edge from a vertex to itself has no length and joins nothing.
        if (edge.idParent == edge.idChild)
            continue;
        neighbours[edge.idParent].insert(edge.idChild);
        neighbours[edge.idChild].insert(edge.idParent);
    }
    for (const auto& [id, set] : neighbours)
        model.adjacency[id].assign(set.begin(), set.end());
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

    auto walkComponent = [&](int64_t root) {
        // The walk of the SWC export: depth first in preorder, neighbours in
        // ascending id. Each vertex gets the ones it reached first (its
        // children, in that order); an edge to a vertex reached before,
        // other than the one it came from, closes a ring and is met first
        // from its later end.
        std::map<int64_t, std::vector<int64_t>> children;
        std::map<int64_t, std::vector<int64_t>> rings;
        std::set<std::pair<int64_t, int64_t>> ringEdges;
        std::map<int64_t, int64_t> cameFrom;
        struct Frame {
            int64_t id;
            size_t next;
        };
        std::vector<Frame> frames{{root, 0}};
        vertex(root)->visited = true;
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::vector<int64_t>& around = neighboursOf(frame.id);
            if (frame.next == around.size()) {
                frames.pop_back();
                continue;
            }
            const int64_t n = around[frame.next++];
            SWCP::Vertex* next = vertex(n);
            if (!next)
                continue;
            const int64_t at = frame.id;
            if (next->visited) {
                auto from = cameFrom.find(at);
                if ((from == cameFrom.end() || from->second != n) && ringEdges.insert(std::minmax(at, n)).second)
                    rings[at].push_back(n);
                continue;
            }
            next->visited = true;
            cameFrom[n] = at;
            children[at].push_back(n);
            frames.push_back({n, 0});
        }
        static const std::vector<int64_t> kNoChildren;
        auto childrenOf = [&](int64_t id) -> const std::vector<int64_t>& {
            auto found = children.find(id);
            return found == children.end() ? kNoChildren : found->second;
        };
        auto ringsOf = [&](int64_t id) -> const std::vector<int64_t>& {
            auto found = rings.find(id);
            return found == rings.end() ? kNoChildren : found->second;
        };

        // Sections to write: where each starts (the vertex it hangs at,
        // none for the root's) and below which section. Taken last in,
        // first out, each branch's sections are written before its
        // neighbour branch's.
        struct Start {
            int64_t first;
            std::optional<int64_t> joint;
            int64_t parent;
            bool atParentStart;
            bool ring; // the section is the one edge from the joint to `first`
        };
        auto open = [&](int32_t type, const Start& start) {
            model.store.push_back({0, type, {}, start.parent, start.atParentStart, {}});
            if (start.joint)
                model.store.back().points.push_back(*vertex(*start.joint));
            model.sections.push_back(static_cast<int64_t>(model.store.size() - 1));
            return static_cast<int64_t>(model.store.size() - 1);
        };
        // Sections hang at `end`, the last point of `section`: first its
        // children's, then those of the rings it closes.
        std::vector<Start> pending;
        auto hangAt = [&](int64_t end, int64_t section) {
            const auto& ringEnds = ringsOf(end);
            for (auto n = ringEnds.rbegin(); n != ringEnds.rend(); ++n)
                pending.push_back({*n, end, section, false, true});
            const auto& below = childrenOf(end);
            for (auto c = below.rbegin(); c != below.rend(); ++c)
                pending.push_back({*c, end, section, false, false});
        };

        pending.push_back({root, std::nullopt, -1, false, false});
        while (!pending.empty()) {
            const Start start = pending.back();
            pending.pop_back();
            const SWCP::Vertex& first = *vertex(start.first);
            const int64_t section = open(first.type, start);
            auto points = [&]() -> std::vector<SWCP::Vertex>& {
                return model.store[static_cast<size_t>(section)].points;
            };
            points().push_back(first);
            if (start.ring)
                continue;
            int64_t at = start.first;
            if (!start.joint) {
                // The root: its section goes on into the first neighbour of
                // its type, and the others hang at the section's start.
                const auto& below = childrenOf(at);
                auto same = std::find_if(below.begin(), below.end(),
                                         [&](int64_t c) { return vertex(c)->type == first.type; });
                if (same == below.end()) {
                    if (!below.empty())
                        points().push_back(first); // no edge of its type: a section of no length
                    hangAt(at, section);
                    continue;
                }
                for (auto c = below.rbegin(); c != below.rend(); ++c)
                    if (c.base() - 1 != same)
                        pending.push_back({*c, at, section, true, false});
                at = *same;
                points().push_back(*vertex(at));
            }
            // On along a chain of the section's type; a branch point, a
            // tip, a vertex whose next one has another type and the later
            // end of a ring edge each end the section.
            for (;;) {
                const auto& below = childrenOf(at);
                if (below.size() != 1 || !ringsOf(at).empty() || vertex(below.front())->type != first.type)
                    break;
                at = below.front();
                points().push_back(*vertex(at));
            }
            hangAt(at, section);
        }
    };

    // Components in the order of their roots; vertices the roots do not
    // reach (none, when the roots are the manager's) by their first vertex.
    for (int64_t root : model.roots)
        if (const SWCP::Vertex* v = vertex(root); v && !v->visited)
            walkComponent(root);
    for (size_t i = 0; i < model.graph.vertices.size(); ++i)
        if (!model.graph.vertices[i].visited)
            walkComponent(model.graph.vertices[i].id);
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
