// Seeds of the library files, written by the libraries themselves in a home
// folder of the writer's own: a narration and a presentation with preview
// pictures, the projects library and the narration and supplemental
// indices, a slide show exported from the supplemental library, and an
// older release's card database of the three tables.
#include "MakeFuzzSeeds.h"

#include "libraries/LibraryFileNames.h"
#include "libraries/LibraryPaths.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/PresentationLibrary.h"
#include "libraries/SupplementalLibrary.h"
#include "libraries/VolumeLibrary.h"

#include "foundation/FileSystem.h"
#include "foundation/KnownFolders.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace FuzzSeeds {

namespace {

namespace fs = std::filesystem;

// Serialises a 4 x 3 picture of three bytes a pixel into a new memory file. Each call makes its
// own handle, so the narration and the presentation do not share one.
SB::FileHandle PreviewFile()
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(4, 3, 1));
    // 36 bytes in steps of 20. The cast keeps the low eight bits, so byte 12 is 240 and byte 13,
    // from 260, is 4.
    for (int i = 0; i < 4 * 3 * 3; ++i)
        picture.GetData()[i] = static_cast<uint8_t>(i * 20);
    SB::FileHandle file(new SB::MemoryFileAppenable(), "preview");
    SB::WriteToFile(file, picture);
    return file;
}

SB::FileHandle TextFile(const std::string& text)
{
    return SB::FileHandle(new SB::MemoryFile(text.data(), text.size()), "text");
}

// Puts one leading byte, which tells the kinds of a target's seeds apart, before the content. The
// result is never empty, so Output::Write cannot notice that `rest` was; a caller whose file may
// be missing has to test it before.
Bytes WithFirst(uint8_t first, const Bytes& rest)
{
    // Braces make a vector of one element; parentheses would make `first` elements of zero.
    Bytes bytes{first};
    bytes.insert(bytes.end(), rest.begin(), rest.end());
    return bytes;
}

Bytes WithFirst(uint8_t first, const std::string& rest)
{
    return WithFirst(first, Bytes(rest.begin(), rest.end()));
}

// Builds the database anew at `path` and reads the closed file back as the seed. On an SQLite
// error it records the failure and returns without a seed.
void WriteCardDatabase(Output& out, const fs::path& path)
{
    // The INSERTs name no columns, so each row must give its values in the order of its CREATE
    // TABLE, 17 for a card. Card 1 points at attachment 1, to which both sliders belong; card 2
    // points at attachment 2, which no row has, and leaves its pose empty.
    static const char* const kSql = R"(
CREATE TABLE OstrelNotebookBackend_volumeattachment (id INTEGER PRIMARY KEY, name TEXT, renderer TEXT,
    placement TEXT, options TEXT, frame INTEGER);
CREATE TABLE OstrelNotebookBackend_slidertable (id INTEGER PRIMARY KEY, name TEXT, value REAL, attachment INTEGER);
CREATE TABLE OstrelNotebookBackend_card (id INTEGER PRIMARY KEY, title TEXT, image TEXT, description TEXT,
    created TEXT, c5 TEXT, c6 TEXT, pose TEXT, c8 TEXT, c9 TEXT, identifier TEXT, c11 TEXT, attachment INTEGER,
    c13 TEXT, c14 INTEGER, c15 INTEGER, c16 INTEGER);
INSERT INTO OstrelNotebookBackend_volumeattachment VALUES
    (1, 'Brain', 'm', '1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1', 'x,lighting,isosurface', 3);
INSERT INTO OstrelNotebookBackend_slidertable VALUES (1, 'opacity', 0.5, 1), (2, 'intensityR', 0.25, 1);
INSERT INTO OstrelNotebookBackend_card VALUES
    (1, 'Front', 'a.png', 'The front', '2020-01-01', '', '', '0 0 0 1 0 0 0', '', '', 'card-1', '', 1, '', 0, 0, 0),
    (2, 'Gone', 'missing.png', '', '', '', '', '', '', '', 'card-2', '', 2, '', 0, 0, 0);
)";
    std::error_code error;
    // CREATE TABLE fails on a table that exists, so a file left at this path has to go first.
    fs::remove(path, error);
    sqlite3* database = nullptr;
    // The statements run only if the open succeeded. SQLite hands out a handle even when opening
    // fails, short of running out of memory, so this branch can ask it for the message and must
    // still close it.
    if (sqlite3_open(path.c_str(), &database) != SQLITE_OK ||
        sqlite3_exec(database, kSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        out.Fail(std::string("the card database could not be written: ") + sqlite3_errmsg(database));
        sqlite3_close(database);
        return;
    }
    sqlite3_close(database);
    out.Seed("legacy_cards", "three_tables.sqlite", ReadFileBytes(path));
}

} // namespace

