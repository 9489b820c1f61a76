/*
 * Turns launch commands from the channel into a pending private-server launch or a pending link,
 * to be acted on later. Init starts the server, PumpMessages polls it, and the poll calls
 * OnConnect and OnExecute, which work without an object and record into one process-wide
 * LaunchState. CheckForPrivateServerLaunch and CheckForSpecivaultLaunch then consume what is
 * pending through the join object and the link callback. Receiving and acting are kept apart, so
 * the message boxes and the blocking room lookup run outside the channel's poll.
 */
#include "app/core/DDEHandler.h"

#include "app/core/LaunchCommandChannel.h"

#include "foundation/Log.h"
#include "foundation/MessageBox.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// The server and what it received, shared by every handler: the channel's
// handlers have no object. Application thread only.
struct LaunchState {
    std::unique_ptr<LaunchCommandChannel::LaunchCommandServer> server;
    bool privateServerPending = false;
    std::string accessCode;
    bool linkPending = false;
    std::string link;
};

LaunchState& State()
{
    // Made at the first call and kept until the program ends, so the static handlers and every
    // DDEHandler see the same state.
    static LaunchState state;
    return state;
}

void WarningBox(const char* text, const char* caption)
{
    SB::ShowMessageBox(nullptr, text, caption, SB::MB_STYLE_OK | SB::MB_STYLE_ICONEXCLAMATION);
}

void ErrorBox(const std::string& text, const char* caption)
{
    SB::ShowMessageBox(nullptr, text.c_str(), caption, SB::MB_STYLE_OK | SB::MB_STYLE_ICONERROR);
}

} // namespace

void DDEHandler::Init()
{
    LaunchState& state = State();
    LaunchCommandChannel::LaunchCommandServer::Handlers handlers;
    handlers.connect = &DDEHandler::OnConnect;
    handlers.execute = &DDEHandler::OnExecute;
    // A second Init destroys the earlier server here, which closes its socket and frees the path
    // before Listen below asks for it.
    state.server = std::make_unique<LaunchCommandChannel::LaunchCommandServer>(std::move(handlers));

    // The three steps keep their boxes: the folder (the instance), the
    // socket's name (the name handles), the listening socket (the service).
    std::string problem;
    const std::string folder = LaunchCommandChannel::PrivateRuntimeFolder(true, &problem);
    if (folder.empty()) {
        Print(LOG_WARNING, "Launch commands: no private runtime folder: %s", problem.c_str());
        WarningBox("DDE Failed to establish connection", "DdeInitialize failed");
    }
    // A failed step empties the path for the later ones: without a folder all three boxes appear,
    // with a folder but an unusable path the last two.
    const std::string path = folder.empty() ? std::string() : LaunchCommandChannel::SocketPathFor(folder, kService);
    if (path.empty())
        WarningBox("DDE Failed to initalize string handle values for Lumivox", "DdeCreateStringHandle failed");
    // Another application of this user that already listens keeps the
    // commands, as the first server of a service answers them.
    if (path.empty() ||
        state.server->Listen(path) == LaunchCommandChannel::LaunchCommandServer::ListenResult::kFailed)
        WarningBox("DDE Failed to initalize name service for Lumivox", "DdeNameService failed");
}

void DDEHandler::Free()
{
    LaunchState& state = State();
    state.server.reset();
    state.privateServerPending = false;
    state.accessCode.clear();
    state.linkPending = false;
    state.link.clear();
}

void DDEHandler::PumpMessages()
{
    if (LaunchState& state = State(); state.server)
        state.server->Poll();
}

std::string DDEHandler::GetSocketPath()
{
    const LaunchState& state = State();
    return state.server ? state.server->GetSocketPath() : std::string();
}

bool DDEHandler::OnConnect(const std::string& service, const std::string& topic)
{
    Print(LOG_INFO, "connecting to DDE");
    return topic == kTopic && service == kService;
}

