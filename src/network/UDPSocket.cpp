#include "network/UDPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace Network {

UDPSocket::UDPSocket(uint16_t port)
{
    m_handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_handle < 0) {
        std::printf("Error at socket(): %ld\n", static_cast<long>(LastSocketError()));
        return;
    }
    if (port == 0)
        return;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    if (bind(m_handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        std::printf("bind failed with error: %d\n", LastSocketError());
        return;
    }
    m_bound = true;
}

UDPSocket::~UDPSocket()
{
    Close();
}

bool UDPSocket::BeginUse() const
{
    // Counted first, then checked: Close sets the flag first, then waits
    // for the count to fall to 0, so one of the two always sees the other.
    m_users.fetch_add(1);
    if (m_closed.load() || m_handle < 0) {
        m_users.fetch_sub(1);
        errno = EBADF;
        return false;
    }
    return true;
}

void UDPSocket::EndUse() const
{
    m_users.fetch_sub(1);
}

long UDPSocket::Receive(void* buffer, size_t size, uint32_t& senderAddress, uint16_t& senderPort, int timeoutMs)
{
    if (!BeginUse())
        return -1;
    // A blocking receive with the socket's time-out: one system call per
    // datagram, and back within the time-out when nothing comes.
    if (timeoutMs != m_receiveTimeoutMs) {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        m_receiveTimeoutMs = timeoutMs;
    }
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    const long received = recvfrom(m_handle, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (received >= 0) {
        senderAddress = ntohl(sender.sin_addr.s_addr);
        senderPort = ntohs(sender.sin_port);
    } else if (errno == EINTR) {
        errno = EAGAIN;
    } else if (LastSocketError() != kSocketWouldBlock) {
        std::printf("Error at recvfrom(): %ld\n", static_cast<long>(LastSocketError()));
    }
    const int error = errno;
    EndUse();
    errno = error;
    return received;
}

long UDPSocket::SendTo(const void* data, size_t size, uint32_t address, uint16_t port)
{
    if (!BeginUse())
        return -1;
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_addr.s_addr = htonl(address);
    destination.sin_port = htons(port);
    const long sent = sendto(m_handle, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&destination),
                             sizeof destination);
    const int error = errno;
    if (sent < 0)
        std::printf("Error at sendto(): %ld\n", static_cast<long>(SocketError(error)));
    else
        m_bound = true;
    EndUse();
    errno = error;
    return sent;
}

int UDPSocket::SetBroadcast(bool on)
{
    if (!BeginUse())
        return -1;
    const int flag = on ? 1 : 0;
    const int result = setsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &flag, sizeof flag);
    if (result != 0)
        std::printf("setsockopt failed with error: %d\n", LastSocketError());
    EndUse();
    return result;
}

bool UDPSocket::GetBroadcast() const
{
    if (!BeginUse())
        return false;
    int flag = 0;
    socklen_t length = sizeof flag;
    const bool on = getsockopt(m_handle, SOL_SOCKET, SO_BROADCAST, &flag, &length) == 0 && flag != 0;
    EndUse();
    return on;
}

uint16_t UDPSocket::GetLocalPort() const
{
    if (!BeginUse())
        return 0;
    const uint16_t port = LocalPortOf(m_handle);
    EndUse();
    return port;
}

bool UDPSocket::IsClosed() const
{
    return m_closed.load();
}

void UDPSocket::Close()
{
    std::lock_guard<std::mutex> lock(m_closeLock);
    if (m_closed.exchange(true))
        return;
    // A receive in progress returns within its time-out.
    while (m_users.load() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_handle >= 0 && close(m_handle) != 0)
        std::printf("closesocket failed with error: %d\n", LastSocketError());
    m_handle = -1;
    m_bound = false;
}

} // namespace Network
