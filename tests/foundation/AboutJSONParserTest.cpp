/*
 * Runs the licence list parser on JSON texts written to a temporary resource folder, and on the
 * list shipped with the program. A test writes its text through the fixture, gives the parser the
 * resource's name, calls ParseAboutInfo() and compares the resulting entries, in some tests also
 * the captured log. The folder and file name are shared by the whole process, so the fixture
 * removes the file before and after each test.
 */
#include "foundation/AboutJSONParser.h"
#include "foundation/FileSystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace fs = std::filesystem;
using Entry = AboutJSONParser::AboutLicenseEntry;

namespace {

// The tests read a resource of their own name: the shipped "licenses.json"
// is also among the resources once another test registers the data folder.
const std::string kTestResource = "about-test-licenses.json";

// One resource folder for every test of the process (the registry only
// grows); each test writes the list it needs there.
class LicenseResource {
public:
    // Built on first use and kept until the process ends, so the folder is registered as a search
    // path only once.
    static LicenseResource& Get()
    {
        static LicenseResource resource;
        return resource;
    }
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // parser opens it. Opening also truncates, so a second Write replaces the first text.
    void Write(const std::string& text) { std::ofstream(Path(), std::ios::binary) << text; }
    void Remove()
    {
        // With an error code, removing a file that does not exist is no failure; SetUp relies on
        // this before anything has been written.
        std::error_code ec;
        fs::remove(Path(), ec);
    }
    fs::path Path() const { return m_folder / kTestResource; }

private:
    // Members are initialised before the constructor body runs, so the folder already has its path
    // here.
    LicenseResource() { SB::FileSystem::AddResourcesSearchPath(m_folder.Path()); }
    LumivoxTest::TempDir m_folder;
};

class AboutJSONParserTest : public testing::Test {
protected:
    void SetUp() override { LicenseResource::Get().Remove(); }
    void TearDown() override { LicenseResource::Get().Remove(); }

    void WriteLicenses(const std::string& text) { LicenseResource::Get().Write(text); }
};

// The second entry has its members in another order and the third has an unknown one, so a parser
// that relied on position would fail.
const char* const kThreeLibraries = R"({
    "version": "3",
    "revisionDate": "2024-05-01",
    "LumivoxLibs": [
        {"name": "zlib", "license": "zlib licence text", "website": "https://zlib.net"},
        {"website": "https://lz4.org", "name": "LZ4", "license": "BSD 2-Clause"},
        {"name": "pugixml", "license": "MIT", "website": "https://pugixml.org", "extra": "ignored"}
    ]
})";

} // namespace

// Where argument-dependent lookup finds them for the entry type.
static bool operator==(const Entry& a, const Entry& b)
{
    return a.name == b.name && a.license == b.license && a.website == b.website;
}

// GoogleTest calls this to show an entry as text when a comparison fails.
static void PrintTo(const Entry& e, std::ostream* out)
{
    *out << "{" << e.name << ", " << e.license << ", " << e.website << "}";
}

TEST_F(AboutJSONParserTest, ThreeLibrariesParseInFileOrder)
{
    WriteLicenses(kThreeLibraries);
    LumivoxTest::LogCapture log;
    AboutJSONParser parser(kTestResource);
    parser.ParseAboutInfo();

    const std::vector<Entry> expected = {{"zlib", "zlib licence text", "https://zlib.net"},
                                         {"LZ4", "BSD 2-Clause", "https://lz4.org"},
                                         {"pugixml", "MIT", "https://pugixml.org"}};
    EXPECT_EQ(parser.GetLicenseList(), expected);
    EXPECT_EQ(parser.GetLicenseEntry("LZ4"), expected[1]);
    // Compares the whole log, so any further message from a successful parse fails the test.
    EXPECT_EQ(log.Pieces(), (std::vector<std::string>{"I: ", "Reading Licenses JSON file: " + kTestResource, "\n"}));

    parser.ParseAboutInfo();
    EXPECT_EQ(parser.GetLicenseList().size(), 3u) << "a second parse does not duplicate";
}

