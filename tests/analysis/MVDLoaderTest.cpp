#include "analysis/AnalysisServices.h"
#include "analysis/MVDDataset.h"
#include "analysis/MVDLoader.h"

#include "projectstore/AnnotationServices.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/MessageBox.h"

#include "support/LogCapture.h"
#include "support/PeakMemory.h"
#include "support/SanitizerBuild.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <cstring>
#include <fstream>
#include <regex>

namespace {

class MVDTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_boxes.push_back(request.text);
            return SB::HeadlessMessageBoxAnswer(request.style);
        });
    }
    void TearDown() override
    {
        SB::SetMessageBoxHandler({});
        m_db.CloseDB();
    }

    SB::Path Write(const std::string& name, const std::string& text)
    {
        SB::Path path = m_dir.Path() / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string Key(const std::string& recordKey) const
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordKey, key));
        return key;
    }
    int32_t StoredCount() const
    {
        std::string bytes;
        if (!m_db.GetRaw(Key("mvdCount"), bytes) || bytes.size() != 4)
            return -1;
        int32_t count = 0;
        std::memcpy(&count, bytes.data(), 4);
        return count;
    }
    template <typename ColumnClass>
    const ColumnClass& As(const MVD::Dataset& dataset, size_t i)
    {
        return dynamic_cast<const ColumnClass&>(*dataset.GetColumns().at(i));
    }

    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
    std::vector<std::string> m_boxes;
};

} // namespace

TEST_F(MVDTest, ColumnsAreTypedByTheFirstDataLineAndNamedByTheHeader)
{
    MVD::Loader loader(m_db);
    ASSERT_TRUE(loader.IngestFromCSV(Write("cells.stats.csv", "a, b ,c\r\n1,2.5,x\r\n2,3.5,y\r\n"), true));
    EXPECT_EQ(StoredCount(), 3); // the final line break adds an empty row

    MVD::Dataset dataset = MVD::LoadMultivariateData(m_db, "cells.stats");
    EXPECT_EQ(dataset.GetName(), "cells.stats");
    ASSERT_EQ(dataset.GetColumns().size(), 3u);
    EXPECT_EQ(dataset.GetTypes(), (std::vector<int32_t>{1, 0, 2}));
    EXPECT_EQ(dataset.GetColumns()[0]->GetName(), "a");
    EXPECT_EQ(dataset.GetColumns()[1]->GetName(), "b");
    EXPECT_EQ(dataset.GetColumns()[2]->GetName(), "c");

    const auto& ints = As<MVD::IntColumn>(dataset, 0);
    EXPECT_EQ(ints.GetValues(), (std::map<std::string, int32_t>{{"0", 1}, {"1", 2}, {"2", MVD::kMissingInt}}));
    EXPECT_EQ(ints.GetMin(), 1.0f);
    EXPECT_EQ(ints.GetMax(), 2.0f);
    const auto& floats = As<MVD::FloatColumn>(dataset, 1);
    // The empty last line gives every column its missing value, so the
    // columns keep the same keys; in a text column that is an empty text,
    // which is a category like any other.
    EXPECT_EQ(floats.GetValues(),
              (std::map<std::string, float>{{"0", 2.5f}, {"1", 3.5f}, {"2", MVD::kMissingFloat}}));
    auto& strings = const_cast<MVD::StringColumn&>(As<MVD::StringColumn>(dataset, 2));
    EXPECT_EQ(strings.GetCategories(), (std::map<std::string, int32_t>{{"", 0}, {"x", 0}, {"y", 0}}));
    EXPECT_EQ(strings.GetMin(), 0.0f);
    EXPECT_EQ(strings.GetMax(), 2.0f);
}

