// `lumivox share` as a user runs it: the built program uploads a project to
// the fake sharing service of this process (the user's settings name it) and
// prints the form's address; its exit statuses for a refused upload, a
// wrong command line and Ctrl-C.
#include "foundation/Base64.h"
#include "foundation/FileHandle.h"
#include "foundation/ZipReader.h"
#include "support/FakeSharingService.h"
#include "support/FakeWebService.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

using LumivoxTest::FakeSharingService;
using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
namespace fs = std::filesystem;

namespace {

class LumivoxShareTest : public ::testing::Test {
protected:
    LumivoxShareTest()
    {
        WriteConfig("", 0);
        LumivoxTest::WriteText(m_dir / "projects" / "brain" / "brain.vxg", "block file");
        LumivoxTest::WriteText(m_dir / "projects" / "brain" / "brain.vxm", "database");
    }

    // The user's settings: the fake service's addresses, the upload service
    // at `uploadService` when given, and the limit of a service's answer
    // when above 0.
    void WriteConfig(const std::string& uploadService, int webLimitSeconds)
    {
        const fs::path folder = DataFolder();
        fs::create_directories(folder);
        std::ofstream config(folder / "config.xml");
        config << "<?xml version=\"1.0\"?>\n<config>\n";
        if (webLimitSeconds > 0)
            config << "\t<int name=\"webRequestTimeLimitSeconds\" value=\"" << webLimitSeconds << "\" />\n";
        for (const auto& [name, value] : m_service.Settings())
            config << "\t<string name=\"" << name << "\" value=\""
                   << (name == "uploadServiceAddress" && !uploadService.empty() ? uploadService : value) << "\" />\n";
        config << "</config>\n";
    }

    fs::path DataFolder() const { return m_dir / "home" / ".local" / "share" / "Lumivox"; }

    // What the upload left in the user's data folder of its own files.
    std::vector<std::string> LeftOver() const
    {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(m_dir.Path()))
            if (entry.path().filename().string().find("ForUpload") != std::string::npos)
                left.push_back(entry.path().string());
        return left;
    }

    std::string Project() const { return (m_dir / "projects" / "brain").string(); }

    TempDir m_dir;
    FakeSharingService m_service;
};

TEST_F(LumivoxShareTest, UploadsTheProjectAndPrintsTheFormAddress)
{
    LumivoxTest::WriteText(m_dir / "thumb.png", "picture");
    const Outcome share =
        RunLumivox(m_dir, {"share", Project(), "--notes", "my notes", "--thumbnail", (m_dir / "thumb.png").string()});
    ASSERT_EQ(share.status, 0) << share.err;

    const auto stored = m_service.Stored();
    const auto zip = stored.find("/storage/projects/brain_ForUpload.zip");
    ASSERT_NE(zip, stored.end());
    SB::ZipReader reader(LumivoxTest::MemoryFileOf(zip->second, "upload.zip"));
    ASSERT_TRUE(reader.IsValid());
    EXPECT_EQ(LumivoxTest::MemoryBytes(reader.OpenFile("brain.vxg")), "block file");
    EXPECT_EQ(LumivoxTest::MemoryBytes(reader.OpenFile("brain.vxm")), "database");
    EXPECT_EQ(stored.at("/storage/thumbnails/thumb.png"), "picture");
    EXPECT_EQ(LumivoxTest::ReadText(m_dir / "thumb.png"), "picture");

    const std::string prefix = m_service.Base() + "/upload/project/";
    ASSERT_EQ(share.out.rfind(prefix, 0), 0u) << share.out;
    const std::string rest = share.out.substr(prefix.size());
    EXPECT_EQ(base64_decode(rest.substr(0, rest.find('/'))), m_service.Base() + "/storage/projects/brain_ForUpload.zip");
    EXPECT_NE(rest.find("/" + base64_encode(reinterpret_cast<const unsigned char*>("my notes"), 8) + "/"),
              std::string::npos);
    EXPECT_EQ(share.out.back(), '\n');
    EXPECT_EQ(LeftOver(), std::vector<std::string>());
}

