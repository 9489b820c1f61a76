/*
 * Works out from one reference file which files of its folder form a series with it, and in what
 * order. InspectByReferenceFile must run first: it settles the type, lists the files with the same
 * extension, then either sorts a DICOM series by image index or finds which digit runs of the name
 * vary between files. Those varying runs, the keys, become stars in a pattern. GetFileList later
 * matches the listed names against that pattern and sorts them by the key SetKeyPos selected. The
 * wildcard matchers share one recursive walk that can also report what a chosen star consumed.
 */
#include "volumesources/DirectoryDescription.h"

#include "volumesources/DICOMParser.h"
#include "volumesources/DICOMReader.h"
#include "volumesources/Nd2Reader.h"

#include "foundation/FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The cast matters: isdigit is undefined for negative values, which plain char can hold for
// non-ASCII bytes.
bool IsDigit(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The walk of both matchers. `digitStar`: "*" consumes digits only and "?" is
// literal. `starIndex` counts down as the walk passes stars; the star at 0
// records what it consumes.
bool Match(const char* s, const char* p, int64_t starIndex, const char*& begin, const char*& end, bool digitStar)
{
    for (;;) {
        if (*p == '\0')
            return *s == '\0';
        if (*p == '*') {
            // Tries the shortest capture first and lengthens it by one character per round,
            // recursing for the rest of the pattern. For "a12.tif" against "a*.tif" with digit
            // stars, the star takes "", "1", then "12", where ".tif" fits.
            for (;;) {
                if (starIndex == 0) {
                    // The start is recorded only while it is null, so callers must pass a null
                    // begin; the end moves with every attempt and on success marks the end of the
                    // capture.
                    if (!begin)
                        begin = s;
                    end = s;
                }
                if (Match(s, p + 1, starIndex - 1, begin, end, digitStar))
                    return true;
                if (*s == '\0' || (digitStar && !IsDigit(*s)))
                    return false;
                ++s;
            }
        }
        if (*p == '?' && !digitStar) {
            // At the end of the text "?" has nothing to consume. The comparison below fails there
            // as well, so the walk never steps past the terminator.
            if (*s == '\0')
                return false;
        } else if (*p != *s) {
            return false;
        }
        ++s;
        ++p;
    }
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The extension from the last "." of the name on; "." and ".." have none.
std::string ExtensionOf(const fs::path& path)
{
    const std::string name = path.filename().string();
    if (name == "." || name == "..")
        return {};
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string StemOf(const fs::path& path)
{
    // Only the last extension goes: "a.b.tif" gives "a.b", and ".tif" gives an empty stem.
    const std::string name = path.filename().string();
    const std::string extension = ExtensionOf(path);
    return name.substr(0, name.size() - extension.size());
}

// The digit runs of a text, in order.
std::vector<std::string> DigitRuns(const std::string& text)
{
    std::vector<std::string> runs;
    for (size_t i = 0; i < text.size();) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < text.size() && IsDigit(text[j]))
            ++j;
        runs.push_back(text.substr(i, j - i));
        i = j;
    }
    return runs;
}

// Whether the ND2 reader opens the file (never where the vendor's reading
// library is not installed).
bool Nd2FileOpens(const std::string& path)
{
    Nd2Reader reader;
    reader.OpenFile(path);
    return reader.LastOpenFileSucceeded();
}

std::string KeyLabel(int32_t key)
{
    return std::string("<") + static_cast<char>('0' + key) + ">";
}

} // namespace

bool WildCmp(const char* string, const char* pattern)
{
    return SB::FileSystem::WildCmp(string, pattern);
}

bool WildCmp(const char* string, const char* pattern, uint32_t starIndex, const char*& begin, const char*& end)
{
    // Widened to a signed type so that the countdown can pass below zero after the wanted star
    // instead of wrapping round.
    return Match(string, pattern, int64_t(starIndex), begin, end, false);
}

bool WildDigit(const char* string, const char* pattern)
{
    const char* begin = nullptr;
    const char* end = nullptr;
    // Starting the countdown at -1 means it never meets 0, so no star is recorded.
    return Match(string, pattern, -1, begin, end, true);
}

