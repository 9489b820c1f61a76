/*
 * Opens a zip archive by walking its central directory and following each record to its local
 * header, from which an entry's name, sizes and method are taken. Entries go into a flat list, and
 * a tree of directories maps names to positions in that list, so lookups by path end in the same
 * open-by-index routine. Opening an entry checks its stated sizes before allocating memory, then
 * reads, unscrambles and decompresses it into a memory file. Unpacking the whole archive checks
 * the entire tree first and then writes it out folder by folder through that same routine.
 */
#include "foundation/ZipReader.h"

#include "foundation/DiskFile.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Scrambler.h"
#include "foundation/SizeArithmetic.h"
#include "foundation/StringEncoding.h"
#include "foundation/SystemInfo.h"
#include "foundation/ZipCodec.h"
#include "foundation/ZipRecords.h"

#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

namespace SB {

using namespace ZipRecords;

namespace {

// The most bytes one compressed byte can unpack to: a deflate stream spends
// at least two bits on a match of 258 bytes, an LZ4 block one byte on 255.
constexpr uint64_t kDeflateMaxRatio = 1032;
constexpr uint64_t kLZ4MaxRatio = 255;

// A path split at "/" and "\". Repeated separators count once; a trailing
// separator yields a final "." (which ends a directory walk).
struct SplitPath {
    bool absolute = false;
    std::vector<std::string> parts;
};

// For example "a//b\c/" gives the parts a, b, c and ".", while "/" gives no parts and only sets
// absolute. Archive names and lookup paths both pass through here, so they are compared by the
// same rules.
SplitPath Split(const std::string& text)
{
    SplitPath split;
    auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
    split.absolute = !text.empty() && isSeparator(text.front());
    std::string part;
    for (char c : text) {
        if (!isSeparator(c)) {
            part += c;
        } else if (!part.empty()) {
            split.parts.push_back(std::move(part));
            // A moved-from string has no specified content, so it is emptied before the next part
            // is collected.
            part.clear();
        }
    }
    if (!part.empty())
        split.parts.push_back(std::move(part));
    else if (!split.parts.empty() && isSeparator(text.back()))
        split.parts.emplace_back(".");
    return split;
}

// Names that would place an entry outside the folder it is unpacked into,
// or name no file at all.
bool IsUnsafe(const SplitPath& split)
{
    // The test for no parts has to come before back(), which needs at least one element.
    if (split.absolute || split.parts.empty() || split.parts.back() == ".")
        return true;
    // Only a whole component of two dots counts; a name such as "a..b" passes.
    for (const std::string& part : split.parts)
        if (part == "..")
            return true;
    return false;
}

// Finds the zip64 block among an extra field's blocks.
bool FindZip64Block(const std::string& extra, const char*& data, uint16_t& size)
{
    // Each block is a two-byte id, a two-byte length and then that many bytes of data. A 28-byte
    // extra field can thus hold one block with 24 bytes of data. On success `data` points into
    // `extra`, so the caller must keep that string alive and unchanged while it reads the block.
    size_t at = 0;
    while (at + 4 <= extra.size()) {
        uint16_t id = Get16(&extra[at]);
        uint16_t blockSize = Get16(&extra[at + 2]);
        // A block that claims more bytes than are left ends the search, so a returned size always
        // lies within the field.
        if (at + 4 + blockSize > extra.size())
            return false;
        if (id == kZip64BlockId) {
            data = &extra[at + 4];
            size = blockSize;
            return true;
        }
        at += 4 + blockSize;
    }
    return false;
}

// Buffered reads of the central directory, a window of it at a time, so that
// neither a large directory nor a corrupt offset costs one read per field or
// a buffer the size of the archive.
class Window {
public:
    Window(const FileHandle& file, uint64_t begin, uint64_t end) : m_file(file), m_begin(begin), m_end(end) {}

