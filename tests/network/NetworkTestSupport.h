// Test support of the network suite: bounded waits and plain POSIX sockets
// on 127.0.0.1 that play the peer of a manager.
#pragma once

#include "network/Packet.h"
#include "network/PacketManager.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace NetworkTest {

constexpr uint32_t kLoopback = 0x7F000001; // 127.0.0.1

// Polls `condition` every millisecond for at most `limitMs`.
template <typename Condition>
bool WaitFor(Condition&& condition, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An owned plain socket.
class PlainSocket {
public:
    explicit PlainSocket(int handle = -1) : m_handle(handle) {}
    PlainSocket(PlainSocket&& other) noexcept : m_handle(other.m_handle) { other.m_handle = -1; }
    PlainSocket& operator=(PlainSocket&& other) noexcept
    {
        std::swap(m_handle, other.m_handle);
        return *this;
    }
    ~PlainSocket() { Reset(); }
    void Reset()
    {
        if (m_handle >= 0)
            close(m_handle);
        m_handle = -1;
    }
    int Get() const { return m_handle; }
    bool Valid() const { return m_handle >= 0; }

private:
    int m_handle;
};

inline sockaddr_in Address(uint32_t address, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(address);
    a.sin_port = htons(port);
    return a;
}

inline uint16_t LocalPort(int handle)
{
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(handle, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// A UDP socket bound to `address`:`port` (0 for any port).
inline PlainSocket BoundUDP(uint32_t address = kLoopback, uint16_t port = 0)
{
    PlainSocket s(socket(AF_INET, SOCK_DGRAM, 0));
    const sockaddr_in a = Address(address, port);
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        s.Reset();
    return s;
}

// A listening TCP socket on 127.0.0.1 (port 0: the system's choice).
inline PlainSocket Listening(uint16_t port = 0, uint32_t address = kLoopback)
{
    PlainSocket s(socket(AF_INET, SOCK_STREAM, 0));
    const int on = 1;
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = Address(address, port);
    if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(s.Get(), 8) != 0)
        s.Reset();
    return s;
}

// A connected TCP socket, optionally from a given source address.
inline PlainSocket Connected(uint16_t port, uint32_t from = 0)
{
    PlainSocket s(socket(AF_INET, SOCK_STREAM, 0));
    if (from != 0) {
        const sockaddr_in local = Address(from, 0);
        bind(s.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    const int on = 1;
    setsockopt(s.Get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const sockaddr_in a = Address(kLoopback, port);
    if (connect(s.Get(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0)
        s.Reset();
    return s;
}

inline PlainSocket Accept(int listener, int limitMs = 5000)
{
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, limitMs) <= 0)
        return PlainSocket();
    return PlainSocket(accept(listener, nullptr, nullptr));
}

inline bool SendAll(int handle, const void* data, size_t size)
{
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t sent = send(handle, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// Reads until `count` bytes have come, the peer closes, or `limitMs` pass
// without data; returns what came.
inline std::vector<uint8_t> ReadBytes(int handle, size_t count, int limitMs = 5000)
{
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    while (bytes.size() < count) {
        pollfd waiting{handle, POLLIN, 0};
        if (poll(&waiting, 1, limitMs) <= 0)
            break;
        const ssize_t got = recv(handle, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
        if (got <= 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
    return bytes;
}

// Whether the peer has closed the connection within `limitMs` (reads and
// discards what arrives first).
inline bool PeerClosed(int handle, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    uint8_t buffer[4096];
    while (std::chrono::steady_clock::now() < end) {
        pollfd waiting{handle, POLLIN, 0};
        if (poll(&waiting, 1, 50) < 0)
            return false;
        if (waiting.revents) {
            const ssize_t got = recv(handle, buffer, sizeof buffer, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN))
                return true;
        }
    }
    return false;
}

inline Network::Packet MakePacket(const std::string& text, uint32_t address, uint16_t port)
{
    Network::Packet packet(text.data(), static_cast<uint16_t>(text.size()));
    packet.SetAddress(port, address);
    return packet;
}

inline std::string Text(const Network::Packet& packet)
{
    return std::string(reinterpret_cast<const char*>(packet.GetData()), packet.GetSize());
}

// Pops every chunk the manager has received so far onto `into`.
inline void Drain(Network::PacketManager& manager, std::vector<Network::Packet>& into)
{
    for (Network::Packet p = manager.PopPacket(); p.GetData(); p = manager.PopPacket())
        into.push_back(p);
}

} // namespace NetworkTest
