// The DVID client driven as the slice view drives it, against a DVID server
// in another process (fake_dvid_server.py serving fixture files this test
// writes): node check, instance description, listed blocks, decoding; a
// server that stops or dies mid-run ends in a DVIDException within the
// limits, never a hang.
#include "dvid/DVIDErrors.h"
#include "dvid/DVIDNodeService.h"

#include "DVIDTestHelpers.h"
#include "support/FakeDVIDServer.h"
#include "support/LabelBlockEncoder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

using LumivoxTest::FakeDVIDServer;

namespace {

// Holds a forked child and the read end of the pipe on its standard output. A value of -1 in
// either field means nothing is held, and the destructor goes by that. Code that reaps the child
// itself must set pid back to -1, or the destructor would signal and wait for a process number
// that is no longer its own.
struct ServerProcess {
    pid_t pid = -1;
    int output = -1;

    // Starts the script and waits (bounded) for the port it prints; 0 when
    // it does not come.
    uint16_t Start(const std::string& folder)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return 0;
        pid = fork();
        if (pid == 0) {
            // The script's standard output becomes the pipe. Both original descriptors are then
            // closed, so standard output is the only write end the script keeps.
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            execl("/usr/bin/python3", "python3", FAKE_DVID_SERVER_SCRIPT, folder.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit skips the exit handlers and stream buffers copied
            // from the test process; the parent then reads end of file and Start returns 0.
            _exit(127);
        }
        // The parent has to drop its own write end: while it stays open, read never reports end of
        // file, and a child that died at once would cost the full 20 seconds.
        close(pipeEnds[1]);
        output = pipeEnds[0];
        std::string printed;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // The line may arrive in pieces, so text is gathered until a newline. Polling in steps of
        // 100 ms lets the deadline be checked even when nothing is printed.
        while (printed.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd waiting{output, POLLIN, 0};
            if (poll(&waiting, 1, 100) <= 0)
                continue;
            char buffer[64];
            const ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0)
                break;
            printed.append(buffer, size_t(got));
        }
        // The newline is required as well as the prefix, since a line cut short, such as "port 43"
        // out of "port 43123", would otherwise pass for a port.
        if (printed.rfind("port ", 0) != 0 || printed.find('\n') == std::string::npos)
            return 0;
        // Skips the five characters of "port "; stoi stops at the newline, so "port 43123\n" gives
        // 43123.
        return static_cast<uint16_t>(std::stoi(printed.substr(5)));
    }

    void Signal(int signal) const { kill(pid, signal); }