    // The `size` bytes at archive position `at`, or null when they do not
    // lie inside the window's range or cannot be read. Valid until the next
    // call.
    const char* Get(uint64_t at, size_t size)
    {
        // Testing `at` against m_end first keeps the subtraction from wrapping below zero.
        if (at < m_begin || at > m_end || size > m_end - at)
            return nullptr;
        // A request that is not wholly buffered starts a new window at `at`, normally 1 MiB long,
        // shorter near m_end and longer only for a larger request. Records read in ascending order
        // therefore share one file read among many calls.
        if (at < m_start || at + size > m_start + m_buffer.size()) {
            size_t length = static_cast<size_t>(std::min<uint64_t>(m_end - at, std::max<size_t>(size, kChunk)));
            m_buffer.resize(length);
            m_file.Seek(at);
            size_t got = 0;
            m_file.Read(m_buffer.data(), length, &got);
            // After a short read the buffer keeps only the bytes that arrived, so later calls
            // cannot be answered from the unread remainder.
            m_buffer.resize(got);
            m_start = at;
            if (got < size)
                return nullptr;
        }
        return m_buffer.data() + (at - m_start);
    }

private:
    static constexpr size_t kChunk = 1 << 20;
    // A reference, so the file handle must outlive the window.
    const FileHandle& m_file;
    uint64_t m_begin, m_end;
    uint64_t m_start = 0;
    std::string m_buffer;
};

} // namespace

// A null key becomes an empty string. The early returns leave the archive without entries;
// otherwise the whole directory is read here, so lookups afterwards need no file access.
ZipReader::ZipReader(const FileHandle& file, const char* key)
    : m_file(file), m_memoryLimit(GetSystemMemoryStatus().totalPhys), m_key(key ? key : "")
{
    // A limit of 0 would make SizeIsPlausible refuse every entry that is not empty, so an unknown
    // memory size is replaced.
    if (m_memoryLimit == 0)
        m_memoryLimit = kSizeOverflow;
    if (!m_file.GetFile() || !m_file.Valid())
        return;
    m_archiveSize = m_file.GetSize();
    if (m_archiveSize == 0)
        return;
    char signature[4] = {};
    // The first local header must sit at the very start: an archive with other data in front of
    // it, or one that holds only an end record, is not accepted.
    m_file.Seek(0);
    if (!m_file.Read(signature, 4) || Get32(signature) != kLocalHeaderSignature)
        return;
    // Set before the directory is read, because ReadCentralDirectory and RegisterEntry only ever
    // change it to false.
    m_valid = true;
    ReadCentralDirectory();
}

ZipReader::~ZipReader() = default;

std::string ZipReader::ArchiveName() const
{
    return m_file.GetPath().string();
}

// Finds the directory through the end record, or through the zip64 records when the offset
// overflowed, then registers one entry per central record. Damage found on the way clears m_valid,
// but entries already registered stay in the list and the tree.
void ZipReader::ReadCentralDirectory()
{
    const std::string archive = ArchiveName();
    char endBytes[EndRecord::kSize] = {};
    bool endRead = false;
    if (m_archiveSize >= EndRecord::kSize) {
        // The end record is looked for only in the archive's last bytes, so an archive with a
        // comment after it is reported as missing its signature.
        m_file.Seek(m_archiveSize - EndRecord::kSize);
        endRead = m_file.Read(endBytes, sizeof(endBytes));
    }
    EndRecord end = EndRecord::Decode(endBytes);
    if (!endRead || end.signature != kEndSignature) {
        VXLOG_ERROR("Zip file %s missing end of central directory sign.", archive.c_str());
        m_valid = false;
        return;
    }
    uint64_t count = end.totalRecords;
    uint64_t offset = end.directoryOffset;
    // Where the directory ends at the latest: the records after it.
    uint64_t directoryLimit = m_archiveSize - EndRecord::kSize;
    // Only an overflowed directory offset leads to the zip64 records. The locator sits directly
    // before the end record and gives the position of the zip64 end record. If either fails its
    // check, the 32-bit count and offset stay in use.
    if (end.directoryOffset == kInZip64 && m_archiveSize >= EndRecord::kSize + Zip64Locator::kSize) {
        char locatorBytes[Zip64Locator::kSize] = {}; // a short read leaves no signature
        m_file.Seek(m_archiveSize - EndRecord::kSize - Zip64Locator::kSize);
        m_file.Read(locatorBytes, sizeof(locatorBytes));
        Zip64Locator locator = Zip64Locator::Decode(locatorBytes);
        char zip64Bytes[Zip64End::kSize] = {};
        if (locator.signature == kZip64LocatorSignature && locator.zip64EndOffset < m_archiveSize) {
            m_file.Seek(locator.zip64EndOffset);
            if (m_file.Read(zip64Bytes, sizeof(zip64Bytes))) {
                Zip64End zip64End = Zip64End::Decode(zip64Bytes);
                if (zip64End.signature == kZip64EndSignature) {
                    count = zip64End.totalRecords;
                    offset = zip64End.directoryOffset;
                    // The directory must now end before the zip64 end record, which precedes the
                    // locator.
                    directoryLimit = locator.zip64EndOffset;
                }
            }
        }
    }

    // A record that reaches past the directory means the archive is cut
    // short (or its count is wrong); the walk stops there rather than read on.
    Window directory(m_file, offset, directoryLimit);
    uint64_t at = offset;
    for (uint64_t i = 0; i < count; ++i) {
        const char* fixed = directory.Get(at, CentralHeader::kSize);
        if (!fixed) {
            VXLOG_ERROR("Zip file %s missing central directory file header.", archive.c_str());
            m_valid = false;
            return;
        }
        // Decoded into a value at once, since the next Get may refill the buffer that `fixed`
        // points into.
        CentralHeader header = CentralHeader::Decode(fixed);
        uint64_t extraAt = at + CentralHeader::kSize + header.nameLength;
        // Moves on to the next record before the signature is checked, so that the `continue`
        // below does not look at the same position again. The position rests on the three lengths
        // this record states.
        at = extraAt + header.extraLength + header.commentLength;
        if (header.signature != kCentralHeaderSignature) {
            VXLOG_ERROR("Zip file %s missing central directory file header.", archive.c_str());
            m_valid = false;
            continue;
        }
        uint64_t localOffset = header.localHeaderOffset;
        // Central records supply only the position of the local header. Names and sizes are read
        // from there by RegisterEntry.
        if (header.localHeaderOffset == kInZip64) {
            const char* extraBytes = directory.Get(extraAt, header.extraLength);
            std::string extra = extraBytes ? std::string(extraBytes, header.extraLength) : std::string();
            const char* block = nullptr;
            uint16_t blockSize = 0;
            if (FindZip64Block(extra, block, blockSize)) {
                // The zip format lists 64-bit values only for the fields
                // whose 32-bit slots overflowed (uncompressed size,
                // compressed size, offset, in that order); our writer lists
                // all three whatever the slots hold.
                size_t skip = blockSize >= 24 ? 16
                                              : 8 * ((header.uncompressedSize == kInZip64) +
                                                     (header.compressedSize == kInZip64));
                // If only the uncompressed size and the offset overflowed, a 16-byte block gives
                // skip 8 and the offset comes from bytes 8 to 15. A 24-byte block gives skip 16
                // and bytes 16 to 23. A block too short for that leaves the 32-bit value in place.
                if (skip + 8 <= blockSize)
                    localOffset = Get64(block + skip);
            }
        }
        RegisterEntry(localOffset);
    }
}

// Reads one local header with its name and extra field, and adds a directory to the tree or a file
// to both the list and the tree. A header that cannot be read clears m_valid, whereas a refused
// name or a missing parent is only logged.
void ZipReader::RegisterEntry(uint64_t localHeaderOffset)
{
    const std::string archive = ArchiveName();
    char headerBytes[LocalHeader::kSize] = {};
    m_file.Seek(localHeaderOffset);
    LocalHeader header;
    bool headerRead = localHeaderOffset < m_archiveSize && m_file.Read(headerBytes, sizeof(headerBytes));
    if (headerRead)
        header = LocalHeader::Decode(headerBytes);
    if (!headerRead || header.signature != kLocalHeaderSignature) {
        VXLOG_ERROR("Zip file %s missing local header.", archive.c_str());
        m_valid = false;
        return;
    }
    // Refusing an empty name here is also what allows name.back() below.
    if (header.nameLength == 0 || header.nameLength > kMaxNameLength) {
        VXLOG_ERROR("Zip file %s has a header with filename of length %d.", archive.c_str(),
                  static_cast<int>(header.nameLength));
        m_valid = false;
        return;
    }
    std::string name(header.nameLength, '\0');
    std::string extra(header.extraLength, '\0');
    if (!m_file.Read(name.data(), name.size()) || !m_file.Read(extra.data(), extra.size())) {
        VXLOG_ERROR("Zip file %s missing local header.", archive.c_str());
        m_valid = false;
        return;
    }
    // The flag covers the name as well as the data. The name must be restored before its last
    // character can tell a directory from a file; the extra field is used as read.
    if (header.flags & kFlagScrambled)
        XorScrambleWithString(name.data(), name.size(), m_key.c_str());
    // The slash is removed so that Split does not add a final ".", for which IsUnsafe would refuse
    // every directory entry.
    bool isDirectory = name.back() == '/';
    if (isDirectory)
        name.pop_back();
    name = StringEncoding::CP437ToLatin1(name);

    SplitPath split = Split(name);
    bool unsafe = IsUnsafe(split);
    if (unsafe)
        VXLOG_ERROR("Zip file %s: entry %s would lie outside the archive's folder; refused.", archive.c_str(),
                  name.c_str());

    if (isDirectory) {
        if (unsafe)
            return;
        // Parents are never created on demand: "a/b/" is added only if "a/" was registered
        // earlier, so the order of the central directory matters.
        Directory* parent = FindDirectory(split.parts, split.parts.size() - 1);
        if (!parent) {
            VXLOG_ERROR("Cannot add directory to zip; parent directory not found");
            return;
        }
        // A repeated directory entry keeps what is already below it.
        parent->m_subdirectories.try_emplace(split.parts.back());
        return;
    }

    Entry entry;
    entry.m_name = name;
    // The data follows the fixed header, the name and the extra field. The lengths are those of
    // the local header, because the central record's extra field may differ in length.
    entry.m_dataOffset = localHeaderOffset + LocalHeader::kSize + header.nameLength + header.extraLength;
    entry.m_compressedSize = header.compressedSize;
    entry.m_uncompressedSize = header.uncompressedSize;
    const char* block = nullptr;
    uint16_t blockSize = 0;
    // The block holds 64-bit values in a fixed order, and `at` moves past each one taken. With
    // both 32-bit slots overflowed, bytes 0 to 7 are the uncompressed size and bytes 8 to 15 the
    // compressed one.
    if (FindZip64Block(extra, block, blockSize)) {
        size_t at = 0;
        if (header.uncompressedSize == kInZip64 && at + 8 <= blockSize) {
            entry.m_uncompressedSize = Get64(block + at);
            at += 8;
        }
        if (header.compressedSize == kInZip64 && at + 8 <= blockSize)
            entry.m_compressedSize = Get64(block + at);
    }
    entry.m_signature = header.signature;
    entry.m_version = header.version;
    entry.m_flags = header.flags;
    entry.m_method = header.method;
    entry.m_time = header.time;
    entry.m_date = header.date;
    entry.m_crc32 = header.crc32;
    // The 32-bit slots are kept as the header states them, beside the resolved 64-bit sizes that
    // the reading code uses.
    entry.m_compressedSize32 = header.compressedSize;
    entry.m_uncompressedSize32 = header.uncompressedSize;
    entry.m_nameLength = header.nameLength;
    entry.m_extraLength = header.extraLength;
    m_entries.push_back(std::move(entry));
    // The tree stores this position rather than a pointer, so it stays right when the vector grows
    // and moves its elements.
    int index = static_cast<int>(m_entries.size() - 1);
    if (unsafe)
        return; // reachable by index only
    Directory* parent = FindDirectory(split.parts, split.parts.size() - 1);
    if (!parent) {
        VXLOG_ERROR("Cannot add file to zip; directory not found");
        return;
    }
    // If a name occurs twice, the later entry takes it over; the earlier one can still be opened
    // by its index.
    parent->m_files[split.parts.back()] = index;
}

// Walks down the first `count` components from the root, which lets callers leave off a final file
// or directory name. A count of 0 gives the root, and an unknown component gives null. The pointer
// leads into the tree that this reader owns.
const ZipReader::Directory* ZipReader::FindDirectory(const std::vector<std::string>& components, size_t count) const
{
    const Directory* directory = &m_root;
    for (size_t i = 0; i < count; ++i) {
        // A "." ends the walk where it stands, so "a/b/" finds the same directory as "a/b".
        if (components[i] == ".")
            return directory;
        auto found = directory->m_subdirectories.find(components[i]);
        if (found == directory->m_subdirectories.end())
            return nullptr;
        directory = &found->second;
    }
    return directory;
}

// Shares the const walk. The cast only removes the constness added in this line, as the reader
// itself is not const here.
ZipReader::Directory* ZipReader::FindDirectory(const std::vector<std::string>& components, size_t count)
{
    return const_cast<Directory*>(static_cast<const ZipReader*>(this)->FindDirectory(components, count));
}

// An empty path has no components and gives the root; an absolute path gives null.
const ZipReader::Directory* ZipReader::GetDirectory(const Path& path) const
{
    SplitPath split = Split(Latin1FromPath(path));
    if (split.absolute)
        return nullptr;
    return FindDirectory(split.parts, split.parts.size());
}

// Returns the position in m_entries, or -1. A path with a trailing separator finds no file,
// because its last part is "." and no file is registered under that name.
int ZipReader::FindFile(const Path& path) const
{
    SplitPath split = Split(Latin1FromPath(path));
    if (split.absolute || split.parts.empty())
        return -1;
    const Directory* parent = FindDirectory(split.parts, split.parts.size() - 1);
    if (!parent)
        return -1;
    auto found = parent->m_files.find(split.parts.back());
    return found == parent->m_files.end() ? -1 : found->second;
}

bool ZipReader::FileExists(const Path& path) const
{
    return FindFile(path) >= 0;
}

FileHandle ZipReader::OpenFile(const Path& path)
{
    int index = FindFile(path);
    return index < 0 ? FileHandle() : OpenFile(index);
}

FileHandle ZipReader::OpenFile(const char* name)
{
    return name ? OpenFile(Path(name)) : FileHandle();
}

// Gives an empty handle on any failure, after logging the cause. The order matters: the method and
// the stated sizes are checked before memory is allocated, and the bytes are unscrambled before
// they are decompressed. The returned file holds the unpacked data in memory and does not read
// from the archive again.
FileHandle ZipReader::OpenFile(int index)
{
    const std::string archive = ArchiveName();
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size()) {
        VXLOG_ERROR("Zip file %s has no ID %d to open.", archive.c_str(), index);
        return FileHandle();
    }
    const Entry& entry = m_entries[static_cast<size_t>(index)];
    const char* name = entry.m_name.c_str();
    if (entry.m_method != kMethodStored && entry.m_method != kMethodDeflate && entry.m_method != kMethodLZ4) {
        VXLOG_ERROR("file has unsupported compression method. %s", name);
        return FileHandle();
    }
    if (entry.m_method == kMethodLZ4 &&
        (entry.m_uncompressedSize > 0x7FFFFFFF || entry.m_compressedSize > 0x7FFFFFFF)) {
        // LZ4 blocks count in int; no such block can be decoded.
        VXLOG_ERROR("Passing maximum LZ4 compression size while unzipping %s", name);
        VXLOG_ERROR("Error decompressing %s", name);
        return FileHandle();
    }
    // Done before the allocations below, so that a damaged header cannot ask for more memory than
    // its data could fill.
    if (!SizeIsPlausible(entry))
        return FileHandle();
    const uint64_t readSize = ReadSize(entry);

