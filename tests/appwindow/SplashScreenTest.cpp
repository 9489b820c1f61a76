// The splash screen under a virtual X server: its pixels as the server holds
// them, its place in the work area, the pictures it refuses, and what Show
// and Hide log. The test's PNG pictures are written with libpng.
#include "app/driver/SplashScreen.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "XWindowCount.h"

#include "foundation/FileSystem.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Width and height differ, so swapping the two would fail the size, position and pixel checks.
constexpr int kWidth = 40;
constexpr int kHeight = 20;

// A resource folder holding the test's pictures.
class SplashTest : public ::testing::Test {
protected:
    // The tests pass bare file names to SplashScreen and OpenFile; they resolve only because this
    // folder joins the resource search path.
    void SetUp() override { SB::FileSystem::AddResourcesSearchPath(m_folder.Path()); }

    // Writes `name` with libpng's simplified writer: kWidth x kHeight pixels
    // of `format`, `pixel` everywhere but (0, 0), which gets `corner`.
    void WritePicture(const std::string& name, png_uint_32 format, const std::vector<uint8_t>& pixel,
                      const std::vector<uint8_t>& corner)
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = kWidth;
        image.height = kHeight;
        image.format = format;
        // Bytes per pixel as libpng lays them out in memory: 4 for RGBA, 8 for 16-bit linear RGBA,
        // and 1 for a colour-mapped format, whose pixels are indices.
        const size_t bytes = PNG_IMAGE_PIXEL_SIZE(format);
        ASSERT_EQ(pixel.size(), bytes);
        std::vector<uint8_t> buffer(bytes * kWidth * kHeight);
        for (size_t i = 0; i < buffer.size(); i += bytes)
            std::copy(pixel.begin(), pixel.end(), buffer.begin() + long(i));
        // Rows are written top first, so the start of the buffer is the top left pixel.
        std::copy(corner.begin(), corner.end(), buffer.begin());
        std::vector<uint8_t> colourMap(256 * 4, 0);
        const bool mapped = format & PNG_FORMAT_FLAG_COLORMAP;
        if (mapped) {
            // One entry, index 0, for every pixel.
            std::fill(buffer.begin(), buffer.end(), 0);
            // With a single entry in the map, any index other than 0 would be out of range, hence
            // the zeroed buffer.
            image.colormap_entries = 1;
        }
        // The first 0 turns off conversion to 8 bits, so the linear format really gives a 16-bit
        // file; the second, a row stride of 0, means tightly packed rows.
        ASSERT_TRUE(png_image_write_to_file(&image, (m_folder / name).c_str(), 0, buffer.data(), 0,
                                            mapped ? colourMap.data() : nullptr))
            << image.message;
    }

    LumivoxTest::TempDir m_folder;
};

// The server's own connection, for reading the splash back.
class XConnection {
public:
    XConnection() : m_display(XOpenDisplay(nullptr)) {}
    ~XConnection()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }
    Display* Get() const { return m_display; }
    // The work area the desktop announces, or none.
    void SetWorkArea(const std::vector<long>& area)
    {
        // Xlib takes 32-bit property data as an array of long, whatever the size of long, which is
        // why the area is a vector of long. An empty area removes the property.
        const Atom atom = XInternAtom(m_display, "_NET_WORKAREA", False);
        if (area.empty())
            XDeleteProperty(m_display, DefaultRootWindow(m_display), atom);
        else
            XChangeProperty(m_display, DefaultRootWindow(m_display), atom, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(area.data()), int(area.size()));
        // Waits until the server has handled the change; otherwise the request could still sit in
        // this connection's buffer when the next splash is made.
        XSync(m_display, False);
    }
    int CountSplashWindows() const { return LumivoxTest::CountTopLevelWindows(m_display, "SplashWindow"); }

private:
    Display* m_display;
};

// Counts occurrences, overlapping ones included, since the search resumes one character after each
// match.
int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

} // namespace

