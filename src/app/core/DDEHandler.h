// DDEHandler: launch commands another program hands to the running
// application: joining a private session server by its access code, and
// opening a link of the data-sharing service. The commands arrive through
// the launch-command channel (LaunchCommandChannel.h) for the service
// "Lumivox" and the topic "Lumivox_DDE"; `lumivox launch <command>` sends
// one. Receiving only records a command; the frame update acts on it.
//
// Commands are split at colons (a run of colons separates once): exactly
// three parts are a private-server launch whose access code is the third
// (a newer one replaces one not yet handled); more than three whose third
// part is "specivault" are a link, kept whole (dropped while another link
// waits); anything else is ignored.
//
// The server and the pending commands are process-wide, as the channel's
// handlers have no object: Init starts the server, PumpMessages serves it,
// Free stops it and drops what was not acted on. A join needs the
// room-service client, the narration player, the voice recorder and the
// multiplayer client, reached through IPrivateServerJoin; without one a
// private-server launch is logged and dropped.
//
// Ownership: Core owns the one handler; the join object and the link
// callback are the host's.
//
// Thread safety: application thread only (the server is polled there).
#pragma once

#include "app/core/PrivateServerJoin.h"

#include <functional>
#include <string>
#include <string_view>

class Core;

class DDEHandler {
public:
    static constexpr const char* kService = "Lumivox";
    static constexpr const char* kTopic = "Lumivox_DDE";
    // The longest command read; the rest of a longer one is ignored.
    static constexpr size_t kMaxCommandBytes = 255;

    // Receives a pending link command.
    using LinkCallback = std::function<void(const std::string& command)>;

    // What a command asks for.
    struct Command {
        enum Kind { kIgnored, kPrivateServer, kLink };
        Kind kind = kIgnored;
        // The access code (kPrivateServer) or the whole command (kLink).
        std::string argument;
    };

    explicit DDEHandler(Core* core) : m_core(core) {}

    void SetSpecivaultLinkCallback(LinkCallback callback) { m_linkCallback = std::move(callback); }
    void SetSpecivaultCheckEnabled(bool enabled) { m_linkCheckEnabled = enabled; }
    // Null (the default) until the objects a join needs exist.
    void SetPrivateServerJoin(IPrivateServerJoin* join) { m_join = join; }
    Core* GetCore() const { return m_core; }

    // Starts the server in this user's private runtime folder; each failing
    // step shows its warning box and start-up goes on without it.
    void Init();
    // Stops the server and drops the pending commands.
    void Free();
    // Serves the channel: answers what has arrived, never blocks.
    static void PumpMessages();
    // The socket the server listens at; empty while it does not.
    static std::string GetSocketPath();

    // A pending private-server launch with a code is looked up with the
    // room service. An unknown code ("DNE") shows "Could not find a server
    // with access code: <code>" ("Invalid Access Code"); a server of another
    // state-processor hash shows "This version of Lumivox is not compatible
    // with the selected server." ("Incompatible Server Version"), both with
    // the error icon. Otherwise a running narration and voice recording
    // stop and the client (re)connects from state 0 or 2 with an empty
    // password. The launch is cleared in every case.
    void CheckForPrivateServerLaunch();
    // With the link check enabled, a pending link longer than one character
    // goes to the link callback (if set) and is cleared.
    void CheckForSpecivaultLaunch();

    // --- The channel's two transactions (also driven directly by tests) ---
    // Logs "connecting to DDE"; accepts only kService with kTopic.
    static bool OnConnect(const std::string& service, const std::string& topic);
    // Records the command (its first kMaxCommandBytes, up to a NUL); true
    // (processed) for kTopic.
    static bool OnExecute(const std::string& topic, std::string_view data);
    static Command ParseCommand(std::string_view data);

    // --- Pending state ---
    static bool IsPrivateServerLaunchPending();
    static std::string GetPendingAccessCode();
    static bool IsLinkPending();
    static std::string GetPendingLink();

private:
    Core* m_core = nullptr;
    LinkCallback m_linkCallback;
    bool m_linkCheckEnabled = false;
    IPrivateServerJoin* m_join = nullptr;
};
