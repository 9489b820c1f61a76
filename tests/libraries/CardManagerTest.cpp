// The card manager's store and card files, with no application around it
// (a manager without host): LevelDB in a home folder of the test's own,
// cards saved with their pictures on the task pool, the listing of a
// project's cards among neighbours whose names begin alike, and a manager
// that goes while its saves are queued.
#include "libraries/CardManager.h"

#include "libraries/CSharpCallback.h"

#include "projects/ProjectOpener.h"

#include "foundation/Base64.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"
#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Counts its runs, so a test can tell whether and when the manager called back. The counter is
// atomic, so a call made on a pool thread would be counted without a data race.
class CountingCallback : public CSharpCallback {
public:
    void PerformVoidCallback() override { ++calls; }
    std::atomic<int> calls{0};
};

// Width and height of a PNG file's bytes (from its header), or 0 x 0.
std::pair<uint32_t, uint32_t> PngSize(const std::string& bytes)
{
    // 24 bytes are the least that hold the signature (8), the first chunk's length and type (4 +
    // 4), the width (4) and the height (4). Anything shorter would make word() read past the end.
    // png_sig_cmp gives 0 on a match.
    if (bytes.size() < 24 || png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) != 0)
        return {0, 0};
    // PNG numbers are big-endian: the bytes 00 00 00 40 give 64. The step through uint8_t keeps a
    // byte of 0x80 or more from being sign-extended into the higher bits.
    const auto word = [&](size_t at) {
        return uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
               uint32_t(uint8_t(bytes[at + 2])) << 8 | uint32_t(uint8_t(bytes[at + 3]));
    };
    return {word(16), word(20)};
}

// Fills a gradient whose x counts samples, not pixels: a row 64 pixels wide holds 192 of them.
// Sums above 255 wrap in the cast to uint8_t.
Raster Picture(int width, int height)
{
    Raster r = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x)
            r.GetScanLinePtr(y, 0)[x] = uint8_t(x + y);
    return r;
}

CardRecord Named(const std::string& project, const std::string& title)
{
    CardRecord card;
    card.m_projectName = project;
    card.m_title = title;
    return card;
}

class CardManagerTest : public testing::Test {
protected:
    fs::path Pictures() const { return SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures); }
    fs::path Store() const { return SB::FileSystem::GetAbsolutePath("cards", SB::Location::LocalAppData); }

    // Flattens the cards to "identifier:title" in iteration order, so one vector comparison checks
    // content and order together.
    static std::vector<std::string> Titles(const CardManager::ProjectCards& cards)
    {
        std::vector<std::string> titles;
        for (const auto& [identifier, card] : cards)
            titles.push_back(identifier + ":" + card.m_title);
        return titles;
    }

    // Declared before m_homeRoot, whose initialiser reads its path. Members are destroyed in
    // reverse, so the variable's guard goes before the folder does.
    LumivoxTest::TempDir m_home;
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
};

