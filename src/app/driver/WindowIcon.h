// The window's icon: a PNG of the resources, decoded to the RGBA pixels the
// window system takes. The driver sets it when the window is first shown.
//
// Thread safety: the application thread (the window's).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

namespace WindowIcon {

// The resource the icon is read from.
constexpr const char* kIconResource = "Textures/LumivoxIcon.png";

struct Pixels {
    int width = 0;
    int height = 0;
    // Rows top first, 4 bytes per pixel (RGBA).
    std::vector<uint8_t> rgba;
};

// Decodes PNG bytes; empty pixels (logged) when they are not a PNG.
Pixels Decode(const std::string& png);
// Sets the resource's icon on the window; false (logged) when the resource
// is missing or not a PNG.
bool Apply(GLFWwindow* window);

}  // namespace WindowIcon