    std::shared_ptr<MemoryFile> result;
    std::unique_ptr<char[]> compressed;
    try {
        result = std::make_shared<MemoryFile>(nullptr, entry.m_uncompressedSize);
        if (entry.m_method != kMethodStored)
            compressed.reset(new char[readSize]);
    } catch (const std::bad_alloc&) {
        VXLOG_ERROR("Zip file %s: not enough memory to unpack %s (%llu bytes).", archive.c_str(), name,
                  static_cast<unsigned long long>(entry.m_uncompressedSize));
        return FileHandle();
    }
    // Stored data lands directly in the result; compressed data needs the separate buffer, which
    // is freed on return.
    char* target = entry.m_method == kMethodStored ? result->GetPointer() : compressed.get();
    bool complete = true;
    if (readSize > 0) {
        // Seek and Read share one file position, so they must run as a pair. The lock ends with
        // this block, which lets several threads unscramble and decompress at the same time.
        std::lock_guard<std::mutex> lock(m_fileMutex);
        m_file.Seek(entry.m_dataOffset);
        complete = m_file.Read(target, readSize);
    }
    if (!complete) {
        VXLOG_ERROR("Zip file %s: could not read the %llu bytes of %s.", archive.c_str(),
                  static_cast<unsigned long long>(readSize), name);
        return FileHandle();
    }
    // Scrambling was applied over the compressed bytes, so it has to come off before the decoder
    // sees them.
    if ((entry.m_flags & kFlagScrambled) && readSize > 0)
        XorScrambleWithString(target, readSize, m_key.c_str());