TEST_F(MVDTest, CellsThatDoNotFitTheirColumnAreMissingAndLongLinesAreSkipped)
{
    const std::string text = "1,1.5,p\n"
                             "x,.5,p\n"            // text in a number column
                             "3,4,5,6\n"           // more fields than columns: skipped, but counted in the keys
                             "-,1e5,q\n"           // a sign alone is no number, an exponent no decimal
                             "+7,-2,p";
    MVD::Dataset dataset;
    int32_t rows = 0;
    std::string error;
    ASSERT_TRUE(MVD::Loader::ParseCSV(text, false, "t", dataset, rows, error));
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(As<MVD::IntColumn>(dataset, 0).GetValues(),
              (std::map<std::string, int32_t>{{"0", 1}, {"1", MVD::kMissingInt}, {"3", MVD::kMissingInt}, {"4", 7}}));
    EXPECT_EQ(As<MVD::FloatColumn>(dataset, 1).GetValues(),
              (std::map<std::string, float>{{"0", 1.5f}, {"1", 0.5f}, {"3", MVD::kMissingFloat}, {"4", -2.0f}}));
    EXPECT_EQ(As<MVD::IntColumn>(dataset, 0).GetMax(), 7.0f);
    EXPECT_EQ(As<MVD::FloatColumn>(dataset, 1).GetMin(), -2.0f);
    auto& strings = const_cast<MVD::StringColumn&>(As<MVD::StringColumn>(dataset, 2));
    EXPECT_EQ(strings.GetCategories(), (std::map<std::string, int32_t>{{"p", 2}, {"q", 0}}));
    EXPECT_EQ(strings.GetMax(), 1.0f);
}

