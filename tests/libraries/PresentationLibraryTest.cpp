// The presentation library on folders the tests write in a home folder of
// their own, where the library lives in var/lib/Lumivox/presentation.
#include "libraries/PresentationLibrary.h"

#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include "support/LogCapture.h"
#include "support/MemoryFiles.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace PresentationLibraryTests {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using LumivoxTest::LogCapture;
using LumivoxTest::MemoryBytes;

// A file that cannot be opened reads as an empty string, so comparisons against it should expect
// non-empty content.
std::string ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Missing parent folders are made first. The stream is a temporary, closed at the end of the
// statement, so the bytes can be read as soon as the function returns.
void WriteBytes(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The seed shifts the whole pattern, and values wrap at 256. With seed 9 the bytes run 9, 12, 15
// and so on.
Raster Picture(int width, int height, uint8_t seed)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(width, height, 1));
    for (uint64_t i = 0; i < picture.GetDataSize(); ++i)
        picture.GetData()[i] = static_cast<uint8_t>(seed + i * 3);
    return picture;
}

// Type and size are compared before the data, which guarantees that std::equal finds as many bytes
// in b as in a. Two invalid rasters do not count as the same.
bool SameRaster(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           std::equal(a.GetData(), a.GetData() + a.GetDataSize(), b.GetData());
}

Strings Texts(const std::vector<SB::Path>& paths)
{
    Strings texts;
    for (const SB::Path& path : paths)
        texts.push_back(path.string());
    return texts;
}

PresentationFile::Narration Narration(const std::string& name, int32_t seconds, const std::string& recording)
{
    PresentationFile::Narration narration;
    narration.narrationName = name;
    narration.narrationDurationSeconds = seconds;
    narration.narrationRecording.Write(recording.data(), recording.size());
    return narration;
}

class PresentationLibraryTest : public ::testing::Test {
protected:
    fs::path Root() const { return m_home.Path() / "var" / "lib" / "Lumivox"; }
    fs::path Disk(const std::string& relative) const { return Root() / relative; }
    // The title also becomes the file name, so the recording is what tells two presentations of
    // the same title apart.
    bool Create(const std::string& title, const std::string& recording = "voice")
    {
        return m_library.CreatePresentationFile(title, "Ann", "about " + title, 0, {{"Brain", "h", "u"}}, {},
                                                {Narration("one", 30, recording)});
    }

    // Members are built in this order: the folder, the variable pointing to it, then the library,
    // which thus never sees the real home folder. Destruction runs the other way round.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    PresentationLibrary m_library;
};

TEST_F(PresentationLibraryTest, ReloadListsOnlyVxpFilesDirectlyInTheFolderAndMakesAMissingOne)
{
    m_library.ReloadLibrary();
    EXPECT_TRUE(fs::is_directory(Disk("presentation")));
    EXPECT_TRUE(m_library.GetFiles().empty());

    // A single "x" is no presentation, yet the file is listed: the listing goes by name and place,
    // not by content. The others fail on the upper-case extension, the wrong extension, the
    // subfolder and being a directory.
    WriteBytes(Disk("presentation/talk.vxp"), "x");
    WriteBytes(Disk("presentation/Show.VXP"), "x");
    WriteBytes(Disk("presentation/notes.txt"), "x");
    WriteBytes(Disk("presentation/sub/inner.vxp"), "x");
    fs::create_directories(Disk("presentation/folder.vxp"));
    m_library.ReloadLibrary();
    EXPECT_EQ(Texts(m_library.GetFiles()), Strings{"presentation/talk.vxp"});
    // HasFile wants the full file name with its extension, whereas GetPresentationFile takes the
    // name without it.
    EXPECT_TRUE(m_library.HasFile("talk.vxp"));
    EXPECT_FALSE(m_library.HasFile("talk"));
    EXPECT_FALSE(m_library.HasFile("Show.VXP"));
}

