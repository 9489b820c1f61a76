// The import of the older release's cards: a "localdb.sqlite" written with
// the sqlite3 tool and a "media" folder of PNG and JPEG pictures the tests
// make, in a home folder of their own, stored through a card manager
// without host into the card store there.
#include "libraries/LegacyCardImport.h"

#include "libraries/CardManager.h"

#include "volumesources/OpeningFunctions.h"

#include "imagefiles/ImageWriters.h"

#include "foundation/Base64.h"
#include "foundation/JsonParse.h"
#include "foundation/Raster.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <json/value.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace LegacyCardImportTests {

namespace fs = std::filesystem;
using LumivoxTest::ReadText;
using LumivoxTest::WriteText;
using Sliders = std::vector<std::pair<std::string, float>>;

// The three tables as the older release made them (columns the import does
// not use included, so that positions match).
constexpr const char* kSchema = R"(
CREATE TABLE OstrelNotebookBackend_volumeattachment (id INTEGER PRIMARY KEY, name TEXT, renderer TEXT,
    placement TEXT, options TEXT, frame INTEGER);
CREATE TABLE OstrelNotebookBackend_slidertable (id INTEGER PRIMARY KEY, name TEXT, value REAL, attachment INTEGER);
CREATE TABLE OstrelNotebookBackend_card (id INTEGER PRIMARY KEY, title TEXT, image TEXT, description TEXT,
    created TEXT, c5 TEXT, c6 TEXT, pose TEXT, c8 TEXT, c9 TEXT, identifier TEXT, c11 TEXT, attachment INTEGER,
    c13 TEXT, c14 INTEGER, c15 INTEGER, c16 INTEGER);
)";

// Top half red, bottom half blue, as the writers take it (bottom row first).
Raster Picture(int width, int height)
{
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y) {
        uint8_t* row = picture.GetScanLinePtr(y, 0);
        // Row 0 is the bottom, so the upper half of the picture is the upper half of the row
        // numbers: of 600 rows, 300 to 599 are red.
        const bool top = y >= height / 2;
        for (int x = 0; x < width; ++x) {
            row[3 * x] = top ? 255 : 0;
            row[3 * x + 2] = top ? 0 : 255;
        }
    }
    return picture;
}

