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
#include <type_traits>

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

// One unsigned field in little-endian order, at its own width.
template <typename T>
inline void PutLE(char* p, T v)
{
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<char>(v >> (8 * i));
}
template <typename T>
inline T GetLE(const char* p)
{
    T v = 0;
    for (size_t i = sizeof(T); i-- > 0;)
        v = static_cast<T>((v << 8) | static_cast<uint8_t>(p[i]));
    return v;
}
inline uint16_t Get16(const char* p) { return GetLE<uint16_t>(p); }
inline uint32_t Get32(const char* p) { return GetLE<uint32_t>(p); }
inline uint64_t Get64(const char* p) { return GetLE<uint64_t>(p); }

// Encode and Decode of a record whose fields lie back to back, without gaps,
// in the order its Fields() passes them; each field's width is its type's.
// A record names its layout once, in Fields(), and the build refuses one
// whose field widths do not add up to its size.
template <typename Record, size_t Size>
struct PackedRecord {
    static constexpr size_t kSize = Size;

    std::array<char, kSize> Encode() const
    {
        static_assert(FieldBytes() == kSize, "the fields do not fill the record");
        std::array<char, kSize> b{};
        size_t at = 0;
        Record::Fields(static_cast<const Record&>(*this), [&](const auto&... field) {
            ((PutLE(&b[at], field), at += sizeof(field)), ...);
        });
        return b;
    }
    // Reads kSize bytes.
    static Record Decode(const char* b)
    {
        static_assert(FieldBytes() == kSize, "the fields do not fill the record");
        Record r;
        size_t at = 0;
        Record::Fields(r, [&](auto&... field) {
            ((field = GetLE<std::decay_t<decltype(field)>>(b + at), at += sizeof(field)), ...);
        });
        return r;
    }
    static constexpr size_t FieldBytes()
    {
        Record r{};
        return Record::Fields(r, [](const auto&... field) { return (sizeof(field) + ...); });
    }
};

// Followed by the name, the extra field and the data.
struct LocalHeader : PackedRecord<LocalHeader, 30> {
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

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.signature, r.version, r.flags, r.method, r.time, r.date, r.crc32, r.compressedSize,
                     r.uncompressedSize, r.nameLength, r.extraLength);
    }
};

// The zip64 block after a local header's name: both sizes.
struct LocalZip64Block : PackedRecord<LocalZip64Block, 20> {
    uint16_t id = kZip64BlockId;
    uint16_t blockSize = 16;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.id, r.blockSize, r.uncompressedSize, r.compressedSize);
    }
};

// Fixed part of a central-directory record; followed by the name, the extra
// field (our writer: the zip64 block) and the comment.
struct CentralHeader : PackedRecord<CentralHeader, 46> {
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

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.signature, r.versionMadeBy, r.versionNeeded, r.flags, r.method, r.time, r.date, r.crc32,
                     r.compressedSize, r.uncompressedSize, r.nameLength, r.extraLength, r.commentLength,
                     r.diskNumberStart, r.internalAttributes, r.externalAttributes, r.localHeaderOffset);
    }
};

// The zip64 block after a central-directory record's name: both sizes and
// the local header's offset.
struct CentralZip64Block : PackedRecord<CentralZip64Block, 28> {
    uint16_t id = kZip64BlockId;
    uint16_t blockSize = 24;
    uint64_t uncompressedSize = 0;
    uint64_t compressedSize = 0;
    uint64_t localHeaderOffset = 0;

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.id, r.blockSize, r.uncompressedSize, r.compressedSize, r.localHeaderOffset);
    }
};

struct Zip64End : PackedRecord<Zip64End, 56> {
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

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.signature, r.sizeOfRest, r.versionMadeBy, r.versionNeeded, r.disk, r.directoryDisk,
                     r.recordsOnDisk, r.totalRecords, r.directorySize, r.directoryOffset);
    }
};

struct Zip64Locator : PackedRecord<Zip64Locator, 20> {
    uint32_t signature = kZip64LocatorSignature;
    uint32_t disk = 0;
    uint64_t zip64EndOffset = 0;
    uint32_t diskCount = 1;

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.signature, r.disk, r.zip64EndOffset, r.diskCount);
    }
};

// The last 22 bytes of an archive (no archive comment).
struct EndRecord : PackedRecord<EndRecord, 22> {
    uint32_t signature = kEndSignature;
    uint16_t disk = 0;
    uint16_t directoryDisk = 0;
    uint16_t recordsOnDisk = 0;
    uint16_t totalRecords = 0;
    uint32_t directorySize = kInZip64;
    uint32_t directoryOffset = kInZip64;
    uint16_t commentLength = 0;

    template <typename Self, typename Visit>
    static constexpr auto Fields(Self& r, Visit&& visit)
    {
        return visit(r.signature, r.disk, r.directoryDisk, r.recordsOnDisk, r.totalRecords, r.directorySize,
                     r.directoryOffset, r.commentLength);
    }
};

} // namespace SB::ZipRecords
