// Palettes of RenderSchemes (selection, palettes made from rasters, binding,
// read-back) and the render-settings document: its text forms, round trips
// and what damaged documents leave behind.
#include "volumerender/RenderSettingsTestSupport.h"

#include "volumerender/RenderSchemes.h"
#include "volumerender/PaletteReadBack.h"

#include "render/GL.h"
#include "render/Texture.h"

#include "foundation/Raster.h"
#include "foundation/Sha256.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <string>
#include <vector>

using LumivoxTest::Bytes;
using LumivoxTest::LogCapture;
using LumivoxTest::PalettePixels;

namespace {

// Json::Value keeps object members sorted by key, so two documents with equal content give the
// same text. The tests rely on this when they compare whole documents as strings.
std::string ToText(const Json::Value& value)
{
    return Json::writeString(Json::StreamWriterBuilder(), value);
}

// Fills the buffer byte by byte, whatever the data type, so that neighbouring bytes differ and a
// shifted or swapped texel shows up. With seed 1 the bytes run 1, 8, 15 and so on; the cast wraps
// them at 256, so byte 37 is 260 - 256 = 4.
Raster MakeSeededRaster(Raster::DataType type, int width, int height, int seed)
{
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(width, height, 1));
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        raster.GetData()[i] = static_cast<uint8_t>(seed + i * 7);
    return raster;
}

// Texel bytes of a raster without row padding, as RGBA (RGB gets alpha 255).
std::vector<uint8_t> RgbaTexels(const Raster& raster)
{
    std::vector<uint8_t> texels;
    // Everything that is not RGB8 is read as four bytes per texel, so the function suits RGB8 and
    // RGBA8 rasters only.
    const bool rgb = raster.GetDataType() == Raster::RGB8;
    for (int y = 0; y < raster.GetSize().y; ++y) {
        // The row start is asked for anew on each row because rows can be padded. An RGB8 raster 3
        // texels wide uses 9 bytes of a 12-byte row, and the 3 left over must not reach the
        // result.
        const uint8_t* row = raster.GetScanLinePtr(y, 0);
        for (int x = 0; x < raster.GetSize().x; ++x) {
            const uint8_t* texel = row + x * (rgb ? 3 : 4);
            texels.insert(texels.end(), texel, texel + 3);
            texels.push_back(rgb ? 255 : texel[3]);
        }
    }
    return texels;
}

// GL reports the 2D binding of the active unit only, so the function switches to the wanted unit
// and then switches back. Callers can therefore still check afterwards which unit the tested code
// left active. The result is 0 when no texture is bound there.
GLint BindingOnUnit(int unit)
{
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glActiveTexture(GL_TEXTURE0 + unit);
    GLint name = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &name);
    glActiveTexture(static_cast<GLenum>(active));
    return name;
}

} // namespace

// Each test calls LoadScheme() before it constructs its first RenderSchemes. The position of a key
// in the inherited m_paletteKeys is the number that SetCurrentPalette(int) takes.
class PaletteTest : public LumivoxTest::RenderSettingsTest {};

// --- The slider object and the document ------------------------------------------

TEST_F(PaletteTest, SliderValuesUseTheDefaultStreamFormat)
{
    LoadScheme();
    RenderSchemes schemes;
    RenderSchemes::Render& volume = RenderNamed(schemes, "Volume");

    // The scheme's defaults: 0.1 and (1, 2.5).
    Json::Value sliders = volume.Serialize();
    // The nearest float to 0.1 is about 0.1000000015. Six significant digits without trailing
    // zeros turn it back into "0.1".
    EXPECT_EQ(sliders["u_intensity"].asString(), "0.1");
    EXPECT_EQ(sliders["u_threshold"].asString(), "1 2.5");
    EXPECT_EQ(sliders["u_contrast"].asString(), "0.25 0.5 0.75 1");
    // The vec3 is visited after the float of the same uniform and wins.
    EXPECT_EQ(sliders["u_rgb"].asString(), "0.5 0.5 0.5");

    struct Case {
        float value;
        const char* text;
    };
    // The values sit on both sides of the points where the default format changes to an exponent:
    // 100000 is still written out while 1e6 is not, and 0.0001 is still written out while 1e-5 is
    // not.
    const Case cases[] = {{0.5f, "0.5"}, {100000.0f, "100000"}, {1e6f, "1e+06"},
                          {0.0001f, "0.0001"}, {1e-5f, "1e-05"}, {-19.0f, "-19"}};
    for (const Case& c : cases) {
        volume.FindFloatParameter("Intensity")->value = c.value;
        EXPECT_EQ(volume.Serialize()["u_intensity"].asString(), c.text) << c.value;
    }

    EXPECT_TRUE(RenderNamed(schemes, "Plain").Serialize().isNull());
}

