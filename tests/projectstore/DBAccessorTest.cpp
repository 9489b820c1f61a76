/*
 * Checks the key-value database that holds a project's settings and annotations: opening,
 * experiments, key limits, prefix scans, stored byte layouts, damaged values and copies. Each
 * fixture test starts from a newly created database in its own temporary folder, and small helpers
 * read raw keys back so that typed writers can be compared with bytes built by hand. Keys are
 * either whole, such as "currentExp" or "::dirs::a", or made of an experiment name, "::" and a
 * short name. PutInt, GetInt, Delete, DeletePrefix and the PutExperiment calls add the current
 * experiment themselves, while PutRaw, PutInt32 and the other typed calls take the whole key.
 */
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/MessageBox.h"
#include "foundation/Raster.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

using ProjectIO::DBAccessor;

namespace {

// Records the assertion dialogs; headless answers otherwise.
class AssertReports {
public:
    AssertReports()
    {
        // The handler holds this object's address, which is why copying is deleted and the
        // destructor must take the handler away again.
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_texts.push_back(request.text);
            return SB::MB_RESULT_CANCEL;
        });
    }
    // Sets an empty handler rather than the one that was there before, so two of these objects
    // must not overlap in time: the end of the inner one would silence the outer one.
    ~AssertReports() { SB::SetMessageBoxHandler({}); }
    AssertReports(const AssertReports&) = delete;
    AssertReports& operator=(const AssertReports&) = delete;

    const std::vector<std::string>& Texts() const { return m_texts; }
    bool AnyContains(const std::string& needle) const
    {
        for (const auto& text : m_texts)
            if (text.find(needle) != std::string::npos)
                return true;
        return false;
    }

private:
    std::vector<std::string> m_texts;
};

std::string Bytes(std::initializer_list<unsigned char> bytes)
{
    // Built from a range, so zero bytes are kept; construction from a C string would stop at the
    // first one.
    return std::string(bytes.begin(), bytes.end());
}

// Little-endian four-byte images, as a stored value holds them.
std::string Int32s(std::initializer_list<int32_t> values)
{
    std::string bytes;
    for (int32_t value : values) {
        // Shifting an unsigned copy keeps negative values well defined and the byte order
        // independent of the machine: -2 becomes FE FF FF FF.
        const auto bits = static_cast<uint32_t>(value);
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((bits >> shift) & 0xFF);
    }
    return bytes;
}

std::string Floats(std::initializer_list<float> values)
{
    std::string bytes;
    for (float value : values) {
        uint32_t bits = 0;
        // Copies the bit pattern instead of converting the number: 1.0f is 0x3F800000, so the
        // result is 00 00 80 3F.
        std::memcpy(&bits, &value, sizeof(bits));
        bytes += Int32s({static_cast<int32_t>(bits)});
    }
    return bytes;
}

class DBAccessorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.SetPath(m_dir / "meta");
        // A fatal failure in SetUp keeps the test body from running, so no test works on a
        // database that did not open.
        ASSERT_TRUE(m_db.InitDB(DBAccessor::OpenOptions::ForCreate()));
    }

    std::string Raw(const std::string& key) const
    {
        std::string value;
        // A missing key is recorded as a failure but the test goes on with an empty string. Has is
        // the one to use where absence is a valid answer.
        EXPECT_TRUE(m_db.GetRaw(key, value)) << key;
        return value;
    }
    bool Has(const std::string& key) const
    {
        std::string value;
        return m_db.GetRaw(key, value);
    }
    // Keys come back in the byte order of the database, so the lists expected by the tests must be
    // written in that order, not in the order of storing.
    std::vector<std::string> KeysUnder(const std::string& prefix) const
    {
        std::vector<std::string> keys;
        for (DBAccessor::Iterator it(m_db, prefix); it.Valid(); it.Next())
            keys.push_back(it.GetKey());
        return keys;
    }

    // Declared before m_db and therefore destroyed after it, so the accessor goes while its folder
    // object still exists.
    LumivoxTest::TempDir m_dir;
    DBAccessor m_db;
};

// --- Opening -----------------------------------------------------------------

TEST_F(DBAccessorTest, FreshDatabaseHasOnlyTheDefaultExperiment)
{
    DBAccessor fresh;
    EXPECT_EQ(fresh.GetExperiment(), "default");
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_TRUE(fresh.GetPath().empty());

    EXPECT_TRUE(m_db.IsOpen());
    EXPECT_EQ(m_db.GetPath(), m_dir / "meta");
    EXPECT_EQ(m_db.GetExperiment(), "default");
    EXPECT_EQ(m_db.GetDirectories(), std::vector<std::string>{"default"});
    EXPECT_EQ(m_db.ReadCurrentExperiment(), "default");
    // Nothing is stored until an experiment is selected; ReadCurrentExperiment above gave
    // "default" without a key behind it.
    EXPECT_FALSE(Has("currentExp"));
    // The experiment entry holds the name in the string encoding.
    EXPECT_EQ(Raw("::dirs::default"), Bytes({7, 0, 0, 0}) + "default");
}

TEST_F(DBAccessorTest, OpenOptionsOfCreateAndOpenAndTheirFailures)
{
    m_db.PutInt("n", 7);
    // The path survives CloseDB, so both later InitDB calls on this handle go to the same folder
    // without another SetPath.
    m_db.CloseDB();
    EXPECT_FALSE(m_db.IsOpen());

    LumivoxTest::LogCapture log;
    // Creating over an existing database fails and leaves the accessor closed.
    EXPECT_FALSE(m_db.InitDB(DBAccessor::OpenOptions::ForCreate()));
    EXPECT_FALSE(m_db.IsOpen());
    EXPECT_TRUE(log.Contains("exists")) << log.Text();
    EXPECT_TRUE(log.Contains("File:")) << log.Text();

    // Opening a folder without a database fails as well.
    log.Clear();
    DBAccessor missing;
    missing.SetPath(m_dir / "absent");
    EXPECT_FALSE(missing.InitDB(DBAccessor::OpenOptions::ForOpen()));
    EXPECT_FALSE(missing.IsOpen());
    EXPECT_TRUE(log.Contains("does not exist")) << log.Text();

    // Reopening finds the stored values.
    ASSERT_TRUE(m_db.InitDB(DBAccessor::OpenOptions::ForOpen()));
    EXPECT_EQ(m_db.GetInt("n", -1), 7);
    EXPECT_EQ(m_db.GetDirectories(), std::vector<std::string>{"default"});
}

