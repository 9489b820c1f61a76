#include "meshes/step/StepEntityNames.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace StepEntityNames {

namespace {

// Hands the file's bytes out one at a time, through a buffer.
class ByteReader {
public:
    explicit ByteReader(std::FILE* file) : m_file(file), m_buffer(1 << 20) {}

    // The next byte, or -1 at the end of the file.
    int Next()
    {
        if (m_pushed >= 0) {
            const int c = m_pushed;
            m_pushed = -1;
            return c;
        }
        if (m_at == m_size) {
            m_size = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
            m_at = 0;
            if (m_size == 0)
                return -1;
        }
        return static_cast<unsigned char>(m_buffer[m_at++]);
    }

    // Gives `c` back: the next call of Next() returns it.
    void Unread(int c) { m_pushed = c; }

private:
    std::FILE* m_file;
    std::vector<char> m_buffer;
    size_t m_size = 0;
    size_t m_at = 0;
    int m_pushed = -1;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// The parser reads a nested list by recursion, a level of the stack for
// each parenthesis: real files nest a few levels.
constexpr int kMaxNesting = 256;
// The transfer follows a mapped item into the representation it maps by
// recursion too: real assemblies nest a few dozen levels.
constexpr size_t kMaxMappingDepth = 128;

constexpr const char* kMappedItem = "MAPPED_ITEM";
// Longer keywords are cut here; none that matters is longer.
constexpr size_t kLongestKeyword = 64;

struct Entity {
    uint32_t name;
    bool mapped; // a MAPPED_ITEM, alone or within a complex entity
    std::vector<uint32_t> references;
};

// Refuses a file whose mapped items, followed through everything they refer
// to, lead back to themselves (the transfer would recurse for ever) or
// through more than kMaxMappingDepth mapped items. One pass of Tarjan's
// algorithm, without recursion: strongly connected groups come out after
// every group they reach, so the deepest chain of mapped items below each
// group is known when the group is.
std::string FindMappingFault(const std::vector<Entity>& entities)
{
    const size_t n = entities.size();
    if (std::none_of(entities.begin(), entities.end(), [](const Entity& e) { return e.mapped; }))
        return {};
    // Entities sorted by name: a reference finds its entity by search, and
    // one to an entity the file lacks leads nowhere (the parser reports it).
    const auto indexOf = [&](uint32_t name) -> size_t {
        auto found = std::lower_bound(entities.begin(), entities.end(), name,
                                      [](const Entity& e, uint32_t value) { return e.name < value; });
        return found != entities.end() && found->name == name ? size_t(found - entities.begin()) : n;
    };
    constexpr uint32_t kUnvisited = UINT32_MAX;
    std::vector<uint32_t> order(n, kUnvisited), low(n, 0), group(n, kUnvisited);
    std::vector<size_t> depthOfGroup;
    std::vector<uint32_t> stack;
    std::vector<std::pair<uint32_t, uint32_t>> calls; // entity, next reference
    std::vector<bool> onStack(n, false);
    std::vector<uint32_t> members;
    uint32_t counter = 0;
    for (size_t root = 0; root < n; ++root) {
        if (order[root] != kUnvisited)
            continue;
        calls.push_back({uint32_t(root), 0});
        while (!calls.empty()) {
            auto& [v, next] = calls.back();
            if (next == 0 && order[v] == kUnvisited) {
                order[v] = low[v] = counter++;
                stack.push_back(v);
                onStack[v] = true;
            }
            const std::vector<uint32_t>& references = entities[v].references;
            if (next < references.size()) {
                const size_t w = indexOf(references[next++]);
                if (w == n)
                    continue;
                if (order[w] == kUnvisited)
                    calls.push_back({uint32_t(w), 0});
                else if (onStack[w])
                    low[v] = std::min(low[v], order[w]);
                continue;
            }
            const uint32_t done = v;
            calls.pop_back();
            if (!calls.empty())
                low[calls.back().first] = std::min(low[calls.back().first], low[done]);
            if (low[done] != order[done])
                continue;
            // A group is complete: its members, its mapped items and the
            // deepest chain of mapped items in the groups below it.
            const uint32_t id = uint32_t(depthOfGroup.size());
            members.clear();
            uint32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                onStack[w] = false;
                group[w] = id;
                members.push_back(w);
            } while (w != done);
            size_t mapped = 0, below = 0;
            bool cycle = members.size() > 1;
            uint32_t mappedName = 0;
            for (uint32_t m : members) {
                if (entities[m].mapped) {
                    ++mapped;
                    mappedName = entities[m].name;
                }
                for (uint32_t name : entities[m].references) {
                    const size_t r = indexOf(name);
                    if (r == n)
                        continue;
                    if (group[r] == id)
                        cycle = cycle || r == m;
                    else
                        below = std::max(below, depthOfGroup[group[r]]);
                }
            }
            if (mapped > 0 && cycle)
                return "mapped item #" + std::to_string(mappedName) +
                       " leads back to itself through the representations it maps";
            depthOfGroup.push_back(below + mapped);
            if (depthOfGroup.back() > kMaxMappingDepth)
                return "its mapped items nest more than " + std::to_string(kMaxMappingDepth) + " deep";
        }
    }
    return {};
}

} // namespace