TEST_F(PaletteTest, DocumentNamesModeOptionsSlidersAndPalette)
{
    LoadScheme();
    RenderSchemes schemes;
    // B is enabled before A, yet the document is expected to list A first, so the list does not
    // follow the order of enabling.
    RenderNamed(schemes, "Volume").EnableOption("B", true, true);
    RenderNamed(schemes, "Volume").EnableOption("A", true, true);
    schemes.SetCurrentPalette(2);

    // The document is const so that looking up a missing member yields null instead of inserting
    // one, which would alter what is being checked.
    const Json::Value document = schemes.Serialize();
    EXPECT_EQ(document["ActiveRenderer"].asString(), "Volume");
    EXPECT_EQ(document["Palette"].asString(), m_paletteKeys[2]);
    const Json::Value& volume = document["Renders"]["Volume"];
    ASSERT_TRUE(volume["EnabledOptions"].isArray());
    ASSERT_EQ(volume["EnabledOptions"].size(), 2u);
    EXPECT_EQ(volume["EnabledOptions"][0].asString(), "A");
    EXPECT_EQ(volume["EnabledOptions"][1].asString(), "B");
    EXPECT_EQ(volume["Sliders"]["u_intensity"].asString(), "0.1");
    // A mode with no enabled option still writes an empty array, whereas a mode without slider
    // values has null under "Sliders".
    EXPECT_TRUE(document["Renders"]["MIP"]["EnabledOptions"].isArray());
    EXPECT_EQ(document["Renders"]["MIP"]["EnabledOptions"].size(), 0u);
    EXPECT_TRUE(document["Renders"]["Plain"]["Sliders"].isNull());

    schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    EXPECT_EQ(schemes.Serialize()["Palette"].asString(), "transfer");
}

TEST_F(PaletteTest, DocumentTextRestoresAnotherObject)
{
    LoadScheme();
    RenderSchemes source;
    RenderSchemes::Render& volume = RenderNamed(source, "Volume");
    volume.EnableOption("B", true, true);
    // 0.375, like 0.125 and 0.75 below, is a sum of powers of two with few digits, so it passes
    // through the six-digit text without loss.
    volume.FindFloatParameter("Intensity")->value = 0.375f;
    volume.FindVec2Parameter("Threshold")->value = glm::vec2(0.125f, 0.75f);
    RenderNamed(source, "MIP").EnableOption("A", true, true);
    // A fresh object starts on "Volume", so making another mode current shows that the active mode
    // really is restored.
    source.ActivateRender(IndexOf(source, "MIP"), true);
    source.SetCurrentPalette(3);
    const std::string text = ToText(source.Serialize());

    RenderSchemes target;
    // Json::Value(text) is a JSON string holding the whole document, so this goes through the
    // parsing of text. Other tests hand over an object directly.
    target.Deserialize(Json::Value(text));

    EXPECT_EQ(ToText(target.Serialize()), text);
    EXPECT_EQ(target.GetCurrentRenderID(), IndexOf(target, "MIP"));
    EXPECT_TRUE(RenderNamed(target, "Volume").IsOptionEnabled("B"));
    EXPECT_FALSE(RenderNamed(target, "Volume").IsOptionEnabled("A"));
    EXPECT_FLOAT_EQ(RenderNamed(target, "Volume").FindFloatParameter("Intensity")->value, 0.375f);
    // The palette's pixels are read back from its texture.
    EXPECT_EQ(Bytes(target.GetRaster()), PalettePixels(3));
}