TEST_F(DBAccessorTest, CopiesShareTheDatabaseAndTheExperiment)
{
    // A copy is a second handle on the same state, not a snapshot. Selecting an experiment through
    // either one redirects the short keys of both, and closing one closes the other.
    DBAccessor copy = m_db;
    ASSERT_TRUE(copy.CreateDirectory("second"));
    ASSERT_TRUE(copy.SetCurrentExperiment("second"));
    EXPECT_EQ(m_db.GetExperiment(), "second");
    copy.PutInt("n", 3);
    EXPECT_EQ(m_db.GetInt("n", 0), 3);
    // The raw key proves that the value went under the experiment selected through the copy, not
    // merely that both handles agree.
    EXPECT_EQ(Raw("second::n"), Bytes({3, 0, 0, 0}));

    copy.CloseDB();
    EXPECT_FALSE(m_db.IsOpen());
}

TEST_F(DBAccessorTest, UseWithoutAnOpenDatabaseIsReportedAndHarmless)
{
    AssertReports reports;
    DBAccessor closed;
    std::string value;
    EXPECT_FALSE(closed.GetRaw("k", value));
    EXPECT_FALSE(closed.PutRaw("k", "v"));
    EXPECT_EQ(closed.GetInt("n", 5), 5);
    // An iterator over a closed database starts out invalid, so the usual loop runs zero times and
    // needs no check of its own.
    EXPECT_FALSE(DBAccessor::Iterator(closed, "").Valid());
    // The stale entry shows that the output is emptied even when the call fails, so a caller
    // cannot take old contents for a result.
    std::vector<std::pair<std::string, std::string>> all{{"stale", "entry"}};
    EXPECT_FALSE(closed.GetAllStrings("", all));
    EXPECT_TRUE(all.empty());
    EXPECT_TRUE(reports.AnyContains("DBAccessor::GetRaw: the project database is not open"));
}

TEST_F(DBAccessorTest, AScratchDatabaseKeepsWhatItWasGivenThroughTablesAndReopening)
{
    // Enough values to pass the write buffer several times, so that the log,
    // level-0 tables and the manifest are all written through the scratch
    // files, then read back by a database opened the ordinary way.
    DBAccessor scratch;
    scratch.SetPath(m_dir / "scratch");
    DBAccessor::OpenOptions options = DBAccessor::OpenOptions::ForCreate();
    options.scratch = true;
    ASSERT_TRUE(scratch.InitDB(options));
    // 200 values of 64 KiB come to about 12.5 MiB. The number added to each makes every value
    // different, so one returned under the wrong key would be noticed.
    const std::string value(64 << 10, 'v');
    constexpr int kValues = 200;
    for (int i = 0; i < kValues; ++i)
        ASSERT_TRUE(scratch.PutRaw("value" + std::to_string(i), value + std::to_string(i)));
    scratch.CloseDB();

    DBAccessor again;
    again.SetPath(m_dir / "scratch");
    DBAccessor::OpenOptions reopen = DBAccessor::OpenOptions::ForOpen();
    // The second pass opens the files that scratch mode itself wrote and adds to them, which
    // covers reading and continuing as well as creating.
    reopen.scratch = true;
    ASSERT_TRUE(again.InitDB(reopen));
    again.PutInt("after", 3);
    again.CloseDB();

    DBAccessor ordinary;
    ordinary.SetPath(m_dir / "scratch");
    // Opened without the scratch option, so the files left behind must be in the ordinary form.
    ASSERT_TRUE(ordinary.InitDB(DBAccessor::OpenOptions::ForOpen()));
    std::string stored;
    for (int i = 0; i < kValues; ++i) {
        ASSERT_TRUE(ordinary.GetRaw("value" + std::to_string(i), stored)) << i;
        EXPECT_EQ(stored, value + std::to_string(i)) << i;
    }
    EXPECT_EQ(ordinary.GetInt("after", -1), 3);
    // Looks for table files on disk. Without this check the test could still pass with every value
    // read back from the log, and the path through tables would go untested.
    bool tables = false;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir / "scratch"))
        tables = tables || entry.path().extension() == ".ldb";
    EXPECT_TRUE(tables) << "the values never left the log";
}

// --- Experiments ---------------------------------------------------------------

TEST_F(DBAccessorTest, SetCurrentExperimentOnlySelectsRecordedExperiments)
{
    AssertReports reports;
    // An unrecorded name is an ordinary refusal: the selection stays, nothing is stored and no
    // assertion is raised.
    EXPECT_FALSE(m_db.SetCurrentExperiment("x"));
    EXPECT_EQ(m_db.GetExperiment(), "default");
    EXPECT_FALSE(Has("currentExp"));
    EXPECT_TRUE(reports.Texts().empty());

    // CreateDirectory has to come first, because selection succeeds only for a recorded name.
    // Selecting then also stores the name under the global key "currentExp".
    ASSERT_TRUE(m_db.CreateDirectory("x"));
    EXPECT_TRUE(m_db.DirectoryExists("x"));
    EXPECT_TRUE(m_db.SetCurrentExperiment("x"));
    EXPECT_EQ(m_db.GetExperiment(), "x");
    EXPECT_EQ(m_db.GetString("currentExp"), "x");

    // The remembered experiment is read back, not selected, by a new handle.
    m_db.CloseDB();
    DBAccessor reopened;
    reopened.SetPath(m_dir / "meta");
    ASSERT_TRUE(reopened.InitDB(DBAccessor::OpenOptions::ForOpen()));
    EXPECT_EQ(reopened.GetExperiment(), "default");
    // To resume the last experiment, a caller has to pass this name to SetCurrentExperiment
    // itself.
    EXPECT_EQ(reopened.ReadCurrentExperiment(), "x");
}

