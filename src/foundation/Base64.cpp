/*
 * Converts between bytes and Base64 text, with a 24-bit group as the unit: three bytes on one
 * side, four 6-bit indexes on the other. Both directions handle full groups in a loop and treat a
 * shorter last group separately. Decoding reports no error and returns what it has read up to the
 * stopping point.
 */
#include "foundation/Base64.h"

#include <cctype>
#include <string_view>

namespace {

// Constant-initialised, so static constructors elsewhere may already use it.
constexpr std::string_view k_base64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsBase64(unsigned char c)
{
    return std::isalnum(c) || c == '+' || c == '/';
}

// A character outside the alphabet (a locale's extra letter) counts as 255.
unsigned char IndexOf(unsigned char c)
{
    const size_t index = k_base64Alphabet.find(static_cast<char>(c));
    return index == std::string_view::npos ? 255 : static_cast<unsigned char>(index);
}

// The casts drop the bits that belong to the previous byte. "TWFu" has the indexes 19, 22, 5, 46
// and gives 77, 97, 110.
void DecodeGroup(const unsigned char (&c)[4], unsigned char (&b)[3])
{
    b[0] = static_cast<unsigned char>((c[0] << 2) | ((c[1] >> 4) & 0x3));
    b[1] = static_cast<unsigned char>((c[1] << 4) | ((c[2] >> 2) & 0xF));
    b[2] = static_cast<unsigned char>((c[2] << 6) | c[3]);
}

} // namespace

std::string base64_encode(const unsigned char* bytes, unsigned int length)
{
    std::string out;
    // Rounds up to whole groups, so 4 bytes reserve 8 characters; widening first keeps the
    // addition from wrapping.
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    unsigned int i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += k_base64Alphabet[(v >> 18) & 0x3F];
        out += k_base64Alphabet[(v >> 12) & 0x3F];
        out += k_base64Alphabet[(v >> 6) & 0x3F];
        out += k_base64Alphabet[v & 0x3F];
    }
    const unsigned int rest = length - i;
    if (rest > 0) {
        // Absent bytes count as zero bits: the single byte 0x4D gives the indexes 19 and 16, hence
        // "TQ==".
        const unsigned v = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += k_base64Alphabet[(v >> 18) & 0x3F];
        out += k_base64Alphabet[(v >> 12) & 0x3F];
        out += rest == 2 ? k_base64Alphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned char group[4];
    unsigned char bytes[3];
    int count = 0;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '=' || !IsBase64(c))
            break;
        group[count++] = IndexOf(c);
        if (count == 4) {
            DecodeGroup(group, bytes);
            out.append(reinterpret_cast<const char*>(bytes), 3);
            count = 0;
        }
    }
    if (count > 0) {
        for (int j = count; j < 4; ++j)
            group[j] = 0;
        DecodeGroup(group, bytes);
        // Zeros fill the group, but just the bytes the input reached are kept: "TQ" yields one
        // byte, and a lone character yields none.
        out.append(reinterpret_cast<const char*>(bytes), count - 1);
    }
    return out;
}
