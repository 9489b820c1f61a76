/*
 * Wraps a listening or connecting TCP socket and its accepted connections so that one thread can
 * close them while others use them. Calls such as recv and send run between BeginUse and EndUse,
 * which count users. A close first removes the handle from the tables, then Retire waits until no
 * counted call is running. So a late call cannot hit a handle number that the system has given out
 * again. Connect steps through a client's local ports by means of Open, and AcceptPending lets in
 * at most one peer.
 */
#include "network/TCPSocket.h"

#include "network/LocalPeer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

namespace Network {

TCPSocket::TCPSocket(uint16_t basePort, uint16_t maxPort, bool server)
    : m_basePort(basePort), m_maxPort(maxPort), m_server(server)
{
    // A bind that fails here is not final: Connect finds the socket unbound and opens another.
    Open(basePort);
}

TCPSocket::~TCPSocket()
{
    // Close leaves a server's listening socket open, so it is closed here.
    Close();
    int own = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        own = m_handle;
        m_handle = -1;
    }
    if (own >= 0)
        Retire({own}, false, nullptr, "closesocket failed with error: %d\n");
}

// On success the caller must call EndUse, and must do so before Retire, which would otherwise wait
// for this very use forever. Must be called without m_lock. On failure errno is EBADF and nothing
// is counted.
bool TCPSocket::BeginUse(int handle, uint32_t* address, uint16_t* port)
{
    std::unique_lock<std::mutex> lock(m_lock);
    // Holding new uses back lets a pending close get its turn, as the number of users can then
    // only fall.
    m_idle.wait(lock, [this] { return m_closers == 0; });
    if (handle < 0) {
        errno = EBADF;
        return false;
    }
    // Looked up after the wait, since the handle may have been taken out meanwhile. The object's
    // own socket reports the remote address that Connect noted, an accepted one its peer's.
    if (handle == m_handle) {
        if (address)
            *address = m_remoteAddress;
        if (port)
            *port = m_remotePort;
    } else {
        const auto found =
            std::find_if(m_clients.begin(), m_clients.end(), [handle](const Client& c) { return c.handle == handle; });
        if (found == m_clients.end()) {
            errno = EBADF;
            return false;
        }
        if (address)
            *address = found->address;
        if (port)
            *port = found->port;
    }
    ++m_users;
    return true;
}

void TCPSocket::EndUse()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (--m_users == 0)
        m_idle.notify_all();
}

// Closes handles that the caller alone owns, after TakeOut or before they were listed. Must be
// called without m_lock and outside BeginUse and EndUse. A poll or connect under way delays it
// until that call ends.
void TCPSocket::Retire(const std::vector<int>& handles, bool shutdownFirst, const char* shutdownMessage,
                       const char* closeMessage)
{
    if (handles.empty())
        return;
    std::unique_lock<std::mutex> lock(m_lock);
    ++m_closers;
    m_idle.wait(lock, [this] { return m_users == 0; });
    for (int handle : handles) {
        if (shutdownFirst && shutdown(handle, SHUT_WR) != 0 && shutdownMessage && errno != ENOTCONN)
            std::printf(shutdownMessage, LastSocketError());
        if (close(handle) != 0 && closeMessage)
            std::printf(closeMessage, LastSocketError());
    }
    --m_closers;
    m_idle.notify_all();
}

// Needs m_lock held. A handle leaves the tables once, so when two threads close the same one, just
// one gets true and passes it to Retire.
bool TCPSocket::TakeOut(int handle)
{
    if (handle < 0)
        return false;
    if (handle == m_handle) {
        m_handle = -1;
        m_bound = false;
        return true;
    }
    const auto found =
        std::find_if(m_clients.begin(), m_clients.end(), [handle](const Client& c) { return c.handle == handle; });
    if (found == m_clients.end())
        return false;
    m_clients.erase(found);
    return true;
}

uint16_t TCPSocket::NextPort(uint16_t port) const
{
    // Wraps at the end of the range: with 4000 to 4002, 4001 gives 4002 and 4002 gives 4000. The
    // comparison also keeps 65535 from overflowing.
    return port < m_maxPort ? static_cast<uint16_t>(port + 1) : m_basePort;
}

