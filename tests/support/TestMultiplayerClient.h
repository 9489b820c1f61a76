// Test double: the multiplayer client with its session state set by the
// test, as a server would have set it (connection state, own slot, the
// occupied slots), without sockets. Everything else is the real client's.
#pragma once

#include "multiplayer/MultiplayerClient.h"

#include <cstdint>
#include <memory>
#include <string>

class Core;

namespace LumivoxTest {

class TestMultiplayerClient : public MultiplayerClient {
public:
    using MultiplayerClient::MultiplayerClient;

    void SetState(int state) { m_state = state; }
    void SetUserId(int id) { m_userId = id; }
    void SetClientSlots(uint32_t slots) { m_clientSlots = slots; }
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

private:
    size_t m_taken = 0;
};

// Puts a TestMultiplayerClient over the core's world state in place of its
// client (the world state is reset) and returns it.
TestMultiplayerClient& InstallTestClient(Core& core);

} // namespace LumivoxTest