// Copies by range, so zero bytes inside a picture do not cut the string short.
std::string Bytes(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Each test works below its own home folder. The path helpers spell out the places where the
// import looks, so a change of those places in the program has to be repeated here.
class LegacyCardImportTest : public ::testing::Test {
protected:
    fs::path Data() const { return m_home.Path() / ".local" / "share" / "Lumivox"; }
    fs::path Database() const { return Data() / "localdb.sqlite"; }
    fs::path Media() const { return Data() / "media"; }

    // The database of the schema and `rows` (SQL statements).
    void MakeDatabase(const std::string& rows, const std::string& schema = kSchema) const
    {
        // sqlite3 creates the database file but not the folders above it.
        fs::create_directories(Data());
        const fs::path script = m_home.Path() / "fixture.sql";
        WriteText(script, schema + rows);
        // The statements go in through standard input, so none of them need quoting for the shell.
        // Only the two paths do, and the single quotes allow blanks in them. The sqlite3 command
        // has to be installed.
        const std::string command = "sqlite3 '" + Database().string() + "' < '" + script.string() + "'";
        // A failed ASSERT returns from this helper only, and the calling test goes on without a
        // usable database. The command is printed so that it can be repeated by hand.
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    void PutPicture(const std::string& name, const std::string& bytes) const { WriteText(Media() / name, bytes); }

    // The standard fixture: cards over attachments of every renderer, a
    // card without attachment, one without picture and one whose picture
    // leaves "media".
    void MakeStandardFixture()
    {
        // The sliders are interleaved on purpose for the checks: intensityB follows gamma, and
        // opacity belongs to attachment 2, so it must not reach the first card. Card 4 points to
        // attachment 99, which does not exist. Cards 3 and 5 have no usable picture, the one
        // because its file is absent and the other because its path leaves "media".
        MakeDatabase(R"(
INSERT INTO OstrelNotebookBackend_volumeattachment VALUES
  (1, 'Brain', 's', '{"position":{"X":1,"Y":2,"Z":3},"scale":{"X":2,"Y":2,"Z":2}}', ',a,b', 3),
  (2, 'Heart', 'm', 'not json', 'a,b', 0),
  (3, 'Lung', 'c', NULL, '', 7);
INSERT INTO OstrelNotebookBackend_slidertable VALUES
  (1, 'intensityR', 1.0, 1), (2, 'intensityG', 0.5, 1), (3, 'gamma', 2.0, 1), (4, 'intensityB', 0.25, 1),
  (5, 'opacity', 0.75, 2);
INSERT INTO OstrelNotebookBackend_card VALUES
  (1, 'Cortex', 'big.png', 'the cortex', '', '', '', '{"position":{"X":4,"Y":5,"Z":6}}', '', '', 'id-brain', '', 1, '', 0, 0, 0),
  (2, 'Valve', 'photo.jpg', 'a valve', '', '', '', '', '', '', 'id-heart', '', 2, '', 0, 0, 0),
  (3, 'Gone', 'missing.png', '', '', '', '', '', '', '', 'id-gone', '', 3, '', 0, 0, 0),
  (4, 'Notes', 'notes.txt', NULL, '', '', '', NULL, '', '', 'id-notes', '', 99, '', 0, 0, 0),
  (5, 'Escape', '../outside.png', '', '', '', '', '', '', '', 'id-escape', '', 1, '', 0, 0, 0);
)");
        // Kept in a member, since the tests compare the stored picture with these exact bytes. At
        // 1000 x 600 it is large enough to need scaling down for the thumbnail.
        m_png = Bytes(Raster2PNG(Picture(1000, 600)));
        m_jpeg = Bytes(Raster2JPEG(Picture(64, 40), 90));
        PutPicture("big.png", m_png);
        PutPicture("photo.jpg", m_jpeg);
        PutPicture("notes.txt", "no picture");
        // The file that card 5 names really exists, so the card is turned away for its path and
        // not because nothing could be read.
        WriteText(Data() / "outside.png", m_png);
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    std::string m_png;
    std::string m_jpeg;
};

TEST_F(LegacyCardImportTest, WithoutTheDatabaseNothingIsReadOrDeleted)
{
    // A picture folder without a database: the import must not take it for its own and clear it
    // away.
    PutPicture("kept.png", "bytes");
    CardManager cards;
    const LegacyCardImportSummary summary = ImportLegacyCards(cards);
    EXPECT_FALSE(summary.found);
    EXPECT_EQ(ReadText(Media() / "kept.png"), "bytes");
    // Opening a missing database with SQLite creates an empty one by default. The look for old
    // cards must leave no such file behind, or the next start would find it.
    EXPECT_FALSE(fs::exists(Database()));
}

TEST_F(LegacyCardImportTest, EveryCardWithAPictureIsStoredAndTheOldFilesGo)
{
    MakeStandardFixture();
    CardManager cards;
    LumivoxTest::LogCapture log;
    const LegacyCardImportSummary summary = ImportLegacyCards(cards);
    EXPECT_TRUE(summary.complete) << log.Text();
    // Cards 1, 2 and 4. The last counts although its file is no picture, because a file that can
    // be read is enough.
    EXPECT_EQ(summary.imported, 3u);
    // Cards 3 and 5. They do not make the import incomplete, so the old files go all the same.
    EXPECT_EQ(summary.withoutPicture, 2u);
    EXPECT_FALSE(fs::exists(Database()));
    EXPECT_FALSE(fs::exists(Media()));
    // Clearing up is limited to the database and "media"; a neighbour in the same folder stays.
    EXPECT_TRUE(fs::exists(Data() / "outside.png"));

    const CardManager::ProjectCards brain = cards.GetProjectCards("Brain");
    ASSERT_EQ(brain.size(), 1u) << "the card whose picture leaves media is not imported";
    // The identifier of the old table is kept as the key in the card store, which is what stops a
    // repeated import from doubling a card. The reference points into brain, so brain has to
    // outlive it.
    const CardRecord& cortex = brain.at("id-brain");
    EXPECT_EQ(cortex.m_title, "Cortex");
    EXPECT_EQ(cortex.m_description, "the cortex");
    EXPECT_EQ(cortex.m_imageFilename, "big.png");
    // The frame belongs to the attachment, not to the card's own row.
    EXPECT_EQ(cortex.m_currentFrame, 3);
    EXPECT_TRUE(cortex.m_hasPose);
    // The card's pose gives the user's position, the attachment's placement the scene's. The two
    // have different numbers, so a mix-up would show.
    EXPECT_EQ(cortex.m_user_position, glm::vec3(4, 5, 6));
    EXPECT_EQ(cortex.m_scene_position, glm::vec3(1, 2, 3));
    EXPECT_EQ(cortex.m_scene_scale, glm::vec3(2, 2, 2));
    EXPECT_EQ(base64_decode(cortex.m_imageDataFull), m_png) << "the picture is kept byte for byte";
    // The sliders are passed in the order of the table. Only those of attachment 1 are expected;
    // opacity is not among them.
    EXPECT_EQ(cortex.m_shaderSettings, LegacyRenderSettings("s", ",a,b",
                                                            {{"intensityR", 1.0f},
                                                             {"intensityG", 0.5f},
                                                             {"gamma", 2.0f},
                                                             {"intensityB", 0.25f}}));

    // The thumbnail: a quarter of the picture, upright.
    const fs::path thumbnail = m_home.Path() / "thumbnail.png";
    // The reader opens paths, not memory, so the decoded thumbnail goes to a file first.
    WriteText(thumbnail, base64_decode(cortex.m_imageDataThumbnail));
    DataProvider reader = OpenPNGs({thumbnail.string()});
    // 1000 x 600 divided by 4 on each side. An ASSERT, because the block and the row numbers below
    // depend on the size.
    ASSERT_EQ(reader.GetSize(), glm::ivec3(250, 150, 1));
    const Raster read = reader.ReadBlock(glm::ivec3(0), glm::ivec3(250, 150, 1), 0);
    // The reader returns the top row first, the opposite of Picture(). Row 0 must therefore be the
    // red one; a thumbnail stored upside down would give blue.
    const uint8_t* topRow = read.GetScanLinePtr(0, 0);
    const uint8_t* bottomRow = read.GetScanLinePtr(149, 0);
    // Index 0 is the red sample. The limits 200 and 50 stand in for 255 and 0, which leaves room
    // for rounding when the picture is scaled.
    EXPECT_GT(topRow[0], 200);
    EXPECT_LT(bottomRow[0], 50);

    // A JPEG picture and a placement that is no JSON: default placement.
    const CardRecord valve = cards.GetProjectCards("Heart").at("id-heart");
    EXPECT_EQ(base64_decode(valve.m_imageDataFull), m_jpeg);
    // The attachment's placement is the text "not json". It falls back to the origin and does not
    // stop the card from being imported.
    EXPECT_EQ(valve.m_scene_position, glm::vec3(0));
    EXPECT_EQ(valve.m_user_position, glm::vec3(0));
    EXPECT_FALSE(valve.m_imageDataThumbnail.empty());
    // The only card of this attachment names a picture that is not there, so the project never
    // appears in the store.
    EXPECT_TRUE(cards.GetProjectCards("Lung").empty());

    // No attachment: no project, frame 0; NULL texts are empty; a picture
    // that does not decode is kept without a thumbnail.
    const CardRecord notes = cards.GetCard("", "id-notes");
    EXPECT_EQ(notes.m_title, "Notes");
    EXPECT_EQ(notes.m_description, "");
    EXPECT_EQ(notes.m_currentFrame, 0);
    // The bytes are stored as they are, without a check that they form a picture.
    EXPECT_EQ(base64_decode(notes.m_imageDataFull), "no picture");
    EXPECT_EQ(notes.m_imageDataThumbnail, "");
    // A missing attachment gives the same settings as an empty letter, no options and no sliders,
    // not an empty text.
    EXPECT_EQ(notes.m_shaderSettings, LegacyRenderSettings("", "", {}));

    // A second start finds nothing.
    EXPECT_FALSE(ImportLegacyCards(cards).found);
}

// A picture in "media" that is a link to a file elsewhere is not read (its
// card is not imported, named in the log); one to a picture in "media" is.
TEST_F(LegacyCardImportTest, ALinkInMediaToAFileElsewhereIsNotRead)
{
    // Both cards name attachment 0, which no row has, so they are looked up below under the empty
    // project name.
    MakeDatabase(R"(
INSERT INTO OstrelNotebookBackend_card VALUES
  (1, 'Leak', 'leak.png', '', '', '', '', '', '', '', 'id-leak', '', 0, '', 0, 0, 0),
  (2, 'Alias', 'sub/alias.png', '', '', '', '', '', '', '', 'id-alias', '', 0, '', 0, 0, 0);
)");
    const std::string png = Bytes(Raster2PNG(Picture(8, 6)));
    PutPicture("real.png", png);
    WriteText(m_home.Path() / "secret.png", "the bytes of a file outside media");
    // The name "leak.png" looks harmless: it has no "..", and only following the link shows that
    // it leads out of "media".
    fs::create_symlink(m_home.Path() / "secret.png", Media() / "leak.png");
    fs::create_directories(Media() / "sub");
    // A link in a subfolder to a file directly in "media": what counts is that the target lies
    // somewhere inside "media", not in the link's own folder.
    fs::create_symlink(Media() / "real.png", Media() / "sub" / "alias.png");

    CardManager cards;
    LumivoxTest::LogCapture log;
    const LegacyCardImportSummary summary = ImportLegacyCards(cards);
    EXPECT_EQ(summary.imported, 1u);
    EXPECT_EQ(summary.withoutPicture, 1u);
    EXPECT_TRUE(log.Contains("names the picture " + (Media() / "leak.png").string() + ", a link to a file outside"))
        << log.Text();
    // A card that was not stored reads as a default one, so an empty title means the import left
    // it out.
    EXPECT_EQ(cards.GetCard("", "id-leak").m_title, "");
    EXPECT_EQ(base64_decode(cards.GetCard("", "id-alias").m_imageDataFull), png);
    // The target must come through unchanged as well: clearing "media" may remove the link but
    // never what it points to.
    EXPECT_EQ(ReadText(m_home.Path() / "secret.png"), "the bytes of a file outside media");
}

TEST_F(LegacyCardImportTest, RenderSettingsFollowTheAttachment)
{
    // The attachment's letter, its option list and its sliders, with the exact text expected. Key
    // order and number format count too.
    struct Case {
        const char* letter;
        const char* options;
        Sliders sliders;
        const char* expected;
    };
    // 's' selects Surface, 'c' Cinematic, and 'm' as well as the capital 'S' MultipurposeShader.
    // The part before the first comma is dropped: ",a,b" gives a and b, "a,b" only b, and ",,x,"
    // an empty part, x and another empty part. The three intensities are joined by blanks in the
    // order R, G, B, and a missing one leaves its place empty, so G alone gives " 0.500000 ". A
    // slider given twice keeps its later value: gamma 1, then 3, gives 3.0.
    const std::vector<Case> cases = {
        {"s", ",a,b", {{"intensityR", 1}, {"intensityG", 0.5f}, {"intensityB", 0.25f}, {"gamma", 2}},
         R"({"ActiveRenderer":"Surface","Renders":{"Surface":{"EnabledOptions":["a","b"],)"
         R"("Sliders":{"u_gamma":2.0,"u_intensity_rgb":"1.000000 0.500000 0.250000"}}}})"},
        {"m", "a,b", {}, R"({"ActiveRenderer":"MultipurposeShader","Renders":{"MultipurposeShader":)"
                         R"({"EnabledOptions":["b"],"Sliders":{"u_intensity_rgb":"  "}}}})"},
        {"c", "", {{"intensityG", 0.5f}},
         R"({"ActiveRenderer":"Cinematic","Renders":{"Cinematic":{"EnabledOptions":[],)"
         R"("Sliders":{"u_intensity_rgb":" 0.500000 "}}}})"},
        {"S", ",,x,", {{"gamma", 1}, {"gamma", 3}, {"intensityR", 0}, {"intensityR", 2}},
         R"({"ActiveRenderer":"MultipurposeShader","Renders":{"MultipurposeShader":{"EnabledOptions":["","x",""],)"
         R"("Sliders":{"u_gamma":3.0,"u_intensity_rgb":"2.000000  "}}}})"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(std::string(test.letter) + " / " + test.options);
        EXPECT_EQ(LegacyRenderSettings(test.letter, test.options, test.sliders), test.expected);
    }
}

// Mend: the old files go only once every card is in the store; a failed
// import leaves them for the next start, which stores each card once.
TEST_F(LegacyCardImportTest, AnIncompleteImportKeepsTheOldFilesForTheNextStart)
{
    // storeOpen also tells the two cases apart: where it is true, the fault is the missing card
    // table.
    struct Case {
        const char* what;
        std::string schema;
        bool storeOpen;
    };
    // The first schema is cut just before the card table and gets an unrelated table instead, so
    // the database is valid but holds no cards to read. The second is complete, and the fault lies
    // with the card store.
    const std::vector<Case> cases = {
        {"no card table", std::string(kSchema).substr(0, std::string(kSchema).find("CREATE TABLE OstrelNotebookBackend_card")) +
                              "CREATE TABLE other (id INTEGER);\n", true},
        {"store closed", kSchema, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        LumivoxTest::TempDir home;
        // Takes the place of the fixture's home for this case, so nothing is left over from the
        // one before. Data() still points to the fixture's home, hence the path built by hand
        // below.
        LumivoxTest::ScopedEnv root("LUMIVOX_HOME_ROOT", home.Path().string());
        const fs::path data = home.Path() / ".local" / "share" / "Lumivox";
        fs::create_directories(data);
        const std::string rows =
            "INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 'm', '', '', 0);\n";
        const std::string cardRows =
            "INSERT INTO OstrelNotebookBackend_card VALUES (1, 'Cortex', 'a.png', '', '', '', '', '', '', '', "
            "'id-1', '', 1, '', 0, 0, 0);\n";
        const fs::path script = home.Path() / "fixture.sql";
        // The card is inserted only where its table exists; otherwise the sqlite3 command would
        // fail and the case would never reach the import.
        WriteText(script, test.schema + rows + (test.storeOpen ? "" : cardRows));
        ASSERT_EQ(std::system(("sqlite3 '" + (data / "localdb.sqlite").string() + "' < '" + script.string() + "'").c_str()),
                  0);
        WriteText(data / "media" / "a.png", Bytes(Raster2PNG(Picture(8, 8))));
        if (!test.storeOpen)
            WriteText(data / "cards", "a file where the store's folder goes");

        {
            // The inner block ends the first manager, so the next start below begins with one that
            // opens the store afresh.
            LumivoxTest::LogCapture log;
            CardManager cards;
            const LegacyCardImportSummary summary = ImportLegacyCards(cards);
            EXPECT_TRUE(summary.found);
            // Found but not complete is the state in which nothing may be deleted, as this
            // database is still the only place that has the cards.
            EXPECT_FALSE(summary.complete);
            EXPECT_TRUE(log.Contains("are kept")) << log.Text();
        }
        EXPECT_TRUE(fs::exists(data / "localdb.sqlite"));
        EXPECT_TRUE(fs::exists(data / "media" / "a.png"));

        // Without a card table a second start would fail in the same way, so only the other case
        // goes on.
        if (test.storeOpen)
            continue;
        // The next start, with the store back, imports the card once, and
        // a start after that finds nothing more.
        fs::remove(data / "cards");
        // The file that blocked the store's folder is gone, so this manager can create it and the
        // import has somewhere to write.
        CardManager cards;
        EXPECT_TRUE(ImportLegacyCards(cards).complete);
        EXPECT_FALSE(ImportLegacyCards(cards).found);
        // Exactly one card: the failed first attempt left nothing behind that the second could
        // double.
        EXPECT_EQ(cards.GetProjectCards("Brain").size(), 1u);
        EXPECT_FALSE(fs::exists(data / "media"));
    }
}

// Mend: the database is read within bounds. A "table" that is an endless
// view, one that computes without end before its first row, or one that
// makes a value past what any card holds stops the read: the import ends
// within seconds and keeps the files for the next start.
TEST_F(LegacyCardImportTest, AHostileDatabaseStopsWithinItsBoundsAndIsKept)
{
    // The schema without its card table, which leaves the name free for a view. The import selects
    // from that name and cannot tell a view from a table by asking for rows.
    const std::string tables = std::string(kSchema).substr(0, std::string(kSchema).find("CREATE TABLE OstrelNotebookBackend_card"));
    // The 16 columns behind the id, in the order of the card table. 'id-' || i gives each row an
    // identifier of its own, so endless rows are endless different cards.
    const std::string card = "'Cortex', 'missing.png', 'd', '', '', '', '', '', '', 'id-' || i, '', 1, '', 0, 0, 0";
    struct Case {
        const char* what;
        std::string view;
    };
    // Each case needs a bound of its own. The first returns rows without end, so counting them
    // helps. The second must finish max() over an endless sequence before its first row, so only a
    // limit on the work done can stop it. The third returns a single row, but hex() turns
    // 10,000,000 zero bytes into 20,000,000 characters, which calls for a limit on the size of a
    // value.
    const Case cases[] = {
        {"endless rows", "CREATE VIEW OstrelNotebookBackend_card AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                         "SELECT i + 1 FROM n) SELECT i, " + card + " FROM n;\n"},
        {"an endless computation", "CREATE VIEW OstrelNotebookBackend_card AS SELECT (WITH RECURSIVE n(i) AS "
                                   "(SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT max(i) FROM n) AS i, " + card + ";\n"},
        {"a value of 20 MB", "CREATE VIEW OstrelNotebookBackend_card AS SELECT 1 AS i, 'Cortex', 'a.png', "
                             "hex(zeroblob(10000000)), '', '', '', '', '', '', 'id-1', '', 1, '', 0, 0, 0;\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::error_code error;
        // The database of the case before is still there, since the import keeps it, and creating
        // the same tables again would fail. For the first case nothing exists, which remove() does
        // not treat as an error.
        fs::remove(Database(), error);
        MakeDatabase("INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 'm', '', '', 0);\n",
                     tables + test.view);
        // The third case names this file, so its card has a readable picture and only the
        // oversized value can stop it.
        PutPicture("a.png", Bytes(Raster2PNG(Picture(8, 8))));
        CardManager cards;
        LumivoxTest::LogCapture log;
        // The steady clock is not affected by changes to the system time during the run.
        const auto started = std::chrono::steady_clock::now();
        const LegacyCardImportSummary summary = ImportLegacyCards(cards);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        EXPECT_TRUE(summary.found);
        EXPECT_FALSE(summary.complete);
        // Either message will do, as the cases may stop at different stages of the read.
        EXPECT_TRUE(log.Contains("was not read whole") || log.Contains("could not be read")) << log.Text();
        EXPECT_TRUE(fs::exists(Database()));
        // The picture folder stays together with the database; a later start could do nothing with
        // one of them alone.
        EXPECT_TRUE(fs::exists(Media() / "a.png"));
    }
}

} // namespace LegacyCardImportTests
