// The launch-command handler: command parsing, the pending launches and
// links, the private-server join through recorded operations, and the
// channel end to end with senders of this and of another user.
#include "app/core/DDEHandler.h"
#include "app/core/LaunchCommandChannel.h"

#include "foundation/MessageBox.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LaunchCommandChannel::LaunchCommandServer;
using LaunchCommandChannel::SendLaunchCommand;
using LaunchCommandChannel::SendResult;
constexpr auto kListening = LaunchCommandServer::ListenResult::kListening;

using LumivoxTest::ScopedEnv;

// Runs `send` on another thread while this one serves with `poll`, as the
// frame loop serves the channel while a sender waits for its answer.
template <typename Send, typename Poll>
auto WhilePolling(Send send, Poll poll)
{
    // std::launch::async forces a real second thread. With the default policy the call could be
    // deferred, wait_for would then report deferred forever, and the loop below would never end.
    auto answer = std::async(std::launch::async, send);
    // The 1 ms wait doubles as the pause between polls. Polling stays on the calling thread, so
    // the server is driven by the same thread that created it, and the loop ends as soon as the
    // sender has its result, whether that is an answer, a refusal or a timeout.
    while (answer.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready)
        poll();
    return answer.get();
}

// One row of the parsing table. The data is a std::string rather than a C string because one row
// carries a NUL in its middle.
struct ParseCase {
    const char* name;
    std::string data;
    DDEHandler::Command::Kind kind;
    std::string argument;
};

TEST(DDEHandlerParseTest, CommandsSplitAtColonRuns)
{
    const std::string longCode(300, 'c');
    // Runs of colons count as one separator and outer colons add no empty parts, so ":a:b:code:"
    // has three parts. Three parts give a launch whose argument is the third; a longer command
    // counts as a link when its third part is "specivault", and its argument is the whole text.
    // The NUL row passes its length, 8 + 1 + 11 = 20, because a plain literal would already stop
    // at the NUL. In the last row "a:b:" uses 4 of the 255 bytes read, which leaves 251 of the 300
    // letters.
    const ParseCase cases[] = {
        {"double colons", "a::b::code", DDEHandler::Command::kPrivateServer, "code"},
        {"single colons", "a:b:code", DDEHandler::Command::kPrivateServer, "code"},
        {"leading and trailing colons", ":a:b:code:", DDEHandler::Command::kPrivateServer, "code"},
        {"two parts", "a:b", DDEHandler::Command::kIgnored, ""},
        {"empty", "", DDEHandler::Command::kIgnored, ""},
        {"link kept whole", "a::b:specivault:x:y", DDEHandler::Command::kLink, "a::b:specivault:x:y"},
        {"three with specivault", "a:b:specivault", DDEHandler::Command::kPrivateServer, "specivault"},
        {"four without specivault", "a:b:c:d", DDEHandler::Command::kIgnored, ""},
        {"specivault not third", "specivault:a:b:c", DDEHandler::Command::kIgnored, ""},
        {"ends at NUL", std::string("a:b:code\0:more:parts", 20), DDEHandler::Command::kPrivateServer, "code"},
        {"255 bytes read", "a:b:" + longCode, DDEHandler::Command::kPrivateServer, longCode.substr(0, 251)},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.name);
        const DDEHandler::Command command = DDEHandler::ParseCommand(c.data);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.argument, c.argument);
    }
}

// Records the join's operations in order.
class RecordingJoin : public IPrivateServerJoin {
public:
    ServerInfo answer;
    // Compared with the procHash of the server found: equal hashes let the join go on, and
    // "hash-2" against this default ends it with a box.
    std::string localHash = "hash-1";
    // As the join cases below show, 1 makes the handler stop a recording, 2 makes it stop
    // playback, and 0 needs neither.
    int narrationState = 0;
    bool voiceRecording = false;
    // The state picks the client steps: 0 leads to Init and Connect, 2 puts Disconnect and Deinit
    // before them, and 1 leads to no client call.
    int clientState = 0;
    // Holds the lookup and the actions, but not the plain state queries, so a test pins the order
    // of what is done and leaves the handler free to ask for states when and as often as it likes.
    std::vector<std::string> calls;
    std::string askedCode;
    ServerInfo connectedTo;
    // Starts as a word no join passes, so that an empty password handed to ClientConnect can be
    // told from a connect that never came.
    std::string password = "unset";

