// The font description file: typefaces and text styles reaching the text
// engine, and files that leave the engine as it was.
#include "app/core/Core.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "render/RenderTestSupport.h"

#include "render/TextEngine.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

// The text engine is a single instance shared by the whole process, so whatever a test loads stays
// until TearDown frees it. Each test therefore starts by loading a file of its own.
class CoreFontStylesTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        LumivoxTest::RenderResources::Get();
        // A function-local static runs its initialiser once per process, so the folder joins the
        // search path once however many tests run SetUp.
        static const bool added = [] {
            SB::FileSystem::AddResourcesSearchPath(Folder().Path());
            return true;
        }();
        (void)added;
    }
    void TearDown() override
    {
        // Freed before the base class tears down, so the engine lets go of its contents while the
        // base fixture is still set up.
        Engine().Free();
        GLTest::TearDown();
    }

    static LumivoxTest::TempDir& Folder()
    {
        // Created on first use and kept until the process ends, because the search path added in
        // SetUp refers to it. Files from earlier tests stay in it, so each test needs its own file
        // names.
        static LumivoxTest::TempDir folder;
        return folder;
    }
    // Writes a font file of the test's own and gives its resource path.
    static std::string Write(const std::string& name, const std::string& text)
    {
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the caller loads it.
        std::ofstream(Folder() / name, std::ios::binary) << text;
        return name;
    }
    static TextEngine& Engine() { return TextEngine::GetInstance(); }
};

} // namespace

TEST_F(CoreFontStylesTest, TheShippedFileGivesTheTypefaceAndItsStyles)
{
    Core::LoadFontStylesFrom("fonts/fonts.xml");
    ASSERT_EQ(Engine().GetTypefaces().size(), 1u);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_NE(Engine().GetTypefaces()[0].faces[static_cast<size_t>(slot)], nullptr) << slot;
    EXPECT_GE(Engine().GetStyles().size(), 5u) << "timeline labels use style 4";
    EXPECT_EQ(Engine().GetStyles()[static_cast<size_t>(Engine().GetStyleId("Large"))].name, "Large");
}

TEST_F(CoreFontStylesTest, TypefacesAndStylesInFileOrder)
{
    // Typefaces and styles stand side by side at the top level, without a common root element. The
    // XML declaration follows the raw string's opening directly because nothing may precede it.
    const std::string path = Write("fontsOrder.xml", R"(<?xml version="1.0"?>
        <typefaces>
          <typeface><styleNone value="DejaVuSans.ttf"/><styleBold value="DejaVuSans-Bold.ttf"/></typeface>
          <typeface><styleNone value="DejaVuSans.ttf"/><styleBold value="DejaVuSans-Bold.ttf"/></typeface>
          <typeface><styleNone/><styleItalic value="DejaVuSans-Oblique.ttf"/></typeface>
        </typefaces>
        <styles>
          <style name="Hex"><height value="0x10"/><shadow value="3"/></style>
          <style name="Plain"><height value="12"/><stroke value="2"/><shadow value="-4"/></style>
          <style><height value="99999999999"/></style>
        </styles>)");
    Core::LoadFontStylesFrom(path.c_str());

    const std::vector<TypefaceEntry>& typefaces = Engine().GetTypefaces();
    ASSERT_EQ(typefaces.size(), 3u) << "identical typefaces are two";
    EXPECT_EQ(typefaces[1].description.paths[0], "fonts/DejaVuSans.ttf");
    EXPECT_EQ(typefaces[1].description.paths[1], "fonts/DejaVuSans-Bold.ttf");
    EXPECT_EQ(typefaces[1].description.paths[2], "") << "a missing element leaves the path empty";
    EXPECT_EQ(typefaces[1].description.faceIndex, 0);
    // The folder prefix is joined to an empty value, giving "fonts/" rather than "". That path
    // yields no face, yet the italic slot of the same typeface still loads.
    EXPECT_EQ(typefaces[2].description.paths[0], "fonts/") << "an element without value names the folder";
    EXPECT_EQ(typefaces[2].faces[0], nullptr);
    EXPECT_NE(typefaces[2].faces[2], nullptr);

    const std::vector<TextStyle>& styles = Engine().GetStyles();
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_EQ(styles[0].name, "Hex");
    // 0x10 is read as hexadecimal, hence 16.
    EXPECT_EQ(styles[0].height, 16);
    EXPECT_EQ(styles[0].stroke, 0) << "missing";
    EXPECT_EQ(styles[0].shadow, 3);
    EXPECT_EQ(styles[1].stroke, 2);
    EXPECT_EQ(styles[1].shadow, -4);
    EXPECT_EQ(styles[2].name, "");
    EXPECT_EQ(styles[2].height, 2147483647) << "clamped to the 32-bit range";
    // The id is the style's zero-based position in the file, so it can index GetStyles().
    EXPECT_EQ(Engine().GetStyleId("Plain"), 1);
}

TEST_F(CoreFontStylesTest, FilesWithoutTypefacesLeaveTheEngineAsItWas)
{
    Core::LoadFontStylesFrom("fonts/fonts.xml");
    // A copy of the count, taken while the engine is filled, so that a failed load which cleared
    // or added styles would show.
    const size_t styles = Engine().GetStyles().size();
    ASSERT_GT(styles, 0u);

    struct BadCase {
        std::string path;
        std::string message;
    };
    // The first file hides both lists under one root, the second breaks off inside a tag, and the
    // third is never written.
    const BadCase cases[] = {
        {Write("fontsWrapped.xml", "<fonts><typefaces><typeface/></typefaces><styles><style name=\"x\"/></styles></fonts>"),
         "E: No root node in document!"},
        {Write("fontsBroken.xml", "<styles><style name=\"x\"/></styles><typ"), "E: No root node in document!"},
        {"fontsNowhere.xml", "E: Missing file: fontsNowhere.xml"},
    };
    for (const BadCase& c : cases) {
        // A new capture for each case, since two cases expect the same message and an earlier one
        // must not satisfy a later check.
        LumivoxTest::LogCapture log;
        Core::LoadFontStylesFrom(c.path.c_str());
        EXPECT_TRUE(log.Contains(c.message)) << c.path << "\n" << log.Text();
        EXPECT_TRUE(log.Contains("File:")) << "the location line";
        EXPECT_EQ(Engine().GetStyles().size(), styles) << c.path;
        EXPECT_EQ(Engine().GetTypefaces().size(), 1u) << c.path;
    }

    // Typefaces without styles: the typefaces load, no style is registered.
    Core::LoadFontStylesFrom(Write("fontsNoStyles.xml", "<typefaces><typeface/></typefaces>").c_str());
    EXPECT_EQ(Engine().GetTypefaces().size(), 1u);
    // The styles loaded at the start are gone, so a file with typefaces replaces the earlier
    // contents instead of adding to them.
    EXPECT_TRUE(Engine().GetStyles().empty());
}