TEST_F(DBAccessorTest, DeleteDirectoryRemovesExactlyThatExperiment)
{
    // One name is the beginning of the other. Deleting by the bare letters "a" would take the keys
    // of "ab" too; only the prefix with its separator, "a::", tells them apart.
    for (const char* name : {"a", "ab"})
        ASSERT_TRUE(m_db.CreateDirectory(name));
    ASSERT_TRUE(m_db.SetCurrentExperiment("a"));
    m_db.PutInt("n", 1);
    m_db.PutExperimentString("labels::1", "one");
    ASSERT_TRUE(m_db.SetCurrentExperiment("ab"));
    m_db.PutInt("n", 2);

    EXPECT_TRUE(m_db.DeleteDirectory("a"));
    EXPECT_FALSE(m_db.DirectoryExists("a"));
    EXPECT_TRUE(KeysUnder("a::").empty());
    EXPECT_EQ(KeysUnder("ab::"), std::vector<std::string>{"ab::n"});
    EXPECT_TRUE(m_db.DirectoryExists("ab"));
    EXPECT_EQ(m_db.GetString("currentExp"), "ab");
    EXPECT_EQ(m_db.GetDirectories(), (std::vector<std::string>{"ab", "default"}));
}

TEST_F(DBAccessorTest, GetDirectoriesListsNamesInByteOrder)
{
    for (const char* name : {"a", "B", "a b", "Z9"})
        ASSERT_TRUE(m_db.CreateDirectory(name));
    // Upper case sorts before lower case ('B' is 0x42, 'a' is 0x61), and a name sorts before any
    // longer name that begins with it, so "a" precedes "a b".
    EXPECT_EQ(m_db.GetDirectories(), (std::vector<std::string>{"B", "Z9", "a", "a b", "default"}));
}

TEST_F(DBAccessorTest, ExperimentNamesThatWouldMixKeysAreRefused)
{
    LumivoxTest::LogCapture log;
    m_db.PutInt("n", 1);
    // An empty name would give the bare prefix "::dirs::" as its entry, "default::sub" would place
    // its keys inside "default::", and 1100 characters exceed the longest key.
    EXPECT_FALSE(m_db.CreateDirectory(""));
    EXPECT_FALSE(m_db.CreateDirectory("default::sub"));
    EXPECT_FALSE(m_db.CreateDirectory(std::string(1100, 'e')));
    EXPECT_EQ(m_db.GetDirectories(), std::vector<std::string>{"default"});

    // An empty name would otherwise clear every "::dirs::" entry.
    EXPECT_FALSE(m_db.DeleteDirectory(""));
    EXPECT_FALSE(m_db.CopyExperiment("", "default"));
    EXPECT_EQ(m_db.GetDirectories(), std::vector<std::string>{"default"});
    EXPECT_EQ(m_db.GetInt("n", 0), 1);
    EXPECT_TRUE(log.Contains("experiment")) << log.Text();
}

// --- Keys ----------------------------------------------------------------------

TEST_F(DBAccessorTest, PutIntStoresTheFourBytesUnderTheExperimentKey)
{
    EXPECT_EQ(m_db.GetInt("n", 42), 42);
    m_db.PutInt("n", 7);
    // PutInt adds the current experiment to the name; PutInt32 would have stored under "n" alone.
    EXPECT_EQ(Raw("default::n"), Bytes({0x07, 0x00, 0x00, 0x00}));
    EXPECT_EQ(m_db.GetInt("n", 0), 7);
    m_db.PutInt("neg", -2);
    EXPECT_EQ(Raw("default::neg"), Bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m_db.GetInt("neg", 0), -2);

    // A shorter stored value is not read past its end.
    LumivoxTest::LogCapture log;
    // Two bytes are stored where four are needed. The default comes back with a log line, not a
    // number pieced together from half a value.
    ASSERT_TRUE(m_db.PutRaw("default::short", Bytes({1, 2})));
    EXPECT_EQ(m_db.GetInt("short", 9), 9);
    EXPECT_TRUE(log.Contains("too few")) << log.Text();
}

TEST_F(DBAccessorTest, OverLongKeysAreRefusedNotShortened)
{
    LumivoxTest::LogCapture log;
    // "default::" takes 9 of the 1023 bytes, leaving 1014 for the name, so this key has exactly
    // the greatest length allowed.
    const std::string fits(DBAccessor::kMaxKeyLength - std::strlen("default::"), 'k');
    m_db.PutInt(fits, 1);
    EXPECT_EQ(Raw("default::" + fits).size(), 4u);

    // Two long names that agree in their first 1023 bytes must not share a key.
    const std::string first = fits + "1";
    const std::string second = fits + "2";
    m_db.PutInt(first, 11);
    m_db.PutInt(second, 22);
    EXPECT_EQ(m_db.GetInt(first, -1), -1);
    EXPECT_EQ(m_db.GetInt(second, -1), -1);
    // Only the key that fits is present, so neither refused write left anything behind.
    EXPECT_EQ(KeysUnder("default::k").size(), 1u);
    EXPECT_TRUE(log.Contains("more than 1023")) << log.Text();

    EXPECT_FALSE(m_db.PutRaw(std::string(1024, 'r'), "v"));
    EXPECT_TRUE(m_db.PutRaw(std::string(1023, 'r'), "v"));
    m_db.PutExperimentString(std::string(2000, 's'), "v");
    EXPECT_TRUE(KeysUnder("default::s").empty());

    std::string key = "unchanged";
    // The separator counts too: 1 + 2 + 1021 = 1024 is refused, while 1 + 2 + 1020 = 1023 passes.
    // On refusal the output is cleared, so a caller that ignores the result does not go on with an
    // earlier key.
    EXPECT_FALSE(DBAccessor::FormatKey("x", std::string(1021, 'y'), key));
    EXPECT_TRUE(key.empty());
    EXPECT_TRUE(DBAccessor::FormatKey("x", std::string(1020, 'y'), key));
    EXPECT_EQ(key.size(), 1023u);
}

TEST_F(DBAccessorTest, DeleteOperationsWorkOnTheirPrefixOnly)
{
    m_db.PutInt("labels::1", 1);
    m_db.PutInt("labels::2", 2);
    m_db.PutInt("labelsExtra", 3);
    m_db.PutInt("other", 4);
    ASSERT_TRUE(m_db.PutRaw("global", "g"));

    EXPECT_TRUE(m_db.Delete("labels::1"));
    // Deleting a key that was never stored succeeds, so callers need not look first.
    EXPECT_TRUE(m_db.Delete("never-stored"));
    EXPECT_EQ(KeysUnder("default::labels"),
              (std::vector<std::string>{"default::labels::2", "default::labelsExtra"}));

    // The separator belongs to the prefix passed in. With "labels" alone, "labelsExtra" would be
    // deleted as well.
    EXPECT_TRUE(m_db.DeletePrefix("labels::"));
    EXPECT_EQ(KeysUnder("default::labels"), std::vector<std::string>{"default::labelsExtra"});

    // Unlike DeletePrefix, this takes the prefix as it stands, without adding the experiment.
    EXPECT_TRUE(m_db.DeleteRawPrefix("default::"));
    EXPECT_TRUE(KeysUnder("default::").empty());
    EXPECT_TRUE(Has("global"));
    // The experiment's own entry is "::dirs::default", which does not start with "default::", so
    // clearing the contents leaves the experiment recorded.
    EXPECT_TRUE(m_db.DirectoryExists("default"));
}

