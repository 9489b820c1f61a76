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
            m_echoedStream = 0;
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
        std::string records;
        bool restarted = false;
        // What went into the record stream since the last echo.
        if (m_recording.Valid()) {
            const std::string stream(m_recording.GetPointerConst(), m_recording.GetSize());
            while (m_echoedStream + 12 <= stream.size()) {
                uint32_t size = 0;
                std::memcpy(&size, stream.data() + m_echoedStream + 8, sizeof size);
                records += stream.substr(m_echoedStream + 12, size);
                m_echoedStream += 12 + size;
                restarted = true;
            }
        }
        const std::vector<std::string> queued = GetPendingDatagrams();
        if (queued.size() < m_echoedDatagrams) {
            m_echoedDatagrams = 0;
            restarted = true;
        }
        for (size_t i = m_echoedDatagrams; i < queued.size(); ++i) {
            const std::string& datagram = queued[i];
            UDPPacketHeader header;
            if (!ReadDatagramHeader(reinterpret_cast<const uint8_t*>(datagram.data()), datagram.size(), header))
                continue;
            size_t from = header.groupID == 0 ? kPacketPrefixBytes : kPacketPrefixBytes + 4;
            // The datagram that was current at the last echo: its echoed part.
            if (i == m_echoedDatagrams && header.groupSize <= 1 && !restarted)
                from += m_echoedCurrent;
            if (from < datagram.size())
                records += datagram.substr(from);
        }
        const std::string current = GetCurrentUpdateRecords();
        records += current.substr(restarted || queued.size() > m_echoedDatagrams
                                      ? 0
                                      : std::min(m_echoedCurrent, current.size()));
        m_echoedDatagrams = queued.size();
        m_echoedCurrent = current.size();
        SB::FileHandle file(new SB::MemoryFile(records.data(), records.size()), SB::Path());
        StateSync::StateProcessorRegister::ProcessStates(m_world, file, false);
    }

private:
    size_t m_taken = 0;
    size_t m_echoedDatagrams = 0;
    size_t m_echoedCurrent = 0;
    SB::FileHandle m_recording;
    size_t m_echoedStream = 0;
};

// Puts a TestMultiplayerClient over the core's world state in place of its
// client (the world state is reset) and returns it.
TestMultiplayerClient& InstallTestClient(Core& core);

} // namespace LumivoxTest