TEST_F(MVDTest, PatternsMatchWholeCellsOnly)
{
    struct Row {
        const char* text;
        bool isInt;
        bool isFloat;
    };
    const Row rows[] = {
        {"12", true, true}, {"-3", true, true}, {"+4", true, true}, {"1.5", false, true}, {".5", false, true},
        {"5.", false, false}, {"1e3", false, false}, {"\"1\"", false, false}, {"", false, false}, {"1 2", false, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(MVD::MatchesIntPattern(row.text), row.isInt) << row.text;
        EXPECT_EQ(MVD::MatchesFloatPattern(row.text), row.isFloat) << row.text;
        EXPECT_EQ(MVD::MatchesIntPattern(row.text), std::regex_match(row.text, std::regex("^[-+]?[0-9]+$")));
    }
}

TEST_F(MVDTest, TooFewColumnsOrAnUnreadableFileStoreNothing)
{
    LumivoxTest::LogCapture log;
    MVD::Loader loader(m_db);
    EXPECT_FALSE(loader.IngestFromCSV(Write("two.csv", "a,b\n1,2\n"), true));
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_NE(m_boxes[0].find("CSV must contain at least 3 columns, delimited by commas."), std::string::npos);
    EXPECT_TRUE(log.Contains("two.csv"));
    // With a final line break, a header-only file has an empty first data line.
    EXPECT_FALSE(loader.IngestFromCSV(Write("header.csv", "a,b,c\n"), true));

    EXPECT_FALSE(loader.IngestFromCSV(m_dir.Path() / "missing.csv", true));
    EXPECT_FALSE(loader.IngestFromCSV(m_dir.Path(), true)); // a folder is no table
    EXPECT_TRUE(log.Contains("Path provided to MVD::Loader::IngestFromCSV could not be used to open file."));
    EXPECT_TRUE(log.Contains("missing.csv"));

    std::string bytes;
    EXPECT_FALSE(m_db.GetRaw(Key("mvdCount"), bytes));
    EXPECT_FALSE(m_db.GetRaw(Key("multivariateData::two"), bytes));

    // Without the final line break the header-only table holds no row: it is
    // refused as well, and nothing is stored.
    EXPECT_FALSE(loader.IngestFromCSV(Write("empty.csv", "a,b,c"), true));
    EXPECT_TRUE(log.Contains("empty.csv: it holds no table rows")) << log.Text();
    EXPECT_FALSE(m_db.GetRaw(Key("mvdCount"), bytes));
    EXPECT_FALSE(m_db.GetRaw(Key("multivariateData::empty"), bytes));
}

TEST_F(MVDTest, StoredDataSetsAreRenumberedInKeyOrderAndDamageIsCaught)
{
    std::string text = "n,v,s\n";
    for (int row = 0; row < 12; ++row)
        text += std::to_string(row) + "," + std::to_string(row) + ".5,r" + std::to_string(row) + "\n";
    MVD::Loader loader(m_db);
    ASSERT_TRUE(loader.IngestFromCSV(Write("twelve.csv", text), true));

    MVD::Dataset dataset = MVD::LoadMultivariateData(m_db, "twelve");
    const auto& ints = As<MVD::IntColumn>(dataset, 0).GetValues();
    // Keys sort as 0, 1, 10, 11, 12 (the empty last line), 2, ...: row 10 comes back under key 2.
    EXPECT_EQ(ints.at("2"), 10);
    EXPECT_EQ(ints.at("3"), 11);
    EXPECT_EQ(ints.at("4"), MVD::kMissingInt);
    EXPECT_EQ(ints.at("5"), 2);
    EXPECT_EQ(As<MVD::FloatColumn>(dataset, 1).GetValues().at("2"), 10.5f);
    EXPECT_EQ(As<MVD::StringColumn>(dataset, 2).GetValues().at("2"), "r10");

    // A stored value cut short gives the fallback, with the key in the log.
    std::string bytes;
    ASSERT_TRUE(m_db.GetRaw(Key("multivariateData::twelve"), bytes));
    ASSERT_TRUE(m_db.PutRaw(Key("multivariateData::twelve"), bytes.substr(0, bytes.size() / 2)));
    LumivoxTest::LogCapture log;
    MVD::Dataset fallback = MVD::LoadMultivariateData(m_db, "twelve");
    EXPECT_TRUE(fallback.GetColumns().empty());
    EXPECT_TRUE(log.Contains("multivariateData::twelve"));
}

TEST_F(MVDTest, TheLoaderIsRegisteredWithTheProjectStore)
{
    Analysis::RegisterServices();
    const auto& services = ProjectIO::GetAnnotationServices();
    ASSERT_TRUE(services.makeMultivariateLoader);
    auto loader = services.makeMultivariateLoader(m_db);
    ASSERT_TRUE(loader);
    EXPECT_TRUE(loader->IngestFromCSV(Write("r.csv", "1,2,3"), false));
    EXPECT_EQ(StoredCount(), 1);
}

namespace {

// "a,b,c" / "1,2.5,x" / "2,3.5,y" stored under the name "t", field by field.
const std::vector<uint8_t> kStoredAbc = {
    0x03, 0, 0, 0,                                  // column count
    0x01, 0, 0, 0, 't',                             // dataset name
    0x03, 0, 0, 0, 0x01, 0, 0, 0, 0x00, 0, 0, 0, 0x02, 0, 0, 0, // type codes: Int, Float, String
    // column a (Int)
    0x01, 0, 0, 0, 'a', 0x02, 0, 0, 0, 0x01, 0, 0, 0, 0x02, 0, 0, 0,
    0x00, 0x00, 0x00, 0x40, // max 2.0f
    0x00, 0x00, 0x80, 0x3F, // min 1.0f
    0x00, 0, 0, 0,          // no categories
    // column b (Float)
    0x01, 0, 0, 0, 'b', 0x02, 0, 0, 0, 0x00, 0x00, 0x20, 0x40, 0x00, 0x00, 0x60, 0x40, // 2.5f, 3.5f
    0x00, 0x00, 0x60, 0x40, // max 3.5f
    0x00, 0x00, 0x20, 0x40, // min 2.5f
    0x00, 0, 0, 0,
    // column c (String)
    0x01, 0, 0, 0, 'c', 0x02, 0, 0, 0, 0x01, 0, 0, 0, 'x', 0x01, 0, 0, 0, 'y',
    0x00, 0x00, 0x80, 0x3F, // max 1.0f (two categories)
    0x00, 0x00, 0x00, 0x00, // min 0.0f
    0x02, 0, 0, 0, 0x01, 0, 0, 0, 'x', 0x00, 0, 0, 0, 0x01, 0, 0, 0, 'y', 0x00, 0, 0, 0,
};

std::string Bytes(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

} // namespace

TEST_F(MVDTest, StoredRecordHasTheDocumentedBytesAndReadsBack)
{
    MVD::Loader loader(m_db);
    ASSERT_TRUE(loader.IngestFromCSV(Write("t.csv", "a,b,c\n1,2.5,x\n2,3.5,y"), true));

    std::string count;
    ASSERT_TRUE(m_db.GetRaw(Key("mvdCount"), count));
    EXPECT_EQ(count, Bytes({0x02, 0x00, 0x00, 0x00}));
    std::string stored;
    ASSERT_TRUE(m_db.GetRaw(Key("multivariateData::t"), stored));
    EXPECT_EQ(stored, Bytes(kStoredAbc));

    // Hand-written bytes read back as that table.
    ASSERT_TRUE(m_db.PutRaw(Key("multivariateData::hand"), Bytes(kStoredAbc)));
    MVD::Dataset dataset = MVD::LoadMultivariateData(m_db, "hand");
    EXPECT_EQ(dataset.GetName(), "t");
    EXPECT_FALSE(dataset.IsChanged());
    EXPECT_EQ(dataset.GetTypes(), (std::vector<int32_t>{1, 0, 2}));
    EXPECT_EQ(As<MVD::IntColumn>(dataset, 0).GetValues(), (std::map<std::string, int32_t>{{"0", 1}, {"1", 2}}));
    EXPECT_EQ(As<MVD::FloatColumn>(dataset, 1).GetValues(), (std::map<std::string, float>{{"0", 2.5f}, {"1", 3.5f}}));
    auto& strings = const_cast<MVD::StringColumn&>(As<MVD::StringColumn>(dataset, 2));
    EXPECT_EQ(strings.GetValues(), (std::map<std::string, std::string>{{"0", "x"}, {"1", "y"}}));
    EXPECT_EQ(strings.GetCategories(), (std::map<std::string, int32_t>{{"x", 0}, {"y", 0}}));
    EXPECT_EQ(strings.GetMax(), 1.0f);
}

TEST_F(MVDTest, HostileCountsLoadTheEmptyDatasetWithALoggedError)
{
    struct Case {
        const char* what;
        size_t offset; // of the int32 replaced
        uint32_t value;
    };
    const Case cases[] = {
        {"column count", 0, 0x7FFFFFFFu},
        {"name length", 4, 0x7FFFFFF0u},
        {"type-code count", 9, 0x40000000u},
        {"value count of the first column", 30, 0x7FFFFFFFu},
        {"negative value count", 30, 0xFFFFFFFFu},
        {"category count of the last column", kStoredAbc.size() - 22, 0x10000000u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = Bytes(kStoredAbc);
        std::memcpy(&bytes[c.offset], &c.value, 4);
        ASSERT_TRUE(m_db.PutRaw(Key("multivariateData::hostile"), bytes));
        LumivoxTest::LogCapture log;
        MVD::Dataset dataset = MVD::LoadMultivariateData(m_db, "hostile");
        EXPECT_TRUE(dataset.GetColumns().empty());
        EXPECT_TRUE(dataset.GetName().empty());
        EXPECT_TRUE(log.Contains("multivariateData::hostile"));
    }
}

TEST_F(MVDTest, ShortLinesKeepEveryRowTogetherBeforeAndAfterStoring)
{
    // Twelve rows, a short row in the middle, and a final line break: the
    // short rows must not shift the later values of the other columns.
    std::string text = "n,v,s\n";
    for (int row = 0; row < 12; ++row)
        text += row == 6 ? std::string("6\n") : std::to_string(row) + "," + std::to_string(row) + ".5,r" +
                                                    std::to_string(row) + "\n";
    MVD::Dataset parsed;
    int32_t rows = 0;
    std::string error;
    ASSERT_TRUE(MVD::Loader::ParseCSV(text, true, "rows", parsed, rows, error));
    EXPECT_EQ(rows, 13);

    MVD::Loader loader(m_db);
    ASSERT_TRUE(loader.IngestFromCSV(Write("rows.csv", text), true));
    MVD::Dataset stored = MVD::LoadMultivariateData(m_db, "rows");

    for (const MVD::Dataset* dataset : {&parsed, &stored}) {
        SCOPED_TRACE(dataset == &parsed ? "parsed" : "stored");
        const auto& ints = As<MVD::IntColumn>(*dataset, 0).GetValues();
        const auto& floats = As<MVD::FloatColumn>(*dataset, 1).GetValues();
        const auto& strings = As<MVD::StringColumn>(*dataset, 2).GetValues();
        ASSERT_EQ(ints.size(), 13u);
        ASSERT_EQ(floats.size(), 13u);
        ASSERT_EQ(strings.size(), 13u);
        auto f = floats.begin();
        auto s = strings.begin();
        for (auto i = ints.begin(); i != ints.end(); ++i, ++f, ++s) {
            ASSERT_EQ(i->first, f->first);
            ASSERT_EQ(i->first, s->first);
            if (i->second == MVD::kMissingInt) { // the empty last line
                EXPECT_EQ(f->second, MVD::kMissingFloat);
                EXPECT_EQ(s->second, "");
            } else if (i->second == 6) {
                EXPECT_EQ(f->second, MVD::kMissingFloat);
                EXPECT_EQ(s->second, "");
            } else {
                EXPECT_EQ(f->second, i->second + 0.5f) << "key " << i->first;
                EXPECT_EQ(s->second, "r" + std::to_string(i->second)) << "key " << i->first;
            }
        }
    }
}

// A table is text from anywhere: a cell of any length, a line of any number
// of fields or a number of any size ends in a stored table or in a refusal
// that says why, quickly and within a bounded amount of memory.
TEST_F(MVDTest, HostileTablesEndInATableOrANamedRefusalWithinBoundedMemory)
{
    struct Row {
        const char* what;
        std::string text;
        const char* refusal; // nullptr: imported
    };
    std::vector<Row> rows;
    for (size_t length : {size_t(1000), size_t(50000), size_t(1000000)}) {
        // Digits past int32 in an integer column, or past 1e30 in a decimal
        // column, are refused naming their line: kept, the column would
        // hold them as missing.
        rows.push_back({"a long integer cell", "a,b,c\n1," + std::string(length, '7') + ",x\n",
                        "Line 2, column 2: the whole number 777"});
        rows.push_back({"a long number cell", "a,b,c\n1,2.5,x\n1," + std::string(length, '7') + ",x\n",
                        "Line 3, column 2"});
        rows.push_back({"a long decimal cell", "a,b,c\n1,0." + std::string(length, '7') + ",x\n", nullptr});
        rows.push_back({"a long text cell", "a,b,c\n1,2," + std::string(length, 'x') + "\n", nullptr});
        rows.push_back({"a long header", std::string(length, ',') + "\n1,2,3\n", nullptr});
    }
    for (size_t columns : {size_t(100000), size_t(1000000)}) {
        std::string line;
        for (size_t i = 0; i < columns; ++i)
            line += "1,";
        rows.push_back({"a very wide line", "a,b,c\n" + line + "1\n", columns > 100000 ? "columns" : nullptr});
    }
    rows.push_back({"a number past 1e30", "a,b,c\n1,2.5,3\n4,5,6\n7,-20000000000000000000000000000000.5,9\n",
                    "Line 4, column 2"});
    rows.push_back({"a whole number past 32 bits", "a,b,c\n1,2,x\n99999999999,2,x\n",
                    "Line 3, column 1: the whole number 99999999999 is beyond"});
    rows.push_back({"the whole numbers' missing value", "a,b,c\n1,2,x\n-2147483648,2,x\n", "Line 3, column 1"});
    rows.push_back({"a decimal too close to 0", "a,b,c\n1,2.5,x\n1,0." + std::string(60, '0') + "1,x\n",
                    "Line 3, column 2: the number 0.000"});
    rows.push_back({"the largest whole numbers", "a,b,c\n1,2,x\n2147483647,-2147483647,x\n", nullptr});

    MVD::Loader loader(m_db);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(row.text.size()) + " bytes");
        m_boxes.clear();
        LumivoxTest::LogCapture log;
        const SB::Path path = Write("table.csv", row.text);
        // The processor time, not the wall time, so that a busy machine does
        // not fail the run (the import runs on this thread).
        const std::clock_t start = std::clock();
        const LumivoxTest::PeakMemoryScope memory;
        // What the import adds to what the process already holds (the
        // libraries' mapped code alone is tens of megabytes).
        const uint64_t before = LumivoxTest::PeakMemoryScope::Peak();
        const bool imported = loader.IngestFromCSV(path, true);
        const uint64_t peak = LumivoxTest::PeakMemoryScope::Peak() - before;
        const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
        EXPECT_EQ(imported, row.refusal == nullptr);
        if (row.refusal) {
            ASSERT_EQ(m_boxes.size(), 1u);
            EXPECT_NE(m_boxes[0].find(row.refusal), std::string::npos) << m_boxes[0];
            EXPECT_TRUE(log.Contains("table.csv"));
        }
        if (!LumivoxTest::kAddressSanitizer) {
            EXPECT_LT(seconds, 5.0);
            EXPECT_LT(peak, uint64_t(64) << 20);
        }
    }
}
