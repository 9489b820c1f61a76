// The project upload against the fake sharing service: the form address it
// returns (decoded back from Base64), the archive the storage received (read
// back with ZipReader), the temporary files it leaves (none) and keeps (the
// host's), and what a refused or impossible upload puts into the form.
#include "online/SpecivaultRelay.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"

#include "projects/ProjectHost.h"

#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/ZipReader.h"

#include "support/FakeSharingService.h"
#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using LumivoxTest::FakeSharingService;
using LumivoxTest::ReadText;
using LumivoxTest::TempDir;
using LumivoxTest::WriteText;

// A room manager that records the progress bar calls. `open` follows the open and close calls, so
// the relay is told of a bar just while one is showing, and `closed` counts closings so a test can
// require exactly one.
class ProgressRoom : public IRoomManager {
public:
    bool GetRoomVisibilityState() override { return true; }
    void SetRoomVisibleState(bool) override {}
    void MoveTransformToFrontOfChair(ITransformation*) override {}
    void PushFormattedTextline(const std::string&) override {}
    bool HasProgressBar() override { return open; }
    void OpenProgressBar(const std::string& title) override
    {
        open = true;
        titles.push_back(title);
    }
    void UpdateProgressBar(float progress) override { updates.push_back(progress); }
    void CloseProgressBar() override
    {
        open = false;
        ++closed;
    }

    bool open = false;
    int closed = 0;
    std::vector<std::string> titles;
    std::vector<float> updates;
};

// The form address split into the site's base and its parts after "/upload/".
struct Form {
    std::string prefix;
    std::vector<std::string> parts;
};

Form SplitForm(const std::string& address)
{
    Form form;
    const size_t upload = address.find("/upload/");
    if (upload == std::string::npos)
        return form;
    form.prefix = address.substr(0, upload);
    // 8 is the length of "/upload/".
    std::string rest = address.substr(upload + 8);
    size_t at = 0;
    while (true) {
        const size_t slash = rest.find('/', at);
        // The last part has no slash after it and runs to the end of the text. A trailing slash
        // would add an empty part and so change the count.
        form.parts.push_back(rest.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
        if (slash == std::string::npos)
            break;
        at = slash + 1;
    }
    return form;
}

std::string Text64(const std::string& text)
{
    return base64_encode(reinterpret_cast<const unsigned char*>(text.data()), unsigned(text.size()));
}

// Sends the relay's settings to a fake sharing service and restores them afterwards. `m_room` is
// declared before `m_relay`, so it is destroyed after the relay that was given its address; keep
// that order.
class SpecivaultRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { UrlRequestPool::StartForApplication(); }

    SpecivaultRelayTest()
    {
        // The old value has to be read before it is overwritten. The service supplies the names
        // and values, so the restore in the destructor covers whatever settings it lists.
        for (const auto& [name, value] : m_service.Settings()) {
            m_saved.emplace_back(name, ConfigManager::GetStringVariable(name.c_str()));
            ConfigManager::SetStringVariable(name.c_str(), value);
        }
        m_relay.SetRoomManager(&m_room);
        m_appData = SB::FileSystem::GetAbsolutePath("", SB::Location::LocalAppData);
    }
    ~SpecivaultRelayTest() override
    {
        for (const auto& [name, value] : m_saved)
            ConfigManager::SetStringVariable(name.c_str(), value);
    }

    // A project "brain" in its folder, with the given extra files.
    std::string MakeProject(bool database, bool backup, const std::string& name = "brain")
    {
        // Each file's text names its kind and project, so an archive check can tell a wrong file
        // from a right one. The returned path is that of the .vxg file, which is what the upload
        // is given.
        const fs::path folder = m_dir / "projects" / name;
        WriteText(folder / (name + ".vxg"), "block file of " + name);
        if (database)
            WriteText(folder / (name + ".vxm"), "database of " + name);
        if (backup)
            WriteText(folder / (name + ".bak"), "backup of " + name);
        return (folder / (name + ".vxg")).string();
    }

    // The entries of the archive stored under `path`, name to content.
    std::map<std::string, std::string> StoredArchive(const std::string& path)
    {
        // If nothing was stored under the path the result is an empty map, so the caller's
        // comparison fails with a readable difference instead of a crash.
        const auto stored = m_service.Stored();
        const auto found = stored.find(path);
        if (found == stored.end())
            return {};
        SB::ZipReader reader(LumivoxTest::MemoryFileOf(found->second, "upload.zip"));
        std::map<std::string, std::string> entries;
        EXPECT_TRUE(reader.IsValid());
        for (int i = 0; i < reader.GetEntryCount(); ++i) {
            SB::FileHandle entry = reader.OpenFile(i);
            // The entry's full path is the key, so a folder inside the archive would show up as a
            // different name.
            entries[SB::PathToUtf8(entry.GetPath())] = LumivoxTest::MemoryBytes(entry);
        }
        return entries;
    }

    // Files the relay left in the application-data folder.
    std::vector<std::string> LeftOver() const
    {
        std::vector<std::string> names;
        // With an error code, a folder that cannot be opened gives an empty list instead of an
        // exception.
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(m_appData.parent_path(), error))
            if (entry.path().string().find("ForUpload") != std::string::npos)
                names.push_back(entry.path().string());
        return names;
    }

    TempDir m_dir;
    FakeSharingService m_service;
    std::vector<std::pair<std::string, std::string>> m_saved;
    ProgressRoom m_room;
    SpecivaultRelay m_relay;
    fs::path m_appData;
};

