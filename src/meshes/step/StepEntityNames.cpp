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

} // namespace

std::string FindFault(const char* path)
{
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file)
        return {};
    ByteReader in(file.get());
    std::vector<uint32_t> defined;
    // Statements end at a semicolon outside strings, binaries and comments;
    // a statement that starts with "#<digits> =" defines that entity.
    bool statementStart = true;
    for (int c = in.Next(); c >= 0; c = in.Next()) {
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
            continue;
        }
        while (d == ' ' || d == '\t' || d == '\r' || d == '\n')
            d = in.Next();
        in.Unread(d);
        if (d == '=')
            defined.push_back(static_cast<uint32_t>(name));
    }
    std::sort(defined.begin(), defined.end());
    const auto twice = std::adjacent_find(defined.begin(), defined.end());
    if (twice != defined.end())
        return "entity #" + std::to_string(*twice) + " is defined more than once";
    return {};
}

} // namespace StepEntityNames