TEST_F(PaletteTest, PaletteMemberSelectsOrKeepsThePalette)
{
    LoadScheme();
    struct Case {
        const char* name;
        Json::Value palette;
        int expectedPalette; // index into the test keys; -1 keeps the start
        bool transfer;
        bool error;
    };
    const std::string unknownKey(64, 'f');
    const Case cases[] = {
        {"older number", Json::Value(3), 3, false, false},
        {"number as text", Json::Value("3"), 3, false, false},
        {"key", Json::Value(m_paletteKeys[4]), 4, false, false},
        {"transfer function", Json::Value("transfer"), -1, true, false},
        {"text that is no number", Json::Value("viridis"), -1, false, true},
        {"number of no palette", Json::Value(12), -1, false, true},
        {"negative number", Json::Value(-1), -1, false, true},
        {"unknown key", Json::Value(unknownKey), -1, false, true},
        {"neither text nor number", Json::Value(true), -1, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderSchemes schemes;
        // No case selects palette 1, so a palette that was kept can be told from one that was
        // selected.
        schemes.SetCurrentPalette(m_paletteKeys[1]);
        // The capture starts after the initial selection, so that only messages from Deserialize
        // count.
        LogCapture log;
        Json::Value document(Json::objectValue);
        document["Palette"] = c.palette;
        ASSERT_NO_THROW(schemes.Deserialize(document));
        // The transfer flag has to be tested first: that case also has -1 as its expected palette,
        // which would otherwise mean that the start palette stays.
        const std::string expected = c.transfer                 ? std::string("transfer")
                                     : c.expectedPalette >= 0 ? m_paletteKeys[c.expectedPalette]
                                                              : m_paletteKeys[1];
        EXPECT_EQ(schemes.GetCurrentPaletteID(), expected);
        if (c.expectedPalette >= 0) {
            EXPECT_EQ(Bytes(schemes.GetRaster()), PalettePixels(c.expectedPalette));
        }
        // Comparing with the flag checks both directions: a bad member must log an error, and a
        // good one must not.
        EXPECT_EQ(log.Contains("E: "), c.error);
    }
}

TEST_F(PaletteTest, TransferPaletteBindsTheTransferFunctionAtOnce)
{
    LoadScheme();
    RenderSchemes schemes;
    // Unit 5 has to be empty beforehand, or the check after loading would prove nothing.
    ASSERT_EQ(BindingOnUnit(5), 0);
    // There is no call to ApplyCurrentPalette here; Deserialize has to bind the texture itself.
    schemes.Deserialize(Json::Value("{\"Palette\": \"transfer\"}"));
    EXPECT_NE(BindingOnUnit(5), 0);
}

TEST_F(PaletteTest, WhatIsNoObjectChangesNothing)
{
    LoadScheme();
    // The first text does not parse. The others are valid JSON whose root is an array, a number or
    // a string.
    const char* texts[] = {"not json at all", "[1, 2]", "42", "\"text\""};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        RenderSchemes schemes;
        // The mode and palette are moved off their starting values so that a reset would be
        // noticed. An empty object, by contrast, does switch back to mode 0.
        schemes.ActivateRender(IndexOf(schemes, "MIP"), true);
        schemes.SetCurrentPalette(2);
        const std::string before = ToText(schemes.Serialize());
        LogCapture log;
        ASSERT_NO_THROW(schemes.Deserialize(Json::Value(text)));
        EXPECT_EQ(ToText(schemes.Serialize()), before);
        EXPECT_EQ(schemes.GetCurrentRenderID(), IndexOf(schemes, "MIP"));
        EXPECT_TRUE(log.Contains("E: "));
    }
    RenderSchemes schemes;
    const std::string before = ToText(schemes.Serialize());
    // An array passed as a value, not as text, must leave the state alone as well.
    schemes.Deserialize(Json::Value(Json::arrayValue));
    EXPECT_EQ(ToText(schemes.Serialize()), before);
}