    // Stays true for stored entries, which are complete once read, and for LZ4 entries of size 0,
    // for which nothing is read.
    bool decoded = true;
    if (entry.m_method == kMethodDeflate) {
        decoded = ZipCodec::InflateRaw(compressed.get(), readSize, result->GetPointer(), entry.m_uncompressedSize);
    } else if (entry.m_method == kMethodLZ4 && entry.m_uncompressedSize > 0) {
        // Both sizes were checked against 0x7FFFFFFF above, so the casts to int keep their values.
        int size = LZ4_decompress_safe(compressed.get(), result->GetPointer(), static_cast<int>(readSize),
                                       static_cast<int>(entry.m_uncompressedSize));
        // Fewer bytes than the header promises would leave the tail undefined.
        decoded = size >= 0 && static_cast<uint64_t>(size) == entry.m_uncompressedSize;
    }
    if (!decoded) {
        VXLOG_ERROR("Error decompressing %s", name);
        return FileHandle();
    }
    return FileHandle(result, PathFromLatin1(entry.m_name));
}

// The number of archive bytes to fetch for an entry. SizeIsPlausible and OpenFile both use it, so
// the range that is checked is the range that is read.
uint64_t ZipReader::ReadSize(const Entry& entry)
{
    // A stored entry is read straight into the result, as many bytes as it
    // unpacks to; the others read their compressed bytes first.
    if (entry.m_method == kMethodLZ4 && entry.m_uncompressedSize == 0)
        return 0;
    return entry.m_method == kMethodStored ? entry.m_uncompressedSize : entry.m_compressedSize;
}

