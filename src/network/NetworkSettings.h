// Network::NetworkSettings: the bounds the owners of packet managers apply,
// read from the user's settings:
//   "networkReceiveQueuePackets" (int, 4,096): a manager's receive queue;
//   "networkMessageLimitMiB" (int, 64): the longest TCP message accepted;
//   "networkSendQueueMiB" (int, 128): what a manager's send queue may hold
//     (room for a message of the longest kind while another is leaving).
// Values below 1 fall back to the defaults.
//
// Thread safety: as ConfigManager (read on the owner's thread).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Network {

class PacketManager;
class TCPMessageReassembler;

struct NetworkSettings {
    size_t receiveQueuePackets;
    uint64_t messageLimitBytes;
    size_t sendQueueBytes;

    // The current settings.
    static NetworkSettings Read();
    void ApplyTo(PacketManager& manager) const;
    void ApplyTo(TCPMessageReassembler& reassembler) const;
};

} // namespace Network
