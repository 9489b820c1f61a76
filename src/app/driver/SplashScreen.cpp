/*
 * Decodes a PNG resource and shows it as the background of an X11 window that the window manager
 * leaves alone. The constructor runs the whole chain: it reads the file, DecodePicture decodes it
 * and converts the rows, and MakeWindow uploads the pixels and creates the window unmapped. The
 * connection, window and colormap sit in one process-wide record, and m_created tells whether this
 * object is the one that filled it. Show maps the window, while Hide unmaps it and frees
 * everything, so a splash can be shown only once.
 */
#include "app/driver/SplashScreen.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <csetjmp>
#include <cstring>

namespace {

// The one splash window of the process.
struct NativeSplash {
    // Non-null marks the record as taken; the constructor tests it before making a window.
    Display* display = nullptr;
    Window window = 0;
    Colormap colormap = 0; // ours to free; 0 for the screen's default
};
NativeSplash g_splash;

// A read position in a string that is borrowed, so the string must outlive the decoding. The
// offset never passes the string's size.
struct PngSource {
    const std::string* bytes;
    size_t offset;
};

void ReadFromSource(png_structp png, png_bytep out, size_t length)
{
    auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
    // Comparing with the remainder avoids a sum that could overflow. With 100 bytes and offset 90,
    // a request for 20 fails because only 10 are left. png_error does not return: it jumps back to
    // the setjmp in ReadPng.
    if (length > source->bytes->size() - source->offset)
        png_error(png, "the picture ends early");
    std::memcpy(out, source->bytes->data() + source->offset, length);
    source->offset += length;
}

// Replaces libpng's default handler, which prints warnings to stderr.
void IgnoreWarning(png_structp, png_const_charp) {}

// The header's size and kind, then the rows into `pixels` once it is sized
// by `size`. Plain C locals only past setjmp: libpng's errors come back by
// longjmp, which runs no destructors.
bool ReadPng(png_structp png, png_infop info, PngSource* source, SplashScreen::Picture* picture)
{
    // The first pass through returns 0. A libpng error in the calls below comes back here with a
    // non-zero value, possibly with the picture half filled, which is why DecodePicture drops it
    // on false.
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_read_fn(png, source, ReadFromSource);
    png_read_info(png, info);
    const int colourType = png_get_color_type(png, info);
    // No expanding transformations are set up, so a picture has to arrive in one of the two
    // layouts that ConvertRow handles.
    if (png_get_bit_depth(png, info) != 8 ||
        (colourType != PNG_COLOR_TYPE_RGB && colourType != PNG_COLOR_TYPE_RGB_ALPHA))
        return false;
    // Gives 7 passes for an interlaced picture and 1 otherwise. It has to come before
    // png_read_update_info, which fixes the row layout the reads will use.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    picture->width = int(png_get_image_width(png, info));
    picture->height = int(png_get_image_height(png, info));
    picture->channels = colourType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 3;
    const size_t rowBytes = size_t(picture->width) * size_t(picture->channels);
    // libpng writes its own row size into each row, so a different stride would run over into the
    // next row or past the buffer. A 300 pixel wide RGBA picture must give 1200 here.
    if (png_get_rowbytes(png, info) != rowBytes)
        return false;
    picture->pixels.resize(rowBytes * size_t(picture->height));
    // Each pass goes over the same rows again, because an interlaced pass fills in only some
    // pixels and relies on the earlier ones still being there.
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < picture->height; ++y)
            png_read_row(png, picture->pixels.data() + rowBytes * size_t(y), nullptr);
    // Reads on to the end chunk, so a file cut off after its last row is refused too.
    png_read_end(png, nullptr);
    return true;
}