bool WildDigit(const char* string, const char* pattern, int32_t starIndex, const char*& begin, const char*& end)
{
    return Match(string, pattern, starIndex, begin, end, true);
}

// Judges by the name alone, ignoring case: "A.TIF" is TIFF, a name without a dot is taken for
// DICOM, and "scan.001" is Invalid because ".001" is not in the table.
DirectoryDescription::FileType DirectoryDescription::TypeByName(const std::string& path)
{
    const std::string extension = Lower(ExtensionOf(fs::path(path)));
    static const std::map<std::string, FileType> kByExtension = {
        {".tif", TIFF}, {".tiff", TIFF}, {".ims", Imaris}, {".png", PNG}, {".jpg", JPEG}, {".jpeg", JPEG},
        {".vsi", VSI},  {".oir", OIR},   {".czi", CZI},    {".lif", LIF}, {".nd2", ND2}, {".dcm", DICOM},
        {"", DICOM},
    };
    const auto found = kByExtension.find(extension);
    return found == kByExtension.end() ? Invalid : found->second;
}

void DirectoryDescription::SetKeyPos(int32_t position)
{
    // A position outside the keys found is ignored and the earlier choice stays, so this has an
    // effect only after an inspection that found keys.
    if (position >= 0 && position < m_keyPosCount)
        m_keyPos = position;
}

std::string DirectoryDescription::GetOnlyReferenceFile() const
{
    return m_referencePath.filename().string();
}

void DirectoryDescription::InspectByReferenceFile(std::string referencePath)
{
    m_referencePath = fs::path(referencePath);
    // Set before the checks, so that each early return leaves a type for which GetFileList gives
    // an empty list.
    m_fileType = Invalid;
    std::error_code error;
    const fs::file_status status = fs::status(m_referencePath, error);
    if (error || status.type() == fs::file_type::not_found)
        return;

    m_extension = ExtensionOf(m_referencePath);
    bool dicomSeries = false;
    int32_t referenceSeries = 0;
    const FileType named = TypeByName(referencePath);
    if (named == ND2) {
        if (!Nd2FileOpens(referencePath))
            return;
    } else if (named == DICOM) {
        // GetDICOMFileInfo changes the voxel aspect of the reader it is called on, hence a
        // throwaway reader that is used for nothing else.
        DICOMReader reader;
        DICOMFileInfo info;
        if (!reader.GetDICOMFileInfo(referencePath, info))
            return;
        referenceSeries = info.m_iSeries;
        // Decides the route below: with an image index the series is ordered by the files'
        // headers, without one the names are searched for keys.
        dicomSeries = info.m_hasImageIndex;
    }
    m_fileType = named;

    m_folder = m_referencePath.parent_path();
    m_fileNames.clear();
    m_templateString.clear();
    m_pattern.clear();
    m_keyPositions.clear();
    m_keyPosCount = 0;
    SB::FileSystem::GetFileList((m_folder / ("*" + m_extension)).string(), m_fileNames, false);

    if (dicomSeries)
        ScanDICOMSeries(referenceSeries);
    else
        FindKeys();
}

void DirectoryDescription::ScanDICOMSeries(int32_t referenceSeries)
{
    // The map sorts by image index, so listing order does not matter: indexes 3, 1, 2 come out as
    // 1, 2, 3. When two files share an index, the one listed later replaces the earlier.
    std::map<int32_t, std::string> byInstance;
    for (const std::string& name : m_fileNames) {
        DICOMReader reader;
        DICOMFileInfo info;
        if (!reader.GetDICOMFileInfo((m_folder / name).string(), info) || info.m_iSeries != referenceSeries)
            continue;
        byInstance[info.m_iImageIndex] = name;
    }
    m_fileNames.clear();
    for (const auto& entry : byInstance)
        m_fileNames.push_back(entry.second);
    m_templateString = KeyLabel(0);
    m_keyPosCount = 1;
    // Overrides the type already set by InspectByReferenceFile, so this scan has to run after that
    // assignment.
    if (m_fileNames.empty())
        m_fileType = Invalid;
}

