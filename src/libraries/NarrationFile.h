// NarrationFile: one recorded narration as it lies in a ".vxn" file: a small
// header, the names of the projects and the paths of the supplementary files
// the narration needs, its duration, the recording (the world-state stream
// with voice, opaque here) and a preview picture (one serialised Raster, or
// nothing).
//
// The file is the record's fields in order, little-endian, with no magic
// number, padding or checksum:
//   uint16 formatVersion, uint32 minBuildNumber,
//   int32 n + n strings (int32 byte length + bytes) of project names,
//   the same for the supplementary file paths,
//   int32 narrationDurationSeconds,
//   uint64 L + L bytes of the recording, uint64 L + L bytes of the preview.
// Writers set formatVersion 1; readers take any version and build number, as
// the layout has never changed.
//
// SB::WriteToFile<NarrationFile> and SB::ReadFromFile<NarrationFile> write
// and read a record at a stream's position. Reading checks every count and
// length against the bytes that follow before it takes anything: a damaged
// or foreign file stops at its first bad field, is logged once as unreadable
// and leaves a default record (NarrationFile::Read says which happened).
//
// Ownership: records are values; a copy shares the two embedded files with
// the record it came from (handles share their stream).
//
// Thread safety: a record and its embedded files belong to one thread at a
// time.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/Serialisation.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class NarrationFile {
public:
    static constexpr uint16_t kFormatVersion = 1;
    // The narrations' extension; the library compares it upper-cased.
    static constexpr const char* kExtension = ".vxn";

    struct NarrationFileHeader {
        uint16_t formatVersion = 0;
        // The build of the application that made the file.
        uint32_t minBuildNumber = 0;
    };

    struct Narration {
        // A new, empty, growable in-memory recording.
        Narration();
        int32_t narrationDurationSeconds = 0;
        // Read records leave it positioned at its end: seek to 0 before
        // reading it.
        SB::FileHandle recording;
    };

    // Empty lists, and an empty in-memory recording and preview.
    NarrationFile();

    NarrationFileHeader header;
    std::vector<std::string> projectNames;
    std::vector<std::string> supplementaryFilePaths;
    Narration narration;
    // Empty (size 0) when the narration has no preview picture.
    SB::FileHandle preview;

    // Reads a record at the stream's position into `record`. False, logged
    // once with the file and the first field that failed, when the bytes are
    // not a whole narration file; `record` is then a default record and the
    // stream's position is undefined.
    static bool Read(const SB::FileHandle& file, NarrationFile& record);
    // Read, but the fields before the embedded files only (header, project
    // names, supplementary file paths, duration): the recording and the
    // preview are checked for their lengths and left empty. For lists that
    // need a narration's projects or length without its megabytes.
    static bool ReadHead(const SB::FileHandle& file, NarrationFile& record);
};

#ifndef SWIG // the binary form is the engine's own business
// The record's seven fields, in file order, for both directions. Reading
// through it alone does not check the counts beforehand: callers read with
// NarrationFile::Read or SB::ReadFromFile.
void SerialiseFields(SB::SerialisationStream& stream, NarrationFile& record);

namespace SB {

template <>
struct Serialiser<NarrationFile> {
    // Every field at its least: 2 + 4 + 4 + 4 + 4 + 8 + 8.
    static constexpr size_t kMinEncodedSize = 34;
    static void Write(SerialisationStream& stream, const NarrationFile& value);
    // The checked read of NarrationFile::Read.
    static void Read(SerialisationStream& stream, NarrationFile& value);
};

} // namespace SB
#endif // SWIG