// The desktop's work area (_NET_WORKAREA of the current desktop), else the
// whole screen.
void WorkArea(Display* display, int screen, long (&area)[4])
{
    // The whole screen is set first, so that a missing or unusable property below needs no
    // handling of its own.
    area[0] = 0;
    area[1] = 0;
    area[2] = DisplayWidth(display, screen);
    area[3] = DisplayHeight(display, screen);
    const Window root = RootWindow(display, screen);
    auto readCardinals = [&](const char* name, unsigned long& count) -> long* {
        Atom type = 0;
        int format = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        // True asks for an existing atom only; None means that no client has ever used the name,
        // so the property cannot be set.
        const Atom atom = XInternAtom(display, name, True);
        if (atom == None || XGetWindowProperty(display, root, atom, 0, 1024, False, XA_CARDINAL, &type, &format,
                                               &count, &after, &data) != Success)
            return nullptr;
        // A property that is not set also comes back as Success, with type None, and ends here. On
        // the good path the caller has to XFree the result.
        if (type != XA_CARDINAL || format != 32) {
            if (data)
                XFree(data);
            return nullptr;
        }
        return reinterpret_cast<long*>(data); // format 32 comes as longs
    };
    unsigned long desktop = 0, count = 0;
    if (long* current = readCardinals("_NET_CURRENT_DESKTOP", count)) {
        if (count >= 1 && current[0] >= 0)
            desktop = static_cast<unsigned long>(current[0]);
        XFree(current);
    }
    if (long* areas = readCardinals("_NET_WORKAREA", count)) {
        // The property holds x, y, width and height for each desktop. Desktop 2 starts at item 8
        // and needs 12 items; if only 4 came, the first desktop's area is used.
        if (count < 4 * (desktop + 1))
            desktop = 0;
        // area is a reference to an array, so sizeof covers all four longs. An area without width
        // or height is ignored and the whole screen stays.
        if (count >= 4 && areas[4 * desktop + 2] > 0 && areas[4 * desktop + 3] > 0)
            std::memcpy(area, areas + 4 * desktop, sizeof(area));
        XFree(areas);
    }
}

// The converted picture in the server's 32-bit pixel layout (B, G, R, A in
// memory, LSB first); RGB pictures become opaque.
std::vector<uint8_t> ToServerPixels(const SplashScreen::Picture& picture)
{
    if (picture.channels == 4)
        return picture.pixels;
    std::vector<uint8_t> pixels(size_t(picture.width) * size_t(picture.height) * 4);
    // i walks 3-byte pixels and j 4-byte ones: the third pixel goes from bytes 6 to 8 into bytes 8
    // to 10, with its alpha at 11.
    for (size_t i = 0, j = 0; j < pixels.size(); i += 3, j += 4) {
        std::memcpy(&pixels[j], &picture.pixels[i], 3);
        pixels[j + 3] = 255;
    }
    return pixels;
}

// Owns the connection until the last step hands it to g_splash; each failure after the opening
// closes it again.
bool MakeWindow(const SplashScreen::Picture& picture)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XVisualInfo argb{};
    Visual* visual = DefaultVisual(display, screen);
    int depth = DefaultDepth(display, screen);
    Colormap colormap = 0;
    if (XMatchVisualInfo(display, screen, 32, TrueColor, &argb)) {
        visual = argb.visual;
        depth = 32;
        colormap = XCreateColormap(display, root, visual, AllocNone);
    }
    // No colormap needs freeing here, since having one implies depth 32.
    if (depth != 24 && depth != 32) {
        // Pixels of other depths would need a conversion nobody has needed.
        XCloseDisplay(display);
        return false;
    }

    std::vector<uint8_t> pixels = ToServerPixels(picture);
    // The image only points at the vector's memory, so the vector must live until XPutImage is
    // done.
    XImage* image = XCreateImage(display, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels.data()),
                                 unsigned(picture.width), unsigned(picture.height), 32, picture.width * 4);
    // Depth 24 does not promise 32 bits a pixel: the server's pixmap format decides, and packed
    // 24-bit pixels would not match the 4-byte stride.
    if (!image || image->bits_per_pixel != 32) {
        if (image) {
            image->data = nullptr; // the vector's
            XDestroyImage(image);
        }
        if (colormap)
            XFreeColormap(display, colormap);
        XCloseDisplay(display);
        return false;
    }
    image->byte_order = LSBFirst; // Xlib swaps for a server of the other order
    // A background pixmap must have the same depth as its window.
    const Pixmap background =
        XCreatePixmap(display, root, unsigned(picture.width), unsigned(picture.height), unsigned(depth));
    GC gc = XCreateGC(display, background, 0, nullptr);
    XPutImage(display, background, gc, image, 0, 0, 0, 0, unsigned(picture.width), unsigned(picture.height));
    XFreeGC(display, gc);
    // XDestroyImage would otherwise free the pixel memory as well.
    image->data = nullptr;
    XDestroyImage(image);

    long area[4];
    WorkArea(display, screen, area);
    // Centres within the area: for an area at 0, 30 of 1920 by 1050 and a picture of 600 by 400, x
    // is 660 and y is 30 + 325 = 355. A larger picture overhangs on both sides.
    const int x = int(area[0] + (area[2] - picture.width) / 2);
    const int y = int(area[1] + (area[3] - picture.height) / 2);

    XSetWindowAttributes attributes{};
    // Keeps the window manager from decorating or moving the window, so the computed position
    // holds.
    attributes.override_redirect = True;
    attributes.background_pixmap = background;
    // A window whose depth differs from its parent's needs an explicit border pixel and a colormap
    // of its own visual; inheriting them fails with BadMatch.
    attributes.border_pixel = 0;
    attributes.colormap = colormap ? colormap : DefaultColormap(display, screen);
    const Window window =
        XCreateWindow(display, root, x, y, unsigned(picture.width), unsigned(picture.height), 0, depth, InputOutput,
                      visual, CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap, &attributes);
    // The window keeps its background; the pixmap's name is no longer needed.
    XFreePixmap(display, background);
    XStoreName(display, window, "SplashWindow");
    const Atom windowType = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom splashType = XInternAtom(display, "_NET_WM_WINDOW_TYPE_SPLASH", False);
    XChangeProperty(display, window, windowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&splashType), 1);
    XSync(display, False);
    g_splash = {display, window, colormap};
    return true;
}

} // namespace

