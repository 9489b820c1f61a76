// Byte layouts of the zip records that SB::ZipReader and SB::ZipWriter share:
// the local header, the central-directory record, the zip64 blocks and the
// three end records. Each record encodes to and decodes from its exact
// little-endian bytes, whatever the host's byte order or struct padding.
//
// Private to the zip reader and writer (and their tests). Plain values; safe
// to use from any thread.
#pragma once

#include "foundation/FileHandle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace SB::ZipRecords {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

// Entry names are Latin-1 bytes. A path maps to them character by character
// (a character beyond Latin-1 becomes "?"; a byte that is not UTF-8 stands
// for itself), so a name round-trips through the path the reader gives it.
inline std::string Latin1FromPath(const Path& path)
{
    std::string latin1;
    for (wchar_t c : PathToWide(path))
        latin1 += static_cast<uint32_t>(c) <= 0xFF ? static_cast<char>(c) : '?';
    return latin1;
}
inline Path PathFromLatin1(const std::string& latin1)
{
    std::wstring wide;
    for (unsigned char c : latin1)
        wide += static_cast<wchar_t>(c);
    return PathFromWide(wide);
}

// Every version field the writer produces.
constexpr uint16_t kVersion = 62;
constexpr uint16_t kZip64BlockId = 0x0001;
// Flags bit 0: the entry's name and stored bytes are scrambled.
constexpr uint16_t kFlagScrambled = 0x0001;
// A 32-bit size or offset field whose value lives in the zip64 block.
constexpr uint32_t kInZip64 = 0xFFFFFFFFu;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kMethodLZ4 = 30; // our own method number

// Longest name the reader accepts (its buffer holds the name and a terminator).
constexpr size_t kMaxNameLength = 1023;

inline void Put16(char* p, uint16_t v)
{
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
}
inline void Put32(char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}
inline void Put64(char* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}
inline uint16_t Get16(const char* p)
{
    return static_cast<uint16_t>(static_cast<uint8_t>(p[0]) | (static_cast<uint8_t>(p[1]) << 8));
}
inline uint32_t Get32(const char* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}
inline uint64_t Get64(const char* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(p[i]);
    return v;
}

// Followed by the name, the extra field and the data.
struct LocalHeader {
    static constexpr size_t kSize = 30;
    uint32_t signature = kLocalHeaderSignature;
    uint16_t version = kVersion;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put32(&b[0], signature);
        Put16(&b[4], version);
        Put16(&b[6], flags);
        Put16(&b[8], method);
        Put16(&b[10], time);
        Put16(&b[12], date);
        Put32(&b[14], crc32);
        Put32(&b[18], compressedSize);
        Put32(&b[22], uncompressedSize);
        Put16(&b[26], nameLength);
        Put16(&b[28], extraLength);
        return b;
    }
    static LocalHeader Decode(const char* b)
    {
        LocalHeader h;
        h.signature = Get32(&b[0]);
        h.version = Get16(&b[4]);
        h.flags = Get16(&b[6]);
        h.method = Get16(&b[8]);
        h.time = Get16(&b[10]);
        h.date = Get16(&b[12]);
        h.crc32 = Get32(&b[14]);
        h.compressedSize = Get32(&b[18]);
        h.uncompressedSize = Get32(&b[22]);
        h.nameLength = Get16(&b[26]);
        h.extraLength = Get16(&b[28]);
        return h;
    }
};

// The zip64 block after a local header's name: both sizes.
struct LocalZip64Block {
    static constexpr size_t kSize = 20;
    uint16_t id = kZip64BlockId;
    uint16_t blockSize = 16;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put16(&b[0], id);
        Put16(&b[2], blockSize);
        Put64(&b[4], uncompressedSize);
        Put64(&b[12], compressedSize);
        return b;
    }
};

// Fixed part of a central-directory record; followed by the name, the extra
// field (our writer: the zip64 block) and the comment.
struct CentralHeader {
    static constexpr size_t kSize = 46;
    uint32_t signature = kCentralHeaderSignature;
    uint16_t versionMadeBy = kVersion;
    uint16_t versionNeeded = kVersion;
    uint16_t flags = 0;
    uint16_t method = kMethodStored;
    uint16_t time = 0;
    uint16_t date = 0;
    uint32_t crc32 = 0;
    uint32_t compressedSize = 0;
    uint32_t uncompressedSize = 0;
    uint16_t nameLength = 0;
    uint16_t extraLength = 0;
    uint16_t commentLength = 0;
    uint16_t diskNumberStart = 0;
    uint16_t internalAttributes = 0;
    uint32_t externalAttributes = 0;
    uint32_t localHeaderOffset = kInZip64;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put32(&b[0], signature);
        Put16(&b[4], versionMadeBy);
        Put16(&b[6], versionNeeded);
        Put16(&b[8], flags);
        Put16(&b[10], method);
        Put16(&b[12], time);
        Put16(&b[14], date);
        Put32(&b[16], crc32);
        Put32(&b[20], compressedSize);
        Put32(&b[24], uncompressedSize);
        Put16(&b[28], nameLength);
        Put16(&b[30], extraLength);
        Put16(&b[32], commentLength);
        Put16(&b[34], diskNumberStart);
        Put16(&b[36], internalAttributes);
        Put32(&b[38], externalAttributes);
        Put32(&b[42], localHeaderOffset);
        return b;
    }
    static CentralHeader Decode(const char* b)
    {
        CentralHeader h;
        h.signature = Get32(&b[0]);
        h.versionMadeBy = Get16(&b[4]);
        h.versionNeeded = Get16(&b[6]);
        h.flags = Get16(&b[8]);
        h.method = Get16(&b[10]);
        h.time = Get16(&b[12]);
        h.date = Get16(&b[14]);
        h.crc32 = Get32(&b[16]);
        h.compressedSize = Get32(&b[20]);
        h.uncompressedSize = Get32(&b[24]);
        h.nameLength = Get16(&b[28]);
        h.extraLength = Get16(&b[30]);
        h.commentLength = Get16(&b[32]);
        h.diskNumberStart = Get16(&b[34]);
        h.internalAttributes = Get16(&b[36]);
        h.externalAttributes = Get32(&b[38]);
        h.localHeaderOffset = Get32(&b[42]);
        return h;
    }
};