int TCPSocket::Open(uint16_t port)
{
    int old = -1;
    {
        // The old handle leaves the table before it is closed, so no new call can start on it. The
        // remote address goes with it, or CloseConnection could match the new socket.
        std::lock_guard<std::mutex> lock(m_lock);
        old = m_handle;
        m_handle = -1;
        m_currentPort = port;
        m_bound = false;
        m_used = false;
        m_remoteAddress = 0;
        m_remotePort = 0;
    }
    if (old >= 0)
        Retire({old}, false, nullptr, "closesocket failed with error: %d\n");

    const int handle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (handle < 0) {
        const int error = LastSocketError();
        std::printf("Error at socket(): %ld\n", static_cast<long>(error));
        return error;
    }
    int error = 0;
    // Port 0 skips bind; the system then picks a port when the socket connects.
    if (port != 0) {
        if (m_server) {
            // A restarted server takes its port back at once, as it could
            // while the last session's connections linger.
            const int on = 1;
            setsockopt(handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        }
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_ANY);
        local.sin_port = htons(port);
        if (bind(handle, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            error = LastSocketError();
            // A busy port of a client's range is no failure: the search
            // moves on, and says so only when the whole range is busy.
            if (!SearchesPorts() || error != kSocketAddressInUse)
                std::printf("bind failed with error: %d\n", error);
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    // The socket is stored even if bind failed, so that Connect can take it out and close it
    // before trying the next port.
    m_handle = handle;
    m_bound = port != 0 && error == 0;
    return error;
}

int TCPSocket::Listen()
{
    int handle = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        handle = m_handle;
        m_used = true;
    }
    if (!BeginUse(handle))
        return kSocketNotASocket;
    const int listened = listen(handle, SOMAXCONN);
    const int error = listened != 0 ? LastSocketError() : 0;
    // Non-blocking, since a connection that poll reported can be gone before accept4 runs, which
    // would then block.
    const int result = listened == 0 ? SetNonBlocking(handle) : -1;
    EndUse();
    if (listened != 0) {
        std::printf("listen failed with error: %d\n", error);
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            taken = TakeOut(handle);
        }
        if (taken)
            Retire({handle}, false, nullptr, "closesocket failed with error: %d\n");
        return error;
    }
    return result;
}

// Takes at most one connection per call, without waiting for one. Returns 1 when the listener is
// missing or failed, and 0 otherwise, also for a refused peer.
int TCPSocket::AcceptPending()
{
    const int listener = GetHandle();
    if (!BeginUse(listener))
        return 1;
    pollfd waiting{listener, POLLIN, 0};
    const int ready = poll(&waiting, 1, 0);
    if (ready < 0) {
        const int error = LastSocketError();
        EndUse();
        std::printf("select() returned with error %d\n", error);
        return 1;
    }
    if (ready == 0 || !(waiting.revents & POLLIN)) {
        EndUse();
        return 0;
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int accepted =
        accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
    const int rawError = errno;
    EndUse();
    if (accepted < 0) {
        // These concern one connection or an interrupted call, so the listener stays open.
        if (SocketError(rawError) == kSocketWouldBlock || rawError == ECONNABORTED || rawError == EINTR)
            return 0;
        std::printf("accept failed with error: %d\n", SocketError(rawError));
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            taken = TakeOut(listener);
        }
        if (taken)
            Retire({listener}, false, nullptr, "closesocket failed with error: %d\n");
        return 1;
    }

    const Client client{accepted, ntohl(peer.sin_addr.s_addr), ntohs(peer.sin_port)};
    uint32_t allowed = 0;
    uint16_t udpPort = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        allowed = m_allowedPeer;
        udpPort = m_allowedUdpPort;
    }
    // From this machine, only the peer's own process: another one that
    // connects first must not hold the channel.
    bool stranger = false;
    // Checked only when both an address and a UDP port are set and the addresses match; of the
    // answers, only Stranger refuses.
    if (allowed != 0 && udpPort != 0 && client.address == allowed) {
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &localLength);
        stranger = CheckLocalPeer(client.address, client.port, ntohs(local.sin_port), allowed, udpPort) ==
                   PeerProof::Stranger;
    }
    std::vector<int> closing;
    bool sayStranger = false;
    {
        // The allowed address is read again, as SetAllowedPeer may have changed it since the copy
        // was made.
        std::lock_guard<std::mutex> lock(m_lock);
        // At most one peer: a reconnecting client is let in once its old
        // connection has been seen to close (its next attempt succeeds).
        if ((m_allowedPeer != 0 && client.address != m_allowedPeer) || stranger || !m_clients.empty()) {
            closing.push_back(accepted);
            ++m_rejected;
            const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now().time_since_epoch())
                                    .count();
            // Each refusal is counted, but the message comes at most once a second: 800 ms after
            // the last one, nothing is printed.
            if (stranger && now - m_lastStrangerLine >= 1000) {
                m_lastStrangerLine = now;
                sayStranger = true;
            }
        } else {
            m_clients.push_back(client);
        }
    }
    if (sayStranger) {
        char text[16];
        std::printf("TCP connection from %s:%u refused: another process than the peer's\n",
                    AddressText(client.address, text), static_cast<unsigned>(client.port));
    }
    Retire(closing, false, nullptr, "client TCP closesocket failed with error: %d\n");
    return 0;
}