TEST_F(PaletteTest, EmptyObjectOnlyActivatesModeZero)
{
    LoadScheme();
    RenderSchemes schemes;
    schemes.SetCurrentPalette(2);
    RenderNamed(schemes, "Volume").EnableOption("A", true, true);
    RenderNamed(schemes, "Volume").FindFloatParameter("Intensity")->value = 0.25f;
    const std::string before = ToText(schemes.Serialize());

    // With mode 0 already current, nothing may change: absent members leave the palette, the
    // options and the sliders as they are.
    schemes.Deserialize(Json::Value(Json::objectValue));
    EXPECT_EQ(ToText(schemes.Serialize()), before);

    // From another mode: mode 0 becomes current with its own values; those
    // of the mode that was current do not reach it.
    schemes.ActivateRender(IndexOf(schemes, "MIP"), true);
    schemes.Deserialize(Json::Value(Json::objectValue));
    EXPECT_EQ(schemes.GetCurrentRenderID(), 0);
    // The text was taken while mode 0 was current, so equality also shows that "Volume" still has
    // option A and the intensity 0.25 after the detour through "MIP".
    EXPECT_EQ(ToText(schemes.Serialize()), before);
}

TEST_F(PaletteTest, EnabledOptionsSelectTheLastMatchingVariant)
{
    LoadScheme();
    RenderSchemes schemes;
    RenderSchemes::Render& twin = RenderNamed(schemes, "Twin");
    // Four variants make 3 the last index, which is the one expected below when several variants
    // fit the same option set.
    ASSERT_EQ(twin.GetVariants().size(), 4u);

    Json::Value document = schemes.Serialize();
    // A new array replaces whatever was serialized, so the set asked for is exactly A.
    document["Renders"]["Twin"]["EnabledOptions"] = Json::Value(Json::arrayValue);
    document["Renders"]["Twin"]["EnabledOptions"].append("A");
    schemes.Deserialize(document);
    EXPECT_EQ(RenderNamed(schemes, "Twin").GetActiveVariant(), 3);

    // A set that no variant has leaves the active one.
    RenderNamed(schemes, "Volume").SetActiveVariant(2);
    document["Renders"]["Volume"]["EnabledOptions"].append("C");
    schemes.Deserialize(document);
    EXPECT_EQ(RenderNamed(schemes, "Volume").GetActiveVariant(), 2);
}

TEST_F(PaletteTest, SliderObjectSetsMatchingUniformAndArity)
{
    LoadScheme();
    RenderSchemes schemes;
    RenderSchemes::Render& volume = RenderNamed(schemes, "Volume");

    Json::Value sliders(Json::objectValue);
    sliders["u_rgb"] = "0.1 0.2 0.3";     // the vec3; the float "Gamma" keeps 2
    sliders["u_contrast"] = "1 2 3 4 5"; // five numbers name no type
    sliders["u_threshold"] = "0.5";      // one number: no float has this uniform
    sliders["u_unknown"] = "7";
    sliders["u_intensity"] = "0.6";
    volume.Deserialize(sliders);

    // "Intensity" names two parameters, a vec3 on u_rgb and a float on u_intensity, and the lookup
    // by type keeps them apart. The vec3 takes the three numbers and the float, checked further
    // down, takes 0.6.
    EXPECT_EQ(volume.FindVec3Parameter("Intensity")->value, glm::vec3(0.1f, 0.2f, 0.3f));
    EXPECT_FLOAT_EQ(volume.FindFloatParameter("Gamma")->value, 2.0f);
    // The rejected texts leave the scheme's defaults for both this vec4 and the vec2 below.
    EXPECT_EQ(volume.FindVec4Parameter("Contrast")->value, glm::vec4(0.25f, 0.5f, 0.75f, 1.0f));
    EXPECT_EQ(volume.FindVec2Parameter("Threshold")->value, glm::vec2(1.0f, 2.5f));
    EXPECT_FLOAT_EQ(volume.FindFloatParameter("Intensity")->value, 0.6f);

    const std::string before = volume.Serialize().toStyledString();
    // Null is what Serialize returns for a mode such as "Plain", so reading it back must be
    // harmless.
    volume.Deserialize(Json::Value());
    EXPECT_EQ(volume.Serialize().toStyledString(), before);
}

// --- Palettes ----------------------------------------------------------------

