// lumivox serve: runs a session server on the port settings until the given
// seconds have passed or Ctrl-C, then prints its client table.
#include "Commands.h"
#include "EngineMessages.h"

#include "multiplayer/MultiplayerServer.h"
#include "multiplayer/ServerInfo.h"
#include "narration/AudioDeviceSelector.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

// Waits for SIGINT or SIGTERM (blocked in every thread) until `seconds`
// have passed (0: for ever); true when a signal came.
bool WaitForInterrupt(int seconds)
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        timespec wait{1, 0};
        if (seconds > 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return false;
            const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            wait.tv_sec = static_cast<time_t>(nanos / 1000000000);
            wait.tv_nsec = static_cast<long>(nanos % 1000000000);
        }
        const int received = sigtimedwait(&interrupt, nullptr, &wait);
        if (received == SIGINT || received == SIGTERM)
            return true;
        if (received < 0 && errno != EAGAIN && errno != EINTR)
            return false;
    }
}

} // namespace

int LumivoxCli::Serve(const ServeOptions& options)
{
    EngineMessages::EchoLines("S: ", Results());
    MultiplayerServer server;
    server.SetAccessCode(options.accessCode);
    const bool bound = options.name.empty() ? server.Run() : server.Run(options.name);
    if (!bound) {
        for (const uint16_t port : server.GetUnboundPorts())
            std::fprintf(stderr, "lumivox: cannot bind port %u\n", static_cast<unsigned>(port));
        server.Stop();
        return Fail("the server needs every port it listens on");
    }
    std::fprintf(Results(), "Serving \"%s\" on UDP port %u and TCP ports %u to %u\n", server.GetServerName().c_str(),
                 static_cast<unsigned>(server.GetUDPPort()), static_cast<unsigned>(server.GetTCPBasePort()),
                 static_cast<unsigned>(server.GetTCPBasePort() + MultiplayerServer::kSlotCount - 1));
    std::fflush(Results());
    // The server relays the session's voices and plays or records none of
    // its own; whether the machine could is said once, as the view says it.
    if (!AudioDeviceSelector::HasAnyDevice())
        SayNoAudioDevice("the server");

    const bool interrupted = WaitForInterrupt(options.seconds);
    const std::vector<MultiplayerServer::ClientInfo> clients = server.GetClientInfo();
    server.Stop();
    EngineMessages::EchoLines(std::string(), nullptr);

    std::fprintf(Results(), "Clients: %zu\n", clients.size());
    for (const MultiplayerServer::ClientInfo& client : clients)
        std::fprintf(Results(), "  %s port %u loss %u%% %s\n", ip2str(client.ip).c_str(), client.port, client.loss,
                     client.name.c_str());
    std::fflush(Results());
    return interrupted ? EXIT_INTERRUPTED : EXIT_OK;
}
