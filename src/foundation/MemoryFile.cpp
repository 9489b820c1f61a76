/*
 * Implements reading and writing over a byte buffer with one position shared by both directions.
 * The base class keeps to the existing size, while the appendable stream overrides Write to grow
 * its buffer. Buffers from new[] and from malloc are kept to separate classes, as each must be
 * freed its own way.
 */
#include "foundation/MemoryFile.h"

#include <cstdlib>
#include <cstring>

namespace SB {

bool MemoryFileBase::Read(char* buffer, size_t size, size_t* count) const
{
    // Seek accepts any offset, so the position is tested before the unsigned subtraction, which
    // would otherwise wrap. With size 10 and position 7, a request for 5 bytes copies 3, moves to
    // 10 and returns false.
    size_t available = m_position < m_size ? m_size - m_position : 0;
    size_t done = size <= available ? size : available;
    if (done > 0)
        std::memcpy(buffer, m_data + m_position, done);
    m_position += done;
    if (count)
        *count = done;
    return done == size;
}

bool MemoryFileBase::Write(const char* data, size_t size)
{
    if (!m_data || m_position > m_size || size > m_size - m_position)
        return false;
    if (size > 0)
        std::memcpy(m_data + m_position, data, size);
    m_position += size;
    return true;
}

MemoryFile::MemoryFile(const char* source, size_t size)
{
    // new[] of zero bytes still gives a distinct pointer, so an empty copy
    // is a valid stream.
    m_data = new char[size];
    m_size = size;
    if (source && size > 0)
        std::memcpy(m_data, source, size);
}

MemoryFile::~MemoryFile()
{
    delete[] m_data;
}

MemoryFileAppenable::MemoryFileAppenable()
{
    m_data = static_cast<char*>(std::malloc(50));
    // After a failed malloc the capacity is 0 and the null buffer makes Write and Reserve return
    // false.
    m_capacity = m_data ? 50 : 0;
}

MemoryFileAppenable::MemoryFileAppenable(char* mallocBuffer, size_t size)
    : MemoryFileBase(mallocBuffer, size), m_capacity(size)
{
}

MemoryFileAppenable::~MemoryFileAppenable()
{
    std::free(m_data);
}

bool MemoryFileAppenable::Reserve(size_t bytes)
{
    // A write reaching `end` keeps one byte more than `end` (see Write).
    if (!m_data || bytes == SIZE_MAX)
        return false;
    if (m_capacity >= bytes + 1)
        return true;
    char* grown = static_cast<char*>(std::realloc(m_data, bytes + 1));
    if (!grown)
        return false;
    m_data = grown;
    m_capacity = bytes + 1;
    return true;
}

bool MemoryFileAppenable::Write(const char* data, size_t size)
{
    if (!m_data)
        return false;
    size_t end = m_position + size;
    if (end < m_position)
        return false; // overflow
    // Equality counts too, so a write ending exactly at the size also secures the spare byte after
    // it.
    if (end >= m_size) {
        if (m_capacity < end + 1) {
            // Doubles until the capacity exceeds `end`: an end of 60 gives 64, but 64 gives 128.
            size_t capacity = 1;
            while (capacity <= end) {
                if (capacity > (SIZE_MAX >> 1))
                    return false;
                capacity <<= 1;
            }
            char* grown = static_cast<char*>(std::realloc(m_data, capacity));
            if (!grown)
                return false;
            // The block may have moved, so pointers taken earlier from GetPointer are no longer
            // valid.
            m_data = grown;
            m_capacity = capacity;
        }
        // A write that starts past the end leaves a gap; zero it rather than
        // expose uninitialised bytes.
        if (m_position > m_size)
            std::memset(m_data + m_size, 0, m_position - m_size);
        m_size = end;
    }
    if (size > 0)
        std::memcpy(m_data + m_position, data, size);
    m_position = end;
    return true;
}

} // namespace SB