// A return of 0 does not prove a connection: a refused or timed-out attempt leaves the loop too
// and ends in the same result.
int TCPSocket::Connect(uint32_t address, uint16_t port)
{
    char host[16];
    AddressText(address, host);
    const std::string service = std::to_string(port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host, service.c_str(), &hints, &found);
    if (resolved != 0 || !found) {
        std::printf("getaddrinfo failed with error: %d\n", resolved);
        return resolved != 0 ? resolved : -1;
    }
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> results(found, freeaddrinfo);

    // Each local port of the range is tried at most once.
    const int ports = (!m_server && m_basePort != 0 && m_maxPort >= m_basePort) ? m_maxPort - m_basePort + 1 : 1;
    // With ports 4000 to 4002 and a start at 4001, the attempts go 4001, 4002, 4000, and then the
    // search gives up.
    int tried = 0;
    for (;;) {
        uint16_t current = 0;
        bool fresh = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            current = m_currentPort;
            // The socket that Open made can serve if no Listen, Connect or Close has marked it
            // used and it is bound where a port is wanted.
            fresh = m_handle >= 0 && !m_used && (current == 0 || m_bound);
        }
        int error = fresh ? 0 : Open(current);
        int handle = -1;
        if (error == 0) {
            handle = GetHandle();
            if (!BeginUse(handle))
                return -1;
            // A blocking connect that cannot hang for minutes on a silent peer.
            timeval limit{kConnectTimeoutMs / 1000, (kConnectTimeoutMs % 1000) * 1000};
            // On Linux the send timeout also bounds connect. The limit is split into seconds and
            // microseconds: 2500 ms would be 2 and 500000.
            setsockopt(handle, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            const int result = connect(handle, results->ai_addr, results->ai_addrlen);
            const int rawError = errno;
            EndUse();
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_used = true;
                if (result == 0) {
                    m_remoteAddress = address;
                    m_remotePort = port;
                    m_bound = true;
                }
            }
            if (result == 0)
                break;
            // A local port whose last connection to this peer lingers shows as
            // an unavailable address: the next port is as good.
            error = rawError == EADDRNOTAVAIL ? kSocketAddressInUse : SocketError(rawError);
            if (!SearchesPorts() || error != kSocketAddressInUse)
                std::printf("connecting TCP socket failed with: %d\n", error);
        } else if (error != kSocketAddressInUse) {
            return -1; // no socket at all
        }
        if (error == kSocketAccessDenied)
            return -1;
        if (error != kSocketNotASocket && error != kSocketAddressInUse)
            break; // surfaces at the first send, which reconnects
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            handle = m_handle;
            taken = TakeOut(handle);
            // Stored in the object, so a later Connect goes on from this port rather than from the
            // start of the range.
            m_currentPort = NextPort(current);
        }
        if (taken)
            Retire({handle}, false, nullptr, "closing TCP socket for re-assignment failed with: %d\n");
        if (++tried >= ports) {
            if (SearchesPorts())
                std::printf("no free local TCP port in %u to %u\n", static_cast<unsigned>(m_basePort),
                            static_cast<unsigned>(m_maxPort));
            return -1;
        }
    }
    const int handle = GetHandle();
    if (!BeginUse(handle))
        return -1;
    // Switched only now, as connect above relies on a blocking socket.
    const int result = SetNonBlocking(handle);
    EndUse();
    return result;
}

// Returns the byte count, 0 when the peer closed, or -1 with errno set. The sender is left
// unwritten when the handle is unknown. A real error also closes the handle, while a close by the
// peer is left to the caller.
long TCPSocket::Receive(int socket, void* buffer, size_t size, uint32_t& senderAddress, uint16_t& senderPort)
{
    uint32_t address = 0;
    uint16_t port = 0;
    if (!BeginUse(socket, &address, &port))
        return -1;
    const long received = recv(socket, buffer, size, MSG_DONTWAIT);
    const int rawError = errno;
    EndUse();
    senderAddress = address;
    senderPort = port;
    if (received < 0 && SocketError(rawError) != kSocketWouldBlock && rawError != EINTR) {
        std::printf("Error at TCPSocket's recvfrom(): %ld\n", static_cast<long>(SocketError(rawError)));
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            taken = TakeOut(socket);
        }
        if (taken)
            Retire({socket}, false, nullptr, "client TCP closesocket failed with error: %d\n");
    }
    // EndUse, the message and the close may change errno, so the value from recv is put back.
    errno = rawError;
    return received;
}

long TCPSocket::Send(int socket, const void* data, size_t size)
{
    if (!BeginUse(socket))
        return -1;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of SIGPIPE, which
    // would by default end the process.
    const long sent = send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    const int rawError = errno;
    EndUse();
    // SendWhole reads errno to tell a full buffer from a real error. A failed socket stays open
    // here; the send loop closes or replaces it.
    errno = rawError;
    return sent;
}

