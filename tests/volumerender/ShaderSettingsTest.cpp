// Render settings of RenderSchemes in the project database per display
// preset: the stored records and their texts, save-then-load round trips,
// older and damaged records, and the database functions they use.
#include "volumerender/RenderSettingsTestSupport.h"

#include "volumerender/RenderSchemes.h"
#include "volumerender/RenderSettingsDatabase.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/Project.h"

#include "foundation/Raster.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using LumivoxTest::Bytes;
using LumivoxTest::LogCapture;
using LumivoxTest::PalettePixels;
using ProjectIO::DBAccessor;

namespace {

// The bytes are the value's in-memory form, in the byte order of the machine running the test.
// They stand for the old palette number, or for the count at the front of a stored list.
std::string Int32Bytes(int32_t value)
{
    std::string bytes(sizeof(value), '\0');
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

} // namespace

// Gives each test a fresh database in its own temporary folder. Records are written and inspected
// through m_db, while saving and loading go through m_project, so both have to reach the same
// database.
class ShaderSettingsTest : public LumivoxTest::RenderSettingsTest {
protected:
    void SetUp() override
    {
        RenderSettingsTest::SetUp();
        // The accessor has to come from the project, since SaveShaderSettings and
        // LoadShaderSettings receive only m_project. The path is set before InitDB creates the
        // database there.
        m_db = m_project.GetDBAccessor();
        m_db.SetPath(m_dir / "db");
        ASSERT_TRUE(m_db.InitDB(DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override
    {
        // Closed here, ahead of the base teardown and well before m_dir is destroyed with the
        // fixture.
        m_db.CloseDB();
        RenderSettingsTest::TearDown();
    }

    // The settings functions take names without this prefix, but direct m_db calls need the full
    // key, so "palette" becomes "default::palette".
    std::string Record(const std::string& name) { return "default::" + name; }
    bool Has(const std::string& name)
    {
        std::string value;
        return m_db.GetRaw(Record(name), value);
    }
    // The fallback text keeps an absent record apart from one that holds an empty text.
    std::string Text(const std::string& name) { return m_db.GetString(Record(name), "<missing>"); }

    // A state that differs from a fresh object's in every saved part.
    void ChangeEverything(RenderSchemes& schemes)
    {
        RenderSchemes::Render& volume = RenderNamed(schemes, "Volume");
        volume.EnableOption("A", true, true);
        volume.EnableOption("B", true, true);
        // Six decimals on purpose: the saved text keeps five, so this value comes back as 0.12346.
        // The other values set here fit in five decimals and return unchanged.
        volume.FindFloatParameter("Intensity")->value = 0.123456f;
        volume.FindVec2Parameter("Threshold")->value = glm::vec2(0.2f, 0.9f);
        // Parameters are looked up by type as well as by name, so this "Intensity" is a different
        // parameter from the float one above and has its own uniform.
        volume.FindVec3Parameter("Intensity")->value = glm::vec3(-19.0f, 0.5f, 1.25f);
        RenderNamed(schemes, "MIP").EnableOption("A", true, true);
        RenderNamed(schemes, "MIP").FindFloatParameter("Intensity")->value = 0.75f;
        schemes.ActivateRender(IndexOf(schemes, "MIP"), true);
        schemes.SetCurrentPalette(m_paletteKeys[3]);
        // Colour and opacity anchors are separate lists. Their lengths differ here, two against
        // three, so a mix-up between them would show.
        schemes.GetTransferFunction()->SetAnchors({{0.0f, glm::vec3(0, 0, 1)}, {1.0f, glm::vec3(1, 0.5f, 0)}},
                                                  {{0.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, 1.0f}});
    }

    // Declared before the project and the accessor, so it is destroyed after them and the folder
    // outlives both objects that use it.
    LumivoxTest::TempDir m_dir;
    ProjectIO::Project m_project;
    DBAccessor m_db;
};

TEST_F(ShaderSettingsTest, SaveThenLoadRestoresTheDisplayState)
{
    LoadScheme();
    RenderSchemes saved;
    ChangeEverything(saved);
    saved.SaveShaderSettings(m_project, 0);

    // A second object, so instance state such as options, sliders and anchors can only arrive
    // through the database. The palette tables are class-wide and shared by both objects.
    RenderSchemes loaded;
    loaded.LoadShaderSettings(m_project, 0);

    EXPECT_EQ(loaded.GetCurrentRenderID(), IndexOf(loaded, "MIP"));
    RenderSchemes::Render& volume = RenderNamed(loaded, "Volume");
    EXPECT_TRUE(volume.IsOptionEnabled("A"));
    EXPECT_TRUE(volume.IsOptionEnabled("B"));
    EXPECT_TRUE(RenderNamed(loaded, "MIP").IsOptionEnabled("A"));
    EXPECT_FLOAT_EQ(volume.FindFloatParameter("Intensity")->value, 0.12346f); // five decimals
    EXPECT_EQ(volume.FindVec2Parameter("Threshold")->value, glm::vec2(0.2f, 0.9f));
    EXPECT_EQ(volume.FindVec3Parameter("Intensity")->value, glm::vec3(-19.0f, 0.5f, 1.25f));
    EXPECT_FLOAT_EQ(RenderNamed(loaded, "MIP").FindFloatParameter("Intensity")->value, 0.75f);
    EXPECT_EQ(loaded.GetCurrentPaletteID(), m_paletteKeys[3]);
    // Compares pixels as well as the key, because loading has to apply the palette image and not
    // merely remember its name.
    EXPECT_EQ(Bytes(loaded.GetRaster()), PalettePixels(3));
    EXPECT_EQ(loaded.GetTransferFunction()->GetColorAnchors(), saved.GetTransferFunction()->GetColorAnchors());
    EXPECT_EQ(loaded.GetTransferFunction()->GetOpacityAnchors(), saved.GetTransferFunction()->GetOpacityAnchors());
    EXPECT_EQ(Bytes(loaded.GetTransferFunction()->GetRaster()), Bytes(saved.GetTransferFunction()->GetRaster()));
}

TEST_F(ShaderSettingsTest, RecordsHoldTheirTexts)
{
    LoadScheme();
    RenderSchemes schemes;
    ChangeEverything(schemes);
    schemes.SaveShaderSettings(m_project, 0);

    // The mode is stored by name, not by index.
    EXPECT_EQ(Text("activeRenderer"), "MIP");
    EXPECT_EQ(Text("paletteHash"), m_paletteKeys[3]);
    EXPECT_EQ(Text("renders::Volume::enabledOptions"), "A B ");
    EXPECT_EQ(Text("renders::Plain::enabledOptions"), "");
    // ChangeEverything leaves Contrast alone, so this record shows that parameters still at their
    // start values are saved too.
    EXPECT_EQ(Text("renders::Volume::u_contrast"), "0.25000 0.50000 0.75000 1.00000");
    EXPECT_EQ(Text("renders::Volume::u_intensity"), "0.12346");
    // The vec3 of the shared uniform is visited last and wins.
    EXPECT_EQ(Text("renders::Volume::u_rgb"), "-19.00000 0.50000 1.25000");
    EXPECT_EQ(m_db.GetFloatPairVector(Record("transferFunctionOpacity")),
              (std::vector<std::pair<float, float>>{{0.0f, 0.0f}, {0.5f, 0.25f}, {1.0f, 1.0f}}));
    // Each colour anchor is packed as position, red, green, blue: position 1 with colour (1, 0.5,
    // 0) becomes (1, 1, 0.5, 0).
    EXPECT_EQ(m_db.GetVec4Vector(Record("transferFunctionColors")),
              (std::vector<glm::vec4>{{0, 0, 0, 1}, {1, 1, 0.5f, 0}}));
    // The legacy palette number is only read.
    EXPECT_FALSE(Has("palette"));
}

TEST_F(ShaderSettingsTest, PresetsKeepTheirOwnRecords)
{
    LoadScheme();
    RenderSchemes first;
    first.SetCurrentPalette(m_paletteKeys[1]);
    first.SaveShaderSettings(m_project, 0);

    RenderSchemes second;
    ChangeEverything(second);
    second.SaveShaderSettings(m_project, 2);
    // Preset 0 uses the bare names and preset 2 appends its number. For render records the number
    // follows "renders", ahead of the mode name, not at the end of the key.
    for (const char* name : {"paletteHash2", "activeRenderer2", "transferFunctionColors2", "transferFunctionOpacity2",
                             "renders2::Volume::enabledOptions", "renders2::Volume::u_intensity"})
        EXPECT_TRUE(Has(name)) << name;
    EXPECT_EQ(Text("paletteHash"), m_paletteKeys[1]);
    EXPECT_EQ(Text("renders::Volume::enabledOptions"), "");

    RenderSchemes loaded;
    loaded.LoadShaderSettings(m_project, 2);
    EXPECT_EQ(loaded.GetCurrentPaletteID(), m_paletteKeys[3]);
    EXPECT_TRUE(RenderNamed(loaded, "Volume").IsOptionEnabled("B"));
    // Loads into the object that already holds preset 2, so option B, the MIP mode and the anchors
    // must be actively undone and not just left at fresh values.
    loaded.LoadShaderSettings(m_project, 0);
    EXPECT_EQ(loaded.GetCurrentPaletteID(), m_paletteKeys[1]);
    EXPECT_FALSE(RenderNamed(loaded, "Volume").IsOptionEnabled("B"));
    EXPECT_EQ(loaded.GetCurrentRenderID(), 0);
    EXPECT_TRUE(loaded.GetTransferFunction()->GetColorAnchors().empty());
}

TEST_F(ShaderSettingsTest, EmptyDatabaseActivatesModeZeroAndEmptiesTheTransferFunction)
{
    LoadScheme();
    RenderSchemes schemes;
    ChangeEverything(schemes);
    // Nothing was saved for preset 1. Missing records are not treated alike: the mode falls back
    // to 0 and the transfer function is emptied, while palette, options and sliders keep what the
    // object had.
    schemes.LoadShaderSettings(m_project, 1);

    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), m_paletteKeys[3]);
    EXPECT_TRUE(RenderNamed(schemes, "Volume").IsOptionEnabled("B"));
    EXPECT_FLOAT_EQ(RenderNamed(schemes, "MIP").FindFloatParameter("Intensity")->value, 0.75f);
    TransferFunction* transfer = schemes.GetTransferFunction();
    EXPECT_TRUE(transfer->GetColorAnchors().empty());
    EXPECT_TRUE(transfer->GetOpacityAnchors().empty());
    EXPECT_FALSE(transfer->m_locked);
    // The raster is reset along with the anchors: 1020 bytes, all 255, with no trace of the
    // earlier curve.
    EXPECT_EQ(Bytes(transfer->GetRaster()), std::vector<uint8_t>(255 * 4, 255));
}

TEST_F(ShaderSettingsTest, OlderPaletteNumberAndStoredKey)
{
    LoadScheme();
    struct Case {
        const char* name;
        int32_t legacy; // INT32_MIN: no record
        const char* hash; // null: no record
        int expectedPalette; // -1: the start palette 1 stays; -2: transfer
        bool error;
    };
    // As long as a SHA-256 digest in hex, so it has the shape of a real key but matches no loaded
    // palette.
    const std::string unknown(64, 'a');
    const Case cases[] = {
        {"number only", 3, "", 3, false},
        {"transfer key overrides the number", 3, "transfer", -2, false},
        {"older transfer number", -2, nullptr, -2, false},
        {"other negative number", -5, nullptr, -1, false},
        {"number of no palette", 9, nullptr, -1, true},
        {"key overrides the number", 3, nullptr, 4, false},
        {"unknown key", INT32_MIN, unknown.c_str(), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One prefix removes both "palette" and "paletteHash". The cases share a database, so a
        // record left from the previous case would otherwise decide the next one.
        m_db.DeleteRawPrefix("default::palette");
        if (c.legacy != INT32_MIN)
            m_db.PutRaw(Record("palette"), Int32Bytes(c.legacy));
        // A null hash normally means no record, but an expected palette of 4 makes the test store
        // that palette's real key, which must beat the old number 3.
        if (c.hash)
            m_db.PutSerializedString(Record("paletteHash"), c.hash);
        else if (c.expectedPalette == 4)
            m_db.PutSerializedString(Record("paletteHash"), m_paletteKeys[4]);

        RenderSchemes schemes;
        // A known start palette makes "unchanged" visible: number -5 is ignored silently, while 9
        // and the unknown key also leave palette 1 in place but log an error.
        schemes.SetCurrentPalette(m_paletteKeys[1]);
        LogCapture log;
        schemes.LoadShaderSettings(m_project, 0);
        const std::string expected = c.expectedPalette == -2   ? std::string("transfer")
                                     : c.expectedPalette == -1 ? m_paletteKeys[1]
                                                               : m_paletteKeys[c.expectedPalette];
        EXPECT_EQ(schemes.GetCurrentPaletteID(), expected);
        if (c.expectedPalette >= 0) {
            EXPECT_EQ(Bytes(schemes.GetRaster()), PalettePixels(c.expectedPalette));
        }
        // Checked in both directions, so an error logged for an acceptable record fails the test
        // as well.
        EXPECT_EQ(log.Contains("E: "), c.error);
    }
}

TEST_F(ShaderSettingsTest, DamagedSliderAndOptionRecords)
{
    LoadScheme();
    RenderSchemes schemes;
    RenderSchemes::Render& volume = RenderNamed(schemes, "Volume");
    volume.EnableOption("A", true, true);

    m_db.PutSerializedString(Record("renders::Volume::u_intensity"), "abc");
    // A vector is taken whole or not at all. 1e60 is beyond the float maximum of about 3.4e38, so
    // the valid 0.5 is dropped too and Threshold stays at (1.0, 2.5).
    m_db.PutSerializedString(Record("renders::Volume::u_threshold"), "0.5 1e60"); // outside float
    m_db.PutSerializedString(Record("renders::Volume::u_rgb"), "0.1 0.2 0.3");
    // Five numbers for a vec4 are refused, not cut to the first four, so Contrast keeps its start
    // value.
    m_db.PutSerializedString(Record("renders::Volume::u_contrast"), "1 2 3 4 5");
    m_db.PutSerializedString(Record("renders::Volume::enabledOptions"), "");
    LogCapture log;
    schemes.LoadShaderSettings(m_project, 0);

    EXPECT_FLOAT_EQ(volume.FindFloatParameter("Intensity")->value, 0.1f);
    EXPECT_EQ(volume.FindVec2Parameter("Threshold")->value, glm::vec2(1.0f, 2.5f));
    EXPECT_EQ(volume.FindVec3Parameter("Intensity")->value, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_FLOAT_EQ(volume.FindFloatParameter("Gamma")->value, 2.0f);
    EXPECT_EQ(volume.FindVec4Parameter("Contrast")->value, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_FALSE(volume.IsOptionEnabled("A"));
    EXPECT_TRUE(log.Contains("abc"));
}

TEST_F(ShaderSettingsTest, OverlongKeysAreRefusedNotShortened)
{
    // With "default::renders::Plain::" in front, the key reaches 1125 characters.
    const std::string uniform(1100, 'u');
    LoadScheme(uniform);
    RenderSchemes schemes;
    {
        LogCapture log;
        schemes.SaveShaderSettings(m_project, 0);
        EXPECT_TRUE(log.Contains("E: "));
    }
    std::vector<std::pair<std::string, std::string>> all;
    // Listing by prefix would also reveal a record stored under a shortened key. Finding just the
    // options record proves that nothing was written for the long uniform.
    ASSERT_TRUE(m_db.GetAllStrings("default::renders::Plain::", all));
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].first, "default::renders::Plain::enabledOptions");
    // A refused key does not stop the save: records of other modes are still written.
    EXPECT_TRUE(Has("renders::Volume::u_intensity"));

    // Changed after the save, so the value surviving the load shows that no record was found for
    // it and that the slider was not reset.
    RenderNamed(schemes, "Plain").FindFloatParameter("Long")->value = 0.25f;
    schemes.LoadShaderSettings(m_project, 0);
    EXPECT_FLOAT_EQ(RenderNamed(schemes, "Plain").FindFloatParameter("Long")->value, 0.25f);
}

// --- Database functions ----------------------------------------------------------

TEST_F(ShaderSettingsTest, ListFunctionsRoundTripAndDefault)
{
    const std::vector<std::pair<float, float>> pairs{{0.0f, 1.0f}, {0.5f, 0.25f}};
    WriteFloatPairListToProject(m_db, "k::pairs", pairs);
    std::vector<std::pair<float, float>> readPairs;
    // The default is empty, so the pairs can only have come from the record.
    ReadFloatPairListFromProject(m_db, readPairs, "k::pairs", {});
    EXPECT_EQ(readPairs, pairs);

    WriteVec4ListToProject(m_db, "k::colors", {{0.25f, 1, 0, 0.5f}});
    std::vector<std::pair<float, glm::vec3>> colors;
    // Written as vec4 and read as pairs: x becomes the position and the other three the colour, so
    // (0.25, 1, 0, 0.5) gives 0.25 and (1, 0, 0.5).
    ReadFloatVec3PairListFromProject(m_db, colors, "k::colors", {});
    ASSERT_EQ(colors.size(), 1u);
    EXPECT_EQ(colors[0].first, 0.25f);
    EXPECT_EQ(colors[0].second, glm::vec3(1, 0, 0.5f));

    // readPairs still holds two pairs from the read above, so this also shows that the default
    // replaces the content and is not appended.
    ReadFloatPairListFromProject(m_db, readPairs, "k::missing", {{9.0f, 9.0f}});
    EXPECT_EQ(readPairs, (std::vector<std::pair<float, float>>{{9.0f, 9.0f}}));

    std::string value;
    ReadExperimentValue(m_db, value, "nothing", "fallback");
    EXPECT_EQ(value, "fallback");
    // Stored under the full key but read below as "something": ReadExperimentValue adds the
    // "default::" prefix itself.
    m_db.PutSerializedString("default::something", "here");
    ReadExperimentValue(m_db, value, "something", "fallback");
    EXPECT_EQ(value, "here");
}

TEST_F(ShaderSettingsTest, DamagedListCountsReadAsEmpty)
{
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A list is an int32 count followed by its elements, 16 bytes per vec4 or 8 per pair. "cut
    // short" claims two elements but has 12 bytes, too few for 32 or 16, and "no count" is smaller
    // than the count itself.
    const Case cases[] = {
        {"huge count", Int32Bytes(0x7FFFFFFF) + std::string(16, '\0')},
        {"negative count", Int32Bytes(-1)},
        {"cut short", Int32Bytes(2) + std::string(12, '\0')},
        {"no count", std::string(2, '\0')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.PutRaw("k::damaged", c.bytes);
        LogCapture log;
        std::vector<std::pair<float, glm::vec3>> colors{{1.0f, glm::vec3(1)}};
        // The output starts filled and the default is not empty, so an empty result shows that a
        // damaged record clears the list. The default is for missing records, not for damaged
        // ones.
        ReadFloatVec3PairListFromProject(m_db, colors, "k::damaged", {{2.0f, glm::vec3(2)}});
        EXPECT_TRUE(colors.empty());
        std::vector<std::pair<float, float>> pairs{{1.0f, 1.0f}};
        ReadFloatPairListFromProject(m_db, pairs, "k::damaged", {});
        EXPECT_TRUE(pairs.empty());
        EXPECT_TRUE(log.Contains("k::damaged"));
    }
}
