/*
 * Checks a Base64 encoder and decoder against known pairs, by round trips and on damaged text.
 * Base64Of adapts a std::string to the pointer-and-length encoder, while the decoder is called
 * directly on text. The damaged inputs fix the contract that decoding ends quietly at the first
 * unexpected character and returns the bytes completed so far.
 */
#include "foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Base64Of(const std::string& s)
{
    // The length comes from size(), not from a terminator, so the zero bytes inside the binary
    // test strings are encoded too.
    return base64_encode(reinterpret_cast<const unsigned char*>(s.data()), static_cast<unsigned int>(s.size()));
}

TEST(Base64Test, Rfc4648Vectors)
{
    const struct {
        const char* plain;
        const char* encoded;
    } cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.plain);
        EXPECT_EQ(Base64Of(c.plain), c.encoded);
        EXPECT_EQ(base64_decode(c.encoded), c.plain);
    }
}

TEST(Base64Test, RoundTripsEveryLengthUpTo64)
{
    for (unsigned int length = 0; length <= 64; ++length) {
        std::string bytes(length, '\0');
        // 97 is odd, so the bytes within one string are all different; length 1 gives the single
        // byte 231.
        for (unsigned int i = 0; i < length; ++i)
            bytes[i] = static_cast<char>((i * 97 + length * 31 + 200) & 0xFF);
        const std::string encoded = Base64Of(bytes);
        SCOPED_TRACE(length);
        // Every started group of three bytes gives four characters: 4 bytes make (4 + 2) / 3 * 4 =
        // 8.
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(encoded.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
                  std::string::npos);
        const size_t padding = (3 - length % 3) % 3;
        // For the empty text find_last_not_of returns npos, and the unsigned subtraction wraps
        // round to 0, the expected padding.
        EXPECT_EQ(encoded.size() - encoded.find_last_not_of('=') - 1, padding);
        EXPECT_EQ(base64_decode(encoded), bytes);
    }
}

TEST(Base64Test, EveryByteValueRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    EXPECT_EQ(base64_decode(Base64Of(all)), all);
}

TEST(Base64Test, DecodeStopsAtTheFirstForeignCharacter)
{
    // Two characters carry 12 bits, enough for one byte, so "Zm" still yields "f"; a lone
    // character has only 6 bits and yields nothing.
    const struct {
        const char* name;
        const char* text;
        const char* decoded;
    } cases[] = {
        {"spaceAfterTwo", "Zm 9vYmFy", "f"},
        {"textAfterPadding", "Zm8=Zm9v", "fo"},
        {"loneTrailingCharacter", "Zm9vY", "foo"},
        {"punctuation", "Zm9v!YmFy", "foo"},
        {"leadingEquals", "=Zm9v", ""},
        {"leadingNewline", "\nZm9v", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(base64_decode(c.text), c.decoded);
    }
}

TEST(Base64Test, DecodeOfWrappedTextKeepsOnlyTheFirstLine)
{
    std::string bytes(120, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    std::string encoded = Base64Of(bytes);
    ASSERT_EQ(encoded.size(), 160u);
    // The later break goes in first, so that offset 76 still counts characters of the unbroken
    // text.
    encoded.insert(152, "\r\n");
    encoded.insert(76, "\r\n");
    // 76 characters are 19 whole groups: 57 bytes.
    EXPECT_EQ(base64_decode(encoded), bytes.substr(0, 57));
}

} // namespace
