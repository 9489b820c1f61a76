// LaunchCommandChannel: how another process of the same user hands launch
// commands to the running application: a Unix-domain stream socket named
// after the service, in a folder only this user can reach. The running
// application holds a LaunchCommandServer and polls it from its frame loop
// without blocking; a sender (`lumivox launch`) calls SendLaunchCommand.
//
// A conversation is opened for a service and a topic, then carries execute
// requests; every message is answered with one byte. Messages are a kind
// byte, a 16-bit big-endian length and that many bytes:
//   'C' connect: service, NUL, topic    -> 'A' accepted, or 'R' refused and
//                                          the connection is closed
//   'X' execute: the command's bytes    -> 'A' processed, 'R' not processed
// A connection whose peer runs as another user is closed unanswered, and so
// is one that breaks the format.
//
// Ownership: the server owns its sockets and removes its socket file when it
// stops (unless another server has put its own there since).
//
// Thread safety: a server is used by one thread (the application thread);
// the handlers run on that thread inside Poll. SendLaunchCommand may be
// called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace LaunchCommandChannel {

// The longest message body accepted; a longer one closes the connection.
constexpr size_t kMaxMessageBytes = 4096;
// Connections served at once; more are closed as they arrive (a sender keeps
// its connection for one command).
constexpr size_t kMaxConnections = 16;

// The folder of this user's launch sockets: "lumivox" in $XDG_RUNTIME_DIR
// when that is set and absolute, else "/tmp/lumivox-<uid>". Made with mode
// 0700 when `create` and missing. Empty, with the reason in `problem`, when
// it is missing, a symbolic link, not a folder, not owned by this user, or
// reachable by other users.
std::string PrivateRuntimeFolder(bool create, std::string* problem = nullptr);

// The socket of `service` in `folder`; empty when the path would not fit a
// socket address.
std::string SocketPathFor(const std::string& folder, const std::string& service);

// Reads the user id of the process at the other end of a connected socket;
// false when it cannot be known.
using PeerUidReader = std::function<bool(int socket, uid_t& uid)>;
// The kernel's record of the peer (SO_PEERCRED).
bool KernelPeerUid(int socket, uid_t& uid);

class LaunchCommandServer {
public:
    struct Handlers {
        // A conversation asks for a service and a topic: true accepts it.
        std::function<bool(const std::string& service, const std::string& topic)> connect;
        // An execute request of an accepted conversation (the bytes as sent,
        // valid during the call): true acknowledges it as processed.
        std::function<bool(const std::string& topic, std::string_view command)> execute;
    };

    explicit LaunchCommandServer(Handlers handlers);
    ~LaunchCommandServer();
    LaunchCommandServer(const LaunchCommandServer&) = delete;
    LaunchCommandServer& operator=(const LaunchCommandServer&) = delete;

    enum class ListenResult {
        kListening,
        // A live server of this user listens there already and keeps the
        // name, as the first of several servers of one service answers.
        kTaken,
        kFailed, // logged
    };
    // Listens at `socketPath`. A socket left there by a server that no
    // longer runs is replaced; a live one, or anything that is not a
    // socket, is left alone.
    ListenResult Listen(const std::string& socketPath);
    bool IsListening() const { return m_listener >= 0; }
    const std::string& GetSocketPath() const { return m_path; }

    // Accepts waiting connections, reads what has arrived and answers it;
    // never blocks. Nothing while not listening.
    void Poll();

    // Closes every connection and the listening socket.
    void Stop();

    // Replaces the peer check's source of user ids (tests stand in another
    // user this way); an empty reader restores KernelPeerUid.
    void SetPeerUidReader(PeerUidReader reader);

private:
    struct Connection {
        int socket = -1;
        std::vector<unsigned char> received;
        bool connected = false;
        std::string topic;
    };

    void AcceptWaiting();
    bool IsSameUser(int socket);
    // Each false when the connection is to be closed.
    bool Receive(Connection& connection);
    bool HandleMessages(Connection& connection);
    bool Answer(Connection& connection, bool yes);

    Handlers m_handlers;
    PeerUidReader m_peerUid;
    int m_listener = -1;
    std::string m_path;
    // The socket file made by Listen, so that Stop removes only its own.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    std::vector<Connection> m_connections;
};

enum class SendResult {
    kProcessed,    // the command was acknowledged
    kNotProcessed, // the conversation was accepted, the command not
    kRefused,      // the service or topic was refused
    kNoServer,     // nothing listens (or the folder is not private)
    kFailed,       // the conversation broke or timed out
};

// Opens a conversation with the server of `service` in this user's runtime
// folder (or `socketPath` when not empty), sends `command` as one execute
// request and waits at most `timeoutMs` for each answer. On anything but
// kProcessed, `problem` says what went wrong.
SendResult SendLaunchCommand(const std::string& service, const std::string& topic, std::string_view command,
                             std::string* problem = nullptr, const std::string& socketPath = {},
                             int timeoutMs = 5000);

} // namespace LaunchCommandChannel
