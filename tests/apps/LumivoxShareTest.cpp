// `lumivox share` as a user runs it: the built program uploads a project to
// the fake sharing service of this process (the user's settings name it) and
// prints the form's address; its exit statuses for a refused upload, a
// wrong command line and Ctrl-C.
#include "foundation/Base64.h"
#include "foundation/FileHandle.h"
#include "foundation/ZipReader.h"
#include "support/FakeSharingService.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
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
        const fs::path folder = m_dir / "home" / ".local" / "share" / "Lumivox";
        fs::create_directories(folder);
        std::ofstream config(folder / "config.xml");
        config << "<?xml version=\"1.0\"?>\n<config>\n";
        for (const auto& [name, value] : m_service.Settings())
            config << "\t<string name=\"" << name << "\" value=\"" << value << "\" />\n";
        config << "</config>\n";
        LumivoxTest::WriteText(m_dir / "projects" / "brain" / "brain.vxg", "block file");
        LumivoxTest::WriteText(m_dir / "projects" / "brain" / "brain.vxm", "database");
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

    const Outcome missing = RunLumivox(m_dir, {"share", (m_dir / "nothing").string()});
    EXPECT_EQ(missing.status, 2);
    const Outcome notPng = RunLumivox(m_dir, {"share", Project(), "--thumbnail", "thumb.jpg"});
    EXPECT_EQ(notPng.status, 2);
    EXPECT_EQ(RunLumivox(m_dir, {"share"}).status, 2);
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
}

} // namespace