TEST_F(CardManagerTest, ASavedCardIsStoredUnderItsProjectAndARandomVersion4Identifier)
{
    CountingCallback saved;
    CardManager cards;
    ASSERT_TRUE(cards.IsStoreOpen());
    EXPECT_TRUE(fs::is_directory(Store()));
    cards.SetCardSavedCallback(&saved);
    CardRecord card = Named("Brain", "20261215103000");
    card.m_description = "No Description";
    // The same card is saved twice, so project, title and picture cannot tell the two apart; only
    // the identifier made for each save can.
    cards.SaveCard(card, Picture(64, 48));
    cards.SaveCard(card, Picture(64, 48));
    // SaveCard only queues the work, so the store and the picture folder may be read only after
    // this wait. It does not run the completions meant for the application thread.
    TaskManager::GetInstance().WaitUntilIdle();

    const CardManager::ProjectCards stored = cards.GetProjectCards("Brain");
    ASSERT_EQ(stored.size(), 2u);
    // 12 + 1 + 3 + 1 + 15 makes 32 hex digits without dashes. The 13th is the version, 4, and the
    // 17th carries the variant bits, hence one of 8, 9, a and b.
    const std::regex uuid("[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{15}");
    for (const auto& [identifier, read] : stored) {
        SCOPED_TRACE(identifier);
        EXPECT_TRUE(std::regex_match(identifier, uuid));
        EXPECT_EQ(read.m_title, "20261215103000");
        EXPECT_EQ(read.m_description, "No Description");
        EXPECT_EQ(PngSize(base64_decode(read.m_imageDataFull)), std::make_pair(64u, 48u));
        // Here the thumbnail is an eighth of the picture on each side: 64 x 48 becomes 8 x 6, with
        // the proportions kept.
        EXPECT_EQ(PngSize(base64_decode(read.m_imageDataThumbnail)), std::make_pair(8u, 6u));
        EXPECT_EQ(cards.GetCard("Brain", identifier).m_imageDataThumbnail, read.m_imageDataThumbnail);
    }
    EXPECT_NE(stored.begin()->first, stored.rbegin()->first);

    // Each picture file lies in a folder of the project, named by the time;
    // two cards of one second keep a file each.
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(Pictures() / "Brain"))
        files.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. After sorting, "....png" comes before
    // "..._1.png", because '.' sorts before '_'. So only the second name may carry the suffix, and
    // it has none if the clock's second changed between the two saves.
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size(), 2u);
    EXPECT_TRUE(std::regex_match(files[0], std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.png)"))) << files[0];
    EXPECT_TRUE(std::regex_match(files[1], std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d(_1)?\.png)"))) << files[1];

    // The callback runs on the application thread, once a save.
    EXPECT_EQ(saved.calls, 0);
    // The test's own thread stands in for the application thread. Both completions were queued by
    // now, and running them takes the count from 0 to 2.
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_EQ(saved.calls, 2);
}

TEST_F(CardManagerTest, StoreReadsAndDeletesByProjectAndIdentifier)
{
    CardManager cards;
    EXPECT_TRUE(cards.SaveCardToDB("Brain", "a1", Named("Brain", "first")));
    // Writing under a project and identifier that are already stored replaces the card instead of
    // failing or adding another.
    EXPECT_TRUE(cards.SaveCardToDB("Brain", "a1", Named("Brain", "replaced")));
    EXPECT_EQ(cards.GetCard("Brain", "a1").m_title, "replaced");
    EXPECT_EQ(cards.GetCard("Brain", "zz").m_title, "");
    // A card that is not stored reads as a default record, so the frame is -1 and not 0, which
    // would be a real frame.
    EXPECT_EQ(cards.GetCard("Brain", "zz").m_currentFrame, -1);
    EXPECT_TRUE(cards.DeleteCard("Brain", "a1"));
    // Deleting a card that is already gone counts as success, so a caller need not check for it
    // first.
    EXPECT_TRUE(cards.DeleteCard("Brain", "a1"));
    EXPECT_EQ(cards.GetCard("Brain", "a1").m_title, "");
}

TEST_F(CardManagerTest, GetProjectCardsSkipsNeighboursWhoseNamesBeginAlike)
{
    // One set of stored cards, the project asked for and the listing expected, written as Titles()
    // gives it.
    struct Row {
        const char* name;
        std::vector<std::pair<std::string, std::string>> stored; // project, identifier
        const char* project;
        std::vector<std::string> expected;
    };
    const Row rows[] = {
        {"P among P 2 and Q", {{"P 2", "a"}, {"P", "b"}, {"P", "c"}, {"Q", "d"}}, "P", {"b:b", "c:c"}},
        {"only P 2 and Q", {{"P 2", "a"}, {"Q", "d"}}, "P", {}},
        {"P-1 sorts before P, PA after it", {{"P-1", "a"}, {"P", "b"}, {"PA", "e"}}, "P", {"b:b"}},
        {"a name holding a colon", {{"P", "b"}, {"P:x", "c"}}, "P:x", {}},
        {"nothing stored", {}, "P", {}},
    };
    int round = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a home of its own (0, 1, 2 and so on below m_home), so cards of an earlier
        // row cannot show up in a later one. The manager is declared after the guard and so is
        // gone before the variable changes back.
        const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (m_home.Path() / std::to_string(round++)).string());
        CardManager cards;
        // The identifier doubles as the title, which is why the expected entries read "b:b" and
        // "c:c".
        for (const auto& [project, identifier] : row.stored)
            ASSERT_TRUE(cards.SaveCardToDB(project, identifier, Named(project, identifier)));
        EXPECT_EQ(Titles(cards.GetProjectCards(row.project)), row.expected);
    }
}

TEST_F(CardManagerTest, WithoutItsStoreTheManagerStoresNothingButStillWritesThePicture)
{
    // A file where the store's folder belongs.
    fs::create_directories(Store().parent_path());
    // The temporary stream closes at the end of the statement, so the file is on disk before the
    // manager tries to open its store there.
    std::ofstream(Store()) << "not a database";
    // Must exist before the manager, since the message looked for comes from the manager's
    // constructor.
    LumivoxTest::LogCapture log;
    CardManager cards;
    EXPECT_FALSE(cards.IsStoreOpen());
    EXPECT_TRUE(log.Contains("does not open")) << log.Text();
    EXPECT_FALSE(cards.SaveCardToDB("Brain", "a", Named("Brain", "t")));
    EXPECT_EQ(cards.GetCard("Brain", "a").m_title, "");
    EXPECT_FALSE(cards.DeleteCard("Brain", "a"));
    EXPECT_TRUE(cards.GetProjectCards("Brain").empty());
    // The picture file does not depend on the store: SaveCard still writes it when the record
    // cannot be kept.
    cards.SaveCard(Named("Brain", "t"), Picture(16, 16));
    TaskManager::GetInstance().WaitUntilIdle();
    // is_empty throws if the folder does not exist, so the line also fails when no folder was
    // made.
    EXPECT_FALSE(fs::is_empty(Pictures() / "Brain"));
}

