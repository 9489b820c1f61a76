#include "network/UDPSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace Network {

UDPSocket::UDPSocket(uint16_t port)
{
    m_handle = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (m_handle < 0) {
        std::printf("Error at socket(): %ld\n", static_cast<long>(LastSocketError()));
        return;
    }
    // Room for the bursts a session brings (a server's snapshot and relays
    // to one client come at once, some 100 datagrams a tick with 31 users);
    // the system caps what it grants at its own maximum.
    const int room = kReceiveRoomBytes;
    setsockopt(m_handle, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    // Datagrams a sender passed on at once (segmentation offload) may come
    // as they went, to be cut here, rather than one by one.
    const int on = 1;
    m_receiveOffload = setsockopt(m_handle, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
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

int UDPSocket::ReceiveMany(uint8_t* buffers, size_t size, Received* received, int count, int timeoutMs)
{
    if (!BeginUse())
        return -1;
    if (timeoutMs != m_receiveTimeoutMs) {
        timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        m_receiveTimeoutMs = timeoutMs;
    }
    constexpr int kMost = 64;
    count = std::min(count, kMost);
    mmsghdr messages[kMost];
    iovec vectors[kMost];
    sockaddr_in senders[kMost];
    alignas(cmsghdr) char controls[kMost][CMSG_SPACE(sizeof(int))];
    for (int i = 0; i < count; ++i) {
        vectors[i] = iovec{buffers + static_cast<size_t>(i) * size, size};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        if (m_receiveOffload) {
            messages[i].msg_hdr.msg_control = controls[i];
            messages[i].msg_hdr.msg_controllen = sizeof controls[i];
        }
    }
    // A blocking receive with the socket's time-out: back within it when
    // nothing comes. The first waits; the others are taken only if there.
    const int taken = recvmmsg(m_handle, messages, static_cast<unsigned>(count), MSG_WAITFORONE, nullptr);
    if (taken >= 0) {
        for (int i = 0; i < taken; ++i) {
            received[i].size = messages[i].msg_len;
            received[i].address = ntohl(senders[i].sin_addr.s_addr);
            received[i].port = ntohs(senders[i].sin_port);
            received[i].segment = 0;
            msghdr& header = messages[i].msg_hdr;
            for (cmsghdr* control = m_receiveOffload ? CMSG_FIRSTHDR(&header) : nullptr; control;
                 control = CMSG_NXTHDR(&header, control)) {
                if (control->cmsg_level == SOL_UDP && control->cmsg_type == UDP_GRO) {
                    int segment = 0;
                    std::memcpy(&segment, CMSG_DATA(control), sizeof segment);
                    if (segment > 0 && static_cast<size_t>(segment) < received[i].size)
                        received[i].segment = static_cast<size_t>(segment);
                }
            }
        }
    } else if (errno == EINTR) {
        errno = EAGAIN;
    } else if (LastSocketError() != kSocketWouldBlock) {
        std::printf("Error at recvfrom(): %ld\n", static_cast<long>(LastSocketError()));
    }
    const int error = errno;
    EndUse();
    errno = error;
    return taken;
}

int UDPSocket::SendMany(const Outgoing* datagrams, int count)
{
    if (!BeginUse())
        return 0;
    // Consecutive datagrams to one destination, all of one size but the
    // last (no larger), go to the system as one buffer that it cuts into
    // those same datagrams (segmentation offload): the wire sees no
    // difference, the system's work per datagram falls. Where the system
    // refuses the offload, each goes on its own.
    constexpr int kMost = 64;
    constexpr int kMostSegments = 64;
    constexpr size_t kMostBytes = 65000;
    mmsghdr messages[kMost];
    iovec vectors[kMost * kMostSegments * 2];
    sockaddr_in destinations[kMost];
    alignas(cmsghdr) char controls[kMost][CMSG_SPACE(sizeof(uint16_t))];
    int firsts[kMost + 1];
    int out = 0;
    for (int start = 0; start < count;) {
        int batch = 0;
        int at = start;
        size_t vector = 0;
        while (at < count && batch < kMost) {
            const Outgoing& first = datagrams[at];
            int run = 1;
            size_t bytes = first.Bytes();
            if (m_segmentation.load()) {
                while (at + run < count && run < kMostSegments && datagrams[at + run - 1].Bytes() == first.Bytes() &&
                       datagrams[at + run].address == first.address && datagrams[at + run].port == first.port &&
                       datagrams[at + run].Bytes() <= first.Bytes() && bytes + datagrams[at + run].Bytes() <= kMostBytes) {
                    bytes += datagrams[at + run].Bytes();
                    ++run;
                }
            }
            destinations[batch] = sockaddr_in{};
            destinations[batch].sin_family = AF_INET;
            destinations[batch].sin_addr.s_addr = htonl(first.address);
            destinations[batch].sin_port = htons(first.port);
            messages[batch] = mmsghdr{};
            msghdr& header = messages[batch].msg_hdr;
            header.msg_name = &destinations[batch];
            header.msg_namelen = sizeof destinations[batch];
            header.msg_iov = &vectors[vector];
            const size_t firstVector = vector;
            for (int i = 0; i < run; ++i) {
                const Outgoing& datagram = datagrams[at + i];
                vectors[vector++] = iovec{const_cast<void*>(datagram.data), datagram.size};
                if (datagram.tailSize > 0)
                    vectors[vector++] = iovec{const_cast<void*>(datagram.tail), datagram.tailSize};
            }
            header.msg_iovlen = vector - firstVector;
            if (run > 1) {
                header.msg_control = controls[batch];
                header.msg_controllen = sizeof controls[batch];
                cmsghdr* control = CMSG_FIRSTHDR(&header);
                control->cmsg_level = SOL_UDP;
                control->cmsg_type = UDP_SEGMENT;
                control->cmsg_len = CMSG_LEN(sizeof(uint16_t));
                const uint16_t segment = static_cast<uint16_t>(first.Bytes());
                std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
            }
            firsts[batch] = at;
            at += run;
            ++batch;
        }
        firsts[batch] = at;
        const int sent = sendmmsg(m_handle, messages, static_cast<unsigned>(batch), MSG_NOSIGNAL);
        if (sent > 0) {
            m_bound = true;
            out += firsts[sent] - firsts[0];
            start = firsts[sent];
            continue;
        }
        if (errno == EINTR)
            continue;
        if (messages[0].msg_hdr.msg_control != nullptr) {
            // No offload here: from now on one datagram a message.
            m_segmentation = false;
            continue;
        }
        // The first was refused: said, and passed over.
        std::printf("Error at sendto(): %ld\n", static_cast<long>(SocketError(errno)));
        ++start;
    }
    EndUse();
    return out;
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
