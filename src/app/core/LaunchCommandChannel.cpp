/*
 * Passes short commands between programs of one user over a Unix stream socket in a folder private
 * to that user. LaunchCommandServer never waits for a sender: Poll accepts connections, reads what
 * has arrived and, through HandleMessages, calls the connect and execute handlers and answers with
 * one byte per message. SendLaunchCommand is the other end: it connects, opens the conversation
 * with a service and topic, sends one command and reads both answers. Both ends compare the peer's
 * user id with their own before they exchange messages.
 */
#include "app/core/LaunchCommandChannel.h"

#include "foundation/Log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace LaunchCommandChannel {
namespace {

// The first byte of a message is kConnect or kExecute; the answer to it is the single byte kYes or
// kNo.
constexpr unsigned char kConnect = 'C';
constexpr unsigned char kExecute = 'X';
constexpr unsigned char kYes = 'A';
constexpr unsigned char kNo = 'R';
// The kind byte and two length bytes, high byte first; the body follows.
constexpr size_t kHeaderBytes = 3;
// Connections accepted by one Poll: a flood waits for the next frame.
constexpr int kAcceptsPerPoll = 8;
// Reads of one connection by one Poll: a sender that never stops cannot hold
// the frame.
constexpr int kChunksPerPoll = 16;

std::string ErrorText(int error)
{
    return std::strerror(error);
}

void SetProblem(std::string* problem, const std::string& text)
{
    if (problem)
        *problem = text;
}

bool FillAddress(const std::string& path, sockaddr_un& address)
{
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    // The path must leave room for a closing zero byte, which the memset above has already put
    // there; hence >= and not >.
    if (path.empty() || path.size() >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path, path.data(), path.size());
    return true;
}

// Connects `socket` (non-blocking) to `address`. A server accepts
// connections only between its frames, so while it works its queue can be
// full; a blocking connect would then wait as long as that work, and one
// started by the server itself (a command it runs) would wait for ever.
// Tries again every few milliseconds until `timeoutMs` has passed; returns
// connect's result, with errno set.
int ConnectWithin(int socket, const sockaddr_un& address, int timeoutMs)
{
    // A timeout of 0 or less still makes one attempt, which is how SomeoneListens probes without
    // waiting.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(0, timeoutMs));
    for (;;) {
        if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            return 0;
        // On a non-blocking Unix socket EAGAIN means the server's queue is full, the one case
        // worth another try. Any other error is final at once.
        if (errno != EAGAIN || std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether something answers at `address` (a live server rather than a file
// left by one that ended). A server whose queue is full is live.
bool SomeoneListens(const sockaddr_un& address)
{
    const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true; // cannot tell: do not take the name
    // A refused connection or a missing file proves that nobody listens. Any other error counts as
    // live, so that Listen does not delete a name that may be in use.
    const bool live = ConnectWithin(probe, address, 0) == 0 || (errno != ECONNREFUSED && errno != ENOENT);
    close(probe);
    return live;
}

std::vector<unsigned char> Message(unsigned char kind, std::string_view body)
{
    std::vector<unsigned char> message(kHeaderBytes + body.size());
    // A body of 300 bytes gets the length bytes 1 and 44 (256 + 44). Two bytes hold at most 65535,
    // so callers must check the size first.
    message[0] = kind;
    message[1] = static_cast<unsigned char>(body.size() >> 8);
    message[2] = static_cast<unsigned char>(body.size() & 0xFF);
    if (!body.empty())
        std::memcpy(message.data() + kHeaderBytes, body.data(), body.size());
    return message;
}

// Writes all of `bytes` to a blocking socket; false on failure.
bool WriteAll(int socket, const std::vector<unsigned char>& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return; without it SIGPIPE would end the
        // process. A send may take just part of the bytes, so the loop continues from `done`.
        const ssize_t n = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Waits at most timeoutMs for the one-byte answer: 1 yes, 0 no, -1 none.
int ReadAnswer(int socket, int timeoutMs)
{
    pollfd waiting{socket, POLLIN, 0};
    int ready = 0;
    do
        ready = poll(&waiting, 1, timeoutMs);
    while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return -1;
    unsigned char answer = 0;
    // A peer that closes also wakes poll; recv then returns 0, which counts as no answer, as does
    // an unknown byte below.
    if (recv(socket, &answer, 1, 0) != 1)
        return -1;
    return answer == kYes ? 1 : answer == kNo ? 0 : -1;
}

// Sends one message and reads its answer: kProcessed for yes, `onNo` for
// no, kFailed (with the problem) when the conversation breaks.
SendResult Exchange(int socket, unsigned char kind, std::string_view body, int timeoutMs, SendResult onNo,
                    std::string* problem)
{
    if (!WriteAll(socket, Message(kind, body))) {
        SetProblem(problem, "the conversation broke: " + ErrorText(errno));
        return SendResult::kFailed;
    }
    const int answer = ReadAnswer(socket, timeoutMs);
    if (answer < 0) {
        SetProblem(problem, "no answer from the application");
        return SendResult::kFailed;
    }
    return answer == 1 ? SendResult::kProcessed : onNo;
}

} // namespace

std::string PrivateRuntimeFolder(bool create, std::string* problem)
{
    const uid_t user = getuid();
    std::string folder;
    // A relative path in the variable is ignored, since it would depend on the working directory.
    // The fallback name carries the user id, so two users do not meet in one folder.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/')
        folder = std::string(runtime) + "/lumivox";
    else
        folder = "/tmp/lumivox-" + std::to_string(user);
    // A folder that already exists is no failure here, but it must pass the same checks below as a
    // new one.
    if (create && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        SetProblem(problem, folder + " cannot be made: " + ErrorText(errno));
        return {};
    }
    // lstat: a link could lead to a folder somebody else controls.
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0) {
        SetProblem(problem, folder + ": " + ErrorText(errno));
        return {};
    }
    if (!S_ISDIR(info.st_mode)) {
        SetProblem(problem, folder + " is not a folder");
        return {};
    }
    if (info.st_uid != user) {
        SetProblem(problem, folder + " belongs to another user");
        return {};
    }
    // Any permission bit for group or others refuses the folder: 0700 passes, while 0750 leaves
    // 050 and fails.
    if ((info.st_mode & 077) != 0) {
        SetProblem(problem, folder + " can be reached by other users");
        return {};
    }
    return folder;
}

std::string SocketPathFor(const std::string& folder, const std::string& service)
{
    const std::string path = folder + "/" + service;
    // The address is filled just to test the length, so a path returned from here also fits when
    // Listen or SendLaunchCommand fills its own.
    sockaddr_un address{};
    return !folder.empty() && !service.empty() && FillAddress(path, address) ? path : std::string();
}

bool KernelPeerUid(int socket, uid_t& uid)
{
    // The kernel supplies these credentials, not the peer's messages. It works from either end:
    // the server asks about a sender, SendLaunchCommand about the server.
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof(credentials))
        return false;
    uid = credentials.uid;
    return true;
}

LaunchCommandServer::LaunchCommandServer(Handlers handlers) : m_handlers(std::move(handlers)), m_peerUid(KernelPeerUid)
{
}

LaunchCommandServer::~LaunchCommandServer()
{
    Stop();
}

void LaunchCommandServer::SetPeerUidReader(PeerUidReader reader)
{
    // An empty reader restores the kernel's, so m_peerUid can always be called.
    m_peerUid = reader ? std::move(reader) : PeerUidReader(KernelPeerUid);
}

LaunchCommandServer::ListenResult LaunchCommandServer::Listen(const std::string& socketPath)
{
    // A repeated Listen gives up the old socket first; if a later step fails, the server is left
    // not listening.
    Stop();
    sockaddr_un address{};
    if (!FillAddress(socketPath, address)) {
        Print(LOG_WARNING, "Launch commands: the socket path %s is too long", socketPath.c_str());
        return ListenResult::kFailed;
    }
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) {
        Print(LOG_WARNING, "Launch commands: no socket: %s", ErrorText(errno).c_str());
        return ListenResult::kFailed;
    }
    // Created as 0600 whatever the umask: the folder already keeps others
    // out, the socket's own mode is a second lock.
    const mode_t oldMask = umask(0177);
    int bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
    bool taken = false;
    // A socket file outlives the process that bound it, and bind does not replace it. It is
    // deleted and bound anew when it really is a socket and nobody answers there; an ordinary file
    // of that name is left in place and makes Listen fail.
    if (bound != 0 && errno == EADDRINUSE) {
        struct stat existing {};
        if (lstat(socketPath.c_str(), &existing) == 0 && S_ISSOCK(existing.st_mode) && !SomeoneListens(address)) {
            unlink(socketPath.c_str());
            bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        } else {
            // If lstat failed, `existing` is still all zero and this is false, so the result is a
            // failure and not kTaken.
            taken = S_ISSOCK(existing.st_mode);
            // The checks above may have changed errno; this puts back the reason the failure log
            // should show.
            errno = EADDRINUSE;
        }
    }
    const int bindError = errno;
    // The umask belongs to the whole process, so it is put back as soon as no more binding can
    // follow, before any return.
    umask(oldMask);
    if (taken) {
        Print(LOG_INFO, "Launch commands go to the application already listening at %s", socketPath.c_str());
        close(listener);
        return ListenResult::kTaken;
    }
    if (bound != 0 || listen(listener, static_cast<int>(kMaxConnections)) != 0) {
        Print(LOG_WARNING, "Launch commands: cannot listen at %s: %s", socketPath.c_str(),
              ErrorText(bound != 0 ? bindError : errno).c_str());
        close(listener);
        return ListenResult::kFailed;
    }
    struct stat made {};
    if (lstat(socketPath.c_str(), &made) == 0) {
        // Device and inode identify the file this server made, so that Stop can recognise it
        // later.
        m_device = made.st_dev;
        m_inode = made.st_ino;
    }
    m_listener = listener;
    m_path = socketPath;
    return ListenResult::kListening;
}

void LaunchCommandServer::Stop()
{
    for (Connection& connection : m_connections)
        close(connection.socket);
    m_connections.clear();
    if (m_listener < 0)
        return;
    close(m_listener);
    m_listener = -1;
    // The path may by now hold another server's socket. The file is deleted only if it is still
    // the one made in Listen.
    struct stat current {};
    if (lstat(m_path.c_str(), &current) == 0 && current.st_dev == m_device && current.st_ino == m_inode)
        unlink(m_path.c_str());
    m_path.clear();
}

bool LaunchCommandServer::IsSameUser(int socket)
{
    uid_t peer = 0;
    if (!m_peerUid(socket, peer)) {
        Print(LOG_WARNING, "Launch commands: refused a connection whose sender is unknown");
        return false;
    }
    if (peer != getuid()) {
        Print(LOG_WARNING, "Launch commands: refused a connection from user %u", static_cast<unsigned>(peer));
        return false;
    }
    return true;
}

void LaunchCommandServer::AcceptWaiting()
{
    for (int i = 0; i < kAcceptsPerPoll; ++i) {
        // The listener does not block, so an empty queue returns at once. The accepted socket
        // needs its own flags: it does not inherit them from the listener.
        const int socket = accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0)
            return; // nothing waiting, or a failure the next poll retries
        // A refused connection still uses up one of the kAcceptsPerPoll turns, so a flood of them
        // is limited as well.
        if (!IsSameUser(socket)) {
            close(socket);
            continue;
        }
        // Closed rather than left in the queue, so the sender learns at once that its conversation
        // is over.
        if (m_connections.size() >= kMaxConnections) {
            Print(LOG_WARNING, "Launch commands: %zu conversations are open; a new one is closed", kMaxConnections);
            close(socket);
            continue;
        }
        Connection connection;
        connection.socket = socket;
        m_connections.push_back(std::move(connection));
    }
}

void LaunchCommandServer::Poll()
{
    if (m_listener < 0)
        return;
    AcceptWaiting();
    // The index moves on only past a connection that is kept, because erase shifts the next one
    // into its place. Handlers run inside Receive, which holds a reference into m_connections, so
    // they must not call Poll, Listen or Stop on this server.
    for (size_t i = 0; i < m_connections.size();) {
        if (Receive(m_connections[i])) {
            ++i;
            continue;
        }
        close(m_connections[i].socket);
        m_connections.erase(m_connections.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

bool LaunchCommandServer::Receive(Connection& connection)
{
    unsigned char buffer[1024];
    // With 1024 bytes a read, one connection gets at most 16384 bytes per Poll; the rest waits in
    // the kernel until the next one.
    for (int chunk = 0; chunk < kChunksPerPoll; ++chunk) {
        const ssize_t n = recv(connection.socket, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
            // Whole messages are answered as they arrive, so that no more
            // than one unfinished message is ever kept.
            connection.received.insert(connection.received.end(), buffer, buffer + n);
            if (!HandleMessages(connection))
                return false;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // Nothing more for now; or the sender closed, or the connection
        // broke.
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

bool LaunchCommandServer::Answer(Connection& connection, bool yes)
{
    const unsigned char answer = yes ? kYes : kNo;
    // Does not wait: if the byte cannot be sent now, the false result closes the conversation
    // instead of holding up the frame.
    return send(connection.socket, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1;
}

bool LaunchCommandServer::HandleMessages(Connection& connection)
{
    // Works through the complete messages in the buffer. `at` marks the end of the last one
    // handled, and the handled bytes are erased once at the end, which leaves an unfinished
    // message at the front for the next read.
    std::vector<unsigned char>& bytes = connection.received;
    size_t at = 0;
    bool keep = true;
    while (keep && bytes.size() - at >= kHeaderBytes) {
        const unsigned char kind = bytes[at];
        const size_t length = (static_cast<size_t>(bytes[at + 1]) << 8) | bytes[at + 2];
        // Judged from the header alone, before the body is waited for, so an oversized length
        // cannot make the buffer grow towards it.
        if (length > kMaxMessageBytes || (kind != kConnect && kind != kExecute)) {
            Print(LOG_WARNING, "Launch commands: a malformed message closes the conversation");
            keep = false;
            break;
        }
        if (bytes.size() - at < kHeaderBytes + length)
            break;
        // A view into the receive buffer, valid because the erase comes after the loop. An execute
        // handler that needs the text later must copy it.
        const std::string_view body(reinterpret_cast<const char*>(bytes.data() + at + kHeaderBytes), length);
        at += kHeaderBytes + length;
        if (kind == kConnect) {
            // The body is the service, a NUL and the topic. Without a NUL the whole body is the
            // service and the topic is empty.
            const size_t nul = body.find('\0');
            const std::string service(body.substr(0, nul));
            const std::string topic(nul == std::string_view::npos ? std::string_view() : body.substr(nul + 1));
            connection.connected = m_handlers.connect && m_handlers.connect(service, topic);
            connection.topic = connection.connected ? topic : std::string();
            // The answer is sent first, so a refused sender still gets its kNo before the
            // connection closes.
            keep = Answer(connection, connection.connected) && connection.connected;
        } else {
            // An execute before a successful connect is answered with kNo without reaching the
            // handler, and the conversation stays open, as it does when the handler itself says
            // no.
            const bool processed =
                connection.connected && m_handlers.execute && m_handlers.execute(connection.topic, body);
            keep = Answer(connection, processed);
        }
    }
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    return keep;
}

SendResult SendLaunchCommand(const std::string& service, const std::string& topic, std::string_view command,
                             std::string* problem, const std::string& socketPath, int timeoutMs)
{
    std::string path = socketPath;
    if (path.empty()) {
        std::string why;
        // The sender does not create the folder: if it is missing or fails the checks, no server
        // of this user can be reached there.
        const std::string folder = PrivateRuntimeFolder(false, &why);
        if (folder.empty()) {
            SetProblem(problem, "no running application: " + why);
            return SendResult::kNoServer;
        }
        path = SocketPathFor(folder, service);
    }
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        SetProblem(problem, "the socket path " + path + " is too long");
        return SendResult::kNoServer;
    }
    // The 1 is for the NUL between service and topic. Checked before connecting, so an oversized
    // command never disturbs the server.
    if (command.size() > kMaxMessageBytes || service.size() + topic.size() + 1 > kMaxMessageBytes) {
        SetProblem(problem, "the command is longer than " + std::to_string(kMaxMessageBytes) + " bytes");
        return SendResult::kFailed;
    }
    const int sender = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sender < 0) {
        SetProblem(problem, "no socket: " + ErrorText(errno));
        return SendResult::kFailed;
    }
    // Closes the socket on every return below.
    struct Closer {
        int socket;
        ~Closer() { close(socket); }
    } closer{sender};
    // timeoutMs limits the connecting and each of the two answers separately, so the whole call
    // can last longer than that.
    if (ConnectWithin(sender, address, timeoutMs) != 0) {
        if (errno == EAGAIN) {
            SetProblem(problem, "the application at " + path + " took no new conversation within " +
                                    std::to_string(timeoutMs) + " ms");
            return SendResult::kFailed;
        }
        SetProblem(problem, "no running application listens at " + path + ": " + ErrorText(errno));
        return SendResult::kNoServer;
    }
    // The conversation itself waits on the socket.
    fcntl(sender, F_SETFL, fcntl(sender, F_GETFL) & ~O_NONBLOCK);
    // The same check the server makes: a command goes only to this user's
    // own application.
    uid_t server = 0;
    if (!KernelPeerUid(sender, server) || server != getuid()) {
        SetProblem(problem, path + " is served by another user");
        return SendResult::kNoServer;
    }
    // Adds '\0' as a character; as a string literal it would add nothing, and service and topic
    // would run together.
    const std::string opening = service + '\0' + topic;
    if (const SendResult opened = Exchange(sender, kConnect, opening, timeoutMs, SendResult::kRefused, problem);
        opened != SendResult::kProcessed) {
        // Exchange has already described a broken conversation, so only the refusal needs its text
        // here.
        if (opened == SendResult::kRefused)
            SetProblem(problem, "the application refused the service " + service + " and topic " + topic);
        return opened;
    }
    const SendResult sent = Exchange(sender, kExecute, command, timeoutMs, SendResult::kNotProcessed, problem);
    if (sent == SendResult::kNotProcessed)
        SetProblem(problem, "the application did not process the command");
    return sent;
}
} // namespace LaunchCommandChannel