// Finds the keys in two passes over the stem. With reference "t01_z003" and a second file
// "t01_z004", the first pass gives the pattern "t*_z*"; only run 1 differs, so the second pass
// leaves the template "t01_z<0>" and the pattern "t01_z*". Run 1 has thus become key 0.
void DirectoryDescription::FindKeys()
{
    const std::string stem = StemOf(m_referencePath);

    // First pass: every digit run is a candidate key.
    int32_t runCount = 0;
    for (size_t i = 0; i < stem.size();) {
        if (IsDigit(stem[i])) {
            m_templateString += KeyLabel(runCount++);
            m_pattern += '*';
            while (i < stem.size() && IsDigit(stem[i]))
                ++i;
        } else {
            m_templateString += stem[i];
            m_pattern += stem[i];
            ++i;
        }
    }

    // A run is a key when some listed file of the series has another value
    // there. Values are compared in single precision.
    const std::vector<std::string> runs = DigitRuns(stem);
    const std::string pattern = m_pattern + m_extension;
    for (int32_t run = 0; run < runCount; ++run) {
        // Comparing numbers rather than text keeps zero padding from making a key: "3" and "003"
        // are equal.
        const float reference = static_cast<float>(std::atof(runs[size_t(run)].c_str()));
        for (const std::string& name : m_fileNames) {
            if (!WildCmp(name.c_str(), pattern.c_str()))
                continue;
            const char* begin = nullptr;
            const char* end = nullptr;
            WildDigit(name.c_str(), pattern.c_str(), run, begin, end);
            const std::string capture = begin && end && end >= begin ? std::string(begin, end) : std::string();
            if (static_cast<float>(std::atof(capture.c_str())) != reference) {
                // One differing file is enough. Runs are tested in ascending order and added at
                // most once, so the list stays sorted, which the single cursor of the second pass
                // relies on.
                m_keyPositions.push_back(run);
                break;
            }
        }
    }

    // Second pass: the runs that stay equal are written out literally.
    m_templateString.clear();
    m_pattern.clear();
    m_keyPosCount = 0;
    int32_t runNumber = 0;
    size_t nextKey = 0;
    for (size_t i = 0; i < stem.size();) {
        if (!IsDigit(stem[i])) {
            m_templateString += stem[i];
            m_pattern += stem[i];
            ++i;
            continue;
        }
        const bool isKey = nextKey < m_keyPositions.size() && m_keyPositions[nextKey] == runNumber;
        if (isKey) {
            m_templateString += KeyLabel(m_keyPosCount++);
            m_pattern += '*';
            ++nextKey;
        }
        while (i < stem.size() && IsDigit(stem[i])) {
            if (!isKey) {
                m_templateString += stem[i];
                m_pattern += stem[i];
            }
            ++i;
        }
        ++runNumber;
    }
}

std::vector<std::string> DirectoryDescription::GetFileList()
{
    std::vector<std::string> list;
    switch (m_fileType) {
    case Invalid: return list;
    // These types give a single entry, the reference's stem without folder or extension, unlike
    // the full paths returned for the others.
    case Imaris:
    case VSI:
    case OIR:
    case ND2:
    case CZI:
    case LIF: list.push_back(StemOf(m_referencePath)); return list;
    case DICOM:
        for (const std::string& name : m_fileNames)
            list.push_back((m_folder / name).string());
        return list;
    default: break;
    }

    const std::string pattern = m_pattern + m_extension;
    // Numeric keys put "z2" before "z10", which sorting by text would not. Files with the same
    // value at the selected key share one entry, and the last one listed stays.
    std::map<double, std::string> byKey;
    for (const std::string& name : m_fileNames) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (!WildDigit(name.c_str(), pattern.c_str(), m_keyPos, begin, end))
            continue;
        const std::string capture = begin && end && end >= begin ? std::string(begin, end) : std::string();
        // With no key in the pattern nothing is captured and stod would throw on the empty text;
        // the fixed 1.0 lets a lone file such as "image.tif" still be listed.
        const double key = capture.empty() ? 1.0 : std::stod(capture);
        byKey[key] = (m_folder / name).string();
    }
    for (const auto& entry : byKey)
        list.push_back(entry.second);
    return list;
}