// An import's replacement is one write: the family and single keys go, the
// new records come (a key both deleted and stored stays stored), and an
// over-long key refuses all of it.
TEST_F(DBAccessorTest, ReplaceRawDeletesAndStoresInOneWriteOrNotAtAll)
{
    ASSERT_TRUE(m_db.PutRaw("default::points::1", "a"));
    ASSERT_TRUE(m_db.PutRaw("default::points::2", "b"));
    ASSERT_TRUE(m_db.PutRaw("default::pointsExtra", "c"));
    ASSERT_TRUE(m_db.PutRaw("default::session", "d"));
    const auto before = KeysUnder("default::");

    LumivoxTest::LogCapture log;
    // The over-long key stands last among the new records. Had deletions or earlier records been
    // applied one by one, the database would already have changed when it was reached.
    EXPECT_FALSE(m_db.ReplaceRaw({"default::points::"}, {"default::session"},
                                 {{"default::points::1", "x"}, {std::string(1024, 'k'), "y"}}));
    EXPECT_TRUE(log.Contains("more than 1023")) << log.Text();
    EXPECT_EQ(KeysUnder("default::"), before);
    EXPECT_EQ(Raw("default::points::2"), "b");

    // "default::points::1" falls under the deleted prefix and is stored again. It survives because
    // storing takes effect after deleting; the opposite order would lose it.
    EXPECT_TRUE(m_db.ReplaceRaw({"default::points::"}, {"default::session"},
                                {{"default::points::1", "x"}, {"default::points::7", "y"}}));
    EXPECT_EQ(KeysUnder("default::"), (std::vector<std::string>{"default::points::1", "default::points::7",
                                                                 "default::pointsExtra"}));
    EXPECT_EQ(Raw("default::points::1"), "x");
}

// --- Iteration -----------------------------------------------------------------

TEST_F(DBAccessorTest, IteratorVisitsThePrefixInKeyOrderAndViewsValues)
{
    EXPECT_FALSE(DBAccessor::Iterator(m_db, "nothing").Valid());

    // Stored as b, a, c to show that the order of the visit comes from the keys. "q" sorts right
    // after the family and must end the loop.
    ASSERT_TRUE(m_db.PutRaw("p::b", "second"));
    ASSERT_TRUE(m_db.PutRaw("p::a", "first"));
    ASSERT_TRUE(m_db.PutRaw("p::c", ""));
    ASSERT_TRUE(m_db.PutRaw("q", "after"));

    DBAccessor::Iterator it(m_db, std::string("p::"));
    std::vector<std::string> keys;
    std::vector<std::string> values;
    for (; it.Valid(); it.Next()) {
        keys.push_back(it.GetKey());
        if (it.ValueIsEmpty()) {
            values.emplace_back("<empty>");
            continue;
        }
        SB::FileHandle file = it.GetValueFile();
        EXPECT_TRUE(file.GetPath().empty());
        // The text is built from pointer and size, so it does not depend on a terminating zero
        // after the value.
        values.emplace_back(file.GetPointerConst(), file.GetSize());
        // The view is read-only: the database's bytes cannot be changed through it.
        EXPECT_FALSE(file.Write("X", 1));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"p::a", "p::b", "p::c"}));
    EXPECT_EQ(values, (std::vector<std::string>{"first", "second", "<empty>"}));
    EXPECT_EQ(Raw("p::a"), "first");
}

TEST_F(DBAccessorTest, ASeekStaysWithinThePrefixAndAScanOutsideTheCacheSeesTheSame)
{
    for (const char* key : {"p::1", "p::5", "p::9", "p::x", "q::a"})
        ASSERT_TRUE(m_db.PutRaw(key, key));
    for (bool keepInCache : {true, false}) {
        SCOPED_TRACE(keepInCache);
        std::vector<std::string> keys;
        DBAccessor::Iterator it(m_db, "p::", keepInCache);
        // Seek goes to the first key at or after its argument. "p::6" is not stored, so the scan
        // begins at "p::9".
        it.Seek("p::6");
        for (; it.Valid(); it.Next())
            keys.push_back(it.GetKey());
        EXPECT_EQ(keys, (std::vector<std::string>{"p::9", "p::x"}));
        // Past the prefix: nothing, though the database has keys there.
        it.Seek("p::z");
        // The next stored key is "q::a", which lies outside the prefix, so the iterator reports
        // the end instead of stepping into another family.
        EXPECT_FALSE(it.Valid());
        // An iterator that has reached its end can be used again after a new Seek. "a" sorts after
        // "::dirs::default" and before "p::1", so "p::1" is the next key.
        it.Seek("a");
        ASSERT_TRUE(it.Valid()); // the first key, which has the prefix
        EXPECT_EQ(it.GetKey(), "p::1");
    }
    DBAccessor closed;
    DBAccessor::Iterator none(closed, "");
    none.Seek("p::1");
    EXPECT_FALSE(none.Valid());
}

TEST_F(DBAccessorTest, IteratorKeepsItsPrefixAndDatabase)
{
    m_db.PutInt("x", 1);
    m_db.PutInt("y", 2);
    std::string prefix = "default::";
    DBAccessor::Iterator it(m_db, prefix);
    // The caller's string changes while the iterator is in use, so the iterator has to hold its
    // own copy of the prefix.
    prefix = "changed by the caller";
    // Closing here means that the iterator must itself keep alive whatever it reads from.
    m_db.CloseDB();
    // The iterator goes on over the database as it was when it was made.
    ASSERT_TRUE(it.Valid());
    EXPECT_EQ(it.GetKey(), "default::x");
    it.Next();
    EXPECT_EQ(it.GetKey(), "default::y");
    it.Next();
    EXPECT_FALSE(it.Valid());
}