std::string FindFault(const char* path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return {};
    ByteReader in(file.get());
    std::vector<Entity> entities;
    Entity* current = nullptr; // the entity whose statement is being read
    int depth = 0;             // of parentheses, within the statement
    std::string word;          // the keyword being read
    // Statements end at a semicolon outside strings, binaries and comments;
    // a statement that starts with "#<digits> =" defines that entity.
    bool statementStart = true;
    for (int c = in.Next(); c >= 0; c = in.Next()) {
        const bool keywordCharacter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
                                      (!word.empty() && c >= '0' && c <= '9');
        if (keywordCharacter) {
            if (word.size() < kLongestKeyword)
                word += static_cast<char>(c);
            statementStart = false;
            continue;
        }
        if (!word.empty()) {
            if (current && word == kMappedItem)
                current->mapped = true;
            word.clear();
        }
        if (c == '\'' || c == '"') {
            // Strings double their quote inside; binaries hold hex digits.
            for (int q = in.Next(); q >= 0; q = in.Next()) {
                if (q != c)
                    continue;
                const int after = in.Next();
                if (after != c || c == '"') {
                    in.Unread(after);
                    break;
                }
            }
            statementStart = false;
            continue;
        }
        if (c == '.') {
            // An enumeration value (".T.", ".MAPPED_ITEM.") names no type.
            for (int q = in.Next(); q >= 0; q = in.Next())
                if (q == '.' || !((q >= 'A' && q <= 'Z') || (q >= 'a' && q <= 'z') || q == '_' ||
                                  (q >= '0' && q <= '9'))) {
                    if (q != '.')
                        in.Unread(q);
                    break;
                }
            statementStart = false;
            continue;
        }
        if (c == '/') {
            const int star = in.Next();
            if (star == '*') {
                for (int prev = 0, q = in.Next(); q >= 0; prev = q, q = in.Next())
                    if (prev == '*' && q == '/')
                        break;
                continue;
            }
            in.Unread(star);
        }
        if (c == ';') {
            statementStart = true;
            current = nullptr;
            depth = 0;
            continue;
        }
        if (c == '(') {
            if (++depth > kMaxNesting)
                return "its lists are nested more than " + std::to_string(kMaxNesting) + " deep";
            statementStart = false;
            continue;
        }
        if (c == ')') {
            depth = std::max(depth - 1, 0);
            statementStart = false;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        if (c != '#') {
            statementStart = false;
            continue;
        }
        uint64_t name = 0;
        bool digits = false;
        int d = in.Next();
        for (; d >= '0' && d <= '9'; d = in.Next()) {
            digits = true;
            name = std::min<uint64_t>(name * 10 + static_cast<uint64_t>(d - '0'), uint64_t(INT_MAX) + 1);
        }
        if (digits && (name == 0 || name > uint64_t(INT_MAX)))
            return name == 0 ? "entity name #0 is not allowed"
                             : "an entity name is beyond #" + std::to_string(INT_MAX);
        const bool definition = statementStart && digits;
        statementStart = false;
        if (!definition) {
            in.Unread(d);
            if (digits && current)
                current->references.push_back(static_cast<uint32_t>(name));
            continue;
        }
        while (d == ' ' || d == '\t' || d == '\r' || d == '\n')
            d = in.Next();
        in.Unread(d);
        if (d == '=') {
            entities.push_back(Entity{static_cast<uint32_t>(name), false, {}});
            current = &entities.back();
        }
    }
    current = nullptr;
    std::sort(entities.begin(), entities.end(),
              [](const Entity& a, const Entity& b) { return a.name < b.name; });
    const auto twice = std::adjacent_find(entities.begin(), entities.end(),
                                          [](const Entity& a, const Entity& b) { return a.name == b.name; });
    if (twice != entities.end())
        return "entity #" + std::to_string(twice->name) + " is defined more than once";
    return FindMappingFault(entities);
}

} // namespace StepEntityNames
