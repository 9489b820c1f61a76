// Test double: the multiplayer client with its session state set by the
// test, as a server would have set it (connection state, own slot, the
// occupied slots), without sockets. Everything else is the real client's.
#pragma once

#include "multiplayer/MultiplayerClient.h"

#include "statesync/StateProcessorRegister.h"

#include "foundation/MemoryFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Core;

namespace LumivoxTest {

class TestMultiplayerClient : public MultiplayerClient {
public:
    using MultiplayerClient::MultiplayerClient;

    // Recording (3) writes into a record stream of the double's own, which
    // the echo reads; the slot stays the test's.
    void SetState(int state)
    {
        if (state == kStateRecording && m_state != kStateRecording) {
            const int user = m_userId;
            m_recording = SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
            m_echo.stream = 0;
            m_sent.stream = 0;
            Record(m_recording);
            m_userId = user;
        }
        m_state = state;
    }
    void SetUserId(int id) { m_userId = id; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
    // Slot-27 vectors of snapshots a later one replaced within this frame.
    void SetUnseenDrawingNodes(std::vector<std::vector<StateSync::DrawingNode>> unseen)
    {
        m_unseenDrawingNodes = std::move(unseen);
    }
    // No server to hear from: the frame step leaves the state as set.
    void Update(float) override {}
    // The records this frame's update datagram gained since the last call.
    std::string TakeOutgoingUpdate()
    {
        const std::string all = GetCurrentUpdateRecords();
        const std::string fresh = all.size() >= m_taken ? all.substr(m_taken) : all;
        m_taken = all.size();
        return fresh;
    }

    // What a server would send back at once: the records written since the
    // last echo (the queued datagrams, fragment groups put back together,
    // then this frame's datagram) applied to the world state by the state
    // processors, as the next snapshot would apply them.
    void EchoOutgoingUpdate()
    {
        const std::string records = CollectRecords(m_echo);
        SB::FileHandle file(new SB::MemoryFile(records.data(), records.size()), SB::Path());
        StateSync::StateProcessorRegister::ProcessStates(m_world, file, false);
    }
    // The records written since the last call, whichever datagrams the
    // frames queued them in, as EchoOutgoingUpdate finds them; nothing is
    // applied.
    std::string TakeSentRecords() { return CollectRecords(m_sent); }

private:
    // How far a reader of the written records has come.
    struct RecordCursor {
        size_t datagrams = 0;
        size_t current = 0;
        size_t stream = 0;
    };

    std::string CollectRecords(RecordCursor& cursor)
    {
        std::string records;
        bool restarted = false;
        // What went into the record stream since the last read.
        if (m_recording.Valid()) {
            const std::string stream(m_recording.GetPointerConst(), m_recording.GetSize());
            while (cursor.stream + 12 <= stream.size()) {
                uint32_t size = 0;
                std::memcpy(&size, stream.data() + cursor.stream + 8, sizeof size);
                records += stream.substr(cursor.stream + 12, size);
                cursor.stream += 12 + size;
                restarted = true;
            }
        }
        const std::vector<std::string> queued = GetPendingDatagrams();
        if (queued.size() < cursor.datagrams) {
            cursor.datagrams = 0;
            restarted = true;
        }
        for (size_t i = cursor.datagrams; i < queued.size(); ++i) {
            const std::string& datagram = queued[i];
            UDPPacketHeader header;
            if (!ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header))
                continue;
            size_t from = header.groupID == 0 ? kPacketPrefixBytes : kPacketPrefixBytes + 4;
            // The datagram that was current at the last read: its read part.
            if (i == cursor.datagrams && header.groupSize <= 1 && !restarted)
                from += cursor.current;
            if (from < datagram.size())
                records += datagram.substr(from);
        }
        const std::string current = GetCurrentUpdateRecords();
        records += current.substr(restarted || queued.size() > cursor.datagrams
                                      ? 0
                                      : std::min(cursor.current, current.size()));
        cursor.datagrams = queued.size();
        cursor.current = current.size();
        return records;
    }

    size_t m_taken = 0;
    RecordCursor m_echo;
    RecordCursor m_sent;
    SB::FileHandle m_recording;
};

// Puts a TestMultiplayerClient over the core's world state in place of its
// client (the world state is reset) and returns it.
TestMultiplayerClient& InstallTestClient(Core& core);

} // namespace LumivoxTest