    ServerInfo FindPrivateRoom(const std::string& accessCode) override
    {
        calls.push_back("FindPrivateRoom");
        askedCode = accessCode;
        return answer;
    }
    std::string GetLocalProcessorHash() override { return localHash; }
    int GetNarrationState() override { return narrationState; }
    void StopNarrationPlaying() override { calls.push_back("StopNarrationPlaying"); }
    void StopNarrationRecording() override { calls.push_back("StopNarrationRecording"); }
    bool IsVoiceRecording() override { return voiceRecording; }
    void StopVoiceRecording() override { calls.push_back("StopVoiceRecording"); }
    int GetClientState() override { return clientState; }
    void ClientInit() override { calls.push_back("Init"); }
    void ClientConnect(const ServerInfo& server, const std::string& pass) override
    {
        calls.push_back("Connect");
        connectedTo = server;
        password = pass;
    }
    void ClientDisconnect() override { calls.push_back("Disconnect"); }
    void ClientDeinit() override { calls.push_back("Deinit"); }
};

// A handler with its process-wide state fresh, and the boxes it shows.
class DDEHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pending launches and links are read through static functions and so outlive a single
        // handler object. Freeing before the test as well as after it keeps a command left by an
        // earlier test from showing up in this one.
        m_handler.Free();
        // Boxes are answered with OK at once instead of waiting for a user. The lambda holds this
        // fixture, so TearDown has to take it out again before the fixture is destroyed.
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_boxes.push_back(request);
            return SB::MB_RESULT_OK;
        });
    }
    void TearDown() override
    {
        m_handler.Free();
        SB::SetMessageBoxHandler({});
    }
    // Expects true for whatever command it is given: the return value acknowledges receipt on the
    // right topic and does not say that the command was understood.
    static void Execute(const std::string& command) { EXPECT_TRUE(DDEHandler::OnExecute(DDEHandler::kTopic, command)); }

    DDEHandler m_handler{nullptr};
    std::vector<SB::MessageBoxRequest> m_boxes;
};

TEST_F(DDEHandlerTest, ConnectAcceptsOnlyTheServiceAndTopic)
{
    LumivoxTest::LogCapture log;
    EXPECT_TRUE(DDEHandler::OnConnect("Lumivox", "Lumivox_DDE"));
    EXPECT_TRUE(log.Contains("connecting to DDE"));
    EXPECT_FALSE(DDEHandler::OnConnect("Lumivox", "Other"));
    EXPECT_FALSE(DDEHandler::OnConnect("Other", "Lumivox_DDE"));
    // An execute on another topic records nothing and is not processed.
    EXPECT_FALSE(DDEHandler::OnExecute("Other", "a:b:code"));
    // Nothing may be pending even though "a:b:code" would be a valid launch on the right topic.
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
}

TEST_F(DDEHandlerTest, ANewLaunchReplacesThePendingOneAndASecondLinkIsDropped)
{
    Execute("a:b:first");
    Execute("a:b:second");
    Execute("x:y"); // ignored, acknowledged all the same
    EXPECT_TRUE(DDEHandler::IsPrivateServerLaunchPending());
    // Still "second" after "x:y": an ignored command leaves the pending launch as it was. Links
    // follow the opposite rule from launches, since there the first one stays until it is
    // delivered.
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "second");

    Execute("a:b:specivault:first");
    Execute("a:b:specivault:second");
    EXPECT_EQ(DDEHandler::GetPendingLink(), "a:b:specivault:first");
}