void SplashScreen::ConvertRow(uint8_t* row, int width, int channels)
{
    for (int i = 0; i < width; ++i, row += channels) {
        uint8_t red = row[0], green = row[1], blue = row[2];
        if (channels == 4) {
            const unsigned alpha = row[3];
            // Integer division rounds down: red 200 at alpha 128 becomes 25600 / 255 = 100. Alpha
            // 255 leaves a colour unchanged and alpha 0 makes it black. The alpha byte itself
            // stays.
            red = uint8_t(red * alpha / 255);
            green = uint8_t(green * alpha / 255);
            blue = uint8_t(blue * alpha / 255);
        }
        row[0] = blue;
        row[1] = green;
        row[2] = red;
    }
}

SplashScreen::Picture SplashScreen::DecodePicture(const std::string& png)
{
    Picture picture;
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, IgnoreWarning);
    if (!reader)
        return picture;
    png_infop info = png_create_info_struct(reader);
    PngSource source{&png, 0};
    const bool read = info && ReadPng(reader, info, &source, &picture);
    // Runs after success and failure alike, since ReadPng returns normally even after a libpng
    // error.
    png_destroy_read_struct(&reader, info ? &info : nullptr, nullptr);
    if (!read)
        return Picture();
    const size_t rowBytes = size_t(picture.width) * size_t(picture.channels);
    for (int y = 0; y < picture.height; ++y)
        ConvertRow(picture.pixels.data() + rowBytes * size_t(y), picture.width, picture.channels);
    return picture;
}

SplashScreen::SplashScreen(const std::string& resource)
{
    // Per-process DPI awareness is a Windows step; X11 has none to take.
    if (g_splash.display)
        return;
    SB::FileHandle file = SB::FileSystem::OpenFile(resource, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid())
        return;
    const Picture picture = DecodePicture(file.ReadAsString());
    if (picture.pixels.empty())
        return;
    // On the early returns above m_created stays false, which keeps this object from touching a
    // record that another splash filled.
    m_created = MakeWindow(picture);
}

SplashScreen::~SplashScreen()
{
    // For a shown splash this already frees everything and the next call does nothing; for one
    // never shown it returns at once and Destroy does the work.
    Hide();
    Destroy();
}

void SplashScreen::Show()
{
    if (!m_created || !m_hidden)
        return;
    Print(LOG_INFO, "Show SplashScreen");
    XMapRaised(g_splash.display, g_splash.window);
    // Pushes the request out of Xlib's buffer and waits for the server, as no event loop here
    // would flush it.
    XSync(g_splash.display, False);
    m_hidden = false;
}

void SplashScreen::Hide()
{
    if (!m_created || m_hidden)
        return;
    Print(LOG_INFO, "Hide SplashScreen");
    XUnmapWindow(g_splash.display, g_splash.window);
    Destroy();
    m_hidden = true;
}

void SplashScreen::Destroy()
{
    if (!m_created || !g_splash.display)
        return;
    // The connection goes last because the two calls before it need it. Clearing the record
    // afterwards lets a later splash be made.
    XDestroyWindow(g_splash.display, g_splash.window);
    if (g_splash.colormap)
        XFreeColormap(g_splash.display, g_splash.colormap);
    XCloseDisplay(g_splash.display);
    g_splash = NativeSplash();
    m_created = false;
}

unsigned long SplashScreen::GetNativeWindow()
{
    return g_splash.window;
}