// The zip64 block after a central-directory record's name: both sizes and
// the local header's offset.
struct CentralZip64Block {
    static constexpr size_t kSize = 28;
    uint16_t id = kZip64BlockId;
    uint16_t blockSize = 24;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put16(&b[0], id);
        Put16(&b[2], blockSize);
        Put64(&b[4], uncompressedSize);
        Put64(&b[12], compressedSize);
        Put64(&b[20], localHeaderOffset);
        return b;
    }
};

struct Zip64End {
    static constexpr size_t kSize = 56;
    uint32_t signature = kZip64EndSignature;
    uint64_t sizeOfRest = kSize - 12;
    uint16_t versionMadeBy = kVersion;
    uint16_t versionNeeded = kVersion;
    uint32_t disk = 0;
    uint32_t directoryDisk = 0;
    uint64_t recordsOnDisk = 0;
    uint64_t totalRecords = 0;
    uint64_t directorySize = 0;
    uint64_t directoryOffset = 0;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put32(&b[0], signature);
        Put64(&b[4], sizeOfRest);
        Put16(&b[12], versionMadeBy);
        Put16(&b[14], versionNeeded);
        Put32(&b[16], disk);
        Put32(&b[20], directoryDisk);
        Put64(&b[24], recordsOnDisk);
        Put64(&b[32], totalRecords);
        Put64(&b[40], directorySize);
        Put64(&b[48], directoryOffset);
        return b;
    }
    static Zip64End Decode(const char* b)
    {
        Zip64End r;
        r.signature = Get32(&b[0]);
        r.sizeOfRest = Get64(&b[4]);
        r.versionMadeBy = Get16(&b[12]);
        r.versionNeeded = Get16(&b[14]);
        r.disk = Get32(&b[16]);
        r.directoryDisk = Get32(&b[20]);
        r.recordsOnDisk = Get64(&b[24]);
        r.totalRecords = Get64(&b[32]);
        r.directorySize = Get64(&b[40]);
        r.directoryOffset = Get64(&b[48]);
        return r;
    }
};

struct Zip64Locator {
    static constexpr size_t kSize = 20;
    uint32_t signature = kZip64LocatorSignature;
    uint32_t disk = 0;
    uint64_t zip64EndOffset = 0;
    uint32_t diskCount = 1;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put32(&b[0], signature);
        Put32(&b[4], disk);
        Put64(&b[8], zip64EndOffset);
        Put32(&b[16], diskCount);
        return b;
    }
    static Zip64Locator Decode(const char* b)
    {
        Zip64Locator r;
        r.signature = Get32(&b[0]);
        r.disk = Get32(&b[4]);
        r.zip64EndOffset = Get64(&b[8]);
        r.diskCount = Get32(&b[16]);
        return r;
    }
};

// The last 22 bytes of an archive (no archive comment).
struct EndRecord {
    static constexpr size_t kSize = 22;
    uint32_t signature = kEndSignature;
    uint16_t disk = 0;
    uint16_t directoryDisk = 0;
    uint16_t recordsOnDisk = 0;
    uint16_t totalRecords = 0;
    uint32_t directorySize = kInZip64;
    uint32_t directoryOffset = kInZip64;
    uint16_t commentLength = 0;

    std::array<char, kSize> Encode() const
    {
        std::array<char, kSize> b{};
        Put32(&b[0], signature);
        Put16(&b[4], disk);
        Put16(&b[6], directoryDisk);
        Put16(&b[8], recordsOnDisk);
        Put16(&b[10], totalRecords);
        Put32(&b[12], directorySize);
        Put32(&b[16], directoryOffset);
        Put16(&b[20], commentLength);
        return b;
    }
    static EndRecord Decode(const char* b)
    {
        EndRecord r;
        r.signature = Get32(&b[0]);
        r.disk = Get16(&b[4]);
        r.directoryDisk = Get16(&b[6]);
        r.recordsOnDisk = Get16(&b[8]);
        r.totalRecords = Get16(&b[10]);
        r.directorySize = Get32(&b[12]);
        r.directoryOffset = Get32(&b[16]);
        r.commentLength = Get16(&b[20]);
        return r;
    }
};

} // namespace SB::ZipRecords