// Compares the sizes an entry states with the archive's length, with what its method can expand to
// and with the memory limit, without reading any data. Each refusal is logged with the numbers
// that led to it.
bool ZipReader::SizeIsPlausible(const Entry& entry) const
{
    const std::string archive = ArchiveName();
    const char* name = entry.m_name.c_str();
    const uint64_t readSize = ReadSize(entry);
    // Comparing by subtraction avoids a sum of offset and size that could wrap past 64 bits; the
    // first test keeps the subtraction itself from wrapping.
    if (entry.m_dataOffset > m_archiveSize || readSize > m_archiveSize - entry.m_dataOffset) {
        VXLOG_ERROR("Zip file %s is cut short: %s needs %llu bytes at offset %llu.", archive.c_str(), name,
                    static_cast<unsigned long long>(readSize), static_cast<unsigned long long>(entry.m_dataOffset));
        return false;
    }
    // A stored entry is its own bytes; the other methods are bounded by their
    // best ratio. Other methods are refused when the entry is opened.
    const uint64_t ratio = entry.m_method == kMethodDeflate ? kDeflateMaxRatio
                           : entry.m_method == kMethodLZ4   ? kLZ4MaxRatio
                                                            : 0;
    // For 100 compressed bytes the most that may be stated is 103200 bytes with deflate and 25500
    // with LZ4. A ratio of 0 skips the test.
    if (ratio != 0 && entry.m_uncompressedSize > MultiplySizes(entry.m_compressedSize, ratio)) {
        VXLOG_ERROR("Zip file %s: %s states %llu bytes, more than its %llu compressed bytes can unpack to.",
                    archive.c_str(), name, static_cast<unsigned long long>(entry.m_uncompressedSize),
                    static_cast<unsigned long long>(entry.m_compressedSize));
        return false;
    }
    if (entry.m_uncompressedSize > m_memoryLimit) {
        VXLOG_ERROR("Zip file %s: %s states %llu bytes, more than the memory limit of %llu bytes.", archive.c_str(),
                    name, static_cast<unsigned long long>(entry.m_uncompressedSize),
                    static_cast<unsigned long long>(m_memoryLimit));
        return false;
    }
    return true;
}

