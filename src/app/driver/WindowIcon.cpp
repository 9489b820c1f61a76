/*
 * Loads the icon resource, decodes it with libpng's simplified reader and passes the pixels to
 * GLFW. Apply calls Decode and takes an empty pixel vector as its failure.
 */
#include "app/driver/WindowIcon.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#undef GLFW_INCLUDE_NONE
#include <png.h>

namespace WindowIcon {

Pixels Decode(const std::string& png)
{
    Pixels pixels;
    png_image image{};
    // libpng refuses the structure unless the version is set and the rest starts out zeroed.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
        Print(LOG_ERROR, "The window icon is not a PNG picture: %s", image.message);
        return pixels;
    }
    // Must come between the header read, which fills in the file's own format, and PNG_IMAGE_SIZE,
    // which depends on it: 48 by 48 pixels take 9216 bytes.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr)) {
        Print(LOG_ERROR, "The window icon cannot be decoded: %s", image.message);
        png_image_free(&image);
        return pixels;
    }
    pixels.width = static_cast<int>(image.width);
    pixels.height = static_cast<int>(image.height);
    pixels.rgba = std::move(rgba);
    return pixels;
}

bool Apply(GLFWwindow* window)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(kIconResource, SB::IFile::FILE_READ, SB::Location::Resources);
    if (!file.Valid()) {
        Print(LOG_WARNING, "The window icon %s is missing.", kIconResource);
        return false;
    }
    Pixels pixels = Decode(file.ReadAsString());
    if (pixels.rgba.empty())
        return false;
    // The icon only borrows the pixels. GLFW copies them before returning, so they may go
    // afterwards.
    GLFWimage icon{pixels.width, pixels.height, pixels.rgba.data()};
    glfwSetWindowIcon(window, 1, &icon);
    return true;
}

}  // namespace WindowIcon