TEST_F(SpecivaultRelayTest, UploadsThePackedProjectAndFormsTheAddress)
{
    const std::string project = MakeProject(true, true);
    // The two flags say whether the thumbnail text is a file path and whether the project is to be
    // packed. With packing the storage receives a zip made by the relay; without it the file goes
    // as it is.
    const std::string address = m_relay.HandleUpload("projects", "brain", "", false, true, project, "");
    EXPECT_TRUE(m_relay.WasEveryFileStored());

    const Form form = SplitForm(address);
    EXPECT_EQ(form.prefix, m_service.Base());
    ASSERT_EQ(form.parts.size(), 5u) << address;
    // The parts are the kind, the file's address, the thumbnail, the notes and the title.
    // Addresses, notes and title are Base64, while an absent thumbnail or note is a plain word,
    // which must not be decoded.
    EXPECT_EQ(form.parts[0], "project");
    // The address in the form has lost the signed query that the PUT below still carries.
    EXPECT_EQ(base64_decode(form.parts[1]), m_service.Base() + "/storage/projects/brain_ForUpload.zip");
    EXPECT_EQ(form.parts[2], "noThumbnail");
    EXPECT_EQ(form.parts[3], "noNotes");
    EXPECT_EQ(base64_decode(form.parts[4]), "brain");

    // With both a database and a backup, only the database goes.
    const auto entries = StoredArchive("/storage/projects/brain_ForUpload.zip");
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"brain.vxg", "block file of brain"},
                                                           {"brain.vxm", "database of brain"}}));
    EXPECT_EQ(m_service.Stored().size(), 1u) << "no thumbnail was sent";
    EXPECT_TRUE(LeftOver().empty());

    // The storage address was asked with the file's name and size; the PUT
    // carries the public-read header and the whole file.
    bool asked = false;
    for (const auto& request : m_service.Web().Requests()) {
        // rfind with position 0 tests for a beginning: what follows the file name in the target is
        // left open here.
        if (request.method == "GET" && request.target.rfind("/getUrlUpload/projects/brain_ForUpload.zip/", 0) == 0)
            asked = true;
        if (request.method == "PUT") {
            EXPECT_EQ(request.HeaderValues("x-amz-acl"), std::vector<std::string>{"public-read"});
            EXPECT_EQ(request.target, "/storage/projects/brain_ForUpload.zip?X-Amz-Signature=fake&X-Amz-Expires=600");
        }
    }
    EXPECT_TRUE(asked);
    EXPECT_EQ(m_room.titles, std::vector<std::string>{"Uploading to the Specivault ..."});
    EXPECT_EQ(m_room.closed, 1);
    EXPECT_FALSE(m_room.open);
}

