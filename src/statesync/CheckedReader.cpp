/*
 * Reads values from a stream or a plain run of bytes, checking each size against the bytes left
 * before it copies, skips or allocates. A string goes through ReadCount, AppendBytes and ReadBytes
 * in turn, so a false length is refused before the string grows.
 */
#include "statesync/CheckedReader.h"

#include <cstring>

namespace StateSync {

bool CheckedReader::ReadBool(bool& value)
{
    uint8_t byte = 0;
    if (!Read(byte))
        return false;
    value = byte != 0;
    return true;
}

bool CheckedReader::ReadBytes(char* destination, size_t size)
{
    if (size > Remaining())
        return false;
    if (size == 0)
        return true;
    if (m_data) {
        std::memcpy(destination, m_data + m_position, size);
        m_position += size;
        return true;
    }
    if (!m_file)
        return false;
    // The stream keeps the position on this path, so it is fetched back even after a failed read.
    const bool read = m_file->Read(destination, size);
    m_position = m_file->Tell();
    return read;
}

bool CheckedReader::AppendBytes(std::string& destination, size_t size)
{
    if (size > Remaining())
        return false;
    const size_t start = destination.size();
    destination.resize(start + size);
    if (!ReadBytes(destination.data() + start, size)) {
        destination.resize(start);
        return false;
    }
    return true;
}

bool CheckedReader::Skip(size_t size)
{
    if (size > Remaining())
        return false;
    SeekTo(m_position + size);
    return true;
}

bool CheckedReader::ReadCount(int32_t& count, size_t minEntrySize)
{
    // Dividing the bytes left avoids a product that could overflow: with 100 left and 50-byte
    // entries, a count of 2 passes and 3 is refused. A minimum size of 0 leaves only the sign
    // check.
    int32_t stored = 0;
    if (!Read(stored) || stored < 0)
        return false;
    // A length of bytes (the common count) needs no division.
    if (minEntrySize == 1 ? static_cast<uint64_t>(stored) > Remaining()
                          : minEntrySize > 0 && static_cast<uint64_t>(stored) > Remaining() / minEntrySize)
        return false;
    count = stored;
    return true;
}

bool CheckedReader::ReadString(std::string& value)
{
    int32_t length = 0;
    if (!ReadCount(length, 1))
        return false;
    std::string text;
    if (!AppendBytes(text, static_cast<size_t>(length)))
        return false;
    value = std::move(text);
    return true;
}

} // namespace StateSync
