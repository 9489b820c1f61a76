/*
 * Turns each added file or directory into a local header, its name and its bytes in the archive,
 * and gathers the matching central-directory records in memory until the destructor appends them.
 * The AddFile overloads end in the const char* one, which copies plain stored entries in steps and
 * prepares the others whole in memory; both routes record the entry through WriteEntryHead. The
 * running m_offset ties the two halves together: it is noted in the central record first and then
 * moved past the entry, so the bytes written must match the sizes given.
 */
#include "foundation/ZipWriter.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/Scrambler.h"
#include "foundation/StringEncoding.h"
#include "foundation/ZipCodec.h"
#include "foundation/ZipRecords.h"

#include <lz4.h>
#include <lz4hc.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace SB {

using namespace ZipRecords;

namespace {

// Records go out in the order of the calls, so a sequence of Append calls is the layout on disk.
template <typename Record> void Append(std::string& out, const Record& record)
{
    auto bytes = record.Encode();
    out.append(bytes.data(), bytes.size());
}

} // namespace

// A null key becomes the empty string, since std::string cannot be built from null. With a handle
// that holds no file, m_offset stays 0 and the Add calls and the destructor write nothing.
ZipWriter::ZipWriter(const FileHandle& file, const char* key)
    : m_file(file), m_key(key ? key : "")
{
    // Offsets are file positions, so a handle that does not start at 0 still
    // gets an archive whose records point at the right bytes.
    if (m_file.GetFile())
        m_offset = m_file.Tell();
}

ZipWriter::~ZipWriter()
{
    // Tests m_stopped and not the flag itself: a flag set after the last Add call has cut no entry
    // short, and the archive is still finished.
    if (!m_file.GetFile() || m_stopped)
        return;
    WriteBytes(m_centralDirectory.data(), m_centralDirectory.size());

    Zip64End zip64End;
    zip64End.recordsOnDisk = m_entryCount;
    zip64End.totalRecords = m_entryCount;
    zip64End.directorySize = m_directorySize;
    // No entry follows, so m_offset, where the next local header would start, is where the central
    // directory begins.
    zip64End.directoryOffset = m_offset;
    Zip64Locator locator;
    // Must be read after the central directory is written and before the tail is, because the
    // zip64 end record starts exactly here.
    locator.zip64EndOffset = m_file.Tell();
    EndRecord end;
    // The end record counts in 16 bits, so larger counts are capped and the true one stands in the
    // zip64 end record: 70000 entries give 65535 here, where a bare cast would give 4464.
    end.recordsOnDisk = end.totalRecords = m_entryCount > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(m_entryCount);

    std::string tail;
    Append(tail, zip64End);
    Append(tail, locator);
    Append(tail, end);
    WriteBytes(tail.data(), tail.size());
}

bool ZipWriter::CheckStop()
{
    // The stop latches: clearing the flag later does not revive the writer, whose last entry may
    // be incomplete.
    m_stopped = m_stopped || (m_stop && m_stop->load());
    return m_stopped;
}

bool ZipWriter::WriteBytes(const char* data, size_t size)
{
    if (size == 0 || m_file.Write(data, size))
        return true;
    // m_writeFailed only keeps the log to one line; later calls still try to write.
    if (!m_writeFailed)
        VXLOG_ERROR("Zip file %s: writing failed; the archive is incomplete.", m_file.GetPath().string().c_str());
    m_writeFailed = true;
    return false;
}

std::string ZipWriter::StoredName(const std::string& latin1Name, bool scramble) const
{
    // Conversion comes before scrambling, so unscrambling yields CP437 bytes. Callers take the
    // name length from this result, not from the name they were given.
    std::string name = StringEncoding::Latin1ToCP437(latin1Name);
    if (scramble)
        XorScrambleWithString(name.data(), name.size(), m_key.c_str());
    return name;
}

bool ZipWriter::CheckName(const std::string& name) const
{
    // The reader refuses empty names (and then the whole archive) and names
    // its buffer cannot hold, so such entries are not written at all.
    if (name.empty() || name.size() > kMaxNameLength) {
        VXLOG_ERROR("Zip file %s: entry name of %zu bytes not added (1 to %zu allowed).",
                  m_file.GetPath().string().c_str(), name.size(), kMaxNameLength);
        return false;
    }
    return true;
}

