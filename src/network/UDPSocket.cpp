#include "network/UDPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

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
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_closed || m_handle < 0) {
        errno = EBADF;
        return false;
    }
    ++m_users;
    return true;
}

void UDPSocket::EndUse() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_users == 0)
        m_idle.notify_all();
}

long UDPSocket::Receive(void* buffer, size_t size, uint32_t& senderAddress, uint16_t& senderPort, int timeoutMs)
{
    if (!BeginUse())
        return -1;
    long received = -1;
    pollfd waiting{m_handle, POLLIN, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    if (ready == 0) {
        errno = EAGAIN;
    } else if (ready < 0) {
        if (errno == EINTR)
            errno = EAGAIN;
        else
            std::printf("Error at recvfrom(): %ld\n", static_cast<long>(LastSocketError()));
    } else {
        sockaddr_in sender{};
        socklen_t length = sizeof sender;
        received = recvfrom(m_handle, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &length);
        if (received >= 0) {
            senderAddress = ntohl(sender.sin_addr.s_addr);
            senderPort = ntohs(sender.sin_port);
        } else if (LastSocketError() != kSocketWouldBlock) {
            std::printf("Error at recvfrom(): %ld\n", static_cast<long>(LastSocketError()));
        }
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
    std::lock_guard<std::mutex> lock(m_lock);
    return m_closed;
}

void UDPSocket::Close()
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_closed)
        return;
    m_closed = true;
    m_idle.wait(lock, [this] { return m_users == 0; });
    if (m_handle >= 0 && close(m_handle) != 0)
        std::printf("closesocket failed with error: %d\n", LastSocketError());
    m_handle = -1;
    m_bound = false;
}

} // namespace Network