TEST_F(DDEHandlerTest, ALinkWaitsForTheCheckToBeEnabled)
{
    std::vector<std::string> delivered;
    // The callback refers to a local vector while the handler belongs to the fixture and lives
    // longer. Setting an empty callback further down drops that reference before the vector goes
    // away.
    m_handler.SetSpecivaultLinkCallback([&delivered](const std::string& link) { delivered.push_back(link); });
    Execute("a:b:specivault:link");
    // Checks made while the check is disabled must neither deliver the link nor lose it, however
    // many frames pass.
    for (int frame = 0; frame < 3; ++frame)
        m_handler.CheckForSpecivaultLaunch();
    EXPECT_TRUE(delivered.empty());
    EXPECT_TRUE(DDEHandler::IsLinkPending());

    m_handler.SetSpecivaultCheckEnabled(true);
    m_handler.CheckForSpecivaultLaunch();
    // The second check proves that delivery clears the link; otherwise the callback would receive
    // it once per frame.
    m_handler.CheckForSpecivaultLaunch();
    EXPECT_EQ(delivered, std::vector<std::string>{"a:b:specivault:link"});
    EXPECT_FALSE(DDEHandler::IsLinkPending());
    EXPECT_EQ(DDEHandler::GetPendingLink(), "");

    // A next link is taken once the first is delivered; without a callback
    // it is cleared all the same.
    m_handler.SetSpecivaultLinkCallback({});
    Execute("a:b:specivault:next");
    m_handler.CheckForSpecivaultLaunch();
    EXPECT_FALSE(DDEHandler::IsLinkPending());
    EXPECT_EQ(delivered.size(), 1u);
}

TEST_F(DDEHandlerTest, AnUnknownAccessCodeShowsItsBoxAndClearsTheLaunch)
{
    RecordingJoin join;
    // The name "DNE" is the lookup's answer for a code that matches no room. The handler then
    // stops after FindPrivateRoom, and the code appears in the box exactly as it was sent.
    join.answer.name = "DNE";
    m_handler.SetPrivateServerJoin(&join);
    Execute("a:b:XYZ123");
    m_handler.CheckForPrivateServerLaunch();

    EXPECT_EQ(join.askedCode, "XYZ123");
    EXPECT_EQ(join.calls, std::vector<std::string>{"FindPrivateRoom"});
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "Could not find a server with access code: XYZ123");
    EXPECT_EQ(m_boxes[0].caption, "Invalid Access Code");
    // The mask keeps the icon bits of the style, so the comparison does not depend on which
    // buttons the box has.
    EXPECT_EQ(m_boxes[0].style & 0xF0u, static_cast<unsigned>(SB::MB_STYLE_ICONERROR));
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
    EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "");
}

TEST_F(DDEHandlerTest, AServerOfAnotherVersionIsNotJoined)
{
    RecordingJoin join;
    join.answer.name = "Room";
    join.answer.procHash = "hash-2";
    // Narration is playing here on purpose. Were the join to begin, StopNarrationPlaying would be
    // recorded, so the single recorded call shows that the version is compared before anything
    // running is interrupted.
    join.narrationState = 2;
    m_handler.SetPrivateServerJoin(&join);
    Execute("a:b:code");
    m_handler.CheckForPrivateServerLaunch();

    EXPECT_EQ(join.calls, std::vector<std::string>{"FindPrivateRoom"});
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, "This version of Lumivox is not compatible with the selected server.");
    EXPECT_EQ(m_boxes[0].caption, "Incompatible Server Version");
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
}