TEST_F(PresentationLibraryTest, CreatedPresentationsAreListedReadBackAndReplacedByTitle)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(Create("Talk", "first"));
    ASSERT_TRUE(Create("Talk", "second"));
    // Listed twice until the next reload; one file on disk, the second.
    EXPECT_EQ(Texts(m_library.GetFiles()), (Strings{"presentation/Talk.vxp", "presentation/Talk.vxp"}));
    m_library.ReloadLibrary();
    EXPECT_EQ(Texts(m_library.GetFiles()), Strings{"presentation/Talk.vxp"});

    // The capture starts after the files are created, so the empty log expected below speaks for
    // the lookups alone.
    LogCapture log;
    const PresentationFile read = m_library.GetPresentationFile("Talk");
    EXPECT_EQ(read.header.title, "Talk");
    EXPECT_EQ(read.header.description, "about Talk");
    ASSERT_EQ(read.narrations.size(), 1u);
    EXPECT_EQ(MemoryBytes(read.narrations[0].narrationRecording), "second");
    // The name is without extension; with one nothing is found, silently.
    EXPECT_TRUE(m_library.GetPresentationFile("Talk.vxp").narrations.empty());
    EXPECT_TRUE(m_library.GetPresentationFile("Other").header.title.empty());
    EXPECT_EQ(log.Text(), "");

    // A refused title must leave the list as it was, not just the disk.
    EXPECT_FALSE(m_library.CreatePresentationFile("../Talk", "", "", 0, {}, {}, {}));
    EXPECT_EQ(m_library.GetFiles().size(), 1u);
}

TEST_F(PresentationLibraryTest, AListedPresentationThatDoesNotOpenIsLoggedAndEmpty)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(Create("Locked"));
    // The file disappears behind the library's back while its entry stays in the list. This
    // reaches the branch for a listed file that will not open, which logs, unlike the silent
    // answer for an unknown name.
    fs::remove(Disk("presentation/Locked.vxp"));
    LogCapture log;
    EXPECT_TRUE(m_library.GetPresentationFile("Locked").narrations.empty());
    EXPECT_TRUE(log.Contains("Failed to open selected vxp file")) << log.Text();
}

TEST_F(PresentationLibraryTest, ThePreviewIsReplacedSafelyAndOnlyOnAWholePresentation)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(Create("Talk"));
    const SB::Path path = "presentation/Talk.vxp";
    EXPECT_FALSE(m_library.GetThumbnailImage(path).Valid());

    const Raster picture = Picture(4, 3, 9);
    ASSERT_TRUE(m_library.SetThumbnailImage(path, picture));
    EXPECT_TRUE(SameRaster(m_library.GetThumbnailImage(path), picture));
    // The rest of the presentation is kept, and nothing is left beside it.
    const PresentationFile read = m_library.GetPresentationFile("Talk");
    ASSERT_EQ(read.narrations.size(), 1u);
    EXPECT_EQ(MemoryBytes(read.narrations[0].narrationRecording), "voice");
    for (const char* left : {".tmp", ".bak"})
        EXPECT_FALSE(fs::exists(Disk("presentation/Talk.vxp").string() + left)) << left;
    // An invalid raster is accepted and clears the preview.
    ASSERT_TRUE(m_library.SetThumbnailImage(path, Raster()));
    EXPECT_FALSE(m_library.GetThumbnailImage(path).Valid());

    // A presentation cut short is not written back with only what was read.
    const std::string whole = ReadBytes(Disk("presentation/Talk.vxp"));
    // The file ends with the 64-bit length of the narration's empty thumbnail, so dropping 3 bytes
    // leaves 5 of those 8. Everything before it is intact, which makes this the case where a
    // careless rewrite would look almost right.
    const std::string cut = whole.substr(0, whole.size() - 3);
    WriteBytes(Disk("presentation/Talk.vxp"), cut);
    EXPECT_FALSE(m_library.SetThumbnailImage(path, picture));
    EXPECT_EQ(ReadBytes(Disk("presentation/Talk.vxp")), cut);

    // A write that fails keeps the old file.
    WriteBytes(Disk("presentation/Talk.vxp"), whole);
    // Root is not bound by permission bits, so the write would succeed and the check would mean
    // nothing.
    if (geteuid() != 0) {
        // Without write permission on the folder no file can be created or renamed in it, while
        // the presentation itself stays writable. The expected failure therefore also shows that
        // the old file is not overwritten in place.
        fs::permissions(Disk("presentation"), fs::perms::owner_write, fs::perm_options::remove);
        EXPECT_FALSE(m_library.SetThumbnailImage(path, picture));
        // The permission is given back before anything else, as the temporary folder could not be
        // emptied without it.
        fs::permissions(Disk("presentation"), fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(ReadBytes(Disk("presentation/Talk.vxp")), whole);
    }
}

