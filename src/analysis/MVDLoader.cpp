#include "analysis/MVDLoader.h"

#include "analysis/MVDDataset.h"
#include "projectstore/ImportCommit.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace MVD {

namespace {

constexpr const char* kTooFewColumns = "CSV must contain at least 3 columns, delimited by commas.";

// What a table costs in memory once parsed: every column is an object with
// its maps, every cell a map node with its row key. A table may take this
// much, or a fixed multiple of its file's size when that is more, so that a
// small file cannot ask for gigabytes (a line of a million empty cells).
constexpr size_t kColumnBytes = 640;
constexpr size_t kCellBytes = 96;
constexpr size_t kMinTableBudget = size_t(256) << 20;
constexpr size_t kTableBudgetPerFileByte = 32;

// Numbers past this are no measurement of a microscope's data.
constexpr double kLargestValue = 1e30;

// Every separator splits, so empty pieces stay (a separator at the end gives
// a last, empty piece; an empty text gives one empty piece).
std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) {
            pieces.emplace_back(text, start);
            return pieces;
        }
        pieces.emplace_back(text, start, end - start);
        start = end + 1;
    }
}

// The white space of the classic locale, whatever the process locale says.
std::string Trim(const std::string& text)
{
    constexpr const char* kSpace = " \t\n\v\f\r";
    size_t first = text.find_first_not_of(kSpace);
    if (first == std::string::npos)
        return std::string();
    size_t last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

// The file name before its last '.'; a name without one stays whole.
std::string Stem(const SB::Path& path)
{
    std::string name = SB::PathToUtf8(path.filename());
    size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::shared_ptr<Column> ColumnForFirstCell(const std::string& cell)
{
    if (MatchesIntPattern(cell))
        return std::make_shared<IntColumn>();
    if (MatchesFloatPattern(cell))
        return std::make_shared<FloatColumn>();
    return std::make_shared<StringColumn>();
}

bool FitsTheBudget(const std::string& text, size_t columnCount, std::string& error)
{
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    const size_t budget = std::max(kMinTableBudget, kTableBudgetPerFileByte * text.size());
    const double cost = double(columnCount) * (double(kColumnBytes) + double(lines) * double(kCellBytes));
    if (cost <= double(budget))
        return true;
    error = "The table has " + std::to_string(columnCount) + " columns and " + std::to_string(lines) +
            " lines, which would take about " + std::to_string(static_cast<uint64_t>(cost / (1 << 20))) +
            " MB in memory; at most " + std::to_string(budget >> 20) + " MB are allowed for it.";
    return false;
}

// A cell of a number column that the column cannot hold, named by its line
// (counted from 1) and column: a whole number beyond 32 bits (or equal to
// the column's missing value) in a whole-number column; in a decimal column
// a number beyond kLargestValue or one too close to 0 for a float. The
// column would keep such a cell as missing, so a value of the file would be
// lost without a word; refused, the user learns where it is.
bool ValueIsReasonable(const Column& column, const std::string& cell, size_t line, size_t columnIndex,
                       std::string& error)
{
    const std::string shown = cell.size() > 40 ? cell.substr(0, 40) + "... (" + std::to_string(cell.size()) +
                                                     " characters)"
                                               : cell;
    const std::string where = "Line " + std::to_string(line) + ", column " + std::to_string(columnIndex + 1) + ": ";
    const char* first = cell.data() + (!cell.empty() && cell[0] == '+' ? 1 : 0);
    const char* end = cell.data() + cell.size();
    if (column.GetType() == ColumnType::Int && MatchesIntPattern(cell)) {
        int32_t value = 0;
        auto result = std::from_chars(first, end, value, 10);
        if (result.ec == std::errc() && result.ptr == end && value != kMissingInt)
            return true;
        error = where + "the whole number " + shown +
                " is beyond the range of the column's 32-bit whole numbers (-2147483647 to 2147483647).";
        return false;
    }
    if (column.GetType() != ColumnType::Float || !MatchesFloatPattern(cell))
        return true;
    float value = 0.0f;
    auto result = std::from_chars(first, end, value, std::chars_format::fixed);
    if (result.ec == std::errc() && result.ptr == end && std::fabs(value) <= kLargestValue)
        return true;
    // from_chars refuses a number beyond the float range and one that
    // rounds to 0 alike; the digits before the point tell which.
    const size_t point = cell.find('.');
    const std::string whole = cell.substr(0, point);
    const bool tiny = whole.find_first_not_of("+-0") == std::string::npos;
    error = where + "the number " + shown +
            (tiny && result.ec != std::errc() ? " is too close to 0 for the column's 32-bit floats."
                                              : " is beyond the largest value allowed (1e30).");
    return false;
}

} // namespace

bool Loader::ParseCSV(const std::string& text, bool firstLineIsHeader, const std::string& name, Dataset& dataset,
                      int32_t& rowCount, std::string& error)
{
    std::vector<std::string> lines = Split(text, '\n');
    size_t first = 0;

    // Before any cell is split out: the first data line's fields are the
    // table's columns.
    const size_t dataLine = firstLineIsHeader ? 1 : 0;
    if (dataLine < lines.size() &&
        !FitsTheBudget(text, std::count(lines[dataLine].begin(), lines[dataLine].end(), ',') + 1, error))
        return false;

    if (firstLineIsHeader && !lines.empty())
        first = 1;

    std::vector<std::shared_ptr<Column>> columns;
    if (first < lines.size()) {
        std::vector<std::string> fields = Split(lines[first], ',');
        if (fields.size() < 3) {
            error = kTooFewColumns;
            return false;
        }
        for (size_t i = 0; i < fields.size(); ++i)
            columns.push_back(ColumnForFirstCell(Trim(fields[i])));
    }
    // The header names the columns it reaches; names past the last column
    // are never split out.
    if (first == 1) {
        size_t start = 0;
        for (size_t i = 0; i < columns.size() && start <= lines[0].size(); ++i) {
            size_t end = std::min(lines[0].find(',', start), lines[0].size());
            columns[i]->SetName(Trim(lines[0].substr(start, end - start)));
            start = end + 1;
        }
    }

    Dataset parsed(name, columns);
    rowCount = 0;
    for (size_t i = first; i < lines.size(); ++i) {
        std::vector<std::string> fields = Split(Trim(lines[i]), ',');
        if (fields.size() > columns.size())
            continue;
        // Keys count every data line, skipped ones too, so a row keeps the
        // number of its line.
        std::string key = std::to_string(i - first);
        for (size_t j = 0; j < fields.size(); ++j) {
            const std::string cell = Trim(fields[j]);
            if (!ValueIsReasonable(*columns[j], cell, i + 1, j, error))
                return false;
            columns[j]->AddValue(key, cell);
        }
        // A short line (the empty last line of a file ending in a line break,
        // for one) gives its missing fields the column's missing value, so
        // that every column holds every key and rows stay together in key
        // order, which is how plots and the stored form pair the columns.
        for (size_t j = fields.size(); j < columns.size(); ++j)
            columns[j]->AddValue(key, std::string());
        ++rowCount;
    }
    dataset = parsed;
    return true;
}

bool Loader::IngestFromCSV(const SB::Path& path, bool firstLineIsHeader)
{
    // Directories and devices open as streams on this platform but have no
    // readable size; only plain files are tables.
    std::error_code ec;
    SB::FileHandle file;
    if (std::filesystem::is_regular_file(path, ec))
        file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_WARNING, "Path provided to MVD::Loader::IngestFromCSV could not be used to open file.");
        VXLOG_LOCATION();
        Print(LOG_WARNING, "(the file was \"%s\")", SB::PathToUtf8(path).c_str());
        return false;
    }
    std::string text = file.ReadAsString();
    if (text.size() != file.GetSize()) {
        Print(LOG_ERROR, "Could not read the whole of \"%s\"; nothing was imported.", SB::PathToUtf8(path).c_str());
        return false;
    }

    const std::string stem = Stem(path);
    std::string dataKey, countKey;
    if (!m_db.ExperimentKey(ProjectIO::MultivariateDataKey(stem), dataKey) ||
        !m_db.ExperimentKey(ProjectIO::Keys::kMvdCount, countKey))
        return false;

    Dataset dataset;
    int32_t rowCount = 0;
    std::string error;
    if (!ParseCSV(text, firstLineIsHeader, stem, dataset, rowCount, error)) {
        Print(LOG_ERROR, "%s: %s", SB::PathToUtf8(path).c_str(), error.c_str());
        NotificationMessage("%s", error.c_str());
        return false;
    }

    // The table and its row count are stored together or not at all.
    ProjectIO::ImportCommit commit(m_db, path, "table rows (lines of at least 3 comma-separated fields)");
    commit.AddRows(static_cast<size_t>(rowCount));
    std::string count(sizeof(rowCount), '\0');
    std::memcpy(count.data(), &rowCount, sizeof(rowCount));
    return commit.PutKey(dataKey, ProjectIO::DBAccessor::EncodeValue(ToRecord(dataset))) &&
           commit.PutKey(countKey, count) && commit.Commit();
}

} // namespace MVD