    // Stops the server and waits (at most 2 s) until the system shows it
    // stopped: the signal is delivered asynchronously, and a request sent
    // before it lands would still be answered.
    bool Stop() const
    {
        kill(pid, SIGSTOP);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string line;
            std::getline(stat, line);
            // The second field of the stat line is the command name in parentheses, which may hold
            // spaces or parentheses itself, so the last one is searched for. The state letter
            // follows after one space: in "123 (python3) T 1" it is the T of a stopped process.
            const size_t close = line.rfind(')');
            if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T')
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    ~ServerProcess()
    {
        if (pid > 0) {
            // SIGKILL also ends a process that SIGSTOP has halted, so the wait that follows
            // returns and leaves no zombie.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            close(output);
    }
};

} // namespace

TEST(DVIDServerProcess, SliceServiceRunAndAServerThatGoesAway)
{
    const std::string uuid = "5c3f0e1b";
    FakeDVIDServer::Instance grey;
    FakeDVIDServer::Instance labels;
    labels.typeName = "labelarray";

    LumivoxTest::TempDir folder;
    const std::string node = "/api/node/" + uuid;
    LumivoxTest::WriteText(folder / "repo.json", "{\"Root\": \"" + uuid + "\"}");
    LumivoxTest::WriteText(folder / "grey.json", "{\"Base\": {\"TypeName\": \"uint8blk\"}, \"Extended\": "
                                                 "{\"BlockSize\": [64, 64, 64], \"MaxDownresLevel\": 2}}");
    LumivoxTest::WriteText(folder / "labels.json", "{\"Base\": {\"TypeName\": \"labelarray\"}, \"Extended\": "
                                                   "{\"BlockSize\": [64, 64, 64], \"MaxDownresLevel\": 2}}");
    std::string greyBody, labelBody;
    // Two neighbouring blocks along x, written in the order in which the request lists them.
    for (int x : {2, 3}) {
        // The 64 slices of a block are stacked into one image 64 wide and 64 * 64 = 4096 high.
        greyBody += FakeDVIDServer::Record(x, 1, 0,
                                           FakeDVIDServer::JpegGrey(FakeDVIDServer::GreyBlock(grey, x, 1, 0), 64, 4096));
        const std::string voxels = FakeDVIDServer::LabelBlock(labels, x, 1, 0);
        std::vector<uint64_t> values(voxels.size() / 8);
        std::memcpy(values.data(), voxels.data(), voxels.size());
        labelBody += FakeDVIDServer::Record(x, 1, 0, FakeDVIDServer::Gzip(LumivoxTest::EncodeLabelBlock(values)));
    }
    LumivoxTest::WriteText(folder / "grey.blocks", greyBody);
    LumivoxTest::WriteText(folder / "labels.blocks", labelBody);
    // The block routes include the query string, with the coordinates of both blocks in one list.
    LumivoxTest::WriteText(folder / "routes.json",
                           "{\"/api/repo/" + uuid + "/info\": \"repo.json\", \"" + node +
                               "/grey/info\": \"grey.json\", \"" + node + "/labels/info\": \"labels.json\", \"" +
                               node + "/grey/specificblocks?blocks=2,1,0,3,1,0\": \"grey.blocks\", \"" + node +
                               "/labels/specificblocks?blocks=2,1,0,3,1,0\": \"labels.blocks\"}");

    ServerProcess process;
    const uint16_t port = process.Start(folder.Path().string());
    ASSERT_NE(port, 0) << "the server script did not start";
    const std::string address = "http://127.0.0.1:" + std::to_string(port);

    libdvid::DVIDNodeService service(address, uuid, "anonymous", "lumivox", DVIDTest::QuickLimits());
    EXPECT_EQ(service.read_instance_info("labels")["Base"]["TypeName"].asString(), "labelarray");
    EXPECT_EQ(service.read_block_size("grey"), 64u);
    std::vector<libdvid::DVIDEncodedBlock> blocks;
    service.fetch_listed_blocks("grey", {2, 1, 0, 3, 1, 0}, true, blocks);
    service.fetch_listed_blocks("labels", {2, 1, 0, 3, 1, 0}, false, blocks);
    // The second fetch adds to the vector without clearing it: entries 0 and 1 are grey, 2 and 3
    // are labels.
    ASSERT_EQ(blocks.size(), 4u);
    // Offsets are in voxels, not blocks: block (3, 1, 0) times 64 is (192, 64, 0).
    EXPECT_EQ(blocks[1].get_offset(), (std::array<int32_t, 3>{192, 64, 0}));
    EXPECT_EQ(blocks[0].decode_payload()->length(), 64u * 64 * 64);
    // The numbers 2 and 3 serve twice, as the index in the vector and as the block's x coordinate.
    for (int i : {2, 3})
        EXPECT_EQ(blocks[size_t(i)].decode_payload()->get_data(), FakeDVIDServer::LabelBlock(labels, i, 1, 0));

    // A server that stops answering: the stall limit ends the request.
    ASSERT_TRUE(process.Stop());
    auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(service.read_instance_info("grey"), libdvid::DVIDException);
    // The system still accepts connections for a stopped process, so it is the missing answer that
    // ends the request. Five seconds leave room above the 1 s stall limit.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // A server that is gone: the connection is refused at once.
    process.Signal(SIGKILL);
    // Waiting until the process has ended makes sure its listening socket is closed before the
    // next request.
    waitpid(process.pid, nullptr, 0);
    process.pid = -1;
    start = std::chrono::steady_clock::now();
    try {
        service.fetch_listed_blocks("grey", {2, 1, 0, 3, 1, 0}, true, blocks);
        FAIL() << "no exception";
    } catch (const libdvid::DVIDException& error) {
        // Status 0 goes with a request that never got an HTTP answer.
        EXPECT_EQ(error.get_status(), 0);
        EXPECT_NE(std::string(error.what()).find("(CURLE_COULDNT_CONNECT)"), std::string::npos) << error.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}
