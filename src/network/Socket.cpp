/*
 * Turns errno values into the engine's error codes and holds small helpers for the socket
 * wrappers: address text, the local port and non-blocking mode. LastSocketError has to run before
 * another call can change errno. The two static helpers take a plain handle, so a wrapper that
 * guards m_handle with a lock can call them while holding it.
 */
#include "network/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>

namespace Network {

int SocketError(int errnoValue)
{
    switch (errnoValue) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both constants are equal, a second case label would not compile.
    case EWOULDBLOCK:
#endif
    case EINPROGRESS:
        return kSocketWouldBlock;
    case EACCES:
        return kSocketAccessDenied;
    case ENOTSOCK:
    case EBADF:
        return kSocketNotASocket;
    case EADDRINUSE:
        return kSocketAddressInUse;
    default:
        return errnoValue;
    }
}

int LastSocketError()
{
    return SocketError(errno);
}

const char* AddressText(uint32_t address, char (&text)[16])
{
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (address >> 24) & 0xFFu, (address >> 16) & 0xFFu,
                  (address >> 8) & 0xFFu, address & 0xFFu);
    return text;
}

Socket::~Socket() = default;

uint16_t Socket::GetLocalPort() const
{
    return LocalPortOf(m_handle);
}

uint16_t Socket::LocalPortOf(int handle)
{
    if (handle < 0)
        return 0;
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

int Socket::SetNonBlocking(int handle)
{
    // The current flags are read first so that adding O_NONBLOCK keeps the others.
    const int flags = fcntl(handle, F_GETFL, 0);
    if (flags < 0 || fcntl(handle, F_SETFL, flags | O_NONBLOCK) != 0) {
        std::printf("ioctlsocket failed with error: %ld\n", static_cast<long>(LastSocketError()));
        return -1;
    }
    return 0;
}

} // namespace Network