TEST_F(PaletteTest, SelectionByNumberAndByKey)
{
    LoadScheme();
    const std::vector<uint8_t> userPixels = PalettePixels(9);
    Raster userRaster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 4, 1));
    // The copy does not check the size of its target. One by four RGBA8 texels hold 16 bytes, so
    // PalettePixels must not return more than that.
    std::copy(userPixels.begin(), userPixels.end(), userRaster.GetData());
    // The raster goes into a class-wide table under the key of palette 4. Selecting that key later
    // must make it the current raster.
    RenderSchemes::GetPaletteRaster().emplace(m_paletteKeys[4], userRaster);
    RenderSchemes schemes;

    schemes.SetCurrentPalette(2);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), m_paletteKeys[2]);
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 2);
    EXPECT_EQ(schemes.GetCurrentPalette(), RenderSchemes::GetPalettes()[m_paletteKeys[2]]);
    EXPECT_TRUE(Bytes(schemes.GetRaster()).empty()); // a number leaves the raster
    // Numbers below and above the valid range are ignored, and palette 2 stays selected.
    for (int ignored : {-1, 7}) {
        schemes.SetCurrentPalette(ignored);
        EXPECT_EQ(schemes.GetCurrentPaletteID(), m_paletteKeys[2]);
    }

    schemes.SetCurrentPalette(m_paletteKeys[4]);
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 4);
    EXPECT_EQ(Bytes(schemes.GetRaster()), userPixels);
    // The raster that came with key 4 must be dropped here; otherwise it would be taken for the
    // pixels of palette 1.
    schemes.SetCurrentPalette(m_paletteKeys[1]); // no user raster under it
    EXPECT_TRUE(Bytes(schemes.GetRaster()).empty());

    {
        LogCapture log;
        schemes.SetCurrentPalette(std::string(64, 'e'));
        EXPECT_EQ(schemes.GetCurrentPaletteID(), m_paletteKeys[1]);
        EXPECT_TRUE(log.Contains("E: "));
    }
    schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    // The number 0 does not mean that palette 0 is selected here. The text ID and the null texture
    // pointer tell the two apart.
    EXPECT_EQ(schemes.GetCurrentPaletteIDint(), 0);
    EXPECT_EQ(schemes.GetCurrentPalette(), nullptr);
    EXPECT_TRUE(schemes.HasPalette(m_paletteKeys[0]));
    EXPECT_FALSE(schemes.HasPalette("transfer"));
}

TEST_F(PaletteTest, NextAndPreviousWalkTheKeysAndWrap)
{
    LoadScheme();
    RenderSchemes schemes;
    // The walk goes through the keys in sorted text order, which need not be the numbering that
    // SetCurrentPalette(int) uses. Sorting a copy leaves that numbering intact.
    std::vector<std::string> keys(m_paletteKeys);
    std::sort(keys.begin(), keys.end());

    schemes.NextPalette(); // from no palette: the first
    EXPECT_EQ(schemes.GetCurrentPaletteID(), keys.front());
    for (size_t i = 1; i < keys.size(); ++i) {
        schemes.NextPalette();
        EXPECT_EQ(schemes.GetCurrentPaletteID(), keys[i]);
    }
    // The loop ended on the last key, so this step wraps to the first, and the step back after it
    // wraps to the last again.
    schemes.NextPalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), keys.front());
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), keys.back());
    schemes.PreviousePalette();
    EXPECT_EQ(schemes.GetCurrentPaletteID(), keys[keys.size() - 2]);
}

TEST_F(PaletteTest, AddedPaletteReplacesTheOneAddedBefore)
{
    LoadScheme();
    RenderSchemes schemes;
    const Raster a = MakeSeededRaster(Raster::RGBA8, 1, 8, 1);
    const Raster b = MakeSeededRaster(Raster::RGB8, 3, 5, 2); // rows padded to 4 bytes

    schemes.AddPalette("keyA", a);
    EXPECT_TRUE(schemes.HasPalette("keyA"));
    // Only one added palette is held at a time: keyB pushes out keyA and becomes the current one
    // without a separate selection.
    schemes.AddPalette("keyB", b);
    EXPECT_FALSE(schemes.HasPalette("keyA"));
    EXPECT_TRUE(schemes.HasPalette("keyB"));
    EXPECT_EQ(schemes.GetCurrentPaletteID(), "keyB");
    EXPECT_EQ(Bytes(schemes.GetRaster()), Bytes(b));
    // The class-wide table is not touched.
    EXPECT_EQ(RenderSchemes::GetPalettes().count("keyB"), 0u);

    std::shared_ptr<SB::Texture> texture = schemes.GetCurrentPalette();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetWidth(), 3u);
    EXPECT_EQ(texture->GetHeight(), 5u);
    // The texture must hold 15 texels, or 60 bytes as RGBA. If the upload took the rows as tightly
    // packed, each row after the first would start 3 bytes further off and the comparison would
    // fail.
    EXPECT_EQ(Bytes(PaletteReadBack::ReadTexture(*texture)), RgbaTexels(b));
}

