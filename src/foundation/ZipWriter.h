// SB::ZipWriter: writes the engine's own zip archives, the layout that
// SB::ZipReader reads: zip64 records throughout, entries stored (method 0),
// raw-deflated at level 9 (method 8) or LZ4-HC-compressed at level 9
// (method 30), each optionally scrambled with the writer's key.
//
// Local headers and data reach the file at each Add call; the central
// directory is kept in memory and written, with the end records, by the
// destructor, which is the only way to finish an archive. Destroy the writer
// before the archive is read, and keep the caller's handle open until then.
// The writer shares the caller's handle and never seeks; offsets count from
// the handle's position when the writer was made (0 for a new file, which is
// what the reader expects).
//
// A stored entry that is not scrambled is copied in steps of a few
// megabytes (read twice: once for its checksum, once to copy), so that a
// multi-gigabyte file is packed in little memory; the other entries are held
// in memory whole while they are added. Failed writes are logged once per
// writer; nothing is thrown.
//
// A writer given a stop flag (SetStopFlag) checks it before each entry and
// each step of a stored copy: once it is set, the entry under way and every
// later one are left out and no central directory is written, so what is on
// disk is no archive; the caller discards it.
//
// Thread safety: one thread per writer; writers on different files are
// independent.
#pragma once

#include "foundation/FileHandle.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace SB {

class ZipWriter {
public:
    ZipWriter(const FileHandle& file, const char* key = "");
    // Writes the central directory and the end records.
    ~ZipWriter();

    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Appends one file entry holding the whole of `file`, read from its
    // current position (pass a handle at 0). `method` is 0, 8 or 30; any
    // other method is refused with an assertion. `name` is a Latin-1 path
    // inside the archive with "/" between components.
    void AddFile(const char* name, FileHandle file, int method, bool scramble = false);
    void AddFile(const std::string& name, FileHandle file, int method, bool scramble = false);
    void AddFile(const Path& name, FileHandle file, int method, bool scramble = false);

    // Appends one directory entry. `name` must end in "/"; add a directory
    // before the entries inside it.
    void AddDirectory(const char* name, bool scramble = false);

    // The flag that stops the packing (any thread sets it); it must outlive
    // the writer. Null: never stopped.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stop = stop; }
    // Whether the writer stopped for its flag and left the archive unfinished.
    bool Stopped() const { return m_stopped; }

private:
    // The bytes a stored entry is copied in at a time.
    static constexpr uint64_t kStoredStep = 4u << 20;

    void AddStoredInSteps(const char* name, const FileHandle& file);
    // Records the entry in the central directory and writes its local
    // header; false when the write failed.
    bool WriteEntryHead(const char* name, int method, bool scramble, uint32_t crc, uint64_t size,
                        uint64_t storedSize);
    // Converts the name, and scrambles it when asked, as it is stored.
    std::string StoredName(const std::string& latin1Name, bool scramble) const;
    // False (logged) for a name the reader would refuse.
    bool CheckName(const std::string& name) const;
    bool WriteBytes(const char* data, size_t size);
    // True once the stop flag was seen set; from then on nothing is written.
    bool CheckStop();

    FileHandle m_file;
    uint64_t m_offset = 0;        // where the next local header starts
    uint64_t m_directorySize = 0; // bytes the destructor's central directory takes
    // The encoded central directory: per entry, in the order of the calls,
    // the record's fixed part, the name as stored and the zip64 block.
    std::string m_centralDirectory;
    uint64_t m_entryCount = 0;
    std::string m_key;
    bool m_writeFailed = false;
    const std::atomic<bool>* m_stop = nullptr;
    bool m_stopped = false;
};

} // namespace SB
