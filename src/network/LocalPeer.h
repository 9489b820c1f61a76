// Network::CheckLocalPeer: whether a TCP connection that a server accepted
// comes from the very process that holds a given UDP socket, when both ends
// are on this machine. A side channel that belongs to one client (its UDP
// endpoint known) is thus kept from any other process of the machine that
// connects first, without asking anything more of the client.
//
// The system's socket tables of this network namespace tell whose socket
// each end is: the connecting socket (by its address and port) and the UDP
// socket (by its port) must have the same owner, and when a process of that
// owner is seen to hold the connecting socket, it must hold the UDP socket
// too. A peer whose socket is not in this namespace's tables is on another
// machine: nothing can be told of it here (Remote).
//
// Plain functions; any thread. Each call reads the tables anew (a few
// milliseconds on a busy machine), so it is meant for accepting a
// connection, not for every packet.
#pragma once

#include <cstdint>
#include <string>

namespace Network {

enum class PeerProof {
    Remote,   // the connecting socket is not on this machine
    Proven,   // the process holding the UDP socket made the connection
    Stranger, // another process of this machine made it
};

// `peerAddress`:`peerPort` connected to this machine's `localPort`; the
// slot's client holds the UDP socket bound to `udpPort` (on `udpAddress` or
// on any address). Addresses and ports in host byte order.
PeerProof CheckLocalPeer(uint32_t peerAddress, uint16_t peerPort, uint16_t localPort, uint32_t udpAddress,
                         uint16_t udpPort);

// One row of a socket table: the owner's user id and the socket's inode.
struct SocketRow {
    uint32_t uid = 0;
    uint64_t inode = 0;
};
// Finds the row of `table` (the text of a system socket table, IPv4 or IPv6
// form) whose local end is `address`:`port` (address 0: any address; a
// socket bound to any address matches every address) and, when
// `remotePort` is not 0, whose remote port is `remotePort`.
bool FindSocketRow(const std::string& table, uint32_t address, uint16_t port, uint16_t remotePort, SocketRow& row);

} // namespace Network
