// Network::Socket: the base of the UDP and TCP socket wrappers over POSIX
// sockets, and the error codes they report.
//
// The wrappers never throw: each failing call prints its message with the
// error code to standard output and returns the system's result. Error codes
// are those of the rest of the engine's network code (SocketError):
// would-block 10035, access denied 10013, not a socket 10038, address in use
// 10048; any other errno is passed through.
//
// Thread safety: see each wrapper.
#pragma once

#include <atomic>
#include <cstdint>

namespace Network {

enum SocketErrorCode : int {
    kSocketWouldBlock = 10035,
    kSocketAccessDenied = 10013,
    kSocketNotASocket = 10038,
    kSocketAddressInUse = 10048,
};

// The error code of an errno value (EAGAIN, EWOULDBLOCK, EINPROGRESS -> 10035;
// EACCES -> 10013; ENOTSOCK, EBADF -> 10038; EADDRINUSE -> 10048; others
// unchanged).
int SocketError(int errnoValue);
// SocketError of the calling thread's errno.
int LastSocketError();

// The dotted text of an IPv4 address in host byte order ("127.0.0.1").
const char* AddressText(uint32_t address, char (&text)[16]);

class Socket {
public:
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    virtual ~Socket();

    virtual void Close() = 0;
    // The bound port as the system reports it; 0 on failure.
    virtual uint16_t GetLocalPort() const;
    virtual bool IsBound() const { return m_bound; }

protected:
    // Switches a handle to non-blocking mode; prints the ioctlsocket message
    // on failure and returns 0 or -1.
    static int SetNonBlocking(int handle);
    static uint16_t LocalPortOf(int handle);

    int m_handle = -1; // guarded as each wrapper says
    std::atomic<bool> m_bound{false};
};

} // namespace Network