TEST_F(DBAccessorTest, WholePrefixReadersSkipEmptyValuesAndKeepFullKeys)
{
    m_db.PutVec3("default::meshColors::b", {4, 5, 6});
    m_db.PutVec3("default::meshColors::a", {1, 2, 3});
    ASSERT_TRUE(m_db.PutRaw("default::meshColors::empty", ""));
    m_db.PutVec3("default::meshColorsZ", {7, 8, 9}); // beyond the "::" prefix

    std::vector<std::pair<std::string, glm::vec3>> colours{{"stale", glm::vec3(0)}};
    EXPECT_TRUE(m_db.GetAllVec3("default::meshColors::", colours));
    ASSERT_EQ(colours.size(), 2u);
    // The results carry whole keys, experiment and family included; a caller that wants only the
    // last part has to cut off the prefix.
    EXPECT_EQ(colours[0].first, "default::meshColors::a");
    EXPECT_EQ(colours[0].second, glm::vec3(1, 2, 3));
    EXPECT_EQ(colours[1].first, "default::meshColors::b");
    EXPECT_EQ(colours[1].second, glm::vec3(4, 5, 6));

    m_db.PutSerializedString("default::names::1", "one");
    m_db.PutSerializedString("default::names::2", "");
    std::vector<std::pair<std::string, std::string>> names;
    EXPECT_TRUE(m_db.GetAllStrings("default::names::", names));
    // An encoded empty string is four bytes, not an empty value.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[1].second, "");

    m_db.PutRecord("default::pairs::1", DBAccessor::IntPair(3, 4));
    std::vector<std::pair<std::string, DBAccessor::IntPair>> pairs;
    EXPECT_TRUE(m_db.GetAllIntPairs("default::pairs::", pairs));
    ASSERT_EQ(pairs.size(), 1u);
    EXPECT_EQ(pairs[0].second, DBAccessor::IntPair(3, 4));

    RoiMetaRecord roi{5, {1, 2, 3}, {4, 5, 6}};
    m_db.PutRoiMetaRecord("default::roiMeta::5", roi);
    // One int32 and two vectors of three 4-byte values: 4 + 12 + 12 = 28 bytes, with no padding.
    EXPECT_EQ(Raw("default::roiMeta::5").size(), 28u);
    std::vector<std::pair<std::string, RoiMetaRecord>> rois;
    EXPECT_TRUE(m_db.GetAllRoiMetaRecords("default::roiMeta::", rois));
    ASSERT_EQ(rois.size(), 1u);
    EXPECT_EQ(rois[0].second, roi);
}

// --- Typed values --------------------------------------------------------------