TEST(SplashScreenPixels, PremultipliedWithRedAndBlueSwapped)
{
    struct Case {
        const char* name;
        int channels;
        std::vector<uint8_t> in;
        std::vector<uint8_t> out;
    };
    // The output order is blue, green, red, alpha. In the half case 51 * 128 / 255 is 25.6 and
    // must become 25, so rounding to nearest would fail; 200 gives 100 and 100 gives 50.
    const Case cases[] = {
        {"transparent", 4, {10, 20, 30, 0}, {0, 0, 0, 0}},
        {"opaque keeps its colour", 4, {200, 100, 50, 255}, {50, 100, 200, 255}},
        {"half, truncated", 4, {200, 100, 51, 128}, {25, 50, 100, 128}},
        {"RGB only swaps", 3, {1, 2, 3}, {3, 2, 1}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> row = c.in;
        // A second copy of the pixel shows that the conversion steps on by the channel count and
        // does not stop after the first pixel.
        row.insert(row.end(), c.in.begin(), c.in.end()); // two pixels
        SplashScreen::ConvertRow(row.data(), 2, c.channels);
        std::vector<uint8_t> expected = c.out;
        expected.insert(expected.end(), c.out.begin(), c.out.end());
        EXPECT_EQ(row, expected) << c.name;
    }
}

TEST_F(SplashTest, OnlyEightBitRGBOrRGBAPicturesMakeASplash)
{
    struct Case {
        const char* name;
        png_uint_32 format;
        std::vector<uint8_t> pixel;
        bool created;
    };
    // Each pixel must have exactly the byte count of its format, or WritePicture asserts. The
    // 16-bit case lists two bytes per component, and the palette case one index.
    const Case cases[] = {
        {"rgba.png", PNG_FORMAT_RGBA, {1, 2, 3, 255}, true},
        {"rgb.png", PNG_FORMAT_RGB, {1, 2, 3}, true},
        {"rgba16.png", PNG_FORMAT_LINEAR_RGB_ALPHA, {1, 0, 2, 0, 3, 0, 255, 255}, false},
        {"grey.png", PNG_FORMAT_GRAY, {7}, false},
        {"grey-alpha.png", PNG_FORMAT_GA, {7, 255}, false},
        {"palette.png", PNG_FORMAT_RGBA_COLORMAP, {0}, false},
    };
    XConnection x;
    for (const Case& c : cases) {
        WritePicture(c.name, c.format, c.pixel, c.pixel);
        LumivoxTest::LogCapture log;
        {
            SplashScreen splash(c.name);
            EXPECT_EQ(splash.IsCreated(), c.created) << c.name;
            // The window is expected as soon as the splash is constructed, before Show.
            EXPECT_EQ(x.CountSplashWindows(), c.created ? 1 : 0) << c.name;
            // Show and Hide are also called on a refused picture, where they must log nothing.
            splash.Show();
            splash.Hide();
        }
        EXPECT_EQ(Count(log.Text(), "Show SplashScreen"), c.created ? 1 : 0) << c.name;
        EXPECT_EQ(Count(log.Text(), "Hide SplashScreen"), c.created ? 1 : 0) << c.name;
        EXPECT_EQ(x.CountSplashWindows(), 0) << c.name;
    }
    SplashScreen missing("no-such-picture.png");
    EXPECT_FALSE(missing.IsCreated());
    WritePicture("not-a-png.png", PNG_FORMAT_RGBA, {1, 2, 3, 4}, {1, 2, 3, 4});
    // The file on disk is a valid PNG despite its name; only the copy in memory is cut to half.
    std::string damaged = SB::FileSystem::OpenFile("not-a-png.png").ReadAsString();
    damaged.resize(damaged.size() / 2);
    EXPECT_TRUE(SplashScreen::DecodePicture(damaged).pixels.empty()) << "a picture cut short";
    EXPECT_TRUE(SplashScreen::DecodePicture("plain text").pixels.empty());
}

TEST_F(SplashTest, ShownCentredInTheWorkAreaWithItsPremultipliedPixels)
{
    WritePicture("splash.png", PNG_FORMAT_RGBA, {200, 100, 50, 255}, {10, 20, 30, 0});
    XConnection x;
    ASSERT_NE(x.Get(), nullptr);
    struct Case {
        const char* name;
        std::vector<long> workArea;
        int x, y;
    };
    // The picture is 40 x 20; without a work area it is centred on the
    // screen the test runs on, whatever its size.
    const int screenWidth = DisplayWidth(x.Get(), DefaultScreen(x.Get()));
    const int screenHeight = DisplayHeight(x.Get(), DefaultScreen(x.Get()));
    // On a smaller screen the expected centred position would be negative.
    ASSERT_GE(screenWidth, kWidth);
    ASSERT_GE(screenHeight, kHeight);
    // The odd work area pins down truncation: (801 - 40) / 2 is 380, so the left edge is at 100 +
    // 380 = 480, and (601 - 20) / 2 is 290, so the top is at 340.
    const Case cases[] = {
        {"work area", {100, 50, 801, 601}, 100 + 761 / 2, 50 + 581 / 2},
        {"no work area: the screen", {}, (screenWidth - kWidth) / 2, (screenHeight - kHeight) / 2},
    };
    for (const Case& c : cases) {
        x.SetWorkArea(c.workArea);
        LumivoxTest::LogCapture log;
        SplashScreen splash("splash.png");
        ASSERT_TRUE(splash.IsCreated()) << c.name;
        EXPECT_TRUE(splash.IsHidden());
        splash.Show();
        // A second Show on a visible splash must do nothing, so the log still holds a single line.
        splash.Show();
        EXPECT_FALSE(splash.IsHidden());
        EXPECT_EQ(Count(log.Text(), "Show SplashScreen"), 1) << c.name;

        const Window window = SplashScreen::GetNativeWindow();
        ASSERT_NE(window, 0u);
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(x.Get(), window, &attributes));
        // Override-redirect keeps a window manager from moving or decorating the window, which
        // would upset the exact position checked below.
        EXPECT_TRUE(attributes.override_redirect);
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_EQ(attributes.depth, 32) << "Xvfb offers a 32-bit visual";
        EXPECT_EQ(attributes.width, kWidth);
        EXPECT_EQ(attributes.height, kHeight);
        int left = 0, top = 0;
        Window child = 0;
        // The position in the attributes is relative to the parent window; translating the
        // window's origin gives root coordinates.
        XTranslateCoordinates(x.Get(), window, DefaultRootWindow(x.Get()), 0, 0, &left, &top, &child);
        EXPECT_EQ(left, c.x) << c.name;
        EXPECT_EQ(top, c.y) << c.name;

        XImage* image = XGetImage(x.Get(), window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(XGetPixel(image, 0, 0), 0x00000000u) << "transparent becomes (0, 0, 0, 0)";
        // Read as alpha, red, green, blue: ff, c8 = 200, 64 = 100, 32 = 50, the colour written to
        // the file. The bytes swapped in the row come out in the right order here.
        EXPECT_EQ(XGetPixel(image, 5, 5), 0xffc86432u) << "opaque keeps its colour";
        XDestroyImage(image);

        splash.Hide();
        EXPECT_TRUE(splash.IsHidden());
        // An unshown splash already counts as one window, so zero means Hide removed the window
        // rather than merely unmapping it.
        EXPECT_EQ(x.CountSplashWindows(), 0);
        splash.Hide();
    }
    // The property belongs to the root window and would outlast this connection, so later tests
    // would see it.
    x.SetWorkArea({});
}

TEST_F(SplashTest, WithoutADisplayNothingIsMade)
{
    WritePicture("splash.png", PNG_FORMAT_RGBA, {200, 100, 50, 255}, {10, 20, 30, 0});
    // Copied before the variable is removed, because the pointer from getenv may not stay valid
    // after that.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    LumivoxTest::LogCapture log;
    {
        SplashScreen splash("splash.png");
        EXPECT_FALSE(splash.IsCreated());
        splash.Show();
    }
    // Checked after the splash is destroyed, so its destructor must be silent too.
    EXPECT_EQ(log.Text(), "") << "silently";
    // The checks above do not return early on failure, so the variable is put back for later tests
    // in this process.
    setenv("DISPLAY", display.c_str(), 1);
}
