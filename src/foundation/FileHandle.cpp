/*
 * Reads and writes simple values, strings and LZ4 blocks through an IFile, and converts paths
 * between UTF-8 and wide strings. A block is a length and its data, with -1 marking data stored
 * raw. It does not record its unpacked size, so ReadCompressed must be given the size that
 * WriteCompressed had.
 */
#include "foundation/FileHandle.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"

#include <lz4.h>
#include <lz4hc.h>

#include <cwchar>
#include <vector>

namespace SB {

namespace {

constexpr int kCompressionLevel = 9;

} // namespace

FileHandle::FileHandle(IFile* file, const Path& path) : m_file(file), m_path(path) {}

FileHandle::FileHandle(IFilePtr file, const Path& path) : m_file(std::move(file)), m_path(path) {}

bool FileHandle::Valid() const
{
    return m_file && m_file->Valid();
}

bool FileHandle::Open(const Path& path, IFile::MODE mode)
{
    return m_file->Open(path, mode);
}

bool FileHandle::ReadBool(bool& v) const
{
    uint8_t byte = 0;
    bool ok = ReadRaw(byte);
    v = byte != 0;
    return ok;
}

bool FileHandle::WriteBool(bool v)
{
    return WriteRaw(static_cast<uint8_t>(v ? 1 : 0));
}

bool FileHandle::WriteCompressed(const char* data, size_t size)
{
    VXASSERT(size < LZ4_MAX_INPUT_SIZE, "size < LZ4_MAX_INPUT_SIZE");
    // LZ4 takes sizes as int; the casts below rely on this limit.
    if (size >= LZ4_MAX_INPUT_SIZE)
        return false;

    std::vector<char> buffer(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))) + 4);
    int compressed = 0;
    if (size > 0)
        compressed = LZ4_compress_HC(data, buffer.data(), static_cast<int>(size),
                                     static_cast<int>(buffer.size()), kCompressionLevel);
    // Packed data is kept only when it is smaller: 1000 bytes packed into 400 are stored as 400
    // and the packed bytes. Empty input, a failed compression (0) or no gain is stored as -1 and
    // the original bytes.
    if (compressed > 0 && static_cast<size_t>(compressed) < size) {
        WriteInt(compressed);
        return Write(buffer.data(), static_cast<size_t>(compressed));
    }
    WriteInt(-1);
    return Write(data, size);
}

bool FileHandle::ReadCompressed(char* destination, size_t size, size_t* count) const
{
    VXASSERT(size < LZ4_MAX_INPUT_SIZE, "size < LZ4_MAX_INPUT_SIZE");
    if (size >= LZ4_MAX_INPUT_SIZE)
        return false;

    int32_t compressedSize = 0;
    if (!ReadInt(compressedSize))
        return false;
    // Zero can never be a packed length, so it is read as raw data just like -1.
    if (compressedSize <= 0)
        return Read(destination, size, count);

    // The stored length is not trusted with an allocation the stream cannot
    // fill.
    size_t streamSize = GetSize(), position = Tell();
    // The position is compared first because the unsigned subtraction would wrap if it were past
    // the end. At position 90 of 100, a length of 20 is refused, as only 10 bytes are left.
    if (position > streamSize || static_cast<size_t>(compressedSize) > streamSize - position) {
        Print(LOG_ERROR, "Truncated compressed block in %s: %d bytes announced, %zu left", m_path.c_str(),
              compressedSize, position > streamSize ? size_t(0) : streamSize - position);
        if (count)
            *count = 0;
        return false;
    }
    std::vector<char> buffer(static_cast<size_t>(compressedSize));
    if (!Read(buffer.data(), buffer.size(), count))
        return false;
    // The safe decoder never reads or writes outside either buffer; a block
    // is sound only when it fills the destination exactly.
    int decoded = LZ4_decompress_safe(buffer.data(), destination, compressedSize, static_cast<int>(size));
    if (decoded < 0 || static_cast<size_t>(decoded) != size) {
        Print(LOG_ERROR, "Corrupt compressed block in %s: %d compressed bytes gave %d of %zu",
              m_path.c_str(), compressedSize, decoded, size);
        VXASSERT(decoded >= 0 && static_cast<size_t>(decoded) == size, "uncompressedSize == compressedSize");
        return false;
    }
    return true;
}

bool FileHandle::WriteString(const std::string& s)
{
    return Write(s.data(), s.size());
}

bool FileHandle::ReadString(std::string& s) const
{
    int32_t length = 0;
    if (!ReadInt(length) || length < 0)
        return false;
    // Do not trust the stored length with an allocation the stream cannot fill.
    size_t size = GetSize(), position = Tell();
    if (position > size || static_cast<size_t>(length) > size - position)
        return false;
    // A refused length leaves s untouched, but a read that fails from here on leaves it already
    // resized.
    s.resize(static_cast<size_t>(length));
    return Read(s.data(), s.size());
}

std::string FileHandle::ReadAsString()
{
    // Reads from the current position to the end, then goes back. The buffer is sized for the
    // whole file and cut to what arrived: at position 40 of 100, the text has 60 bytes.
    size_t position = Tell();
    std::string text(GetSize(), '\0');
    size_t count = 0;
    Read(text.data(), text.size(), &count);
    text.resize(count);
    Seek(position);
    return text;
}

namespace {

void AppendUtf8(std::string& out, uint32_t cp)
{
    // Each following byte carries six bits: 0x20AC becomes E2 82 AC.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

Path PathFromWide(const std::wstring& wide)
{
    std::string utf8;
    utf8.reserve(wide.size());
    // Each wchar_t is taken as a whole code point, as on Linux, where it has 32 bits.
    for (wchar_t c : wide)
        AppendUtf8(utf8, static_cast<uint32_t>(c));
    return Path(utf8);
}

std::wstring PathToWide(const Path& path)
{
    // Decode UTF-8; a byte that does not start a well-formed sequence passes
    // through as one unit, so that no name is lost.
    const std::string& s = path.native();
    std::wstring out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char lead = static_cast<unsigned char>(s[i]);
        size_t extra = lead >= 0xF0 && lead < 0xF8 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
        // Bytes from 0xF8 up also pass the 0xE0 test above and would get 2; they start no
        // sequence, so they stand alone.
        if (lead >= 0xF8)
            extra = 0;
        // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for 1, 2 or 3 following
        // bytes. E2 82 AC starts as 2, grows to 0x82 and ends as 0x20AC.
        uint32_t cp = extra == 0 ? lead : (lead & (0x3F >> extra));
        bool wellFormed = i + extra < s.size();
        for (size_t k = 1; wellFormed && k <= extra; ++k) {
            unsigned char next = static_cast<unsigned char>(s[i + k]);
            wellFormed = (next & 0xC0) == 0x80;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Only the lead byte is consumed, and the next one is examined afresh: C3 41 gives 0xC3
        // and then 'A'. PathFromWide does not restore such a byte; it writes 0xC3 as C3 83.
        if (!wellFormed) {
            cp = lead;
            extra = 0;
        }
        out += static_cast<wchar_t>(cp);
        i += extra + 1;
    }
    return out;
}

Path PathFromUtf8(const std::string& utf8)
{
    return Path(utf8);
}

std::string PathToUtf8(const Path& path)
{
    // Returns the stored bytes unchanged, without checking that they are well-formed UTF-8.
    return path.native();
}

} // namespace SB