TEST_F(CardManagerTest, APictureFolderIsAlwaysOneFolderInsideThePictures)
{
    CardManager cards;
    // A step to the parent folder, an empty name and a separator: each would lead outside the
    // pictures, to the pictures folder itself or two levels down if it were used as it stands.
    for (const char* project : {"../outside", "", "a/b"})
        cards.SaveCard(Named(project, "t"), Picture(16, 16));
    TaskManager::GetInstance().WaitUntilIdle();
    std::vector<std::string> folders;
    for (const auto& entry : fs::directory_iterator(Pictures()))
        folders.push_back(entry.path().filename().string());
    std::sort(folders.begin(), folders.end());
    // The separators turn into '_', and the empty name becomes "_". The order follows the sort:
    // '.' before '_' before 'a'.
    EXPECT_EQ(folders, (std::vector<std::string>{".._outside", "_", "a_b"}));
    // The cards keep their projects' own names.
    EXPECT_EQ(cards.GetProjectCards("../outside").size(), 1u);
}

TEST_F(CardManagerTest, AManagerDestroyedRightAfterSaveCardLosesNoCard)
{
    // Declared outside the block, so it outlives the manager that holds its address.
    CountingCallback saved;
    {
        // Nothing waits between the last SaveCard and the end of the block, so the destructor
        // itself has to see the queued saves through.
        CardManager cards;
        cards.SetCardSavedCallback(&saved);
        for (int i = 0; i < 4; ++i)
            cards.SaveCard(Named("Brain", std::to_string(i)), Picture(320, 180));
    }
    // The completions find no callback any more.
    TaskManager::GetInstance().ProcessMainThreadTasks();
    EXPECT_EQ(saved.calls, 0);
    // LevelDB locks its folder while it is open, so the second manager can open the store only
    // because the first is gone. It then reads what really reached the disk.
    CardManager reopened;
    EXPECT_EQ(reopened.GetProjectCards("Brain").size(), 4u);
}

TEST_F(CardManagerTest, CardFilesHoldOneCardAndAMissingFileReadsDefault)
{
    CardRecord card = Named("Brain", "file");
    // The attached project is written only for a card with a pose; without this flag m_has_2 would
    // read back false.
    card.m_hasPose = true;
    card.m_has_2 = true;
    card.m_projectName_2 = "Heart";
    const fs::path file = m_home / "view.vxc";
    EXPECT_TRUE(CardManager::SaveCardToFile(card, file));
    const CardRecord read = CardManager::GetSupplementalCard(file);
    EXPECT_EQ(read.m_title, "file");
    EXPECT_TRUE(read.m_has_2);
    EXPECT_EQ(read.m_projectName_2, "Heart");

    LumivoxTest::LogCapture log;
    EXPECT_EQ(CardManager::GetSupplementalCard(m_home / "none.vxc").m_title, "");
    // Saving does not create missing parent folders; it returns false.
    EXPECT_FALSE(CardManager::SaveCardToFile(card, m_home / "missing" / "view.vxc"));
    EXPECT_EQ(CardManager::MakeProjectCard("Q")->m_projectName, "Q");
}

TEST_F(CardManagerTest, WithoutAnApplicationCardsAreDefaultAndNothingIsRestored)
{
    CardManager cards;
    EXPECT_EQ(cards.CreateCard().m_title, "");
    EXPECT_FALSE(cards.CreateCard().m_hasPose);
    // RestoreState reports through this shared object: without an application the opening is
    // marked as failed, so whoever waits on it gets an answer.
    auto opening = std::make_shared<ProjectOpening>();
    cards.RestoreState(Named("Brain", "t"), false, false, opening);
    EXPECT_TRUE(opening->HasFailed());
    cards.SetIsRestoringSharedCard(true);
    EXPECT_TRUE(cards.GetIsRestoringSharedCard().first);
    cards.SetIsRestoringSharedCard(false);
    EXPECT_FALSE(cards.GetIsRestoringSharedCard().first);
}

} // namespace