TEST_F(DDEHandlerTest, ACompatibleServerIsJoinedFromEachClientState)
{
    struct JoinCase {
        const char* name;
        int narrationState;
        bool voiceRecording;
        int clientState;
        std::vector<std::string> calls;
    };
    // Narration and voice recording are stopped before the client is touched, and a connected
    // client is taken down fully before it is set up again. A client in state 1 gets no further
    // call after the lookup, yet its launch still counts as handled.
    const JoinCase cases[] = {
        {"idle client, narration playing, voice recording", 2, true, 0,
         {"FindPrivateRoom", "StopNarrationPlaying", "StopVoiceRecording", "Init", "Connect"}},
        {"connected client, narration recording", 1, false, 2,
         {"FindPrivateRoom", "StopNarrationRecording", "Disconnect", "Deinit", "Init", "Connect"}},
        {"ready client", 0, false, 1, {"FindPrivateRoom"}},
    };
    for (const JoinCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, so the calls of one case do not run into the expected
        // list of the next.
        RecordingJoin join;
        join.answer.name = "Room";
        join.answer.address = 0x0A000007u; // 10.0.0.7
        join.answer.procHash = join.localHash;
        join.narrationState = c.narrationState;
        join.voiceRecording = c.voiceRecording;
        join.clientState = c.clientState;
        m_handler.SetPrivateServerJoin(&join);
        Execute("a:b:code");
        m_handler.CheckForPrivateServerLaunch();
        // If the launch stayed pending, this second check would add another "FindPrivateRoom" to
        // the list.
        m_handler.CheckForPrivateServerLaunch(); // acted on once
        EXPECT_EQ(join.calls, c.calls);
        // In state 1 ClientConnect is not called, so the address and password hold their starting
        // values and there is nothing to compare.
        if (c.clientState != 1) {
            EXPECT_EQ(ip2str(join.connectedTo.address), "10.0.0.7");
            EXPECT_EQ(join.password, "");
        }
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
    }
}

TEST_F(DDEHandlerTest, WithoutTheJoinALaunchIsLoggedAndDropped)
{
    LumivoxTest::LogCapture log;
    Execute("a:b:code");
    m_handler.CheckForPrivateServerLaunch();
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
    EXPECT_TRUE(log.Contains("cannot join private servers"));
    EXPECT_TRUE(m_boxes.empty());
}

// --- The channel ------------------------------------------------------------

// A server with recording handlers in a private folder of the test's own.
class LaunchChannelTest : public ::testing::Test {
protected:
    LaunchChannelTest()
    {
        chmod(m_dir.Path().c_str(), 0700);
        // The body runs after the members are initialized, so XDG_RUNTIME_DIR already names the
        // temporary folder. The call also creates the "lumivox" folder in it, which the tests then
        // use.
        m_folder = LaunchCommandChannel::PrivateRuntimeFolder(true);
    }
    LaunchCommandServer::Handlers Recording()
    {
        LaunchCommandServer::Handlers handlers;
        handlers.connect = [](const std::string& service, const std::string& topic) {
            return service == "Svc" && topic == "Topic";
        };
        // The topic and command are joined with "|" so that one string comparison checks both. The
        // view is copied into the stored string, because a view does not own its characters.
        handlers.execute = [this](const std::string& topic, std::string_view command) {
            m_received.push_back(topic + "|" + std::string(command));
            return true;
        };
        return handlers;
    }
    SendResult Send(LaunchCommandServer& server, const std::string& topic, const std::string& command,
                    std::string* problem = nullptr)
    {
        // The path is copied before the sender's thread starts, so that thread never touches the
        // server object while this one polls it. The timeout of 2000 ms ends the loop even if no
        // answer comes.
        const std::string path = server.GetSocketPath();
        return WhilePolling([&] { return SendLaunchCommand("Svc", topic, command, problem, path, 2000); },
                            [&] { server.Poll(); });
    }

    // Declaration order matters: the variable below is set from this folder's path, so the folder
    // has to be constructed first. Destruction runs in reverse, which restores the environment
    // before the folder goes.
    LumivoxTest::TempDir m_dir;
    ScopedEnv m_runtime{"XDG_RUNTIME_DIR", m_dir.Path().string()};
    std::string m_folder;
    std::vector<std::string> m_received;
};

