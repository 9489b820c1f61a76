// PresentationFile: a presentation as it lies in a ".vxp" file: a header
// (format version, oldest build that may play it, title, author, creation
// date, description), free tags, a preview picture, the projects the
// narrations show (name, content hash, address), supplementary files
// embedded whole, and the narrations in playing order, each with its
// recording and, from format version 2 on, its own thumbnail.
//
// The file is the record's fields in order, little-endian, with no magic
// number, padding or checksum:
//   uint16 formatVersion, uint32 minBuildNumber,
//   title, author, creationDateString, description (each an int32 byte
//   length + the bytes),
//   int32 n + n tag strings,
//   uint64 L + L bytes of the preview (one serialised Raster, or nothing),
//   int32 n + n projects (name, hash, url),
//   int32 n + n supplementary files (name, int32 format, uint64 L + bytes),
//   int32 n + n narrations (name, int32 duration in seconds, uint64 L +
//   bytes of the recording and, for format version 2 or above only, uint64
//   L + bytes of the thumbnail).
// New files are written as version 2. A record of version 0 or 1 is written
// without thumbnails whatever it holds; any version of 2 or more is read and
// written with them.
//
// SB::WriteToFile<PresentationFile> and SB::ReadFromFile<PresentationFile>
// write and read a record at a stream's position. Reading checks every count
// and length against the bytes that follow before it takes anything: a
// damaged or foreign file stops at its first bad field, is logged once as
// unreadable and leaves a default record (PresentationFile::Read says which
// happened).
//
// Ownership: records are values; a copy shares the embedded files with the
// record it came from (handles share their stream).
//
// Thread safety: a record and its embedded files belong to one thread at a
// time.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class PresentationFile {
public:
    // The version new files are written with; versions below it have no
    // narration thumbnails.
    static constexpr uint16_t kFormatVersion = 2;
    static constexpr uint16_t kFirstVersionWithThumbnails = 2;
    // The presentations' extension, compared exactly.
    static constexpr const char* kExtension = ".vxp";
    // The library folder inside the program-data folder.
    static constexpr const char* kFolder = "presentation";

    // The on-disk layout has no padding whatever the record's memory holds:
    // every field is written on its own.
    struct PresentationFileHeader {
        uint16_t formatVersion = 0;
        // The oldest application build that may play the file.
        uint32_t minBuildNumber = 0;
        std::string title;
        std::string author;
        // UTC, "%Y-%m-%dT%TZ" (2021-12-01T14:03:09Z).
        std::string creationDateString;
        std::string description;
    };

    struct NarrationProject {
        std::string name;
        // The project's content hash, as the projects library keys it.
        std::string hash;
        std::string url;
    };

    struct SupplementaryFile {
        // An empty name and a new, empty, growable in-memory file.
        SupplementaryFile();
        std::string name;
        // PresentationLibrary::GetFileFormat's value: 0 PNG, 1 JPG, 2 PDF,
        // 3 card, 4 other.
        int32_t format = 0;
        SB::FileHandle file;
    };

    struct Narration {
        // An empty name and new, empty, growable in-memory recording and
        // thumbnail.
        Narration();
        std::string narrationName;
        int32_t narrationDurationSeconds = 0;
        // The narration player's record stream. Read records leave it
        // positioned at its end: seek to 0 before reading it.
        SB::FileHandle narrationRecording;
        // One serialised Raster, or empty.
        SB::FileHandle narrationThumbnail;

        // The thumbnail; an invalid Raster when there is none or it is not
        // a picture.
        Raster GetRaster() const;
    };

    // Empty strings and lists, an empty in-memory preview.
    PresentationFile();

    PresentationFileHeader header;
    std::vector<std::string> tags;
    // Empty (size 0) when the presentation has no preview picture.
    SB::FileHandle preview;
    std::vector<NarrationProject> projects;
    std::vector<SupplementaryFile> files;
    std::vector<Narration> narrations;

    // Whether a record of this version stores narration thumbnails.
    static bool HasThumbnails(uint16_t formatVersion) { return formatVersion >= kFirstVersionWithThumbnails; }

    // Reads a record at the stream's position into `record`. False, logged
    // once with the file and the first field that failed, when the bytes are
    // not a whole presentation; `record` is then a default record and the
    // stream's position is undefined.
    static bool Read(const SB::FileHandle& file, PresentationFile& record);

    // Whether `title` may name a presentation file: not empty, not "." or
    // "..", without a path separator or a NUL.
    static bool IsValidTitle(const std::string& title);
    // `time` in UTC as "%Y-%m-%dT%TZ".
    static std::string FormatCreationDate(std::time_t time);
    // The library path of a title: "presentation/<title>.vxp".
    static SB::Path PathForTitle(const std::string& title);
    // A new record: version 2, the build number, the texts, the creation
    // date of now, no tags, an empty preview and the three lists.
    static PresentationFile MakeNew(const std::string& title, const std::string& author,
                                    const std::string& description, int minBuildNumber,
                                    const std::vector<NarrationProject>& projects,
                                    const std::vector<SupplementaryFile>& files,
                                    const std::vector<Narration>& narrations);
    // Writes `record` whole to `path` at `location` through a ".tmp" beside
    // it, replacing a file of that name. False (logged) when it could not be
    // written; the old file is then as it was.
    static bool Save(const PresentationFile& record, const SB::Path& path, int location);
    // Makes a new record (MakeNew) and saves it as PathForTitle(title) in
    // the program-data folder. False (logged, nothing written) when the
    // title is not a file name or the write failed.
    static bool CreateNewFile(const std::string& title, const std::string& author, const std::string& description,
                              int minBuildNumber, const std::vector<NarrationProject>& projects,
                              const std::vector<SupplementaryFile>& files, const std::vector<Narration>& narrations);
};

#ifndef SWIG // the binary form is the engine's own business
// The record's eleven fields, in file order, for both directions. Reading
// through it alone does not check the counts beforehand: callers read with
// PresentationFile::Read or SB::ReadFromFile.
void SerialiseFields(SB::SerialisationStream& stream, PresentationFile& record);
void SerialiseFields(SB::SerialisationStream& stream, PresentationFile::NarrationProject& project);
void SerialiseFields(SB::SerialisationStream& stream, PresentationFile::SupplementaryFile& file);

namespace SB {

template <>
struct Serialiser<PresentationFile> {
    // Every field at its least: 2 + 4 + 4 x 4 + 4 + 8 + 4 + 4 + 4.
    static constexpr size_t kMinEncodedSize = 46;
    static void Write(SerialisationStream& stream, const PresentationFile& value);
    // The checked read of PresentationFile::Read.
    static void Read(SerialisationStream& stream, PresentationFile& value);
};

} // namespace SB
#endif // SWIG
