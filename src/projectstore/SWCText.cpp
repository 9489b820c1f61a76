#include "projectstore/SWCText.h"

#include "foundation/SafeSave.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>
#include <vector>

namespace SWCP {

namespace {

bool IsLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

// Moves past one line end ("\n", "\r\n" or a lone "\r") at `p`.
const char* PastLineEnd(const char* p)
{
    if (*p == '\r' && p[1] == '\n')
        return p + 2;
    return p + 1;
}

int32_t CountLines(const char* p)
{
    int32_t lines = 1;
    while (*p) {
        if (IsLineEnd(*p)) {
            p = PastLineEnd(p);
            ++lines;
        } else {
            ++p;
        }
    }
    return lines;
}

bool IsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The longest real at `p` as strtod reads it in the C locale (sign, digits,
// fraction, exponent, hexadecimal form, infinity and NaN spellings); the end
// of what was read, or `p` when nothing converts.
const char* ParseReal(const char* p, double& value)
{
    const char* start = p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p == '+' || *p == '-')
        return start;
    // A number ends at white space: the rest of the text, which may be
    // long, is never part of it.
    const char* end = p;
    while (*end && !IsSpace(*end))
        ++end;
    double parsed = 0.0;
    std::from_chars_result result{};
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && (IsHexDigit(p[2]) || (p[2] == '.' && IsHexDigit(p[3])))) {
        result = std::from_chars(p + 2, end, parsed, std::chars_format::hex);
    } else {
        result = std::from_chars(p, end, parsed, std::chars_format::general);
    }
    if (result.ptr == p)
        return start;
    // Out of range: strtod's answers, infinity for a huge value and zero
    // for a tiny one (the exponent's sign tells which).
    if (result.ec == std::errc::result_out_of_range) {
        bool tiny = false;
        for (const char* c = p; c + 1 < result.ptr; ++c)
            if ((*c == 'e' || *c == 'E' || *c == 'p' || *c == 'P') && c[1] == '-')
                tiny = true;
        parsed = tiny ? 0.0 : HUGE_VAL;
    }
    value = negative ? -parsed : parsed;
    return result.ptr;
}

void AppendGeneral(std::string& out, double value, int precision)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
    out.append(buffer, result.ptr);
}

} // namespace

bool Parser::ReadSWCFromFile(const char* path, Graph& graph)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        m_errors.clear();
        m_errors << "Error: Can not open file: " << path << "\n";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return ReadSWC(text.c_str(), graph);
}

bool Parser::ReadSWC(std::istream& input, Graph& graph)
{
    std::string text;
    char block[4096];
    while (input.read(block, sizeof(block)) || input.gcount() > 0)
        text.append(block, static_cast<size_t>(input.gcount()));
    return ReadSWC(text.c_str(), graph);
}

bool Parser::ReadSWC(const char* text, Graph& graph)
{
    m_errors.clear();
    const auto lines = static_cast<size_t>(CountLines(text));
    graph.vertices.reserve(lines);
    graph.edges.reserve(lines);
    graph.rootIDs.clear();
    graph.vertices.clear();
    graph.edges.clear();
    graph.meta.clear();

    m_line = 1;
    m_position = text;
    while (ParseLine(graph)) {
    }
    if (*m_position == '\0')
        return true;
    m_errors << "Error at line: " << m_line << ", unexpected symbol:" << *m_position << "\n";
    return false;
}

void Parser::SkipBlanks()
{
    while (*m_position == ' ' || *m_position == '\t')
        ++m_position;
}

void Parser::SkipWhiteSpace()
{
    while (IsSpace(*m_position)) {
        if (IsLineEnd(*m_position)) {
            m_position = PastLineEnd(m_position);
            ++m_line;
        } else {
            ++m_position;
        }
    }
}

bool Parser::ReadInt64(int64_t& value)
{
    const char* start = m_position;
    const int32_t startLine = m_line;
    SkipWhiteSpace();
    // strtoll's automatic base; its digits do not depend on the locale.
    char* end = nullptr;
    const long long parsed = std::strtoll(m_position, &end, 0);
    if (end == m_position) {
        m_position = start;
        m_line = startLine;
        return false;
    }
    value = parsed;
    m_position = end;
    return true;
}

bool Parser::ReadDouble(double& value)
{
    const char* start = m_position;
    const int32_t startLine = m_line;
    SkipWhiteSpace();
    const char* end = ParseReal(m_position, value);
    if (end == m_position) {
        m_position = start;
        m_line = startLine;
        return false;
    }
    m_position = end;
    return true;
}

void Parser::Fail(const char* message)
{
    m_errors << "Error at line: " << m_line << message;
}

