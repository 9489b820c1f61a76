/*
 * Spreads a record that arrives in pieces of any size over pooled datagram buffers, opening the
 * next buffer when the current one is full. Begin has to come first, as it opens the fragment
 * Write appends to; Finish then patches the total into every buffer and makes the packets. Running
 * out of indices only sets a flag, so a serialiser sees its writes succeed and the refusal shows
 * at Finish.
 */
#include "multiplayer/FragmentWriter.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr size_t kIdBytes = 4;
constexpr size_t kMaxFragments = UINT16_MAX;
} // namespace

void FragmentWriter::Begin(const char* prefix)
{
    std::memcpy(m_prefix, prefix, kPacketPrefixBytes);
    m_recordBytes = 0;
    m_overflow = false;
    m_fragments.clear();
    StartFragment();
}

bool FragmentWriter::StartFragment()
{
    // Indices run from 0 to 65,534, so the count, 65,535 at most, still fits the 16-bit groupSize.
    if (m_fragments.size() >= kMaxFragments) {
        m_overflow = true;
        return false;
    }
    const uint16_t index = static_cast<uint16_t>(m_fragments.size());
    Fragment fragment{m_pool.Acquire(), kPacketPrefixBytes};
    char* bytes = reinterpret_cast<char*>(fragment.buffer.get());
    std::memcpy(bytes, m_prefix, kPacketPrefixBytes);
    std::memcpy(bytes + kGroupIDOffset, &index, sizeof index);
    if (index > 0) {
        std::memcpy(bytes + fragment.length, m_id, kIdBytes);
        fragment.length += kIdBytes;
    }
    m_fragments.push_back(std::move(fragment));
    return true;
}

bool FragmentWriter::Write(const char* data, size_t size)
{
    // The id may come in pieces: writes of 2 and then 10 bytes each add 2 to m_id.
    if (size > 0 && m_recordBytes < kIdBytes) {
        const size_t idBytes = std::min(size, kIdBytes - m_recordBytes);
        std::memcpy(m_id + m_recordBytes, data, idBytes);
    }
    m_recordBytes += size;
    while (size > 0 && !m_overflow) {
        Fragment* fragment = &m_fragments.back();
        // Tested only while bytes remain, so a record that exactly fills a buffer gets no empty
        // fragment after it.
        if (fragment->length == kMaxDatagramBytes) {
            if (!StartFragment())
                break;
            fragment = &m_fragments.back();
        }
        const size_t take = std::min(size, kMaxDatagramBytes - fragment->length);
        std::memcpy(fragment->buffer.get() + fragment->length, data, take);
        fragment->length += take;
        data += take;
        size -= take;
    }
    return true;
}

bool FragmentWriter::Write(const wchar_t* data, size_t size)
{
    return Write(reinterpret_cast<const char*>(data), size);
}

bool FragmentWriter::Read(char*, size_t, size_t* count) const
{
    if (count)
        *count = 0;
    return false;
}

bool FragmentWriter::Finish(std::vector<Network::Packet>& out)
{
    const bool whole = !m_overflow && m_recordBytes >= kIdBytes;
    if (whole) {
        const uint16_t groupSize = static_cast<uint16_t>(m_fragments.size());
        for (Fragment& fragment : m_fragments) {
            std::memcpy(fragment.buffer.get() + kGroupSizeOffset, &groupSize, sizeof groupSize);
            out.push_back(DatagramPool::MakePacket(fragment.buffer, fragment.length));
        }
    }
    // The buffers go back to the pool (or live on in the packets).
    m_fragments.clear();
    return whole;
}
