// DirectoryDescription: what a conversion starts from when the user picks one
// file. It classifies the reference file by reader family and, for formats
// that keep one image plane per file (DICOM, TIFF, PNG, JPEG), finds the
// other files of the same numbered series in its folder, works out which
// numbers of the file name vary (the keys), shows them in a template string
// ("scan_t01_z<0>") and returns the series ordered by the chosen key. The
// container formats (Imaris, VSI, OIR, ND2, CZI, LIF) are only classified.
//
// Also here: the wildcard matchers WildCmp ("?" one character, "*" any run)
// and WildDigit ("*" a run of digits only, "?" an ordinary character), with
// overloads that report what one star consumed.
//
// Ownership: a plain value, copied and moved freely. Thread safety: none
// shared; one description is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

class DirectoryDescription {
public:
    enum FileType : int32_t {
        Invalid = 0,
        Imaris = 1,
        DICOM = 2,
        TIFF = 3,
        PNG = 4,
        JPEG = 5,
        BMP = 6,
        VSI = 7,
        OIR = 8,
        ND2 = 9,
        CZI = 10,
        LIF = 11,
        Null = 12,
    };

    DirectoryDescription() = default;

    // Classifies the file and scans its folder for the series. A missing
    // file, an unknown extension or a failed content check (DICOM, ND2)
    // leaves the type Invalid. The selected key position is kept.
    void InspectByReferenceFile(std::string referencePath);

    FileType GetFileType() const { return m_fileType; }
    // The type the file's name alone gives (its extension, in any case),
    // without looking at the file: the candidates DICOM (".dcm" or no
    // extension) and ND2 are what InspectByReferenceFile then checks by
    // content; an unknown extension gives Invalid.
    static FileType TypeByName(const std::string& path);
    // The series as full paths, ordered by the selected key (by value:
    // "img9" before "img10"); DICOM series in instance-number order; the
    // reference's stem alone for container formats; empty when Invalid.
    // Files that differ only in other keys collapse to the last listed one.
    std::vector<std::string> GetFileList();
    std::string GetTemplateString() const { return m_templateString; }
    int32_t GetKeyPosCount() const { return m_keyPosCount; }
    // Ignored unless 0 <= position < GetKeyPosCount().
    void SetKeyPos(int32_t position);
    // The reference file's name without its folder.
    std::string GetOnlyReferenceFile() const;

private:
    void ScanDICOMSeries(int32_t referenceSeries);
    void FindKeys();

    std::filesystem::path m_referencePath;
    FileType m_fileType = Null;
    std::vector<std::string> m_fileNames;
    std::filesystem::path m_folder;
    std::string m_extension;
    std::string m_templateString;
    std::string m_pattern;
    std::vector<int32_t> m_keyPositions;
    int32_t m_keyPosCount = 0;
    int32_t m_keyPos = 0;
};

// Whole-string, case-sensitive match: "?" is any one character, "*" any run
// of characters (shortest first).
bool WildCmp(const char* string, const char* pattern);
// The same, and [begin, end) is what star number `starIndex` (from 0)
// consumed on the last attempt. Set begin and end to null before the call;
// the capture is left in place whether or not the whole match succeeds.
bool WildCmp(const char* string, const char* pattern, uint32_t starIndex, const char*& begin, const char*& end);
// Like WildCmp, but "*" consumes digits only (or none) and "?" is an
// ordinary character.
bool WildDigit(const char* string, const char* pattern);
bool WildDigit(const char* string, const char* pattern, int32_t starIndex, const char*& begin, const char*& end);