TEST_F(LaunchChannelTest, TheRuntimeFolderIsPrivate)
{
    ASSERT_EQ(m_folder, (m_dir.Path() / "lumivox").string());
    struct stat info {};
    // lstat describes the entry itself and does not follow a link, so a link in the folder's place
    // would not pass as a folder here.
    ASSERT_EQ(lstat(m_folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Reachable by others, or a link to a folder elsewhere: not used.
    chmod(m_folder.c_str(), 0755);
    std::string problem;
    EXPECT_EQ(LaunchCommandChannel::PrivateRuntimeFolder(true, &problem), "");
    EXPECT_NE(problem.find("other users"), std::string::npos) << problem;
    fs::remove(m_folder);
    fs::create_directory(m_dir / "elsewhere");
    // The target gets the very permissions a private folder needs, which leaves the link itself as
    // the reason for the refusal.
    chmod((m_dir / "elsewhere").c_str(), 0700);
    fs::create_directory_symlink(m_dir / "elsewhere", m_folder);
    EXPECT_EQ(LaunchCommandChannel::PrivateRuntimeFolder(true, &problem), "");
    // A Unix socket address holds a path of about a hundred bytes. This one has 201 before the
    // service name is added, so an empty path is returned instead of a shortened one that would
    // name another file.
    EXPECT_EQ(LaunchCommandChannel::SocketPathFor("/" + std::string(200, 'f'), "Svc"), "");
}

TEST_F(LaunchChannelTest, ASenderOfTheSameUserIsAnsweredAndOneOfAnotherIsRefused)
{
    ASSERT_FALSE(m_folder.empty());
    LaunchCommandServer server(Recording());
    ASSERT_EQ(server.Listen(LaunchCommandChannel::SocketPathFor(m_folder, "Svc")), kListening);
    struct stat info {};
    ASSERT_EQ(lstat(server.GetSocketPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);

    EXPECT_EQ(Send(server, "Topic", "a:b:code"), SendResult::kProcessed);
    // The connect handler turns this topic down, so the execute handler is never reached and the
    // command is missing from the list checked next.
    EXPECT_EQ(Send(server, "Wrong", "a:b:other"), SendResult::kRefused);
    EXPECT_EQ(m_received, std::vector<std::string>{"Topic|a:b:code"});

    // The peer check as another user's connection shows it.
    LumivoxTest::LogCapture log;
    // The connection is real and just the reported user differs. Taking the current user's id plus
    // one keeps the peer foreign whoever runs the test, root included.
    server.SetPeerUidReader([](int, uid_t& uid) {
        uid = getuid() + 1;
        return true;
    });
    std::string problem;
    // The result differs from a wrong topic: a peer of another user gets no conversation at all,
    // which the sender sees as kFailed, while a declined topic is answered and gives kRefused.
    EXPECT_EQ(Send(server, "Topic", "a:b:intruder", &problem), SendResult::kFailed);
    EXPECT_EQ(m_received.size(), 1u);
    EXPECT_TRUE(log.Contains("refused a connection from user"));
    server.SetPeerUidReader({});
    EXPECT_EQ(Send(server, "Topic", "a:b:again"), SendResult::kProcessed);

    // Stopping removes the socket; a sender then finds no server.
    server.Stop();
    EXPECT_FALSE(fs::exists(LaunchCommandChannel::SocketPathFor(m_folder, "Svc")));
    // Called directly rather than through Send, since no server is left to poll. Without a path
    // the sender works out the default one, which lies in this test's runtime folder.
    EXPECT_EQ(SendLaunchCommand("Svc", "Topic", "a:b:c", &problem), SendResult::kNoServer);
}

TEST_F(LaunchChannelTest, AnotherUserCannotReachTheSocket)
{
    if (getuid() != 0)
        GTEST_SKIP() << "switching to another user needs root";
    LaunchCommandServer server(Recording());
    ASSERT_EQ(server.Listen(LaunchCommandChannel::SocketPathFor(m_folder, "Svc")), kListening);
    const std::string path = server.GetSocketPath();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group has to change first, because after setuid the process no longer has the right
        // to change it. _exit ends the child without running destructors or exit handlers, which
        // would otherwise remove the parent's temporary folder and report test results twice.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        const SendResult result = SendLaunchCommand("Svc", "Topic", "a:b:intruder", nullptr, path, 2000);
        _exit(static_cast<int>(result));
    }
    int status = 0;
    // WNOHANG returns 0 while the child runs, so the server keeps serving. Should the child get
    // through, it would be answered and the test would fail on the result, not on a mere timeout.
    while (waitpid(child, &status, WNOHANG) == 0)
        server.Poll();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(SendResult::kNoServer));
    EXPECT_TRUE(m_received.empty());
}

TEST_F(LaunchChannelTest, AStaleSocketIsReplacedAndALiveOneKept)
{
    const std::string path = LaunchCommandChannel::SocketPathFor(m_folder, "Svc");
    {
        // A socket file left by a server that ended without removing it.
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        // Closing a bound socket does not remove its file. As nothing listens on it, a connect to
        // that path is refused, unlike one to a running server.
        close(stale);
    }
    LaunchCommandServer first(Recording());
    ASSERT_EQ(first.Listen(path), kListening);
    LaunchCommandServer second(Recording());
    EXPECT_EQ(second.Listen(path), LaunchCommandServer::ListenResult::kTaken);
    // Stopping a server that never got the name must leave the owner's socket in place; the send
    // to the first server at the end depends on it.
    second.Stop();
    // Nor is a file that is not a socket taken over.
    std::ofstream(m_dir / "lumivox" / "File") << "x";
    EXPECT_EQ(second.Listen((m_dir / "lumivox" / "File").string()), LaunchCommandServer::ListenResult::kFailed);
    EXPECT_TRUE(fs::is_regular_file(m_dir / "lumivox" / "File"));
    EXPECT_EQ(Send(first, "Topic", "a:b:code"), SendResult::kProcessed);
}

// A server accepts between its frames: while it works (it may be waiting
// for a command it started itself) its queue fills. Neither a second
// application's probe nor a sender may then wait on it.
TEST_F(LaunchChannelTest, AServerTooBusyToAcceptIsNeitherWaitedForNorTakenOver)
{
    const std::string path = LaunchCommandChannel::SocketPathFor(m_folder, "Svc");
    LaunchCommandServer first(Recording());
    ASSERT_EQ(first.Listen(path), kListening);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    std::vector<int> queued;
    for (int i = 0; i < 1000; ++i) {
        // Non-blocking, so that a full queue shows as EAGAIN. A blocking connect would wait for an
        // accept that cannot come, as this same thread would have to poll. The 1000 rounds are
        // just an upper bound; the loop leaves at the first failure.
        const int client = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_GE(client, 0);
        // Stored before the connect, so the socket that fails is closed with the others.
        queued.push_back(client);
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ASSERT_EQ(errno, EAGAIN);
            break;
        }
    }

    const auto start = std::chrono::steady_clock::now();
    LaunchCommandServer second(Recording());
    EXPECT_EQ(second.Listen(path), LaunchCommandServer::ListenResult::kTaken);
    std::string problem;
    // Sent without polling, because a poll would empty the queue and end the busy state under
    // test. The short timeout of 200 ms reappears in the problem text.
    EXPECT_EQ(SendLaunchCommand("Svc", "Topic", "a:b:busy", &problem, path, 200), SendResult::kFailed);
    EXPECT_NE(problem.find("took no new conversation within 200 ms"), std::string::npos) << problem;
    // The limit is far above the 200 ms the sender may take, so a slow machine passes while a
    // probe or sender that waits on the queue does not.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // Free again, it answers as before.
    for (int client : queued)
        close(client);
    // The closed connections still stand in the queue ahead of this sender, so the server has to
    // work through them before its 2000 ms are over.
    EXPECT_EQ(Send(first, "Topic", "a:b:code"), SendResult::kProcessed);
    EXPECT_EQ(m_received, (std::vector<std::string>{"Topic|a:b:code"}));
}

