// Text helpers shared by the exchange files of the annotation managers:
// whole-file reads and writes, line and field splitting, and number texts
// that read and write with a decimal point whatever the process locale.
//
// Private to the annotations library. Plain functions without state; safe
// on any thread.
#pragma once

#include "foundation/IFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Annotations::detail {

// Reads the whole file at an absolute (or working-directory) path. False,
// with `error` set, when it cannot be opened or read.
bool ReadTextFile(const SB::Path& path, std::string& text, std::string& error);
// Replaces the file with `text`, written beside it and moved into place when
// complete. False, with `error` set, when the file cannot be created or any
// byte cannot be written (a full disk included); an earlier file of that
// name is then as it was.
bool WriteTextFile(const SB::Path& path, const std::string& text, std::string& error);

// The same with the failure logged as "<what> were not imported from <file>:
// <reason>." or "... exported to ..."; `what` names the records ("Counting
// points").
bool ReadImportFile(const char* what, const SB::Path& path, std::string& text);
bool WriteExportFile(const char* what, const SB::Path& path, const std::string& text);
// Logs a refused line of an import file.
void ReportImportError(const char* what, const SB::Path& path, int line, const std::string& problem);

// One line of a text and its number from 1.
struct TextLine {
    std::string_view text;
    int number = 0;
};
// The lines of a text; "\r\n", "\n" and a lone "\r" each end a line. A text
// that ends with a line end yields a last, empty line.
std::vector<TextLine> SplitLines(std::string_view text);

// Pieces between separators, empty pieces kept: "a\r\nb" split at any of
// "\r\n" gives "a", "", "b".
std::vector<std::string_view> Split(std::string_view text, std::string_view separators);
std::string_view Trim(std::string_view text);
bool IsBlank(std::string_view text);
bool StartsWith(std::string_view text, std::string_view prefix);

// Whole-field number parsing: blanks around the number are allowed, any
// other text is not. On failure `error` says why ("not a number", "out of
// range").
bool ParseInt32(std::string_view text, int32_t& value, std::string& error);
bool ParseUInt32(std::string_view text, uint32_t& value, std::string& error);
// Also accepts "inf", "-inf" and "nan", which the writers produce for such
// values.
bool ParseFloat(std::string_view text, float& value, std::string& error);

// Six decimals in fixed notation, like printf("%f").
std::string FormatFixed(double value);
void AppendFixed(std::string& text, double value);

} // namespace Annotations::detail