TEST_F(PresentationLibraryTest, RemoveDeletesOnlyAPresentationFileInTheFolder)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(Create("Talk"));
    WriteBytes(Disk("presentation/Unlisted.vxp"), "x");
    WriteBytes(Disk("narration/keep.vxn"), "keep");
    WriteBytes(Disk("narrationLibrary.json"), "null\n");
    fs::create_directories(Disk("presentation/Folder.vxp"));

    // The refused paths are empty, name a folder, climb out with "..", lie in another folder or a
    // subfolder, have a different extension or are absolute. Most name something that a plain
    // delete could reach.
    for (const char* refused : {"", "narration", "presentation", "presentation/../narrationLibrary.json",
                                "narration/keep.vxn", "presentation/notes.txt", "/tmp/x.vxp",
                                "presentation/sub/x.vxp"}) {
        SCOPED_TRACE(refused);
        LogCapture log;
        EXPECT_FALSE(m_library.RemoveFile(refused));
        EXPECT_TRUE(log.Contains("nothing was done")) << log.Text();
    }
    // This path has the right form and fails only because a directory stands there.
    EXPECT_FALSE(m_library.RemoveFile("presentation/Folder.vxp"));
    EXPECT_TRUE(fs::is_directory(Disk("presentation/Folder.vxp")));
    EXPECT_EQ(ReadBytes(Disk("narration/keep.vxn")), "keep");
    EXPECT_TRUE(fs::exists(Disk("narrationLibrary.json")));

    EXPECT_TRUE(m_library.RemoveFile("presentation/Talk.vxp"));
    EXPECT_TRUE(m_library.GetFiles().empty());
    EXPECT_FALSE(fs::exists(Disk("presentation/Talk.vxp")));
    // Not listed, deleted all the same.
    EXPECT_TRUE(m_library.RemoveFile("presentation/Unlisted.vxp"));
    EXPECT_FALSE(fs::exists(Disk("presentation/Unlisted.vxp")));
}

TEST_F(PresentationLibraryTest, ImportAndExportCopyFilesInAndOut)
{
    m_library.ReloadLibrary();
    ASSERT_TRUE(Create("Talk"));
    // The target is under the test's home but outside the program-data folder, so it stands for
    // any place a user may choose.
    const fs::path outside = m_home.Path() / "out" / "Copy.vxp";
    fs::create_directories(outside.parent_path());
    EXPECT_TRUE(m_library.ExportPresentation("presentation/Talk.vxp", outside));
    EXPECT_EQ(ReadBytes(outside), ReadBytes(Disk("presentation/Talk.vxp")));
    EXPECT_FALSE(m_library.ExportPresentation("narrationLibrary.json", m_home.Path() / "out" / "index"));

    EXPECT_TRUE(m_library.ImportFile(outside));
    EXPECT_EQ(Texts(m_library.GetFiles()), (Strings{"presentation/Talk.vxp", "presentation/Copy.vxp"}));
    // Lookup goes by file name, "Copy", while the title inside the file is still "Talk"; importing
    // does not rewrite the header.
    EXPECT_EQ(m_library.GetPresentationFile("Copy").header.title, "Talk");
    LogCapture log;
    EXPECT_FALSE(m_library.ImportFile(m_home.Path() / "missing.vxp"));
    EXPECT_EQ(m_library.GetFiles().size(), 2u);
}

TEST(PresentationLibraryFormatTest, TheFormatComesFromTheUpperCasedExtension)
{
    // Only the last path component counts, so "dir.png/file" has no extension. 4 is the answer for
    // whatever matches no other format, and "jpeg" falls there too, as only "jpg" gives 1.
    const struct {
        const char* path;
        int format;
    } cases[] = {{"slide.png", 0}, {"photo.Jpg", 1}, {"photo.jpeg", 4}, {"doc.PDF", 2}, {"card.vxc", 3},
                 {"noextension", 4}, {"dir.png/file", 4}, {"a/b/pic.PNG", 0}};
    for (const auto& row : cases)
        EXPECT_EQ(PresentationLibrary::GetFileFormat(row.path), row.format) << row.path;
}

} // namespace PresentationLibraryTests