TEST_F(LaunchChannelTest, MessagesOutOfOrderOrOutOfShapeAreNotProcessed)
{
    LaunchCommandServer server(Recording());
    ASSERT_EQ(server.Listen(LaunchCommandChannel::SocketPathFor(m_folder, "Svc")), kListening);
    // Sends raw bytes and reports the outcome as one number: the answer's byte, 0 if the server
    // closed without answering, or -1 if nothing has come yet. One thread is enough, because the
    // kernel completes the connect and buffers the bytes before the server accepts.
    const auto exchange = [&server](const std::vector<unsigned char>& message) {
        const int raw = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, server.GetSocketPath().c_str());
        EXPECT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(send(raw, message.data(), message.size(), 0), static_cast<ssize_t>(message.size()));
        // Accepting, reading and answering may be spread over several polls, so it gives the
        // server a number of them before reading the answer without waiting.
        for (int i = 0; i < 20; ++i)
            server.Poll();
        unsigned char answer = 0;
        const ssize_t got = recv(raw, &answer, 1, MSG_DONTWAIT);
        close(raw);
        return got == 1 ? static_cast<int>(answer) : static_cast<int>(got);
    };
    // An execute without a conversation is answered "not processed".
    EXPECT_EQ(exchange({'X', 0, 3, 'a', ':', 'b'}), 'R');
    // An unknown kind or a body over the limit closes unanswered.
    EXPECT_EQ(exchange({'Q', 0, 0}), 0);
    // The length is sent high byte first: 0, 3 above announces the three bytes of "a:b", and 0xFF,
    // 0xFF announces 65535. No body follows, so the result 0 shows that the server closes on the
    // announced length instead of waiting for the bytes.
    EXPECT_EQ(exchange({'X', 0xFF, 0xFF}), 0);
    EXPECT_TRUE(m_received.empty());
}

