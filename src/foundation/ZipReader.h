// SB::ZipReader: reads the engine's own zip archives (zip64 records; entries
// stored, raw-deflated or LZ4-compressed, optionally scrambled with a key),
// the format SB::ZipWriter produces.
//
// Construction reads the central directory once into a tree of directories
// and an entry list; both are fixed afterwards. Lookups answer from the tree,
// and OpenFile returns an entry completely unpacked as a new SB::MemoryFile
// owned by the returned handle. The reader shares the caller's archive handle
// and keeps the file open while it lives; readers are shared as ZipReaderPtr
// (the file system mounts them).
//
// Sizes an entry states are not trusted: before anything is allocated, its
// uncompressed size must be one that its compressed bytes can unpack to (a
// stored entry's own bytes, at most 1032 times the compressed bytes for
// deflate, 255 times for LZ4) and must lie within the reader's memory limit.
// An entry that fails either is refused with a logged error.
//
// Names in the tree are single path components in Latin-1 bytes; lookups
// compare bytes exactly, with "/" or "\" between components. An entry whose
// name is absolute or climbs out with ".." is kept out of the tree (reachable
// by index only), so UnzipTo writes only inside its target folder.
//
// Thread safety: construction and UnzipTo run on one thread. Afterwards the
// lookups and OpenFile may be called from any number of threads at once:
// every positioning and read on the archive file takes m_fileMutex.
#pragma once

#include "foundation/FileHandle.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SB {

class ZipReader {
public:
    struct Directory {
        std::map<std::string, Directory> m_subdirectories;
        // Name to the index of the entry in the entry list.
        std::map<std::string, int> m_files;
    };

    // Reads the archive's directory. A bad archive raises nothing: the
    // result is in IsValid, and entries registered before an error stay
    // usable. `key` unscrambles the entries flagged as scrambled.
    explicit ZipReader(const FileHandle& file, const char* key = "");
    ~ZipReader();

    ZipReader(const ZipReader&) = delete;
    ZipReader& operator=(const ZipReader&) = delete;

    bool IsValid() const { return m_valid; }

    // The most bytes one entry may unpack to; entries that state more are
    // refused. By default the machine's physical memory (no limit when it
    // cannot be read).
    void SetMemoryLimit(uint64_t bytes) { m_memoryLimit = bytes; }
    uint64_t GetMemoryLimit() const { return m_memoryLimit; }
    // The archive handle's path.
    const Path& GetFilePath() const { return m_file.GetPath(); }

    // The directory inside the reader, or null. The empty path is the root;
    // a trailing separator or a "." component ends the walk.
    const Directory* GetDirectory(const Path& path) const;
    bool DirExists(const Path& path) const { return GetDirectory(path) != nullptr; }
    bool FileExists(const Path& path) const;

    // The entry unpacked into memory, positioned at 0, with the entry's name
    // as its path; an empty handle when the entry is absent or cannot be
    // unpacked (the latter is logged).
    FileHandle OpenFile(const Path& path);
    FileHandle OpenFile(const char* name);
    FileHandle OpenFile(int index);

    // Number of entries in the entry list (files only; valid indices are
    // 0 to count - 1).
    int GetEntryCount() const { return static_cast<int>(m_entries.size()); }

    // Writes every file of the tree below `folder`, creating folders as
    // needed. An entry that cannot be unpacked or written is logged and
    // skipped; the rest is still written. True when every file was written.
    // An archive with an entry whose stated size is refused (see above) is
    // refused whole before anything, the folder included, is written.
    bool UnzipTo(const Path& folder);

private:
    struct Entry {
        std::string m_name; // full path in Latin-1, without a trailing "/"
        uint64_t m_dataOffset = 0;
        uint64_t m_compressedSize = 0; // after the zip64 block is applied
        uint64_t m_uncompressedSize = 0;
        // Local header fields as read.
        uint32_t m_signature = 0;
        uint16_t m_version = 0;
        uint16_t m_flags = 0;
        uint16_t m_method = 0;
        uint16_t m_time = 0;
        uint16_t m_date = 0;
        uint32_t m_crc32 = 0;
        uint32_t m_compressedSize32 = 0;
        uint32_t m_uncompressedSize32 = 0;
        uint16_t m_nameLength = 0;
        uint16_t m_extraLength = 0;
    };

    void ReadCentralDirectory();
    void RegisterEntry(uint64_t localHeaderOffset);
    Directory* FindDirectory(const std::vector<std::string>& components, size_t count);
    const Directory* FindDirectory(const std::vector<std::string>& components, size_t count) const;
    // Index of the file at `path` in the entry list, or -1.
    int FindFile(const Path& path) const;
    bool UnzipDirectory(const Directory& directory, const Path& folder);
    // The bytes of the entry's data that opening it reads from the archive.
    static uint64_t ReadSize(const Entry& entry);
    // False, logged, when the entry's data runs past the archive, or its
    // stated uncompressed size cannot come from its compressed bytes or
    // exceeds the memory limit.
    bool SizeIsPlausible(const Entry& entry) const;
    bool TreeSizesArePlausible(const Directory& directory) const;
    std::string ArchiveName() const;

    Directory m_root;
    std::vector<Entry> m_entries;
    FileHandle m_file;
    uint64_t m_archiveSize = 0; // the archive does not change while it is read
    uint64_t m_memoryLimit;
    std::string m_key;
    // Guards every Seek and Read on m_file once construction has ended.
    mutable std::mutex m_fileMutex;
    bool m_valid = false;
};

using ZipReaderPtr = std::shared_ptr<ZipReader>;

} // namespace SB