DDEHandler::Command DDEHandler::ParseCommand(std::string_view data)
{
    // The length cut comes first, so a NUL beyond kMaxCommandBytes plays no part. Without a NUL,
    // find gives npos and substr keeps everything.
    data = data.substr(0, kMaxCommandBytes);
    data = data.substr(0, data.find('\0'));
    std::vector<std::string_view> parts;
    for (size_t at = 0; at < data.size();) {
        // After the last colon find gives npos, which min turns into the end of the data. For
        // "a::b:c" the parts are "a", "b" and "c": the second colon is found at `at` itself, so
        // the empty piece is skipped.
        const size_t colon = std::min(data.find(':', at), data.size());
        if (colon > at)
            parts.push_back(data.substr(at, colon - at));
        at = colon + 1;
    }
    Command command;
    if (parts.size() == 3) {
        // The count decides before the third part is looked at: "a:b:specivault" has three parts
        // and is a launch with the code "specivault", while "a:b:specivault:7" is a link.
        command.kind = Command::kPrivateServer;
        command.argument = std::string(parts[2]);
    } else if (parts.size() > 3 && parts[2] == "specivault") {
        command.kind = Command::kLink;
        command.argument = std::string(data);
    }
    return command;
}

bool DDEHandler::OnExecute(const std::string& topic, std::string_view data)
{
    if (topic != kTopic)
        return false;
    LaunchState& state = State();
    Command command = ParseCommand(data);
    if (command.kind == Command::kPrivateServer) {
        state.accessCode = std::move(command.argument);
        state.privateServerPending = true;
    } else if (command.kind == Command::kLink && !state.linkPending) {
        state.link = std::move(command.argument);
        state.linkPending = true;
    }
    // Also true for an ignored command or a link dropped because another waits: the answer tells
    // that the topic was right, not that something was recorded.
    return true;
}

void DDEHandler::CheckForPrivateServerLaunch()
{
    LaunchState& state = State();
    if (!state.privateServerPending || state.accessCode.empty())
        return;
    // Copied and cleared before anything can return, so a failed lookup or a refused server is not
    // tried again on the next frame.
    const std::string code = state.accessCode;
    state.accessCode.clear();
    state.privateServerPending = false;
    if (!m_join) {
        Print(LOG_WARNING, "A private-server launch arrived, but this build cannot join private servers");
        return;
    }

    const ServerInfo server = m_join->FindPrivateRoom(code);
    if (server.name == "DNE") {
        ErrorBox("Could not find a server with access code: " + code, "Invalid Access Code");
        return;
    }
    if (server.procHash != m_join->GetLocalProcessorHash()) {
        ErrorBox("This version of Lumivox is not compatible with the selected server.", "Incompatible Server Version");
        return;
    }
    // State 2 is stopped as playing and state 1 as recording; any other state needs no call.
    const int narration = m_join->GetNarrationState();
    if (narration == 2)
        m_join->StopNarrationPlaying();
    else if (narration == 1)
        m_join->StopNarrationRecording();
    if (m_join->IsVoiceRecording())
        m_join->StopVoiceRecording();
    // State 2 is disconnected and deinitialised first, then falls through to the same fresh start
    // as state 0. In any other state the client is left alone, and the launch is already used up.
    switch (m_join->GetClientState()) {
    case 2:
        m_join->ClientDisconnect();
        m_join->ClientDeinit();
        [[fallthrough]];
    case 0:
        m_join->ClientInit();
        m_join->ClientConnect(server, "");
        break;
    default:
        break;
    }
}

void DDEHandler::CheckForSpecivaultLaunch()
{
    LaunchState& state = State();
    // While the check is disabled the link stays pending, and OnExecute drops newer ones in the
    // meantime, so the first link wins.
    if (!m_linkCheckEnabled || !state.linkPending || state.link.size() <= 1)
        return;
    state.linkPending = false;
    if (m_linkCallback)
        m_linkCallback(state.link);
    state.link.clear();
}

bool DDEHandler::IsPrivateServerLaunchPending()
{
    return State().privateServerPending;
}

std::string DDEHandler::GetPendingAccessCode()
{
    return State().accessCode;
}

bool DDEHandler::IsLinkPending()
{
    return State().linkPending;
}

std::string DDEHandler::GetPendingLink()
{
    return State().link;
}
