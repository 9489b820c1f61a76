#include "statesync/CheckedReader.h"

namespace StateSync {

size_t CheckedReader::Remaining() const
{
    const size_t position = m_file.Tell();
    const size_t size = m_file.GetSize();
    return position < size ? size - position : 0;
}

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
    return size == 0 || m_file.Read(destination, size);
}

bool CheckedReader::AppendBytes(std::string& destination, size_t size)
{
    if (size > Remaining())
        return false;
    const size_t start = destination.size();
    destination.resize(start + size);
    if (size > 0 && !m_file.Read(destination.data() + start, size)) {
        destination.resize(start);
        return false;
    }
    return true;
}

bool CheckedReader::Skip(size_t size)
{
    if (size > Remaining())
        return false;
    m_file.Seek(m_file.Tell() + size);
    return true;
}

bool CheckedReader::ReadCount(int32_t& count, size_t minEntrySize)
{
    int32_t stored = 0;
    if (!Read(stored) || stored < 0)
        return false;
    if (minEntrySize > 0 && static_cast<uint64_t>(stored) > Remaining() / minEntrySize)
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
