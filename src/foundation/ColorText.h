// Colours written as text for the markup of the text engine ("<c#rrggbbaa>").
//
// Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>

// The colour 0xAARRGGBB as eight lower-case hexadecimal digits in the order
// red, green, blue, alpha, two zero-padded digits each.
std::string argbInt2rgbaHexStr(int32_t argb);