void ZipWriter::AddFile(const char* name, FileHandle file, int method, bool scramble)
{
    VXASSERT(name != nullptr, "ZipWriter::AddFile: no name");
    VXASSERT(file.GetFile() != nullptr, "ZipWriter::AddFile: empty handle for %s", name ? name : "");
    VXASSERT(method == kMethodStored || method == kMethodDeflate || method == kMethodLZ4,
             "ZipWriter::AddFile: unsupported method %d for %s", method, name ? name : "");
    VXASSERT(m_file.GetFile() != nullptr, "ZipWriter::AddFile: the writer has no archive file");
    // Repeats the asserted conditions so that the call still returns early where an assertion does
    // not halt the program.
    if (!name || !file.GetFile() || !m_file.GetFile() ||
        (method != kMethodStored && method != kMethodDeflate && method != kMethodLZ4))
        return;
    if (!CheckName(name) || CheckStop())
        return;
    if (method == kMethodStored && !scramble) {
        AddStoredInSteps(name, file);
        return;
    }
    std::string archivePath = m_file.GetPath().string();
    const char* archive = archivePath.c_str();

    uint64_t size = file.GetSize();
    std::unique_ptr<char[]> data;
    try {
        data.reset(new char[size]()); // zeros stand in for bytes a short read misses
    } catch (const std::bad_alloc&) {
        VXLOG_ERROR("Zip file %s: not enough memory to add %s (%llu bytes).", archive, name,
                  static_cast<unsigned long long>(size));
        return;
    }
    size_t count = 0;
    if (!file.Read(data.get(), size, &count))
        VXLOG_ERROR("Zip file %s: read only %zu of %llu bytes of %s; the rest is stored as zeros.", archive, count,
                  static_cast<unsigned long long>(size), name);

    // stored, compressedSize and method describe the bytes to write and must agree. They start out
    // as the raw data, so a branch that falls back only has to reset method.
    char* stored = data.get();
    uint64_t compressedSize = size;
    std::vector<char> compressed;
    if (method == kMethodLZ4) {
        if (size > LZ4_MAX_INPUT_SIZE) {
            // LZ4 blocks count in int; store such an entry rather than lose it.
            VXLOG_ERROR("Passing maximum LZ4 compression size while zipping %s", name);
            method = kMethodStored;
        } else if (size > 0) {
            // The casts to int are sound because size is at most LZ4_MAX_INPUT_SIZE here. The
            // bound allows for data that grows: 1000 bytes get 1000 + 1000/255 + 16 = 1019. A
            // result larger than the input is kept as LZ4 all the same.
            int bound = LZ4_compressBound(static_cast<int>(size));
            compressed.resize(static_cast<size_t>(bound));
            int result = LZ4_compress_HC(data.get(), compressed.data(), static_cast<int>(size), bound, 9);
            if (result <= 0) {
                VXLOG_ERROR("Zip file %s: LZ4 compression of %s failed; the entry is stored.", archive, name);
                method = kMethodStored;
            } else {
                stored = compressed.data();
                compressedSize = static_cast<uint64_t>(result);
            }
        } else {
            compressedSize = 0;
        }
    } else if (method == kMethodDeflate) {
        if (ZipCodec::DeflateRaw(data.get(), size, compressed)) {
            stored = compressed.data();
            compressedSize = compressed.size();
        } else {
            VXLOG_ERROR("Zip file %s: deflate of %s failed; the entry is stored.", archive, name);
            method = kMethodStored;
        }
    }

    // Must come before the scrambling below: for a stored entry, stored points into data, and
    // scrambling in place would change the bytes the checksum is meant to cover.
    const uint32_t crc = ZipCodec::Crc32(data.get(), size);
    if (scramble && compressedSize > 0)
        XorScrambleWithString(stored, compressedSize, m_key.c_str());
    if (WriteEntryHead(name, method, scramble, crc, size, compressedSize))
        WriteBytes(stored, compressedSize);
}

void ZipWriter::AddStoredInSteps(const char* name, const FileHandle& file)
{
    const std::string archive = m_file.GetPath().string();
    const uint64_t size = file.GetSize();
    // Kept so that the copying pass can start again at the same byte as the checksum pass.
    const size_t start = file.Tell();
    std::vector<char> step(static_cast<size_t>(std::min<uint64_t>(size, kStoredStep)));
    // The checksum goes in the header before the bytes: one pass for it,
    // one to copy.
    uint32_t crc = 0;
    uint64_t done = 0;
    while (done < size) {
        // Stopping in this pass leaves no trace of the entry, as neither its header nor its
        // central record exists yet.
        if (CheckStop())
            return;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, step.size()));
        size_t count = 0;
        file.Read(step.data(), want, &count);
        // Zeros stand in for bytes a short read misses.
        std::fill(step.begin() + static_cast<std::ptrdiff_t>(count), step.begin() + static_cast<std::ptrdiff_t>(want),
                  '\0');
        crc = ZipCodec::Crc32Continue(crc, step.data(), want);
        // Advances by want, not by count, so the loop ends even if the file yields nothing more. A
        // file of 10 MiB takes steps of 4, 4 and 2 MiB.
        done += want;
    }
    file.Seek(start);
    if (!WriteEntryHead(name, kMethodStored, false, crc, size, size))
        return;
    bool shortRead = false;
    for (done = 0; done < size;) {
        // The header is already out and the central record already in memory; the latched stop
        // keeps the destructor from writing a directory that lists this partial entry.
        if (CheckStop())
            return;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size - done, step.size()));
        size_t count = 0;
        if (!file.Read(step.data(), want, &count) || count < want)
            shortRead = true;
        std::fill(step.begin() + static_cast<std::ptrdiff_t>(count), step.begin() + static_cast<std::ptrdiff_t>(want),
                  '\0');
        if (!WriteBytes(step.data(), want))
            return;
        done += want;
    }
    if (shortRead)
        VXLOG_ERROR("Zip file %s: %s could not be read whole; the rest is stored as zeros.", archive.c_str(), name);
}