TEST_F(PaletteTest, AddingTheKeyOfALoadedPaletteKeepsThatPalette)
{
    LoadScheme();
    RenderSchemes schemes;
    // The pointer is kept so that the checks can compare identity: the loaded texture itself must
    // stay in use, not one built from the new raster.
    const std::shared_ptr<SB::Texture> builtIn = RenderSchemes::GetPalettes()[m_paletteKeys[2]];
    schemes.AddPalette(m_paletteKeys[2], MakeSeededRaster(Raster::RGBA8, 1, 4, 5));
    EXPECT_EQ(schemes.GetCurrentPalette(), builtIn);

    // Adding another palette removes the one added before. The loaded palette must not be counted
    // as such, although its key was passed to AddPalette.
    schemes.AddPalette("other", MakeSeededRaster(Raster::RGBA8, 1, 4, 6));
    EXPECT_TRUE(schemes.HasPalette(m_paletteKeys[2]));
    schemes.SetCurrentPalette(2);
    EXPECT_EQ(schemes.GetCurrentPalette(), builtIn);
}

TEST_F(PaletteTest, RasterThatCannotBeUploadedIsRefused)
{
    LoadScheme();
    RenderSchemes schemes;
    schemes.SetCurrentPalette(1);
    // Two rasters have an unsupported data type and the third is default-constructed.
    const Raster refused[] = {MakeSeededRaster(Raster::R8, 1, 4, 1), MakeSeededRaster(Raster::RGBA16, 1, 4, 1), Raster()};
    for (const Raster& raster : refused) {
        LogCapture log;
        schemes.AddPalette("bad", raster);
        EXPECT_TRUE(log.Contains("E: "));
        EXPECT_FALSE(schemes.HasPalette("bad"));
        // A successful AddPalette selects the new key, so a refused one has to leave the earlier
        // selection in place.
        EXPECT_EQ(schemes.GetCurrentPaletteID(), m_paletteKeys[1]);
    }
}

TEST_F(PaletteTest, ApplyBindsTheCurrentPaletteOnUnitFive)
{
    LoadScheme();
    RenderSchemes schemes;
    std::shared_ptr<SB::Texture> other = SB::Texture::Create();
    // This texture serves as a marker: if the call below touched unit 5, its name would no longer
    // be found there.
    other->Bind(5);
    // Sets a known active unit, because the test later checks that applying a palette leaves unit
    // 0 active.
    glActiveTexture(GL_TEXTURE0);

    schemes.ApplyCurrentPalette(); // no palette: unit 5 keeps its texture
    EXPECT_EQ(BindingOnUnit(5), static_cast<GLint>(other->GetId()));

    schemes.SetCurrentPalette(3);
    schemes.ApplyCurrentPalette();
    const GLuint palette = RenderSchemes::GetPalettes()[m_paletteKeys[3]]->GetId();
    EXPECT_EQ(BindingOnUnit(5), static_cast<GLint>(palette));
    GLint active = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    EXPECT_EQ(active, GL_TEXTURE0);
    // Texture parameters are read from the texture on the active unit, so unit 5 has to be active
    // for these queries.
    glActiveTexture(GL_TEXTURE5);
    GLint wrapS = 0;
    GLint wrapT = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &wrapT);
    glActiveTexture(GL_TEXTURE0);
    EXPECT_EQ(wrapS, GL_CLAMP_TO_EDGE);
    EXPECT_EQ(wrapT, GL_CLAMP_TO_EDGE);

    schemes.SetCurrentPalette(RenderSchemes::k_transferFunctionPaletteID);
    schemes.ApplyCurrentPalette();
    // The transfer function has no palette texture of its own to return, yet applying it must
    // still replace the binding. Both checks are needed: the old palette must be gone, and the
    // unit must not be left empty.
    EXPECT_NE(BindingOnUnit(5), static_cast<GLint>(palette));
    EXPECT_NE(BindingOnUnit(5), 0);
}
