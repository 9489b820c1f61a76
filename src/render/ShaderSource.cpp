#include "render/ShaderSource.h"

#include <cstdio>

namespace SB {

namespace {

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool IsLetter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsShaderDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsNameCharacter(char c)
{
    return IsLetter(c) || c == '_';
}

bool IsWordCharacter(char c)
{
    return IsNameCharacter(c) || IsShaderDigit(c);
}

// A cursor over text with the few steps the grammars here need.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    bool AtEnd() const { return m_position >= m_text.size(); }
    char Peek() const { return AtEnd() ? '\0' : m_text[m_position]; }
    size_t Position() const { return m_position; }
    void Advance(size_t count = 1) { m_position += count; }
    bool StartsWith(std::string_view prefix) const { return m_text.substr(m_position).substr(0, prefix.size()) == prefix; }

    template <typename Predicate> std::string_view TakeWhile(Predicate predicate)
    {
        const size_t start = m_position;
        while (!AtEnd() && predicate(m_text[m_position]))
            ++m_position;
        return m_text.substr(start, m_position - start);
    }
    void SkipBlanks() { TakeWhile(IsBlank); }

    // Moves past the next "\n", "\r\n" or "\r"; false when there is none.
    bool SkipPastLineBreak()
    {
        while (!AtEnd()) {
            const char c = m_text[m_position++];
            if (c == '\n')
                return true;
            if (c == '\r') {
                if (Peek() == '\n')
                    ++m_position;
                return true;
            }
        }
        return false;
    }

private:
    std::string_view m_text;
    size_t m_position = 0;
};

int CountLineBreaks(std::string_view text)
{
    int count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++count;
    }
    return count;
}

bool EndsWithLineBreak(std::string_view text)
{
    return !text.empty() && (text.back() == '\n' || text.back() == '\r');
}

} // namespace

ShaderDefinitionList ParseShaderDefinitions(std::string_view text)
{
    ShaderDefinitionList list;
    Scanner scanner(text);
    scanner.SkipBlanks();
    if (scanner.AtEnd())
        return list;
    for (;;) {
        // Here a definition must follow: at the start, or after a ";".
        const std::string_view name = scanner.TakeWhile(IsNameCharacter);
        if (name.empty()) {
            list.definitions.clear();
            list.parsed = false;
            return list;
        }
        ShaderDefinition definition{std::string(name), {}};
        if (scanner.Peek() == '=') {
            scanner.Advance();
            definition.value = std::string(scanner.TakeWhile(IsWordCharacter));
        }
        list.definitions.push_back(std::move(definition));

        scanner.SkipBlanks();
        if (scanner.Peek() != ';')
            return list; // the end, or the first character that cannot continue the list
        scanner.Advance();
        scanner.SkipBlanks();
        if (scanner.AtEnd())
            return list;
    }
}

namespace {

// Whether "#line n" numbers the following line n + 1 rather than n, as in
// desktop GLSL before 3.30 (GLSL ES always numbers it n).
struct LineDirectiveRule {
    bool numbersNextLinePlusOne = true; // GLSL 1.10, assumed without a "#version" line
};

// The header's length, and how the version it names treats "#line".
size_t ScanHeader(std::string_view source, LineDirectiveRule& rule)
{
    rule = LineDirectiveRule{};
    Scanner scanner(source);
    // Blanks, line breaks and comments may come before the directive.
    for (;;) {
        scanner.TakeWhile([](char c) { return IsBlank(c) || c == '\r' || c == '\n'; });
        if (scanner.StartsWith("//")) {
            if (!scanner.SkipPastLineBreak())
                return 0;
        } else if (scanner.StartsWith("/*")) {
            const size_t close = source.find("*/", scanner.Position() + 2);
            if (close == std::string_view::npos)
                return 0;
            scanner.Advance(close + 2 - scanner.Position());
        } else {
            break;
        }
    }
    if (scanner.Peek() != '#')
        return 0;
    scanner.Advance();
    scanner.SkipBlanks();
    if (!scanner.StartsWith("version"))
        return 0;
    scanner.Advance(7);
    if (scanner.TakeWhile(IsBlank).empty())
        return 0;
    const std::string_view digits = scanner.TakeWhile(IsShaderDigit);
    if (digits.empty())
        return 0;
    scanner.SkipBlanks();
    const std::string_view profile = scanner.TakeWhile(IsWordCharacter);
    // The header runs to the end of the directive's line, so that whatever
    // else stands on it (blanks, a comment) stays on that line rather than
    // ending up in front of the first inserted definition.
    const size_t length = scanner.SkipPastLineBreak() ? scanner.Position() : source.size();
    const int version = digits.size() > 4 ? 9999 : std::stoi(std::string(digits));
    rule.numbersNextLinePlusOne = version < 330 && version != 100 && profile != "es";
    return length;
}

} // namespace

size_t ShaderHeaderLength(std::string_view source)
{
    LineDirectiveRule rule;
    return ScanHeader(source, rule);
}

AssembledShaderSource AssembleShaderSource(std::string_view definitions, std::string_view source)
{
    AssembledShaderSource result;
    const ShaderDefinitionList list = ParseShaderDefinitions(definitions);
    result.definitionsParsed = list.parsed;
    result.definitionCount = static_cast<int>(list.definitions.size());

    LineDirectiveRule rule;
    const std::string_view header = source.substr(0, ScanHeader(source, rule));
    const std::string_view body = source.substr(header.size());
    if (list.definitions.empty()) {
        result.text = std::string(source);
        return result;
    }

    const int count = result.definitionCount;
    result.text.reserve(source.size() + 32 * list.definitions.size() + 16);
    result.text.append(header);
    if (!header.empty() && !EndsWithLineBreak(header))
        result.text += '\n';
    for (const ShaderDefinition& definition : list.definitions) {
        result.text += "#define ";
        result.text += definition.name;
        if (!definition.value.empty()) {
            result.text += ' ';
            result.text += definition.value;
        }
        result.text += '\n';
    }
    // The directive gives the body its line numbers in the file, so the
    // compiler's messages point at the file's lines.
    const int bodyLine = CountLineBreaks(header) + (EndsWithLineBreak(header) || header.empty() ? 1 : 2);
    const int directive = rule.numbersNextLinePlusOne ? bodyLine - 1 : bodyLine;
    result.text += "#line " + std::to_string(directive) + "\n";
    result.text.append(body);
    // Header, definitions and directive are numbered up to the body's line.
    result.firstLineNumber = 1 - (count + 1);
    return result;
}

std::string FormatShaderListing(std::string_view text, int firstLineNumber)
{
    std::string listing;
    Scanner scanner(text);
    int number = firstLineNumber;
    char prefix[32];
    while (!scanner.AtEnd()) {
        const std::string_view line = scanner.TakeWhile([](char c) { return c != '\n' && c != '\r'; });
        scanner.SkipPastLineBreak();
        std::snprintf(prefix, sizeof(prefix), "%3d:\t", number++);
        listing += prefix;
        listing.append(line);
        listing += '\n';
    }
    return listing;
}

} // namespace SB