TEST_F(DDEHandlerTest, InitServesTheChannelAndShowsAStartFailuresBoxes)
{
    LumivoxTest::TempDir dir;
    chmod(dir.Path().c_str(), 0700);
    {
        ScopedEnv runtime("XDG_RUNTIME_DIR", dir.Path().string());
        // The variable must be set before this call, since Init derives the socket's folder from
        // it.
        m_handler.Init();
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_EQ(DDEHandler::GetSocketPath(), (dir / "lumivox" / "Lumivox").string());
        std::string problem;
        const SendResult sent = WhilePolling(
            [&] { return SendLaunchCommand(DDEHandler::kService, DDEHandler::kTopic, "a::b::code", &problem); },
            [] { DDEHandler::PumpMessages(); });
        EXPECT_EQ(sent, SendResult::kProcessed) << problem;
        EXPECT_EQ(DDEHandler::GetPendingAccessCode(), "code");

        // A second application of the same user leaves the name to the one
        // that runs, without a box.
        m_handler.Free();
        // The empty handlers suffice, as this server holds no conversation here and merely
        // occupies the name.
        LaunchCommandServer live(LaunchCommandServer::Handlers{});
        ASSERT_EQ(live.Listen((dir / "lumivox" / "Lumivox").string()), kListening);
        m_handler.Init();
        EXPECT_TRUE(m_boxes.empty());
        EXPECT_EQ(DDEHandler::GetSocketPath(), "");
        m_handler.Free();
        // The handler gave way to the other server, so its Free must not remove that server's
        // socket file.
        EXPECT_TRUE(fs::exists(dir / "lumivox" / "Lumivox"));
    }
    // A runtime folder others can reach: each step fails in turn.
    m_boxes.clear();
    fs::create_directory(dir / "open");
    chmod((dir / "open").c_str(), 0700);
    fs::create_directory(dir / "open" / "lumivox");
    // Permissions given at creation are cut by the umask, so they are set explicitly. The outer
    // folder stays at 0700, which leaves the inner one as the reason for the failure.
    chmod((dir / "open" / "lumivox").c_str(), 0777);
    ScopedEnv runtime("XDG_RUNTIME_DIR", (dir / "open").string());
    m_handler.Init();
    std::vector<std::string> captions;
    for (const SB::MessageBoxRequest& box : m_boxes)
        captions.push_back(box.caption);
    // The start goes on after a failed step, so one cause yields three boxes, and their order is
    // the order of the steps.
    EXPECT_EQ(captions,
              (std::vector<std::string>{"DdeInitialize failed", "DdeCreateStringHandle failed", "DdeNameService failed"}));
    ASSERT_EQ(m_boxes.size(), 3u);
    EXPECT_EQ(m_boxes[0].text, "DDE Failed to establish connection");
    EXPECT_EQ(m_boxes[2].text, "DDE Failed to initalize name service for Lumivox");
    EXPECT_EQ(m_boxes[2].style & 0xF0u, static_cast<unsigned>(SB::MB_STYLE_ICONEXCLAMATION));
    EXPECT_EQ(DDEHandler::GetSocketPath(), "");
}

} // namespace
