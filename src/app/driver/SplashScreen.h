// SplashScreen: the borderless picture with per-pixel transparency shown in
// the middle of the work area while the application starts. The execution
// driver makes and shows it before the window system's library is started
// (so it is not a GLFW window) and hides and destroys it at its first
// update.
//
// On X11 it is an override-redirect window of its own display connection,
// with a 32-bit visual when the server has one (the picture's alpha then
// reaches a compositor; without one the picture is opaque on black). The
// picture ("SplashScreen.png" of the resources) is an 8-bit RGB or RGBA PNG;
// its pixels are stored premultiplied by alpha with red and blue swapped,
// the X server's 32-bit pixel layout. It becomes the window's background,
// which the server redraws by itself: the splash costs nothing per frame.
//
// Failures are silent: without a display, without the picture, or with a
// picture of another kind (16-bit, grey, palette) the splash is simply not
// created, and Show and Hide do nothing.
//
// Ownership: at most one splash exists at a time (the native window is one
// process-wide handle); a second one made meanwhile stays not created.
// Thread safety: one thread (the one that runs the driver's start-up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SplashScreen {
public:
    static constexpr const char* kPictureResource = "SplashScreen.png";

    // The picture converted for the window: rows top first, 4 bytes a pixel
    // (blue, green, red, alpha premultiplied) for RGBA pictures, 3 (blue,
    // green, red) for RGB ones.
    struct Picture {
        int width = 0;
        int height = 0;
        int channels = 0;
        std::vector<uint8_t> pixels;
    };
    // Decodes PNG bytes; an empty picture for anything but an 8-bit RGB or
    // RGBA PNG.
    static Picture DecodePicture(const std::string& png);
    // Converts one row of `width` RGB or RGBA pixels in place.
    static void ConvertRow(uint8_t* row, int width, int channels);

    // Reads `resource` (location Resources) and makes the window, hidden.
    SplashScreen() : SplashScreen(kPictureResource) {}
    explicit SplashScreen(const std::string& resource);
    // Hide's steps, and frees a splash that was never shown.
    ~SplashScreen();
    SplashScreen(const SplashScreen&) = delete;
    SplashScreen& operator=(const SplashScreen&) = delete;

    // Created and hidden: logs "Show SplashScreen" and maps the window.
    void Show();
    // Created and shown: logs "Hide SplashScreen" and destroys the window.
    void Hide();

    // True while the window exists: from construction to Hide.
    bool IsCreated() const { return m_created; }
    bool IsHidden() const { return m_hidden; }
    // The native (X11) window, 0 when there is none.
    static unsigned long GetNativeWindow();

private:
    void Destroy();

    bool m_created = false;
    bool m_hidden = true;
};