// Points the home variable at a scratch folder, lets each library write there in its own block,
// reads the files back as seeds and puts the variable back. A failed writer is recorded without a
// return, so that the restoring code at the end still runs.
void WriteLibrarySeeds(Output& out)
{
    const fs::path home = out.Scratch("library_home");
    const char* saved = std::getenv(SB::KnownFolders::HomeRootVariable);
    // Copied because setenv may invalidate the string that getenv returned. From here on `saved`
    // serves only to tell a variable that was unset, and is unset again at the end, from an empty
    // one.
    const std::string savedHome = saved ? saved : "";
    setenv(SB::KnownFolders::HomeRootVariable, home.c_str(), 1);
    const fs::path root = Libraries::ProgramDataRoot();

    // Narration and presentation files, as the libraries save them.
    {
        NarrationLibrary narrations;
        narrations.ReloadLibrary();
        SB::FileHandle recording(new SB::MemoryFileAppenable(), "recording");
        const std::string records(64, '\x11');
        recording.Write(records.data(), records.size());
        const SB::Path made =
            narrations.CreateNarrationFile(1200, "Tour", recording, 42, {"brain", "heart"}, {"supplemental/a.png"},
                                           PreviewFile());
        const Bytes file = ReadFileBytes(Libraries::AbsoluteLibraryPath(made));
        // ReadFileBytes gives no bytes for a missing file; the test has to come before WithFirst
        // hides that.
        if (file.empty())
            out.Fail("the narration library wrote no narration");
        out.Seed("record_files", "narration.vxn", WithFirst(0, file));
        out.Seed("record_files", "narration_head.vxn", WithFirst(1, file));
    }
    {
        PresentationLibrary presentations;
        presentations.ReloadLibrary();
        PresentationFile::SupplementaryFile slide;
        slide.name = "a.png";
        slide.format = PresentationLibrary::kPNG;
        slide.file = TextFile("picture");
        PresentationFile::Narration narration;
        narration.narrationName = "Tour";
        narration.narrationDurationSeconds = 42;
        narration.narrationRecording = TextFile(std::string(48, '\x22'));
        narration.narrationThumbnail = PreviewFile();
        // The title and the read below belong together: `Talk` is looked for as `Talk.vxp`.
        if (!presentations.CreatePresentationFile("Talk", "Ana", "A talk", 1200, {{"brain", "5f3a", "http://x/b"}},
                                                  {slide}, {narration}))
            out.Fail("the presentation library wrote no presentation");
        out.Seed("record_files", "presentation.vxp",
                 WithFirst(2, ReadFileBytes(root / PresentationFile::kFolder / "Talk.vxp")));
    }

    // The index files.
    {
        VolumeLibrary volumes;
        volumes.ReloadLibrary();
        volumes.CreateEntryFromPath("/data/brain.vxg", "brain", "Lab\\Mice");
        volumes.CreateEntryFromPath("/data/heart.ims", "heart");
        // Saved first, since the seed is read from the index file on disk and not from `volumes`.
        volumes.SaveLibrary();
        out.Seed("library_index", "projects.json", WithFirst(0, ReadFileBytes(root / Libraries::k_projectsLibraryFileName)));
        const std::map<SB::Path, int> narrationIndex = {
            {"narration/a.vxn", 1}, {"narration/Trips", 0}, {"narration/Trips/b.vxn", 0}};
        out.Seed("library_index", "narration.json", WithFirst(1, Libraries::IndexFileText(narrationIndex)));
        const std::map<SB::Path, int> supplementalIndex = {
            {"supplemental/x.png", 0}, {"supplemental/Sub", 1}, {"supplemental/Sub/y.pdf", 0}};
        out.Seed("library_index", "supplemental.json", WithFirst(2, Libraries::IndexFileText(supplementalIndex)));
    }

    // A slide show exported from the supplemental library, and its index.
    {
        // Both files are put on disk before the library below loads its folder.
        for (const char* name : {"supplemental/Show/a.png", "supplemental/Show/Sub/b.pdf"}) {
            fs::create_directories((root / name).parent_path());
            const Bytes bytes = {'s', 'l', 'i', 'd', 'e'};
            SB::FileHandle written = SB::FileSystem::OpenFile(root / name, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
            written.Write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        }
        SupplementalLibrary supplemental;
        supplemental.ReloadLibrary();
        const fs::path target = home / "Exported";
        supplemental.ExportSlideShow("supplemental/Show", target);
        // The extension is appended as text, because the path operator / would name a file inside
        // a folder `Exported`.
        const Bytes archive = ReadFileBytes(target.string() + ".vxSlides");
        if (archive.empty())
            out.Fail("the supplemental library exported no slide show");
        out.Seed("slide_show", "exported.vxSlides", WithFirst(0, archive));
        // These keys are relative to the exported folder: `Sub/b.pdf` is
        // `supplemental/Show/Sub/b.pdf` in the library.
        const std::map<SB::Path, int> showIndex = {{"a.png", 0}, {"Sub", 1}, {"Sub/b.pdf", 0}};
        out.Seed("slide_show", "index.json", WithFirst(1, Libraries::IndexFileText(showIndex)));
    }

    WriteCardDatabase(out, home / "localdb.sqlite");

    if (saved)
        setenv(SB::KnownFolders::HomeRootVariable, savedHome.c_str(), 1);
    else
        unsetenv(SB::KnownFolders::HomeRootVariable);
}

} // namespace FuzzSeeds