TEST_F(SpecivaultRelayTest, TheBarMovesWithTheUploadEveryHundredAndFirstReport)
{
    // Some hundreds of progress reports: the transport reports at least once
    // per 64 KiB buffer it sends.
    const fs::path big = m_dir / "big.bin";
    // 16 MiB in 64 KiB buffers makes at least 256 reports. At one move in 101 that is two or three
    // moves, so the list cannot stay empty; a much smaller file might never move the bar.
    WriteText(big, std::string(size_t(16) << 20, 'b'));
    m_relay.HandleUpload("presentations", "big", "", false, false, big.string(), "");
    EXPECT_TRUE(m_relay.WasEveryFileStored());
    ASSERT_FALSE(m_room.updates.empty());
    // One in 101 reports: a few moves, not one per report.
    EXPECT_LT(m_room.updates.size(), 50u);
    // The reported values are fractions of the whole: above 0, at most 1, and never going back.
    // Equal neighbours are accepted.
    float last = 0.0f;
    for (const float progress : m_room.updates) {
        EXPECT_GT(progress, 0.0f);
        EXPECT_LE(progress, 1.0f);
        EXPECT_GE(progress, last);
        last = progress;
    }
    EXPECT_EQ(m_room.closed, 1);
}

TEST_F(SpecivaultRelayTest, PacksTheBackupWhenThereIsNoDatabase)
{
    // With no .vxm beside the project, the .bak takes its place in the archive.
    const std::string project = MakeProject(false, true);
    m_relay.HandleUpload("projects", "brain", "", false, true, project, "");
    EXPECT_EQ(StoredArchive("/storage/projects/brain_ForUpload.zip"),
              (std::map<std::string, std::string>{{"brain.vxg", "block file of brain"}, {"brain.bak", "backup of brain"}}));
}

