/*
 * Repacks a colour integer as text with its alpha byte moved last, so 0x80FF0010 gives "ff001080".
 */
#include "foundation/ColorText.h"

#include <cstdio>

std::string argbInt2rgbaHexStr(int32_t argb)
{
    const uint32_t bits = static_cast<uint32_t>(argb);
    char text[9];
    std::snprintf(text, sizeof(text), "%02x%02x%02x%02x", (bits >> 16) & 0xFFu, (bits >> 8) & 0xFFu, bits & 0xFFu,
                  (bits >> 24) & 0xFFu);
    return text;
}