bool Parser::ParseLine(Graph& graph)
{
    SkipBlanks();
    if (IsLineEnd(*m_position)) {
        m_position = PastLineEnd(m_position);
        ++m_line;
        return true;
    }
    if (*m_position == '#') {
        const char* begin = ++m_position;
        while (*m_position && !IsLineEnd(*m_position))
            ++m_position;
        graph.meta.emplace_back(begin, m_position);
        if (*m_position) {
            m_position = PastLineEnd(m_position);
            ++m_line;
        }
        return true;
    }

    int64_t id = 0;
    int64_t type = 0;
    int64_t parent = 0;
    double x = 0.0, y = 0.0, z = 0.0, radius = 0.0;
    if (!ReadInt64(id))
        return false;
    SkipBlanks();
    if (!ReadInt64(type)) {
        Fail(", wrong coordinates. You need to specify type as an integer value.\n");
        return false;
    }
    SkipBlanks();
    for (double* coordinate : {&x, &y, &z}) {
        if (!ReadDouble(*coordinate)) {
            Fail(", wrong coordinates. You need to specify coordinates as three double values.\n");
            return false;
        }
        SkipBlanks();
    }
    if (!ReadDouble(radius)) {
        Fail(", wrong radius. You need to specify a radius as a float value.\n");
        return false;
    }
    // No microscope gives a point at infinity or past 1e30: such a record is
    // damage, and the float it would be stored in cannot hold it.
    for (double value : {x, y, z, radius})
        if (!std::isfinite(value) || std::fabs(value) > 1e30) {
            Fail(", a coordinate or the radius is not a finite number within +-1e30.\n");
            return false;
        }
    SkipBlanks();
    if (!ReadInt64(parent)) {
        Fail(", wrong parent. You need to specify an id of a perent, or -1 if there is no parent.\n");
        return false;
    }
    SkipBlanks();

    Vertex vertex(id, static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(type))), x, y, z,
                  static_cast<float>(radius));
    graph.vertices.push_back(vertex);
    if (parent == -1)
        graph.rootIDs.push_back(id);
    else
        graph.edges.push_back({parent, id});
    return true;
}

bool Generator::WriteToFile(const char* path, const Graph& graph)
{
    std::string text;
    const bool result = Write(text, graph);
    // Written beside its name and moved there when complete, so that a
    // failure leaves an earlier file of that name as it was.
    bool opened = false;
    std::string reason;
    if (!SB::WriteWholeFileSafely(SB::Path(path), text, reason, &opened)) {
        m_errors.clear();
        m_errors << (opened ? "Error: Can not write file: " : "Error: Can not open file: ") << path << "\n";
        return false;
    }
    return result;
}

bool Generator::Write(std::string& text, const Graph& graph)
{
    std::ostringstream stream;
    const bool result = Write(stream, graph);
    text = stream.str();
    return result;
}

bool Generator::Write(std::ostream& output, const Graph& graph)
{
    m_errors.clear();
    for (const std::string& line : graph.meta)
        output << "#" << line << "\n";

    // Edges need not all point from parent to child: a child named twice
    // means the second edge runs the other way, so the chain above its
    // parent is turned round to hang below that child.
    std::map<int64_t, int64_t> parentOf;
    std::map<int64_t, int64_t> turned;
    for (const Edge& edge : graph.edges) {
        if (parentOf.find(edge.idChild) == parentOf.end())
            parentOf[edge.idChild] = edge.idParent;
        else
            turned[edge.idParent] = edge.idChild;
    }
    for (const auto& [p, c] : turned) {
        int64_t b = p;
        int64_t d = c;
        bool loop = false;
        for (auto up = parentOf.find(b); up != parentOf.end(); up = parentOf.find(b)) {
            if (b == c) {
                loop = true;
                break;
            }
            const int64_t t = up->second;
            up->second = d;
            d = b;
            b = t;
        }
        if (loop) {
            m_errors << "Loop detected!" << "\n";
            continue;
        }
        parentOf[b] = d;
    }

    std::string row;
    for (const Vertex& vertex : graph.vertices) {
        auto parent = parentOf.find(vertex.id);
        row.clear();
        row += ' ';
        row += std::to_string(vertex.id);
        row += ' ';
        row += std::to_string(vertex.type);
        for (double value : {vertex.x, vertex.y, vertex.z}) {
            row += ' ';
            AppendGeneral(row, value, 15);
        }
        row += ' ';
        AppendGeneral(row, static_cast<double>(vertex.radius), 7);
        row += ' ';
        row += std::to_string(parent == parentOf.end() ? int64_t(-1) : parent->second);
        row += '\n';
        output << row;
    }
    return static_cast<bool>(output);
}

} // namespace SWCP