TEST_F(LumivoxShareTest, ExitStatusesTellWhatWentWrong)
{
    m_service.SetStorageStatus(403);
    const Outcome refused = RunLumivox(m_dir, {"share", Project()});
    EXPECT_EQ(refused.status, 1) << refused.err;
    const std::string prefix = m_service.Base() + "/upload/project/";
    ASSERT_EQ(refused.out.rfind(prefix, 0), 0u) << refused.out;
    const std::string rest = refused.out.substr(prefix.size());
    EXPECT_EQ(base64_decode(rest.substr(0, rest.find('/'))),
              "The automatic upload for this item has failed. Please select the proper file on the form");
    // The refusal names the storage's address and its status.
    EXPECT_NE(refused.err.find("the storage at " + m_service.Base() + "/storage/projects/brain_ForUpload.zip refused"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("with HTTP status 403"), std::string::npos) << refused.err;
    EXPECT_EQ(LeftOver(), std::vector<std::string>());

    // A missing project fails as in every other command; a missing
    // thumbnail is named before anything is sent.
    const Outcome missing = RunLumivox(m_dir, {"share", (m_dir / "nothing").string()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("no project at"), std::string::npos) << missing.err;
    const size_t asked = m_service.Web().RequestCount();
    const std::string thumbnail = (m_dir / "gone.png").string();
    const Outcome noThumbnail = RunLumivox(m_dir, {"share", Project(), "--thumbnail", thumbnail});
    EXPECT_EQ(noThumbnail.status, 1);
    EXPECT_NE(noThumbnail.err.find("no thumbnail picture at " + thumbnail), std::string::npos) << noThumbnail.err;
    EXPECT_EQ(m_service.Web().RequestCount(), asked);
    const Outcome notPng = RunLumivox(m_dir, {"share", Project(), "--thumbnail", "thumb.jpg"});
    EXPECT_EQ(notPng.status, 2);
    EXPECT_EQ(RunLumivox(m_dir, {"share"}).status, 2);
}

// An upload service that gives no storage address: the address asked and
// the cause (curl's, the HTTP status, or why its answer does not read),
// never a crash or curl's complaint about an empty address.
TEST_F(LumivoxShareTest, AServiceThatGivesNoAddressIsNamedWithTheCause)
{
    LumivoxTest::FakeWebService closed;
    const std::string down = closed.Base();
    closed.Stop();
    LumivoxTest::FakeWebService refusing;
    refusing.SetHandler([](const LumivoxTest::FakeWebService::Received&) {
        return LumivoxTest::FakeWebService::Reply::Text("busy", 500);
    });
    LumivoxTest::FakeWebService deep;
    deep.SetHandler([](const LumivoxTest::FakeWebService::Received&) {
        return LumivoxTest::FakeWebService::Reply::Json(std::string(5000, '['));
    });
    const struct {
        const char* name;
        std::string service;
        std::string cause;
    } cases[] = {
        {"down", down, "Failed to connect to 127.0.0.1 port " + down.substr(down.rfind(':') + 1)},
        {"refusing", refusing.Base(), "HTTP status 500"},
        {"nested too deeply", deep.Base(), "nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteConfig(c.service, 0);
        const Outcome share = RunLumivox(m_dir, {"share", Project()});
        EXPECT_EQ(share.status, 1) << share.err;
        EXPECT_NE(share.err.find("the upload service at " + c.service + "/getUrlUpload/projects/brain_ForUpload.zip/"),
                  std::string::npos)
            << share.err;
        EXPECT_NE(share.err.find(c.cause), std::string::npos) << share.err;
        EXPECT_EQ(share.err.find("bad/illegal format"), std::string::npos) << share.err;
        EXPECT_EQ(LeftOver(), std::vector<std::string>());
    }
}

// An upload service that trickles one byte every two seconds: the answer is
// cut off at its total limit, and Ctrl-C ends the command within a second,
// leaving none of its files.
TEST_F(LumivoxShareTest, ATricklingServiceIsCutOffAndCtrlCEndsTheCommandAtOnce)
{
    LumivoxTest::FakeWebService slow;
    LumivoxTest::FakeWebService::Reply trickle = LumivoxTest::FakeWebService::Reply::Json(
        "{\"url\": \"" + m_service.Base() + "/storage/projects/x.zip\"}");
    trickle.trickleMs = 2000;
    slow.SetHandler([trickle](const LumivoxTest::FakeWebService::Received&) { return trickle; });

    WriteConfig(slow.Base(), 3);
    auto started = std::chrono::steady_clock::now();
    const Outcome cut = RunLumivox(m_dir, {"share", Project()});
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_NE(cut.err.find("timed out"), std::string::npos) << cut.err;
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_EQ(LeftOver(), std::vector<std::string>());

    WriteConfig(slow.Base(), 600);
    const size_t asked = slow.RequestCount();
    ProgramRunSupport::Child share(m_dir.Path(), {LUMIVOX_CLI, "share", Project()});
    ASSERT_TRUE(slow.WaitForRequests(asked + 1, 30000)) << share.Err();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500)); // a byte or two has come
    started = std::chrono::steady_clock::now();
    kill(share.Pid(), SIGINT);
    const Outcome outcome = share.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(LeftOver(), std::vector<std::string>());
}

// Ctrl-C while a large project is still being packed: the packing stops
// within a second, its unfinished archive is removed, and nothing is asked
// of the service.
TEST_F(LumivoxShareTest, CtrlCStopsThePackingOfALargeProject)
{
    // 8 GiB without holding the disk: a sparse file reads back as zeros.
    fs::resize_file(m_dir / "projects" / "brain" / "brain.vxg", uintmax_t(8) << 30);
    ProgramRunSupport::Child share(m_dir.Path(), {LUMIVOX_CLI, "share", Project()});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (LeftOver().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(LeftOver().empty()) << share.Err(); // the packing has begun
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto started = std::chrono::steady_clock::now();
    kill(share.Pid(), SIGINT);
    const Outcome outcome = share.Wait();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1500));
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(LeftOver(), std::vector<std::string>());
    EXPECT_EQ(m_service.Web().RequestCount(), 0u);
}

TEST_F(LumivoxShareTest, CtrlCStopsTheUpload)
{
    m_service.SetStorageDelayMs(60000);
    ProgramRunSupport::Child share(m_dir.Path(), {LUMIVOX_CLI, "share", Project()});
    ASSERT_TRUE(m_service.Web().WaitForRequests(2, 30000)) << share.Err(); // the address, then the PUT
    kill(share.Pid(), SIGINT);
    const Outcome outcome = share.Wait();
    EXPECT_EQ(outcome.status, 130) << outcome.err;
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(LeftOver(), std::vector<std::string>());
}

} // namespace