bool ZipWriter::WriteEntryHead(const char* name, int method, bool scramble, uint32_t crc, uint64_t size,
                               uint64_t storedSize)
{
    std::string storedName = StoredName(name, scramble);
    uint16_t flags = scramble ? kFlagScrambled : 0;

    CentralHeader central;
    central.flags = flags;
    central.method = static_cast<uint16_t>(method);
    central.crc32 = crc;
    central.compressedSize = kInZip64;
    central.uncompressedSize = kInZip64;
    central.nameLength = static_cast<uint16_t>(storedName.size());
    central.extraLength = CentralZip64Block::kSize;
    central.localHeaderOffset = kInZip64;
    CentralZip64Block centralBlock;
    centralBlock.uncompressedSize = size;
    centralBlock.compressedSize = storedSize;
    // Taken before m_offset is advanced below; afterwards it would point at the next entry.
    centralBlock.localHeaderOffset = m_offset;
    Append(m_centralDirectory, central);
    m_centralDirectory += storedName;
    Append(m_centralDirectory, centralBlock);

    LocalHeader local;
    local.flags = flags;
    local.method = static_cast<uint16_t>(method);
    local.crc32 = crc;
    local.compressedSize = kInZip64;
    local.uncompressedSize = kInZip64;
    local.nameLength = static_cast<uint16_t>(storedName.size());
    local.extraLength = LocalZip64Block::kSize;
    LocalZip64Block localBlock;
    localBlock.uncompressedSize = size;
    localBlock.compressedSize = storedSize;
    std::string head;
    Append(head, local);
    head += storedName;
    Append(head, localBlock);

    // Counts the data the caller has yet to write, so exactly storedSize bytes must follow. A
    // 5-byte name with 100 stored bytes moves m_offset by 5 + 100 + 30 + 20 = 155 and
    // m_directorySize by 5 + 46 + 28 = 79.
    m_offset += storedName.size() + storedSize + LocalHeader::kSize + LocalZip64Block::kSize;
    m_directorySize += storedName.size() + CentralHeader::kSize + CentralZip64Block::kSize;
    ++m_entryCount;
    return WriteBytes(head.data(), head.size());
}

void ZipWriter::AddFile(const std::string& name, FileHandle file, int method, bool scramble)
{
    // Passing c_str() means a name with an embedded null character is cut there.
    AddFile(name.c_str(), std::move(file), method, scramble);
}

void ZipWriter::AddFile(const Path& name, FileHandle file, int method, bool scramble)
{
    AddFile(Latin1FromPath(name).c_str(), std::move(file), method, scramble);
}

void ZipWriter::AddDirectory(const char* name, bool scramble)
{
    // The reader tells directories from files by the trailing "/" alone.
    const bool endsInSlash = name && *name != '\0' && name[std::strlen(name) - 1] == '/';
    VXASSERT(endsInSlash, "ZipWriter::AddDirectory: the name %s must end in \"/\"", name ? name : "");
    VXASSERT(m_file.GetFile() != nullptr, "ZipWriter::AddDirectory: the writer has no archive file");
    if (!endsInSlash || !m_file.GetFile())
        return;
    if (!CheckName(name) || CheckStop())
        return;
    // The slash was checked on the plain name; once scrambled, the stored name need not end in
    // one.
    std::string storedName = StoredName(name, scramble);
    uint16_t flags = scramble ? kFlagScrambled : 0;

    CentralHeader central;
    central.flags = flags;
    central.nameLength = static_cast<uint16_t>(storedName.size());
    central.extraLength = CentralZip64Block::kSize;
    central.localHeaderOffset = kInZip64;
    CentralZip64Block centralBlock;
    // Both sizes in the block stay 0, and only the offset carries information.
    centralBlock.localHeaderOffset = m_offset;
    Append(m_centralDirectory, central);
    m_centralDirectory += storedName;
    Append(m_centralDirectory, centralBlock);

    LocalHeader local;
    local.flags = flags;
    local.nameLength = static_cast<uint16_t>(storedName.size());
    std::string head;
    Append(head, local);
    head += storedName;
    WriteBytes(head.data(), head.size());

    // The local header has no zip64 block here, unlike a file's, so only the name and 30 bytes
    // count: "data/" moves m_offset by 35, while its central record still takes 79.
    m_offset += storedName.size() + LocalHeader::kSize;
    m_directorySize += storedName.size() + CentralHeader::kSize + CentralZip64Block::kSize;
    ++m_entryCount;
}

} // namespace SB