bool TCPSocket::WaitReadable(const std::vector<int>& sockets, int timeoutMs)
{
    std::vector<pollfd> waiting;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_idle.wait(lock, [this] { return m_closers == 0; });
        // Handles closed since the caller made its list are left out, as their numbers may belong
        // to something else by now.
        for (int handle : sockets) {
            const bool known = handle >= 0 &&
                               (handle == m_handle || std::any_of(m_clients.begin(), m_clients.end(),
                                                                  [handle](const Client& c) { return c.handle == handle; }));
            if (known)
                waiting.push_back(pollfd{handle, POLLIN, 0});
        }
        if (!waiting.empty())
            ++m_users;
    }
    if (waiting.empty()) {
        // Sleeps for the timeout, so that a loop over a closed socket does not spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    const int ready = poll(waiting.data(), waiting.size(), timeoutMs);
    EndUse();
    return ready > 0;
}

bool TCPSocket::WaitWritable(int socket, int timeoutMs)
{
    if (!BeginUse(socket)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
        return false;
    }
    pollfd waiting{socket, POLLOUT, 0};
    const int ready = poll(&waiting, 1, timeoutMs);
    EndUse();
    return ready > 0;
}

void TCPSocket::CloseClient(int socket, bool shutdownFirst)
{
    bool taken = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        taken = TakeOut(socket);
    }
    if (taken)
        Retire({socket}, shutdownFirst, "client TCP shutdown failed with error: %d\n",
               "client TCP closesocket failed with error: %d\n");
}

void TCPSocket::Close()
{
    int own = -1;
    bool wasBound = false;
    std::vector<int> clients;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        own = m_handle;
        wasBound = m_bound;
        m_bound = false;
        m_used = true; // the next Connect starts on a new socket
        // From here on this call owns the accepted handles, and a CloseClient running meanwhile
        // finds nothing to close.
        for (const Client& client : m_clients)
            clients.push_back(client.handle);
        m_clients.clear();
    }
    // The lock was released, so another thread may have taken the socket out; BeginUse then fails
    // and the shutdown is skipped.
    if (wasBound && BeginUse(own)) {
        if (shutdown(own, SHUT_WR) != 0 && errno != ENOTCONN)
            std::printf("TCP shutdown failed with error: %d\n", LastSocketError());
        EndUse();
    }
    // A server keeps its listening handle here; the destructor closes it.
    if (!m_server) {
        // A client's socket is done with: the next Connect opens another, and
        // its port must not stay held meanwhile.
        bool taken = false;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            taken = TakeOut(own);
        }
        if (taken)
            Retire({own}, false, nullptr, "closesocket failed with error: %d\n");
    }
    Retire(clients, true, "client TCP shutdown failed with error: %d\n",
           "client TCP closesocket failed with error: %d\n");
}

std::vector<int> TCPSocket::GetClients() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    std::vector<int> handles;
    handles.reserve(m_clients.size());
    for (const Client& client : m_clients)
        handles.push_back(client.handle);
    return handles;
}

int TCPSocket::GetHandle() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_handle;
}

uint16_t TCPSocket::GetLocalPort() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Runs under the lock, so the handle cannot be closed during the call, as Retire closes with
    // the lock held.
    return LocalPortOf(m_handle);
}

uint16_t TCPSocket::GetCurrentPort() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_currentPort;
}

void TCPSocket::SetAllowedPeer(uint32_t address, uint16_t udpPort)
{
    std::vector<int> closing;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_allowedPeer = address;
        m_allowedUdpPort = udpPort;
        // Address 0 allows any peer, so nobody is closed. Only addresses are compared; a new UDP
        // port counts from the next accept on.
        if (address != 0) {
            for (auto it = m_clients.begin(); it != m_clients.end();) {
                if (it->address != address) {
                    closing.push_back(it->handle);
                    it = m_clients.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    Retire(closing, true, "client TCP shutdown failed with error: %d\n",
           "client TCP closesocket failed with error: %d\n");
}

size_t TCPSocket::GetRejectedCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_rejected;
}

void TCPSocket::CloseConnection(uint32_t address, uint16_t port)
{
    int handle = -1;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const Client& client : m_clients)
            if (client.address == address && client.port == port)
                handle = client.handle;
        // The client's own socket counts as a connection too, once Connect has noted its remote
        // address.
        if (handle < 0 && m_handle >= 0 && m_remoteAddress == address && m_remotePort == port)
            handle = m_handle;
        // With no match the handle is still -1, and TakeOut refuses it.
        if (!TakeOut(handle))
            return;
    }
    Retire({handle}, true, "client TCP shutdown failed with error: %d\n",
           "client TCP closesocket failed with error: %d\n");
}

} // namespace Network
