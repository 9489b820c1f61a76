// The render-scheme file: renders, sliders, options and rules read from a
// file that the tests write, its failures, the built-in palettes and the
// user's colour maps (PNG files of every kind, written here by hand).
#include "SchemeTestSupport.h"

#include "render/Texture.h"
#include "render/TextureManager.h"

#include "foundation/Sha256.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using LumivoxTest::LogCapture;
using LumivoxTest::SchemeGLTest;
using LumivoxTest::WriteTextFile;
using Render = RenderSchemes::Render;
using Names = std::set<std::string>;
using ByteBuffer = std::vector<uint8_t>;

namespace {

// --- A minimal PNG writer: stored (uncompressed) deflate blocks, filter 0. ---

uint32_t Crc32(const std::string& bytes)
{
    // The CRC that PNG demands for each chunk: start with all bits set, take the bits from the
    // lowest up, and invert the result at the end.
    uint32_t crc = 0xFFFFFFFFu;
    // Reading the bytes as unsigned matters: where char is signed, a byte such as 0x89 would be
    // extended with ones and spoil the upper 24 bits.
    for (unsigned char c : bytes) {
        crc ^= c;
        // Subtracting the low bit from 0 gives a mask of all zeros or all ones, so the polynomial
        // is applied only when the bit shifted out was 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// Writes the highest byte first, as PNG and the zlib checksum require: 256 becomes 0, 0, 1, 0.
void PutBE32(std::string& out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length field counts the data alone, whereas the CRC covers type and data together; neither
// includes the length field itself.
std::string Chunk(const std::string& type, const std::string& data)
{
    std::string out;
    PutBE32(out, static_cast<uint32_t>(data.size()));
    out += type + data;
    PutBE32(out, Crc32(type + data));
    return out;
}

std::string ZlibStored(const std::string& raw)
{
    // The zlib header. Read as one big-endian number it must be divisible by 31, and 0x7801 is 31
    // * 991. Neither byte is zero, so building the string from a literal loses nothing.
    std::string out = "\x78\x01";
    size_t pos = 0;
    // A do loop, so that empty input still produces one final block; a stream without any block
    // would not be valid.
    do {
        // A stored block holds its length in 16 bits, so longer input is split into several
        // blocks.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        // Bit 0 marks the last block and the next two bits, zero, select stored data; the rest of
        // the byte is padding.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<char>(n & 0xFF));
        out.push_back(static_cast<char>(n >> 8));
        // The length is followed by its complement as a check, both low byte first: n = 4 gives 04
        // 00 FB FF.
        out.push_back(static_cast<char>(~n & 0xFF));
        out.push_back(static_cast<char>((~n >> 8) & 0xFF));
        out += raw.substr(pos, n);
        pos += n;
    } while (pos < raw.size());
    // The Adler-32 checksum over the uncompressed bytes: a sums the bytes starting from 1, b sums
    // the successive values of a, and b forms the upper half of the result. Unlike the block
    // lengths it is written high byte first.
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    PutBE32(out, (b << 16) | a);
    return out;
}

// `rows` holds every row's packed sample bytes (big-endian 16-bit samples).
std::string Png(uint32_t width, uint32_t height, int bitDepth, int colorType, const ByteBuffer& rows,
                const ByteBuffer& palette = {})
{
    std::string ihdr;
    PutBE32(ihdr, width);
    PutBE32(ihdr, height);
    // Appended as a list of characters because the bytes include zeros, which would end a C
    // string. The last three select the standard compression, standard filtering and no
    // interlacing.
    ihdr += {static_cast<char>(bitDepth), static_cast<char>(colorType), 0, 0, 0};
    // The row length comes from the data and not from width and depth, so height must not be 0 and
    // rows must hold whole rows. Samples smaller than a byte work too: two 1-bit pixels form one
    // byte.
    const size_t rowBytes = rows.size() / height;
    std::string raw;
    for (uint32_t y = 0; y < height; ++y) {
        // Each PNG row begins with its filter type; 0 means the bytes are stored as they are.
        raw.push_back(0);
        raw.append(reinterpret_cast<const char*>(rows.data()) + y * rowBytes, rowBytes);
    }
    std::string png = "\x89PNG\r\n\x1a\n";
    png += Chunk("IHDR", ihdr);
    // Only indexed images pass a palette, and its chunk has to stand before the image data.
    if (!palette.empty())
        png += Chunk("PLTE", std::string(palette.begin(), palette.end()));
    png += Chunk("IDAT", ZlibStored(raw));
    png += Chunk("IEND", "");
    return png;
}

// --- PVR files for the built-in palettes (8-bit RGBA, one level). ---

std::string Pvr(uint32_t width, uint32_t height, const ByteBuffer& rgba)
{
    // Height comes before width in this header. The words are copied in the machine's byte order,
    // and the pixels follow directly after them.
    const uint32_t header[13] = {0x03525650, 0, 0x61626772, 0x08080808, 0, 0, height, width, 1, 1, 1, 1, 0};
    std::string out(reinterpret_cast<const char*>(header), sizeof(header));
    out.append(reinterpret_cast<const char*>(rgba.data()), rgba.size());
    return out;
}

// Palettes are keyed by the hash of their decoded pixels, not of the file, so the tests can work
// out the expected key from the bytes they put in.
std::string Key(const ByteBuffer& bytes)
{
    return sha256(bytes.data(), bytes.size());
}

ByteBuffer ReadBackTexture(SB::Texture& texture, GLenum format, int channels)
{
    // Sized for rows without padding, which holds only with the pack alignment set below.
    ByteBuffer bytes(static_cast<size_t>(texture.GetWidth()) * texture.GetHeight() * channels);
    texture.Bind(0);
    // With the default alignment of 4, rows of 9 bytes would be written 12 bytes apart: a 3 x 2
    // RGB texture would need 21 bytes and overrun the 18 allocated here.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, bytes.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    texture.Unbind();
    return bytes;
}

constexpr const char* kTextureFolder = "SchemeFileTestTextures";

// Points the texture manager at a private folder and writes the shader files the schemes refer to;
// the tests then only add scheme files and palettes before they call OpenSchemeFile.
class SchemeFileTest : public SchemeGLTest {
protected:
    void SetUp() override
    {
        SchemeGLTest::SetUp();
        // The texture manager is a singleton and outlives the test, so its base path is remembered
        // here and put back in TearDown.
        m_textureBase = TextureManager::GetInstance().GetBasePath();
        // A folder of our own: the shipped data folder, which other tests
        // register as a resources folder, has built-in palettes of its own.
        TextureManager::GetInstance().SetBasePath(kTextureFolder + std::string("/"));
        // These match the defines in kScheme: the default "-x" with a, b and the global g for the
        // first render, no default and only g for the second.
        WriteShaders("SF_v", "SF_f", "-x", {"a", "b", "g"});
        WriteShaders("SF_v", "SF_f", "", {"g"});
    }
    void TearDown() override
    {
        TextureManager::GetInstance().SetBasePath(m_textureBase);
        SchemeGLTest::TearDown();
    }

    // Writes into the shaders folder below the resources folder, which is why the tests open their
    // files as "shaders/" plus the name.
    void WriteScheme(const std::string& name, const std::string& text)
    {
        WriteTextFile(Resources() / "shaders" / name, text);
    }

    // The path is worked out again on each call and nothing is created here; one test depends on
    // the folder still being absent.
    std::filesystem::path ColorMapFolder() const
    {
        return SB::FileSystem::GetAbsolutePath("LumivoxColorMaps", SB::Location::UserPictures);
    }

    void WriteColorMap(const std::string& name, const std::string& png)
    {
        WriteTextFile(ColorMapFolder() / name, png);
    }

    // Reads a scheme file with one plain render, for the palette tests.
    void ReadMinimalScheme()
    {
        // Palettes are loaded as part of OpenSchemeFile, so built-in files and colour maps must be
        // written before this call.
        WriteScheme("Min.xml", R"(<s><render name="R" fshader="SF_f" vshader="SF_v"/></s>)");
        RenderSchemes::OpenSchemeFile("shaders/Min.xml");
    }

private:
    std::string m_textureBase;
};

// Holds the awkward cases on purpose: a second defaultDefines, two unsupported parameter types, a
// vec3 default with only two words, an unknown element between the options, and two rules with the
// same condition. The second render has nothing of its own and so shows what comes from the global
// option alone.
const char* const kScheme = R"(<?xml version="1.0"?>
<schemes>
  <global_option name="Glob" defines="g" text="ignored"/>
  <render name="First" fshader="SF_f" vshader="SF_v">
    <defaultDefines list="-x"/>
    <defaultDefines list="-ignored"/>
    <parameter type="float" name="Opacity" uniform="u_base" logScale="Yes" min="0" max="2" default="1"/>
    <parameter type="Float" name="Capital" uniform="u_cap" default="1"/>
    <parameter type="vec5" name="Five" uniform="u_five" default="1 2 3 4 5"/>
    <parameter type="float" name="Unit" uniform="u_unit" logScale="true" unit="1.0" min="0" max="2" default="1"/>
    <parameter type="vec3" name="Intensity" uniform="u_intensity" min="0 0 0" max="1 1 1" default="0.5 0.25"/>
    <option name="Alpha" defines="a" text="Alpha text" icon="alpha.png" hideif="h" addDivider="1"/>
    <unknown name="nothing"/>
    <option name="Beta" defines="b"/>
    <option_rule condition="b"><inactive name="Alpha"/></option_rule>
    <option_rule condition="b"><active name="Glob"/><active name="Alpha"/><inactive name="Gamma"/></option_rule>
  </render>
  <render name="Second" fshader="SF_f" vshader="SF_v"/>
</schemes>
)";

TEST_F(SchemeFileTest, ReadsRendersSlidersOptionsAndRules)
{
    WriteScheme("Test.xml", kScheme);
    // Has to exist before the file is opened, since the messages and the list of compiled variants
    // are checked from what it collects.
    LogCapture log;
    RenderSchemes::OpenSchemeFile("shaders/Test.xml");
    EXPECT_TRUE(log.Contains("Reading SchemeFile: shaders/Test.xml"));
    EXPECT_TRUE(log.Contains("loading: renderArray"));
    EXPECT_TRUE(log.Contains("render: Second"));

    // A reference to the table itself, so it also shows the render that the second file appends.
    // The elements are then fetched again by index, because a growing table may move them.
    auto& renders = RenderSchemes::GetRenders();
    ASSERT_EQ(renders.size(), 2u);
    Render& first = renders[0];
    EXPECT_EQ(first.GetName(), "First");
    EXPECT_EQ(first.GetFragmentShader(), "SF_f");
    EXPECT_EQ(first.GetVertexShader(), "SF_v");
    // Of two defaultDefines elements the first counts.
    EXPECT_EQ(first.GetDefaultDefines(), "-x");
    // All four intensity memories start at the channel-off value, so a channel switched on without
    // an earlier save stays dark.
    EXPECT_EQ(first.GetSliderValues(), glm::vec4(-19.0f));

    // Sliders: "Float" and "vec5" are not types.
    ASSERT_EQ(first.GetFloatVect()->size(), 2u);
    // Both sliders have default 1, but Opacity is plain log scale and gives ln(1) = 0, while Unit
    // gives ln(1 + 1).
    EXPECT_FLOAT_EQ(first.FindFloatParameter("Opacity")->value, 0.0f);
    EXPECT_FLOAT_EQ(first.FindFloatParameter("Unit")->value, std::log(2.0f));
    EXPECT_EQ(first.FindFloatParameter("Capital"), nullptr);
    EXPECT_TRUE(first.GetVect2()->empty());
    EXPECT_TRUE(first.GetVect4()->empty());
    // Too few words: the missing ones read as 0.
    EXPECT_EQ(first.FindVec3Parameter("Intensity")->value, glm::vec3(0.5f, 0.25f, 0.0f));

    // Options: the render's own only, every field read.
    ASSERT_EQ(first.GetOptions().size(), 2u);
    // The order in the file is kept, and the unknown element between the two options is passed
    // over without ending the list.
    const Render::Option& alpha = first.GetOptions()[0];
    EXPECT_EQ(alpha.name, "Alpha");
    EXPECT_EQ(alpha.defines, "a");
    EXPECT_EQ(alpha.text, "Alpha text");
    EXPECT_EQ(alpha.icon, "alpha.png");
    EXPECT_EQ(alpha.hideif, "h");
    EXPECT_EQ(alpha.addDivider, "1");
    EXPECT_EQ(first.GetOptions()[1].name, "Beta");
    EXPECT_TRUE(renders[1].GetOptions().empty());

    // The later rule with the same condition replaces the earlier one.
    ASSERT_EQ(first.GetRules().size(), 1u);
    // Rules are stored under their condition, so the second rule replaces the first entirely:
    // Alpha is no longer among the deactivated names.
    const Render::Rule& rule = first.GetRules().at("b");
    EXPECT_EQ(rule.condition, "b");
    EXPECT_EQ(rule.activated, (std::vector<std::string>{"Glob", "Alpha"}));
    EXPECT_EQ(rule.deactivated, (std::vector<std::string>{"Gamma"}));

    // Variants from Alpha, Beta and the global Glob; Beta needs Glob and Alpha.
    EXPECT_EQ(OptionSets(first), (std::vector<Names>{{}, {"Alpha"}, {"Glob"}, {"Alpha", "Glob"},
                                                      {"Alpha", "Beta", "Glob"}}));
    // With the single global option and no rules there are two sets, with and without Glob.
    EXPECT_EQ(OptionSets(renders[1]), (std::vector<Names>{{}, {"Glob"}}));
    // Checks that the listed variants also compiled and linked, not merely that the option sets
    // were worked out.
    for (const Render& render : renders) {
        for (const auto& variant : render.GetVariants())
            EXPECT_TRUE(Linked(&variant.Program())) << render.GetName();
    }
    // Three options would allow eight sets for the first render. The three that hold Beta without
    // both Alpha and Glob drop out, which leaves five, and with the two of the second render seven
    // programs.
    EXPECT_EQ(LoggedVariants(log),
              (std::vector<std::string>{"-x", "-x-a", "-x-g", "-x-g-a", "-x-g-b-a", "", "-g"}));

    // A second file appends its renders and recompiles every render with its
    // own global options (none here).
    WriteScheme("More.xml", R"(<s><render name="Third" fshader="SF_f" vshader="SF_v"/></s>)");
    RenderSchemes::OpenSchemeFile("shaders/More.xml");
    ASSERT_EQ(renders.size(), 3u);
    EXPECT_EQ(renders[2].GetName(), "Third");
    // Glob is gone with the first file's global options. Beta's rule still requires it and can no
    // longer be met, so no set with Beta remains and only Alpha can vary.
    EXPECT_EQ(OptionSets(renders[0]), (std::vector<Names>{{}, {"Alpha"}}));
    EXPECT_EQ(OptionSets(renders[1]), (std::vector<Names>{{}}));
}

// Each failure must end in a message and an unchanged, empty table. The last case is malformed but
// readable and shows that a cut-off file still yields its renders.
TEST_F(SchemeFileTest, FailuresLeaveTheTablesAsTheyWere)
{
    // An empty message means that none is checked for; renders is the size of the table expected
    // after the call.
    struct Case {
        std::string file; // empty: not written
        std::string message;
        size_t renders;
    };
    const std::vector<Case> cases = {
        {"", "Missing file: shaders/Case.xml", 0},
        {"   ", "No root node in document!", 0},
        {"<!-- only a comment -->", "No root node in document!", 0},
        {"<schemes><global_option name=\"g\" defines=\"g\"/></schemes>", "No render in scheme file: shaders/Case.xml",
         0},
        // Malformed XML: what the parser built is used, without a message.
        {R"(<s><render name="Cut" fshader="SF_f" vshader="SF_v"><option name="a" defines="a"/>)", "", 1},
    };
    for (const Case& c : cases) {
        // The render table is kept between calls, so it is emptied here to make each count belong
        // to its own case.
        ClearTables();
        // Removes the previous case's file; otherwise the missing-file case could find one left
        // from before.
        std::filesystem::remove(Resources() / "shaders" / "Case.xml");
        if (!c.file.empty())
            WriteScheme("Case.xml", c.file);
        LogCapture log;
        RenderSchemes::OpenSchemeFile("shaders/Case.xml");
        EXPECT_EQ(RenderSchemes::GetRenders().size(), c.renders) << c.file;
        if (!c.message.empty()) {
            EXPECT_TRUE(log.Contains(c.message)) << c.file << "\n" << log.Text();
            EXPECT_TRUE(log.Contains("File:")) << c.file;
        }
        // rfind with position 0 tests for a prefix. A missing file or root must stop the reading
        // before the palettes are looked for; the case without renders is left out of this check.
        if (c.message.rfind("No render", 0) != 0 && c.renders == 0) {
            EXPECT_FALSE(log.Contains("ColorMap_1.pvr")) << "no palettes after " << c.message;
        }
    }
    // Looks at what the last case left behind, so the malformed file has to stay at the end of the
    // list.
    ASSERT_EQ(RenderSchemes::GetRenders().size(), 1u);
    EXPECT_EQ(RenderSchemes::GetRenders()[0].GetName(), "Cut");
    EXPECT_EQ(RenderSchemes::GetRenders()[0].GetOptions().size(), 1u);
}

TEST_F(SchemeFileTest, BuiltInPalettesAreKeyedByTheirPixels)
{
    // Fifteen files (ColorMap_16 is missing); 1 and 2 have the same pixels.
    std::vector<ByteBuffer> pixels;
    for (int i = 1; i <= 15; ++i) {
        // File 2 repeats the value of file 1 and so gets the same hash; the other files differ
        // from each other.
        const uint8_t v = static_cast<uint8_t>(i == 2 ? 1 : i);
        // Four RGBA pixels, one above the other: red, green, blue and grey, all of strength v.
        pixels.push_back({v, 0, 0, 255, 0, v, 0, 255, 0, 0, v, 255, v, v, v, 255});
        WriteTextFile(Resources() / kTextureFolder / ("ColorMap_" + std::to_string(i) + ".pvr"), Pvr(1, 4, pixels.back()));
    }
    LogCapture log;
    ReadMinimalScheme();
    // The missing sixteenth file is reported but does not stop the other fifteen from loading.
    EXPECT_TRUE(log.Contains("ColorMap_16.pvr")) << log.Text();

    const auto& palettes = RenderSchemes::GetPalettes();
    const auto& numbers = RenderSchemes::GetOldPalettes();
    // Fifteen files give fourteen textures, because files 1 and 2 share one key. The number table
    // keeps an entry for each file, counted from 0, so file 16 would be entry 15.
    EXPECT_EQ(palettes.size(), 14u);
    ASSERT_EQ(numbers.size(), 15u);
    EXPECT_EQ(numbers.count(15), 0u);
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(numbers.at(i), Key(pixels[i])) << i;
        // ASSERT because the at call that follows would throw on a missing key.
        ASSERT_EQ(palettes.count(numbers.at(i)), 1u);
        EXPECT_EQ(palettes.at(numbers.at(i))->GetHeight(), 4u);
    }
    EXPECT_EQ(numbers.at(0), numbers.at(1));
    // Rasters are made for the user's colour maps only, not for the built-in palettes.
    EXPECT_TRUE(RenderSchemes::GetPaletteRaster().empty());

    // Objects copy the tables; Free empties the class-wide textures only.
    RenderSchemes schemes;
    // The object was constructed before this call and keeps its own copies, so palette number 3
    // still resolves to the key of the fourth file afterwards.
    RenderSchemes::Free();
    EXPECT_TRUE(RenderSchemes::GetPalettes().empty());
    EXPECT_EQ(RenderSchemes::GetOldPalettes().size(), 15u);
    schemes.SetCurrentPalette(3);
    EXPECT_EQ(schemes.GetCurrentPaletteID(), Key(pixels[3]));
}

// A colour map becomes a raster 1 wide and 255 high, sampled from the column at width / 2, while
// its texture keeps the full image. The key is the hash of the whole image, not of the sampled
// column.
TEST_F(SchemeFileTest, ColorMapsAreReadDownTheirMiddleColumn)
{
    // A 256 x 1 RGB strip: one colour, the strip's pixel 128.
    ByteBuffer strip;
    // Red rises and green falls along the strip, so the sampled colour reveals which column was
    // read.
    for (int x = 0; x < 256; ++x)
        strip.insert(strip.end(), {uint8_t(x), uint8_t(255 - x), 7});
    WriteColorMap("strip.png", Png(256, 1, 8, 2, strip));
    // A 1 x 256 RGBA strip: the ramp.
    ByteBuffer ramp;
    for (int y = 0; y < 256; ++y)
        ramp.insert(ramp.end(), {uint8_t(y), uint8_t(y), uint8_t(y), 200});
    WriteColorMap("ramp.png", Png(1, 256, 8, 6, ramp));
    ReadMinimalScheme();

    const auto& rasters = RenderSchemes::GetPaletteRaster();
    ASSERT_EQ(rasters.size(), 2u);
    EXPECT_EQ(RenderSchemes::GetPalettes().size(), 2u);
    EXPECT_TRUE(RenderSchemes::GetOldPalettes().empty());

    ASSERT_EQ(rasters.count(Key(strip)), 1u);
    Raster one = rasters.at(Key(strip));
    EXPECT_EQ(one.GetDataType(), Raster::RGB8);
    ASSERT_EQ(one.GetSize(), glm::ivec3(1, 255, 1));
    // The strip has a single row, so each raster row reads the same pixel: x = 256 / 2 = 128 gives
    // red 128 and green 255 - 128 = 127.
    for (int y : {0, 100, 254}) {
        const uint8_t* p = one.GetScanLinePtr(y, 0, true);
        EXPECT_EQ(ByteBuffer(p, p + 3), (ByteBuffer{128, 127, 7})) << y;
    }
    EXPECT_EQ(RenderSchemes::GetPalettes().at(Key(strip))->GetWidth(), 256u);

    ASSERT_EQ(rasters.count(Key(ramp)), 1u);
    Raster column = rasters.at(Key(ramp));
    EXPECT_EQ(column.GetDataType(), Raster::RGBA8);
    for (int y : {0, 1, 127, 254}) {
        // Raster rows are sampled at their centres: y = 1 reads row 1, y = 127 reads 256 * 127.5 /
        // 255 = 128, and y = 254 reads 255. The 256 source rows are thus spread over 255 without
        // running past the end.
        const int source = static_cast<int>(256.0 * (y + 0.5) / 255.0);
        const uint8_t* p = column.GetScanLinePtr(y, 0, true);
        EXPECT_EQ(ByteBuffer(p, p + 4), (ByteBuffer{uint8_t(source), uint8_t(source), uint8_t(source), 200})) << y;
    }
    std::shared_ptr<SB::Texture> texture = RenderSchemes::GetPalettes().at(Key(ramp));
    // The texture is not resampled: all 256 rows come back as written.
    EXPECT_EQ(ReadBackTexture(*texture, GL_RGBA, 4), ramp);
}

// Only 8-bit RGB keeps three channels. The other kinds are widened to RGBA, with alpha 255 where
// the file has none.
TEST_F(SchemeFileTest, ColorMapsOfEveryKindBecomeEightBitColour)
{
    struct Case {
        std::string name;
        std::string png;
        ByteBuffer expected; // the decoded bytes, packed rows
        int channels;
        uint32_t width;
    };
    // 16-bit samples keep their high byte, so 0x1234 becomes 0x12. In the 1-bit image 0x80 sets
    // just the first pixel. The indexed image stores 1 then 0, so palette entry 1, which is 4 5 6,
    // comes first.
    const std::vector<Case> cases = {
        // RGB rows of 9 bytes: kept as stored, uploaded unpadded.
        {"rgb3x2.png", Png(3, 2, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 3, 3},
        {"grey.png", Png(2, 1, 8, 0, {10, 200}), {10, 10, 10, 255, 200, 200, 200, 255}, 4, 2},
        {"greyalpha.png", Png(1, 1, 8, 4, {10, 20}), {10, 10, 10, 20}, 4, 1},
        {"grey1bit.png", Png(2, 1, 1, 0, {0x80}), {255, 255, 255, 255, 0, 0, 0, 255}, 4, 2},
        {"rgb16.png", Png(1, 1, 16, 2, {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc}), {0x12, 0x56, 0x9a, 255}, 4, 1},
        {"rgba16.png", Png(1, 1, 16, 6, {0xff, 0, 0x80, 0, 0x01, 0, 0x7f, 0xff}), {0xff, 0x80, 0x01, 0x7f}, 4, 1},
        {"palette.png", Png(2, 1, 8, 3, {1, 0}, {1, 2, 3, 4, 5, 6}), {4, 5, 6, 255, 1, 2, 3, 255}, 4, 2},
    };
    for (const Case& c : cases)
        WriteColorMap(c.name, c.png);
    ReadMinimalScheme();
    GLint unpack = 0;
    // The 9-byte RGB rows need an alignment other than 4 while uploading; left changed, it would
    // affect later uploads elsewhere.
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &unpack);
    EXPECT_EQ(unpack, 4) << "the unpack alignment is put back";

    // The sizes can match only because the decoded bytes differ in each case; equal images would
    // share one entry.
    EXPECT_EQ(RenderSchemes::GetPalettes().size(), cases.size());
    for (const Case& c : cases) {
        const std::string key = Key(c.expected);
        ASSERT_EQ(RenderSchemes::GetPalettes().count(key), 1u) << c.name;
        SB::Texture& texture = *RenderSchemes::GetPalettes().at(key);
        EXPECT_EQ(texture.GetWidth(), c.width) << c.name;
        EXPECT_EQ(ReadBackTexture(texture, c.channels == 3 ? GL_RGB : GL_RGBA, c.channels), c.expected) << c.name;
        const Raster& raster = RenderSchemes::GetPaletteRaster().at(key);
        EXPECT_EQ(raster.GetDataType(), c.channels == 3 ? Raster::RGB8 : Raster::RGBA8) << c.name;
        // Middle column, source row floor(H * (y + 0.5) / 255).
        const uint32_t height = static_cast<uint32_t>(c.expected.size() / c.channels / c.width);
        // The source row for the last raster row: a height of 2 gives floor(1.996) = 1 and a
        // height of 1 gives 0, so the index stays inside the image.
        const size_t row = static_cast<size_t>(height * 254.5 / 255.0);
        // For the 3 x 2 image this is (1 * 3 + 1) * 3 = 12, the bytes 13, 14, 15.
        const size_t at = (row * c.width + c.width / 2) * c.channels;
        const uint8_t* p = raster.GetScanLinePtr(254, 0, true);
        EXPECT_EQ(ByteBuffer(p, p + c.channels), ByteBuffer(c.expected.begin() + at, c.expected.begin() + at + c.channels))
            << c.name;
    }
}

// Files are chosen by extension, whatever its case, and then have to decode. One that fails is
// skipped without stopping the rest.
TEST_F(SchemeFileTest, OnlyDecodablePngFilesAreRead)
{
    const std::string good = Png(1, 1, 8, 2, {1, 2, 3});
    WriteColorMap("Map.PNG", good);
    WriteColorMap("map.png.txt", Png(1, 1, 8, 2, {4, 5, 6}));
    // The 20 bytes cut off are the 12 of the end chunk, the 4 of the data chunk's CRC and the 4 of
    // the zlib checksum. The pixel bytes are still there, yet the file must be rejected.
    WriteColorMap("broken.png", good.substr(0, good.size() - 20));
    WriteColorMap("garbage.png", "not a png at all");
    // A directory whose name ends in .png must not be taken for a file.
    std::filesystem::create_directories(ColorMapFolder() / "folder.png");
    ReadMinimalScheme();
    ASSERT_EQ(RenderSchemes::GetPalettes().size(), 1u);
    // The key belongs to the pixels of Map.PNG, which shows that the one entry is not the image
    // with the .txt ending.
    EXPECT_EQ(RenderSchemes::GetPalettes().begin()->first, Key({1, 2, 3}));
}

TEST_F(SchemeFileTest, TheColorMapFolderIsCreatedWhenMissing)
{
    // Guards the premise: if the folder already existed, the check after the read would prove
    // nothing.
    ASSERT_FALSE(std::filesystem::exists(ColorMapFolder()));
    ReadMinimalScheme();
    EXPECT_TRUE(std::filesystem::is_directory(ColorMapFolder()));
    EXPECT_TRUE(RenderSchemes::GetPalettes().empty());
}

} // namespace