// The call stands to the left of `&& plausible`, so it runs even after a failure and one pass logs
// every bad entry in the tree.
bool ZipReader::TreeSizesArePlausible(const Directory& directory) const
{
    bool plausible = true;
    for (const auto& file : directory.m_files)
        plausible = SizeIsPlausible(m_entries[static_cast<size_t>(file.second)]) && plausible;
    for (const auto& subdirectory : directory.m_subdirectories)
        plausible = TreeSizesArePlausible(subdirectory.second) && plausible;
    return plausible;
}

// A single implausible size stops the whole job before a folder or file is created. Failures found
// later, such as data that does not decompress, can leave some files written and others not.
// Entries left out of the tree are neither checked nor unpacked.
bool ZipReader::UnzipTo(const Path& folder)
{
    if (!TreeSizesArePlausible(m_root)) {
        VXLOG_ERROR("Zip file %s: nothing is unpacked into %s.", ArchiveName().c_str(), folder.string().c_str());
        return false;
    }
    return UnzipDirectory(m_root, folder);
}

// Writes one directory's files, then descends into its subdirectories. A file that fails is
// skipped and makes the result false, but the rest are still tried; a folder that cannot be
// created gives up its whole branch.
bool ZipReader::UnzipDirectory(const Directory& directory, const Path& folder)
{
    const std::string archive = ArchiveName();
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        // The folder's existence decides, not the result of create_directories, which also returns
        // false when there was nothing to create.
        if (!std::filesystem::is_directory(folder)) {
            VXLOG_ERROR("Zip file %s: cannot create the folder %s (%s).", archive.c_str(), folder.string().c_str(),
                      error.message().c_str());
            return false;
        }
    }
    bool allWritten = true;
    for (const auto& [name, index] : directory.m_files) {
        // Unpacked fully before the target is opened, so an entry that fails to decode does not
        // touch a file already there.
        FileHandle entry = OpenFile(index);
        if (!entry.GetFile()) {
            allWritten = false; // already logged
            continue;
        }
        Path target = folder / PathFromLatin1(name);
        DiskFile out(target, IFile::FILE_WRITE);
        if (!out.Valid()) {
            VXLOG_ERROR("Zip file %s: cannot create %s.", archive.c_str(), target.string().c_str());
            allWritten = false;
            continue;
        }
        // An empty entry has nothing to write and counts as written.
        if (entry.GetSize() > 0 && !out.Write(entry.GetPointerConst(), entry.GetSize())) {
            VXLOG_ERROR("Zip file %s: cannot write %s.", archive.c_str(), target.string().c_str());
            allWritten = false;
        }
    }
    // The recursive call comes first in the condition, so a failure in one folder does not keep
    // its siblings from being unpacked.
    for (const auto& [name, subdirectory] : directory.m_subdirectories)
        allWritten = UnzipDirectory(subdirectory, folder / PathFromLatin1(name)) && allWritten;
    return allWritten;
}

} // namespace SB
