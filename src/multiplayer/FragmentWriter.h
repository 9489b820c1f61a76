// FragmentWriter: a write-only stream that cuts one state record, as it is
// written, into the datagrams that carry it, so that the record's bytes are
// copied once, straight into the pooled buffers the packets are made of.
//
// Begin takes the 34-byte magic and header the fragments share (one
// sequence for all). The first fragment is that prefix and the record from
// its start; each further one is the prefix with its groupID, the record's
// state id (its first four bytes) again and the next stretch of the record,
// every fragment but the last 1,400 bytes long. Finish writes the count into
// every groupSize and hands out the packets; a record that fits one datagram
// is one datagram of groupSize 1.
//
// Any serialiser writes through it as through a file (SB::FileHandle over
// it); reads and seeks are refused. A record longer than 65,535 fragments
// can carry is refused at Finish; the bytes past that limit are dropped.
//
// Thread safety: one thread.
#pragma once

#include "multiplayer/DatagramPool.h"

#include "network/Packet.h"

#include "foundation/IFile.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class FragmentWriter final : public SB::IFile {
public:
    // Buffers come from `pool`, which must outlive the writer.
    explicit FragmentWriter(DatagramPool& pool) : m_pool(pool) {}

    // Starts a record under `prefix` (34 bytes: magic and header).
    void Begin(const char* prefix);
    // Ends it: the fragments in order, appended to `out`; false (nothing
    // appended) when the record is shorter than its state id or needs more
    // than 65,535 fragments.
    bool Finish(std::vector<Network::Packet>& out);
    // The record bytes written since Begin.
    size_t GetRecordSize() const { return m_recordBytes; }

    // --- IFile: sequential writes only ---
    const char* GetPointerConst() const override { return nullptr; }
    char* GetPointer() override { return nullptr; }
    bool Open(const SB::Path&, MODE) override { return false; }
    bool Valid() const override { return true; }
    void Seek(size_t) const override {}
    size_t Tell() const override { return m_recordBytes; }
    size_t GetSize() const override { return m_recordBytes; }
    bool Read(char*, size_t, size_t* count = nullptr) const override;
    bool Write(const wchar_t* data, size_t size) override;
    bool Write(const char* data, size_t size) override;
    void Flush() override {}

private:
    struct Fragment {
        std::shared_ptr<uint8_t[]> buffer;
        size_t length = 0;
    };
    // Opens the next fragment; false past the last groupID.
    bool StartFragment();

    DatagramPool& m_pool;
    char m_prefix[kPacketPrefixBytes] = {};
    char m_id[4] = {};
    size_t m_recordBytes = 0;
    bool m_overflow = false;
    // The fragments of the record being written; the list keeps its room.
    std::vector<Fragment> m_fragments;
};