TEST_F(SpecivaultRelayTest, ThumbnailsAndNotesTravelEncoded)
{
    const std::string project = MakeProject(true, false);
    // Has a byte above 127, a carriage return with line feed, and a control character, so a step
    // that treated the picture as text would be likely to alter it.
    const std::string picture = "\x89PNG\r\n\x1a\n fake picture";
    const fs::path hostPicture = m_dir / "MyForUpload.png";
    WriteText(hostPicture, picture);
    // One character over the limit: the notes in the form are cut to 700.
    const std::string longNotes(701, 'n');

    struct Row {
        const char* what;
        std::string thumbnail;
        bool isFile;
        std::string notes;
        std::string storedThumbnail; // path at the storage
        std::string expectedNotes;   // decoded
    };
    // A thumbnail given as Base64 is stored under a name made from the title, while a host file
    // keeps its own file name.
    const std::vector<Row> rows = {
        {"Base64 text", Text64(picture), false, "short notes", "/storage/thumbnails/brain_thumbnailForUpload.png",
         "short notes"},
        {"host file", hostPicture.string(), true, longNotes, "/storage/thumbnails/MyForUpload.png",
         std::string(700, 'n')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh capture for each row, so a message logged in one row cannot satisfy or spoil the
        // check of the next.
        LumivoxTest::LogCapture log;
        const std::string address = m_relay.HandleUpload("projects", "brain", row.thumbnail, row.isFile, true, project,
                                                         row.notes);
        const Form form = SplitForm(address);
        ASSERT_EQ(form.parts.size(), 5u) << address;
        EXPECT_EQ(base64_decode(form.parts[2]), m_service.Base() + row.storedThumbnail);
        EXPECT_EQ(base64_decode(form.parts[3]), row.expectedNotes);
        // A path that was not stored yields an empty value here, so the comparison fails without
        // throwing.
        EXPECT_EQ(m_service.Stored()[row.storedThumbnail], picture);
        EXPECT_TRUE(LeftOver().empty());
        // The relay logs this when it declines to remove a file. It is expected for the host's
        // picture and must be absent for the temporary one, which the relay wrote and has to
        // delete.
        EXPECT_EQ(log.Contains("We won't delete something we didn't create"), row.isFile);
    }
    // The host's own picture, named like a temporary file, is kept.
    EXPECT_EQ(ReadText(hostPicture), picture);
}

TEST_F(SpecivaultRelayTest, AFileSentUnchangedIsKept)
{
    // Sent without packing, so no temporary copy is involved: the path handed over is the caller's
    // own file and has to survive the upload.
    const fs::path archive = m_dir / "slides.zip";
    WriteText(archive, "zip bytes");
    m_service.SetStorageQuery(false);
    const std::string address = m_relay.HandleUpload("presentations", "talk", "", false, false, archive.string(), "");
    const Form form = SplitForm(address);
    ASSERT_EQ(form.parts.size(), 5u);
    // The storage folder is the plural "presentations", the form's kind the singular.
    EXPECT_EQ(form.parts[0], "presentation");
    // Without a query the storage address comes back whole.
    EXPECT_EQ(base64_decode(form.parts[1]), m_service.Base() + "/storage/presentations/slides.zip");
    EXPECT_EQ(ReadText(archive), "zip bytes");
}

TEST_F(SpecivaultRelayTest, AFailedFileGivesTheFailureTextInTheForm)
{
    const std::string project = MakeProject(true, false);
    struct Row {
        const char* what;
        int storageStatus;
        std::string path;
        size_t puts;
    };
    // `puts` is the number of PUT requests expected. A refused or failing storage is tried once
    // and not again; an unreadable project never gets as far as a PUT. That last row has status
    // 200, so its failure can come from the file alone.
    const std::vector<Row> rows = {
        {"storage refuses", 403, project, 1},
        {"storage fails", 500, project, 1},
        {"project unreadable", 200, (m_dir / "missing" / "gone.vxg").string(), 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a service of its own, so its request list starts empty. The settings then
        // point at a local object that ends with the row; the next row replaces them, and after
        // the last one the fixture's destructor restores the values it saved.
        m_service.Web().Stop();
        FakeSharingService service;
        for (const auto& [name, value] : service.Settings())
            ConfigManager::SetStringVariable(name.c_str(), value);
        service.SetStorageStatus(row.storageStatus);
        const std::string address = m_relay.HandleUpload("projects", "brain", "", false, true, row.path, "");
        EXPECT_FALSE(m_relay.WasEveryFileStored());
        const Form form = SplitForm(address);
        ASSERT_EQ(form.parts.size(), 5u);
        // A failed upload still gives an address with five parts, with the failure text where the
        // file's address would be. A caller therefore has to ask WasEveryFileStored() and not test
        // for an empty result.
        EXPECT_EQ(base64_decode(form.parts[1]), SpecivaultRelay::kUploadFailedText);
        size_t puts = 0;
        // The comparison adds 1 for a PUT and 0 for other methods.
        for (const auto& request : service.Web().Requests())
            puts += request.method == "PUT";
        EXPECT_EQ(puts, row.puts);
        EXPECT_TRUE(LeftOver().empty());
    }
}

TEST_F(SpecivaultRelayTest, ANameThatClimbsOutWritesOnlyInsideTheApplicationFolder)
{
    // The project itself is an ordinary "x"; the climbing name is the title "../x" passed below,
    // which used unchanged in a file name would lead one folder up. The thumbnail is given as
    // Base64 so that a second temporary file is put to the test.
    const std::string project = MakeProject(true, false, "x");
    const fs::path outside = m_appData.parent_path();
    const std::string address =
        m_relay.HandleUpload("projects", "../x", Text64("picture"), false, true, project, "");
    EXPECT_TRUE(m_relay.WasEveryFileStored());
    std::error_code error;
    // Looks at the direct entries alone, without descending, so files in folders below do not
    // count.
    for (const auto& entry : fs::directory_iterator(outside, error))
        EXPECT_EQ(entry.path().filename().string().find("ForUpload"), std::string::npos) << entry.path();
    const Form form = SplitForm(address);
    ASSERT_EQ(form.parts.size(), 5u);
    // The title in the form is kept as typed; the cleaning applies to file names.
    EXPECT_EQ(base64_decode(form.parts[4]), "../x");
    const std::string stored = base64_decode(form.parts[1]);
    EXPECT_EQ(stored.find(".."), std::string::npos) << stored;
    // The ".." becomes one "_" and each separator another, backslash included: "..", "/", "a",
    // "/", "b", "\", "c" gives "__a_b_c". An empty name gives "_", so there is still a stem to
    // build a file name on.
    EXPECT_EQ(SpecivaultRelay::SafeFileStem("../a/b\\c"), "__a_b_c");
    EXPECT_EQ(SpecivaultRelay::SafeFileStem(""), "_");
}

} // namespace