TEST_F(AboutJSONParserTest, LookupIsExactAndCaseSensitive)
{
    WriteLicenses(kThreeLibraries);
    AboutJSONParser parser(kTestResource);
    parser.ParseAboutInfo();
    // A name that is not found, the empty one included, gives a default entry rather than an
    // error.
    for (const char* name : {"lz4", "ZLIB", "LZ4 ", ""})
        EXPECT_EQ(parser.GetLicenseEntry(name), Entry()) << '"' << name << '"';
    EXPECT_EQ(parser.GetLicenseEntry("zlib").website, "https://zlib.net");
}

TEST_F(AboutJSONParserTest, MissingOrMalformedFileLeavesTheListEmptyWithOneWarning)
{
    // One parser is used throughout: it first holds three entries, so an empty list later shows
    // that a failed parse also discards the earlier result.
    AboutJSONParser parser(kTestResource);
    WriteLicenses(kThreeLibraries);
    parser.ParseAboutInfo();
    ASSERT_EQ(parser.GetLicenseList().size(), 3u);

    {
        LicenseResource::Get().Remove();
        // Each block has its own capture, so a warning from the first failure cannot satisfy the
        // checks on the second.
        LumivoxTest::LogCapture log;
        parser.ParseAboutInfo();
        EXPECT_TRUE(parser.GetLicenseList().empty());
        EXPECT_TRUE(log.Contains("W: Missing About JSON file: " + kTestResource + "\nFile:")) << log.Text();
    }
    {
        WriteLicenses(R"({"LumivoxLibs": [ {"name": "zlib",, } ]})");
        LumivoxTest::LogCapture log;
        parser.ParseAboutInfo();
        EXPECT_TRUE(parser.GetLicenseList().empty());
        const std::string text = log.Text();
        EXPECT_NE(text.find("W: Failed to parse " + kTestResource + ": * Line 1, Column"), std::string::npos) << text;
        EXPECT_NE(text.find("\nFile:"), std::string::npos) << "followed by the location line";
    }
}

TEST_F(AboutJSONParserTest, OddShapesNeverThrow)
{
    struct Case {
        const char* name;
        const char* json;
        std::vector<Entry> expected;
    };
    // In the last case the number 7 and the value true are turned into text, while an object reads
    // as empty. The bare 3 still yields an entry, with all three members empty.
    const Case cases[] = {
        {"no array", R"({"version": "1"})", {}},
        {"array of another type", R"({"LumivoxLibs": {"name": "x"}})", {}},
        {"top level is an array", R"([{"name": "x"}])", {}},
        {"missing and non-text members read as empty",
         R"({"LumivoxLibs": [{"name": "a", "license": {"k": 1}}, {"name": 7, "website": true}, 3]})",
         {{"a", "", ""}, {"7", "", "true"}, {"", "", ""}}},
    };
    for (const Case& c : cases) {
        WriteLicenses(c.json);
        AboutJSONParser parser(kTestResource);
        EXPECT_NO_THROW(parser.ParseAboutInfo()) << c.name;
        EXPECT_EQ(parser.GetLicenseList(), c.expected) << c.name;
    }
}

TEST_F(AboutJSONParserTest, ShippedListNamesEveryLinkedLibraryWithItsNotice)
{
    std::ifstream shipped(fs::path(LUMIVOX_DATA_DIR) / AboutJSONParser::kFileName, std::ios::binary);
    ASSERT_TRUE(shipped);
    // The shipped text is copied under the test's own resource name, so the parser reads exactly
    // this file whatever other folders are registered.
    WriteLicenses(std::string(std::istreambuf_iterator<char>(shipped), {}));
    AboutJSONParser parser(kTestResource);
    parser.ParseAboutInfo();

    std::set<std::string> names;
    for (const Entry& entry : parser.GetLicenseList()) {
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice: " << entry.name;
        // The length tells a full notice from a mere licence name such as "MIT".
        EXPECT_GT(entry.license.size(), 200u) << entry.name << " needs its full notice";
        // Searching backwards from position 0 can match only at the start, which makes this a
        // prefix test.
        EXPECT_EQ(entry.website.rfind("https://", 0), 0u) << entry.name;
    }
    // These names are written out by hand and must match the list's spelling exactly; a newly
    // linked library is checked only once it is added here.
    for (const char* linked : {"LZ4", "xxHash", "zlib", "pugixml", "GLM", "JsonCpp", "libglvnd"})
        EXPECT_EQ(names.count(linked), 1u) << linked;
}
