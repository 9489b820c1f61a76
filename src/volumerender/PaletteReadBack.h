// Reading a palette texture back into a raster: the step shared by the
// render-settings document and the project-database loader when they make a
// palette current. Internal to the volume-rendering library.
//
// Thread safety: application thread with the GL context current.
#pragma once

#include "foundation/Raster.h"

#include <optional>
#include <string>

namespace SB {
class Texture;
}

namespace PaletteReadBack {

// Level 0 of the texture as an RGBA8 raster of its recorded width x height
// x 1. The texture is bound on unit 0 for the read and unbound after.
Raster ReadTexture(SB::Texture& texture);

// Parses a whole text as a decimal int (an optional '-' and digits, nothing
// else); nothing for any other text or a number outside the int range.
std::optional<int> ParseInt(const std::string& text);

} // namespace PaletteReadBack
