/*
 * Moves whole text files to and from disk and takes their text apart into lines, fields and
 * numbers. The import and export wrappers call the plain read and write functions and turn their
 * error text into one log line. Split, SplitLines and Trim return views into the caller's text, so
 * that text must outlive the pieces. The number parsers trim a field, let the standard conversion
 * run over it and demand that it used every character; they store a result only on success.
 */
#include "annotations/detail/TextFiles.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace Annotations::detail {

bool ReadTextFile(const SB::Path& path, std::string& text, std::string& error)
{
    text.clear();
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid()) {
        error = "the file could not be opened";
        return false;
    }
    // The error_code overload doesn't throw; a query that fails counts as "not a folder" and the
    // read goes on.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "the path is a folder";
        return false;
    }
    file.Seek(0);
    text.resize(file.GetSize());
    size_t count = 0;
    // An empty file skips the read and succeeds with empty text. After a failed read the buffer is
    // cleared, so no partly filled text reaches the caller.
    if (!text.empty() && !file.Read(text.data(), text.size(), &count)) {
        error = "the file could not be read";
        text.clear();
        return false;
    }
    return true;
}

bool WriteTextFile(const SB::Path& path, const std::string& text, std::string& error)
{
    // Written beside its name and moved there when complete: a failure (a
    // full disk shows only at the end) leaves an earlier file as it was.
    bool opened = false;
    std::string reason;
    if (SB::WriteWholeFileSafely(path, text, reason, &opened))
        return true;
    // `opened` separates a file that could not be made from one that failed while being written,
    // and so picks the wording.
    error = std::string(opened ? "the file could not be written: " : "the file could not be created: ") + reason;
    return false;
}

bool ReadImportFile(const char* what, const SB::Path& path, std::string& text)
{
    std::string error;
    if (ReadTextFile(path, text, error))
        return true;
    Print(LOG_ERROR, "%s were not imported from %s: %s.", what, SB::PathToUtf8(path).c_str(), error.c_str());
    return false;
}

bool WriteExportFile(const char* what, const SB::Path& path, const std::string& text)
{
    std::string error;
    if (WriteTextFile(path, text, error))
        return true;
    Print(LOG_ERROR, "%s were not exported to %s: %s.", what, SB::PathToUtf8(path).c_str(), error.c_str());
    return false;
}

void ReportImportError(const char* what, const SB::Path& path, int line, const std::string& problem)
{
    Print(LOG_ERROR, "%s were not imported from %s: line %d: %s.", what, SB::PathToUtf8(path).c_str(), line,
          problem.c_str());
}

std::vector<std::string_view> Split(std::string_view text, std::string_view separators)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find_first_of(separators, start);
        // The rest is pushed even when empty, so n separators give n + 1 pieces and an empty text
        // gives one empty piece. After a final separator `start` equals the text's size, which
        // substr still accepts.
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<TextLine> SplitLines(std::string_view text)
{
    std::vector<TextLine> lines;
    size_t start = 0;
    int number = 1;
    for (;;) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.push_back({text.substr(start), number});
            return lines;
        }
        lines.push_back({text.substr(start, end - start), number++});
        start = end + 1;
        // A "\r\n" pair counts as one line end; without this skip each such pair would add an
        // empty line and shift the later numbers. "a\r\n\nb" gives "a" as 1, "" as 2 and "b" as 3.
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
}

namespace {

bool IsSpace(char c)
{
    // A fixed set rather than std::isspace, which depends on the locale and is undefined for
    // negative char values such as UTF-8 bytes.
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

} // namespace

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool IsBlank(std::string_view text)
{
    return Trim(text).empty();
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

namespace {

template <typename T>
bool ParseInteger(std::string_view text, T& value, std::string& error)
{
    text = Trim(text);
    // std::from_chars accepts a minus sign but no plus sign, so a leading plus is removed first.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    T parsed{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Tested before the trailing text: as an int32, "99999999999x" is reported as out of range,
    // not as a malformed number.
    if (ec == std::errc::result_out_of_range) {
        error = "out of range";
        return false;
    }
    // The conversion stops at the first character it cannot use, so "12 3" ends after "12" and is
    // refused here.
    if (ec != std::errc() || text.empty() || end != text.data() + text.size()) {
        error = "not a number";
        return false;
    }
    value = parsed;
    return true;
}

} // namespace

bool ParseInt32(std::string_view text, int32_t& value, std::string& error)
{
    return ParseInteger(text, value, error);
}

bool ParseUInt32(std::string_view text, uint32_t& value, std::string& error)
{
    // For unsigned types std::from_chars does not take a minus sign and would report "-5" as not a
    // number; this check gives the more fitting reason.
    if (!Trim(text).empty() && Trim(text).front() == '-') {
        error = "out of range";
        return false;
    }
    return ParseInteger(text, value, error);
}

bool ParseFloat(std::string_view text, float& value, std::string& error)
{
    text = Trim(text);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    // A double first, so that a value just beyond float's range is told
    // apart from a tiny one (which becomes zero, as strtof does).
    double parsed = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (ec == std::errc::result_out_of_range) {
        error = "out of range";
        return false;
    }
    if (ec != std::errc() || text.empty() || end != text.data() + text.size()) {
        error = "not a number";
        return false;
    }
    // "1e39" fits a double but exceeds float's maximum of about 3.4e38 and is refused. "inf" gets
    // past because it is not finite, and "1e-50" passes and becomes 0 in the cast.
    if (std::isfinite(parsed) && std::fabs(parsed) > std::numeric_limits<float>::max()) {
        error = "out of range";
        return false;
    }
    value = static_cast<float>(parsed);
    return true;
}

void AppendFixed(std::string& text, double value)
{
    // Room for any double: the largest has 309 digits before the point, which with a sign, the
    // point and six decimals makes 317 characters.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        text += "nan";
        return;
    }
    // std::to_chars writes no terminating zero, so the text is bounded by `end`.
    text.append(buffer, end);
}

std::string FormatFixed(double value)
{
    std::string text;
    AppendFixed(text, value);
    return text;
}

} // namespace Annotations::detail
