/*
 * Converts text between the C locale's encoding, UTF-32 wide strings and UTF-8, and swaps single
 * bytes between two code pages. The locale conversions make two passes, one to measure and one to
 * fill, while the UTF-8 ones build the result code point by code point. The byte maps are computed
 * at compile time from one pair table, so both directions stay in step. Failures differ: decoding
 * UTF-8 throws, the other wide-string conversions return an empty string, and the byte maps cannot
 * fail.
 */
#include "foundation/StringEncoding.h"

#include <array>
#include <cstdint>
#include <cwchar>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace StringEncoding {

namespace {

// The characters that code page 437 (taking its glyphs at 0x14 and 0x15) and
// ISO 8859-1 both have, at different codes: {CP437, Latin-1}.
constexpr std::pair<unsigned char, unsigned char> kCP437Latin1Pairs[] = {
    {0x14, 0xB6}, {0x15, 0xA7},
    {0x80, 0xC7}, {0x81, 0xFC}, {0x82, 0xE9}, {0x83, 0xE2}, {0x84, 0xE4}, {0x85, 0xE0},
    {0x86, 0xE5}, {0x87, 0xE7}, {0x88, 0xEA}, {0x89, 0xEB}, {0x8A, 0xE8}, {0x8B, 0xEF},
    {0x8C, 0xEE}, {0x8D, 0xEC}, {0x8E, 0xC4}, {0x8F, 0xC5}, {0x90, 0xC9}, {0x91, 0xE6},
    {0x92, 0xC6}, {0x93, 0xF4}, {0x94, 0xF6}, {0x95, 0xF2}, {0x96, 0xFB}, {0x97, 0xF9},
    {0x98, 0xFF}, {0x99, 0xD6}, {0x9A, 0xDC}, {0x9B, 0xA2}, {0x9C, 0xA3}, {0x9D, 0xA5},
    {0xA0, 0xE1}, {0xA1, 0xED}, {0xA2, 0xF3}, {0xA3, 0xFA}, {0xA4, 0xF1}, {0xA5, 0xD1},
    {0xA6, 0xAA}, {0xA7, 0xBA}, {0xA8, 0xBF},
    {0xAA, 0xAC}, {0xAB, 0xBD}, {0xAC, 0xBC}, {0xAD, 0xA1}, {0xAE, 0xAB}, {0xAF, 0xBB},
    {0xE1, 0xDF}, {0xE6, 0xB5}, {0xF1, 0xB1}, {0xF6, 0xF7}, {0xF8, 0xB0}, {0xFA, 0xB7},
    {0xFD, 0xB2}, {0xFF, 0xA0},
};
static_assert(std::size(kCP437Latin1Pairs) == 55);

using ByteMap = std::array<unsigned char, 256>;

// Starts from the identity and overwrites the paired bytes, so a byte without a pair maps to
// itself. The result is not one-to-one: from CP437, both 0x80 and 0xC7 give 0xC7, and the reverse
// map turns 0xC7 into 0x80.
constexpr ByteMap MakeByteMap(bool fromCP437)
{
    ByteMap map{};
    for (int i = 0; i < 256; ++i)
        map[i] = static_cast<unsigned char>(i);
    for (const auto& [cp437, latin1] : kCP437Latin1Pairs) {
        if (fromCP437)
            map[cp437] = latin1;
        else
            map[latin1] = cp437;
    }
    return map;
}

// Constant-initialised, so they exist before any static constructor could
// call the conversions.
constexpr ByteMap k_cp437ToLatin1 = MakeByteMap(true);
constexpr ByteMap k_latin1ToCp437 = MakeByteMap(false);

std::string MapBytes(const std::string& text, const ByteMap& map)
{
    std::string out(text);
    // The cast to unsigned char keeps bytes from 0x80 up from becoming negative indexes where char
    // is signed.
    for (char& c : out)
        c = static_cast<char>(map[static_cast<unsigned char>(c)]);
    return out;
}

constexpr uint32_t kMaxCodePoint = 0x10FFFF;

} // namespace

std::wstring ASCIIToUnicode(const std::string& text)
{
    const char* source = text.c_str();
    std::mbstate_t state{};
    // With a null destination this only counts the wide characters, terminator excluded.
    // Conversion ends at the first NUL, so text after an embedded NUL is lost.
    const size_t length = std::mbsrtowcs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return {};
    std::wstring out(length, L'\0');
    source = text.c_str();
    state = std::mbstate_t{};
    // The limit equals the measured length, so no terminator is written and the string's own one
    // stays intact.
    if (std::mbsrtowcs(out.data(), &source, length, &state) != length)
        return {};
    return out;
}

std::string UnicodeToASCII(const std::wstring& text)
{
    const wchar_t* source = text.c_str();
    std::mbstate_t state{};
    // Counts bytes, not characters: one wide character may need several.
    const size_t length = std::wcsrtombs(nullptr, &source, 0, &state);
    if (length == static_cast<size_t>(-1))
        return {};
    std::string out(length, '\0');
    source = text.c_str();
    state = std::mbstate_t{};
    if (std::wcsrtombs(out.data(), &source, length, &state) != length)
        return {};
    return out;
}

std::string UnicodeToUTF8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    // Goes by length, so an embedded NUL is kept as a zero byte.
    for (wchar_t wc : text) {
        // wchar_t is signed here: a negative value is out of range as well.
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // U+00E9 gives 0xC3 (0xC0 | 3), then 0xA9 (0x80 | 0x29).
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c <= kMaxCodePoint) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            std::cerr << "bad conversion" << std::endl;
            // Drops what was already converted; there is no partial result.
            return {};
        }
    }
    return out;
}

std::string ASCIIToUTF8(const std::string& text)
{
    // If the locale conversion fails, its empty result passes through as an empty string.
    return UnicodeToUTF8(ASCIIToUnicode(text));
}

std::wstring UTF8ToUnicode(const char* utf8)
{
    std::wstring out;
    if (!utf8)
        return out;
    const auto* p = reinterpret_cast<const unsigned char*>(utf8);
    while (*p) {
        const unsigned char lead = *p++;
        uint32_t code;
        int extra;
        if (lead < 0x80) {
            code = lead;
            extra = 0;
        } else if (lead < 0xC0) {
            throw std::range_error("bad conversion");
        } else if (lead < 0xE0) {
            code = lead & 0x1F;
            extra = 1;
        } else if (lead < 0xF0) {
            code = lead & 0x0F;
            extra = 2;
        } else if (lead < 0xF8) {
            code = lead & 0x07;
            extra = 3;
        } else {
            // Two payload bits plus at most five groups of six make 32 bits, so code cannot lose
            // high bits before the range check.
            code = lead & 0x03;
            extra = lead < 0xFC ? 4 : 5;
        }
        for (; extra > 0; --extra) {
            // The terminating NUL is not a continuation byte, so a truncated
            // sequence stops here without reading past the end.
            const unsigned char next = *p;
            if (next < 0x80 || next > 0xBF)
                throw std::range_error("bad conversion");
            // 0xC3 0xA9 starts with 3 and becomes (3 << 6) | 0x29 = 0xE9.
            code = (code << 6) | (next & 0x3F);
            ++p;
        }
        if (code > kMaxCodePoint)
            throw std::range_error("bad conversion");
        out += static_cast<wchar_t>(code);
    }
    return out;
}

std::string CP437ToLatin1(const std::string& text)
{
    return MapBytes(text, k_cp437ToLatin1);
}

std::string Latin1ToCP437(const std::string& text)
{
    return MapBytes(text, k_latin1ToCp437);
}

} // namespace StringEncoding