TEST_F(DBAccessorTest, TypedValuesRoundTripInTheirStoredShapes)
{
    m_db.PutSerializedString("s", "abc");
    EXPECT_EQ(Raw("s"), Bytes({3, 0, 0, 0}) + "abc");
    EXPECT_EQ(m_db.GetString("s"), "abc");

    m_db.PutInt32("i", -5);
    EXPECT_EQ(Raw("i"), Bytes({0xFB, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m_db.GetInt32("i"), -5);

    m_db.PutFloat("f", 1.0f);
    EXPECT_EQ(Raw("f"), Bytes({0x00, 0x00, 0x80, 0x3F}));
    EXPECT_EQ(m_db.GetFloat("f"), 1.0f);

    // Eight different bytes make any exchange in the byte order visible.
    m_db.PutUInt64("u", 0x0102030405060708ull);
    EXPECT_EQ(Raw("u"), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(m_db.GetUInt64("u"), 0x0102030405060708ull);

    m_db.PutVec3("v", {1.5f, -2.0f, 3.0f});
    EXPECT_EQ(Raw("v").size(), 12u);
    EXPECT_EQ(m_db.GetVec3("v"), glm::vec3(1.5f, -2.0f, 3.0f));

    m_db.PutRecord("vp", DBAccessor::Vec3Pair({1, 2, 3}, {4, 5, 6}));
    EXPECT_EQ(Raw("vp").size(), 24u);
    EXPECT_EQ(m_db.GetVec3Pair("vp"), DBAccessor::Vec3Pair({1, 2, 3}, {4, 5, 6}));

    glm::mat4 m(1.0f);
    m[3] = glm::vec4(10, 20, 30, 1); // translation: the fourth column
    m_db.PutMat4("m", m);
    const std::string mat = Raw("m");
    ASSERT_EQ(mat.size(), 64u);
    float twelfth = 0;
    // The matrix is stored column by column, so the fourth column starts at element 3 * 4 = 12,
    // byte 48. A layout by rows would put the translation's 10 at element 3.
    std::memcpy(&twelfth, mat.data() + 12 * 4, 4);
    EXPECT_EQ(twelfth, 10.0f);
    EXPECT_EQ(m_db.GetMat4("m"), m);

    m_db.WriteIntListToProject("il", {1, -1});
    EXPECT_EQ(Raw("il"), Bytes({2, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m_db.GetIntVector("il"), (std::vector<int32_t>{1, -1}));

    const std::vector<glm::vec3> points{{1, 2, 3}, {4, 5, 6}};
    m_db.PutVec3List("v3", points);
    EXPECT_EQ(Raw("v3").size(), 4u + 24u);
    EXPECT_EQ(m_db.GetVec3List("v3"), points);

    // Vec4 lists double as (float, vec3) lists: the float is each x.
    m_db.WriteVec4ListToProject("v4", {{0.5f, 1, 2, 3}});
    EXPECT_EQ(m_db.GetVec4Vector("v4"), (std::vector<glm::vec4>{{0.5f, 1, 2, 3}}));
    // The same 16-byte elements are read in another shape: the first float becomes the number and
    // the other three the vector. A change to one layout must therefore be made to both.
    const auto radii = m_db.GetFloatVec3PairVector("v4");
    ASSERT_EQ(radii.size(), 1u);
    EXPECT_EQ(radii[0].first, 0.5f);
    EXPECT_EQ(radii[0].second, glm::vec3(1, 2, 3));

    m_db.PutFloatPairVector("fp", {{1, 2}, {3, 4}});
    EXPECT_EQ(Raw("fp").size(), 4u + 16u);
    EXPECT_EQ(m_db.GetFloatPairVector("fp"), (std::vector<DBAccessor::FloatPair>{{1, 2}, {3, 4}}));

    m_db.PutStringVector("sv", {"a", ""});
    // Each string has its own length, so the empty one still takes four bytes and keeps its place
    // in the list.
    EXPECT_EQ(Raw("sv"), Bytes({2, 0, 0, 0, 1, 0, 0, 0}) + "a" + Bytes({0, 0, 0, 0}));
    EXPECT_EQ(m_db.GetStringVector("sv"), (std::vector<std::string>{"a", ""}));

    m_db.PutIntIntMap("map", {{5, 50}, {-1, 10}});
    // The map is written in ascending key order, so -1 comes before 5 although it was given
    // second, and equal maps give equal bytes.
    EXPECT_EQ(Raw("map"), Bytes({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 10, 0, 0, 0, 5, 0, 0, 0, 50, 0, 0, 0}));
    EXPECT_EQ(m_db.GetIntIntMap("map"), (std::map<int32_t, int32_t>{{-1, 10}, {5, 50}}));

    m_db.PutExperimentVec3("ev", {1, 1, 1});
    EXPECT_EQ(m_db.GetVec3("default::ev"), glm::vec3(1));
    m_db.PutExperimentStringVector("esv", {"x"});
    EXPECT_EQ(m_db.GetStringVector("default::esv"), std::vector<std::string>{"x"});
    m_db.PutExperimentString("es", "y");
    EXPECT_EQ(m_db.GetString("default::es"), "y");
}

// The list and record layouts other subsystems read: each value is checked
// against bytes built by hand, both ways.
TEST_F(DBAccessorTest, ListsAndCountingRecordsHaveTheirFixedLayouts)
{
    const std::string vec3List = Int32s({2}) + Floats({1, 2, 3, -4, 5.5f, 6});
    m_db.PutVec3List("v3", {{1, 2, 3}, {-4, 5.5f, 6}});
    EXPECT_EQ(Raw("v3"), vec3List);
    // Hand-built bytes go in under a separate key, which tests the reader without relying on the
    // writer.
    ASSERT_TRUE(m_db.PutRaw("v3hand", vec3List));
    EXPECT_EQ(m_db.GetVec3List("v3hand", {}), (std::vector<glm::vec3>{{1, 2, 3}, {-4, 5.5f, 6}}));

    // x, y, z, w in that order; a stored empty list is a list, not absent.
    ASSERT_TRUE(m_db.PutRaw("v4", Int32s({1}) + Floats({1, 2, 3, 4})));
    EXPECT_EQ(m_db.GetVec4Vector("v4", {}), (std::vector<glm::vec4>{{1, 2, 3, 4}}));
    ASSERT_TRUE(m_db.PutRaw("v4empty", Int32s({0})));
    // The default holds one element, so an empty result proves that the stored zero count was used
    // and the default was not.
    EXPECT_TRUE(m_db.GetVec4Vector("v4empty", {glm::vec4(9)}).empty());

    // A counting point: x, y, z, colour, id.
    m_db.PutColorPoint("default::countingPoints::-1", {glm::vec3(1.5f, -2, 8), 3, -1});
    EXPECT_EQ(Raw("default::countingPoints::-1"), Floats({1.5f, -2, 8}) + Int32s({3, -1}));

    // A proofreading session: eight int32, fifteen floats (the three vec3
    // last), then the lists and maps with their counts.
    ProjectIO::ProofSessionRecord session;
    // The values set sit at chosen places: the first and eighth integers, the sixth float and the
    // last vector. A field that moved would put its number at a different byte offset.
    session.regionsProofed = 1;
    session.finalCount = 8;
    session.samplingError = 0.5f;
    session.secondCorner = glm::vec3(7, 8, 9);
    session.proofedRegions = {4};
    session.regionOrigins = {glm::vec3(1, 1, 1)};
    session.regionTimes = {{2, 0.25f}};
    session.regionCounts = {{3, 6}};
    // The fixed part is 8 * 4 + 15 * 4 = 92 bytes. The four collections follow, each behind its
    // own count, with 8 + 16 + 12 + 12 = 48 bytes, so the whole record has 140.
    const std::string sessionBytes = Int32s({1, 0, 0, 0, 0, 0, 0, 8}) + Floats({0, 0, 0, 0, 0, 0.5f}) +
                                     Floats({0, 0, 0, 0, 0, 0, 7, 8, 9}) + Int32s({1, 4}) + Int32s({1}) +
                                     Floats({1, 1, 1}) + Int32s({1, 2}) + Floats({0.25f}) + Int32s({1, 3, 6});
    m_db.PutProofSession("default::proofSession", session);
    EXPECT_EQ(Raw("default::proofSession"), sessionBytes);
    ASSERT_TRUE(m_db.PutRaw("sessionHand", sessionBytes));
    const auto back = m_db.GetProofSession("sessionHand", {});
    EXPECT_EQ(back.finalCount, 8);
    EXPECT_EQ(back.secondCorner, glm::vec3(7, 8, 9));
    EXPECT_EQ(back.regionTimes, (std::map<int32_t, float>{{2, 0.25f}}));
    EXPECT_EQ(back.regionCounts, (std::map<int32_t, int32_t>{{3, 6}}));
}

// Values that come with a project: a count the bytes do not hold, or bytes
// of another shape, read as absent with a warning, never as an allocation
// for the count or a read past the value.
TEST_F(DBAccessorTest, DamagedListsAndRecordsReadAsAbsentWithAWarning)
{
    AssertReports reports;
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Every case is read both as three-float and as four-float elements. For "one element short",
    // a count of 2 needs 28 or 36 bytes but only 20 are there; "bytes after the list" has a count
    // of 0 and four bytes left over.
    const Case lists[] = {
        {"huge count", Int32s({0x7FFFFFFF}) + Floats({1, 2, 3, 4})},
        {"negative count", Int32s({-1})},
        {"one element short", Int32s({2}) + Floats({1, 2, 3, 4})},
        {"bytes after the list", Int32s({0, 7})},
        {"no count", Bytes({1, 0})},
    };
    const std::vector<glm::vec3> default3{{9, 9, 9}};
    const std::vector<glm::vec4> default4{{9, 9, 9, 9}};
    for (const Case& c : lists) {
        LumivoxTest::LogCapture log;
        ASSERT_TRUE(m_db.PutRaw("bad", c.bytes));
        // A damaged list is refused as a whole: the caller gets its default, never the elements
        // that happened to fit.
        EXPECT_EQ(m_db.GetVec3List("bad", default3), default3) << c.name;
        EXPECT_EQ(m_db.GetVec4Vector("bad", default4), default4) << c.name;
        EXPECT_TRUE(log.Contains("W: ")) << c.name << ": " << log.Text();
    }

    LumivoxTest::LogCapture log;
    ProjectIO::ProofSessionRecord fallback;
    fallback.finalCount = 77;
    // Twelve bytes cannot hold the fixed part of a session, so the fallback comes back with its
    // own finalCount.
    ASSERT_TRUE(m_db.PutRaw("session", Int32s({1, 2, 3})));
    EXPECT_EQ(m_db.GetProofSession("session", fallback).finalCount, 77);

    // A point of the wrong length is skipped; empty values are left out.
    m_db.PutColorPoint("default::countingPoints::7", {glm::vec3(1), 0, 7});
    // Sixteen bytes where a point takes twenty: the id is missing.
    ASSERT_TRUE(m_db.PutRaw("default::countingPoints::3", Floats({1, 2, 3}) + Int32s({1})));
    ASSERT_TRUE(m_db.PutRaw("default::countingPoints::5", ""));
    m_db.PutColorPoint("default::countingPoints::10", {glm::vec3(2), 1, 10});
    // Starts with three blank entries, so the count of two below also shows that the output is
    // replaced, not extended.
    std::vector<std::pair<std::string, ProjectIO::CountingPointRecord>> points(3);
    EXPECT_TRUE(m_db.GetColorPointsWithPrefix("default::countingPoints::", points));
    ASSERT_EQ(points.size(), 2u);
    // Keys compare as text: '1' sorts before '7', so point 10 comes before point 7. Callers that
    // need numeric order must sort by id.
    EXPECT_EQ(points[0].first, "default::countingPoints::10"); // byte-wise key order
    EXPECT_EQ(points[0].second.uniqueId, 10);
    EXPECT_EQ(points[1].second.position, glm::vec3(1));
    EXPECT_TRUE(log.Contains("countingPoints::3")) << log.Text();
    // Such damage is logged but not asserted. The call to front() runs only when the check fails,
    // and then the list has at least one entry.
    EXPECT_TRUE(reports.Texts().empty()) << reports.Texts().front();
}

TEST_F(DBAccessorTest, GetAllStringsWithoutAMatchGivesAnEmptyList)
{
    std::vector<std::pair<std::string, std::string>> values{{"stale", "entry"}};
    m_db.PutSerializedString("default::labels:: a", "a");
    // Finding nothing counts as success with an emptied list; false was the answer for a closed
    // database.
    EXPECT_TRUE(m_db.GetAllStrings("default::none::", values));
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(m_db.GetVec3("voxelSize", glm::vec3(1)), glm::vec3(1));
}

TEST_F(DBAccessorTest, MissingKeysGiveTheDefaults)
{
    EXPECT_EQ(m_db.GetString("none", "d"), "d");
    EXPECT_EQ(m_db.GetInt32("none", 3), 3);
    EXPECT_EQ(m_db.GetFloat("none", 2.5f), 2.5f);
    EXPECT_EQ(m_db.GetUInt64("none", 9), 9u);
    EXPECT_EQ(m_db.GetVec3("none", glm::vec3(1, 2, 3)), glm::vec3(1, 2, 3));
    EXPECT_EQ(m_db.GetMat4("none", glm::mat4(2.0f)), glm::mat4(2.0f));
    EXPECT_EQ(m_db.GetIntVector("none", {4}), std::vector<int32_t>{4});
    EXPECT_EQ(m_db.GetStringVector("none", {"z"}), std::vector<std::string>{"z"});
    EXPECT_EQ(m_db.GetRoiMetaRecord("none", RoiMetaRecord{8, {}, {}}).id, 8);
    EXPECT_EQ(m_db.GetJson("none", Json::Value("dflt")), Json::Value("dflt"));
    EXPECT_FALSE(m_db.GetRaster("none", Raster()).Valid());
    std::string raw;
    EXPECT_FALSE(m_db.GetRaw("none", raw));
}

TEST_F(DBAccessorTest, DamagedValuesAreReportedWithoutOverAllocation)
{
    AssertReports reports;
    // A vec3 cut short: the fields that are there are read, the rest reported.
    ASSERT_TRUE(m_db.PutRaw("short", std::string(8, '\0')));
    // Eight of twelve bytes are present. The missing z comes out as 0, not as the default's 9, so
    // a value cut short differs from an absent one, and it is asserted instead of only logged.
    EXPECT_EQ(m_db.GetVec3("short", glm::vec3(9)), glm::vec3(0));
    EXPECT_TRUE(reports.AnyContains("IO Error"));

    // Counts and lengths that the stored bytes cannot hold allocate nothing.
    ASSERT_TRUE(m_db.PutRaw("hugeList", Bytes({0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0})));
    EXPECT_TRUE(m_db.GetIntVector("hugeList").empty());
    // The length says 0x40000000, one GiB, but three characters follow.
    ASSERT_TRUE(m_db.PutRaw("hugeString", Bytes({0x00, 0x00, 0x00, 0x40}) + "abc"));
    EXPECT_EQ(m_db.GetString("hugeString"), "");
    ASSERT_TRUE(m_db.PutRaw("negative", Bytes({0xFF, 0xFF, 0xFF, 0xFF})));
    EXPECT_TRUE(m_db.GetStringVector("negative").empty());
    // The last three integers are 4096 each, a volume of 2^36 voxels, with no voxel data behind
    // them.
    ASSERT_TRUE(m_db.PutRaw("hugeRaster", Bytes({0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0, 0, 0x10, 0, 0})));
    EXPECT_FALSE(m_db.GetRaster("hugeRaster", Raster()).Valid());
}

TEST_F(DBAccessorTest, JsonIsStoredAsOneLineOfText)
{
    Json::Value document;
    document["meshReview"]["points"].append(1.5);
    // The quotation marks inside the name have to be escaped on writing and restored on reading
    // for the comparison below to hold.
    document["meshReview"]["name"] = "cell \"A\"";
    m_db.PutJson("json", document);

    const std::string text = m_db.GetString("json");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    // The first line break found is also the last character, so there is no other one in the text.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    EXPECT_EQ(m_db.GetJson("json", Json::Value()), document);

    LumivoxTest::LogCapture log;
    m_db.PutSerializedString("broken", "{\"a\": ");
    EXPECT_EQ(m_db.GetJson("broken", Json::Value(7)), Json::Value(7));
    EXPECT_TRUE(log.Contains("does not parse")) << log.Text();
}

TEST_F(DBAccessorTest, RastersRoundTrip)
{
    Raster mask = Raster::ConstructEmpty(Raster::R8, {3, 2, 2});
    ASSERT_TRUE(mask.Valid());
    // The 12 voxels of the 3 x 2 x 2 mask get 0, 7, 14 and so on up to 77, all different, so
    // swapped rows or slices would be seen.
    for (uint64_t i = 0; i < mask.GetDataSize(); ++i)
        mask.GetData()[i] = static_cast<uint8_t>(i * 7);
    m_db.PutRaster("default::roiMask::1", mask);

    Raster back = m_db.GetRaster("default::roiMask::1", Raster());
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.GetSize(), glm::ivec3(3, 2, 2));
    EXPECT_EQ(back.GetDataType(), Raster::R8);
    // Fatal on purpose: with unequal sizes, the memcmp below could read past the shorter buffer.
    ASSERT_EQ(back.GetDataSize(), mask.GetDataSize());
    EXPECT_EQ(std::memcmp(back.GetData(), mask.GetData(), mask.GetDataSize()), 0);
}

// --- Copies --------------------------------------------------------------------

class DBAccessorCopyTest : public DBAccessorTest {
protected:
    void SetUp() override
    {
        // The base version opens the database, so it has to run before anything is stored.
        DBAccessorTest::SetUp();
        for (const char* name : {"a", "ab", "b"})
            ASSERT_TRUE(m_db.CreateDirectory(name));
        // The data is laid out to expose wrong copies: "ab" shares its first letter with "a", "b"
        // has a label that "a" lacks, and both have "measure::1" with different values.
        ASSERT_TRUE(m_db.PutRaw("a::labels::1", "a1"));
        ASSERT_TRUE(m_db.PutRaw("a::labels::2", "a2"));
        ASSERT_TRUE(m_db.PutRaw("a::measure::1", "am"));
        ASSERT_TRUE(m_db.PutRaw("ab::labels::1", "ab1"));
        ASSERT_TRUE(m_db.PutRaw("b::labels::9", "b9"));
        ASSERT_TRUE(m_db.PutRaw("b::measure::1", "bm"));
    }
};

TEST_F(DBAccessorCopyTest, CopyAnnotationsReplacesOneFamily)
{
    EXPECT_TRUE(m_db.CopyAnnotations("labels::", "a", "b"));
    // "b::labels::9" is gone, so the family is replaced and not merged, while the measure of "b"
    // stays as it was.
    EXPECT_EQ(KeysUnder("b::"), (std::vector<std::string>{"b::labels::1", "b::labels::2", "b::measure::1"}));
    EXPECT_EQ(Raw("b::labels::1"), "a1");
    EXPECT_EQ(Raw("b::measure::1"), "bm");
    EXPECT_EQ(KeysUnder("a::").size(), 3u);

    // Onto itself: nothing is lost.
    EXPECT_TRUE(m_db.CopyAnnotations("labels::", "a", "a"));
    EXPECT_EQ(KeysUnder("a::labels::").size(), 2u);
}

TEST_F(DBAccessorCopyTest, CopyExperimentReplacesOneExperimentOnly)
{
    EXPECT_TRUE(m_db.CopyExperiment("a", "c"));
    EXPECT_EQ(KeysUnder("c::"), (std::vector<std::string>{"c::labels::1", "c::labels::2", "c::measure::1"}));
    // The copy is not recorded as an experiment until the caller does so.
    EXPECT_FALSE(m_db.DirectoryExists("c"));
    // Selection is refused until CreateDirectory records the name, although the copied keys are
    // already there.
    EXPECT_FALSE(m_db.SetCurrentExperiment("c"));

    // The target has data this time. Its two labels vanish, its measure is overwritten, and "ab"
    // is left alone.
    EXPECT_TRUE(m_db.CopyExperiment("b", "a"));
    EXPECT_EQ(KeysUnder("a::"), (std::vector<std::string>{"a::labels::9", "a::measure::1"}));
    EXPECT_EQ(Raw("a::measure::1"), "bm");
    EXPECT_EQ(KeysUnder("ab::"), std::vector<std::string>{"ab::labels::1"});

    EXPECT_TRUE(m_db.CopyExperiment("b", "b"));
    EXPECT_EQ(KeysUnder("b::").size(), 2u);
}

TEST_F(DBAccessorCopyTest, CopyFromDatabaseReplacesAFamilyFromAnotherProject)
{
    DBAccessor other;
    other.SetPath(m_dir / "other");
    ASSERT_TRUE(other.InitDB(DBAccessor::OpenOptions::ForCreate()));
    ASSERT_TRUE(other.PutRaw("b::renders::x", "ox"));
    ASSERT_TRUE(other.PutRaw("b::labels::1", "not copied"));
    ASSERT_TRUE(m_db.PutRaw("b::renders::old", "gone"));

    // The family is named without its separator here, whereas CopyAnnotations takes "labels::"
    // with it.
    EXPECT_TRUE(m_db.CopyFromDatabase("renders", "b", other));
    EXPECT_EQ(KeysUnder("b::renders"), std::vector<std::string>{"b::renders::x"});
    EXPECT_EQ(Raw("b::renders::x"), "ox");
    EXPECT_EQ(Raw("b::labels::9"), "b9");
    EXPECT_FALSE(Has("b::labels::1"));

    // From itself (a copy of the same handle): nothing is lost.
    EXPECT_TRUE(m_db.CopyFromDatabase("renders", "b", DBAccessor(m_db)));
    EXPECT_EQ(Raw("b::renders::x"), "ox");
}

TEST_F(DBAccessorCopyTest, CopyThatWouldFormOverLongKeysWritesNothing)
{
    LumivoxTest::LogCapture log;
    // "::labels::1" has 11 characters, so the name gets 1023 - 11 + 1 = 1013 and the copied key
    // 1024, one too many.
    const std::string longName(DBAccessor::kMaxKeyLength - std::strlen("::labels::1") + 1, 'L');
    EXPECT_FALSE(m_db.CopyAnnotations("labels::", "a", longName));
    EXPECT_FALSE(m_db.CopyExperiment("a", longName));
    // No key at all may exist under the new name, so a refused copy leaves no partial experiment
    // behind.
    EXPECT_TRUE(KeysUnder(longName).empty());
    EXPECT_TRUE(log.Contains("more than 1023")) << log.Text();
}

} // namespace
