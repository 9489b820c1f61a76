/*
 * Checks conversions between UTF-8, wide strings, the locale's multibyte encoding and the CP437
 * and Latin-1 code pages. One table of UTF-8 cases is run in both directions, and the code page
 * maps are tested by samples, by round trips over all byte values and against iconv. The failure
 * styles differ: bad UTF-8 input throws, while the other failing conversions tested here return an
 * empty string.
 */
#include "foundation/StringEncoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <iconv.h>
#include <stdexcept>
#include <string>

namespace {

std::string Byte(int b) { return std::string(1, static_cast<char>(b)); }

// Switches LC_CTYPE for one test and restores it afterwards.
class CtypeLocale {
public:
    // The current name is copied into a string because a later setlocale call may overwrite the
    // buffer it came from.
    explicit CtypeLocale(const char* name) : m_previous(std::setlocale(LC_CTYPE, nullptr))
    {
        // A failed call leaves the locale as it was, so a test must check Ok() before relying on
        // the new one.
        m_ok = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~CtypeLocale() { std::setlocale(LC_CTYPE, m_previous.c_str()); }
    bool Ok() const { return m_ok; }

private:
    std::string m_previous;
    bool m_ok = false;
};

struct Utf8Case {
    const char* name;
    const char* utf8;
    std::wstring wide;
};

// Wide values are given as code points: C3 A9 carries the bits 00011 and 101001, which join to
// 0xE9. The "Max" rows hold the largest value for their sequence length.
const Utf8Case kUtf8Cases[] = {
    {"empty", "", L""},
    {"ascii", "Az09~", L"Az09~"},
    {"twoByte", "\xC3\xA9", std::wstring(1, wchar_t(0xE9))},
    {"twoByteMax", "\xDF\xBF", std::wstring(1, wchar_t(0x7FF))},
    {"threeByte", "\xE2\x82\xAC", std::wstring(1, wchar_t(0x20AC))},
    {"threeByteMax", "\xEF\xBF\xBF", std::wstring(1, wchar_t(0xFFFF))},
    // Code points beyond the 16-bit range stay whole in a 32-bit wchar_t.
    {"fourByte", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600))},
    {"fourByteMax", "\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF))},
    {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z",
     std::wstring{L'a', wchar_t(0xE9), wchar_t(0x20AC), wchar_t(0x1F600), L'z'}},
};

TEST(StringEncodingTest, UTF8ToUnicodeDecodesEverySequenceLength)
{
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringEncoding::UTF8ToUnicode(c.utf8), c.wide);
    }
}

TEST(StringEncodingTest, UnicodeToUTF8EncodesEveryCodePointWhole)
{
    for (const auto& c : kUtf8Cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StringEncoding::UnicodeToUTF8(c.wide), c.utf8);
    }
}

TEST(StringEncodingTest, UTF8ToUnicodeRejectsMalformedInput)
{
    // F4 90 80 80 decodes to 0x110000, one past the last code point. The five- and six-byte forms
    // are well shaped but decode to 0x200000 and 0x4000000, so they fail on range.
    const struct {
        const char* name;
        const char* utf8;
    } cases[] = {
        {"strayContinuation", "\x80"},
        {"strayContinuationAfterText", "ab\xBF"},
        {"truncatedAtEnd", "a\xC3"},
        {"badContinuation", "\xC3\x28"},
        {"truncatedThreeByte", "\xE2\x82"},
        {"aboveMaximum", "\xF4\x90\x80\x80"},
        {"fiveByteAboveMaximum", "\xF8\x88\x80\x80\x80"},
        {"sixByteAboveMaximum", "\xFC\x84\x80\x80\x80\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            StringEncoding::UTF8ToUnicode(c.utf8);
            // Reached only when the call above returns normally.
            ADD_FAILURE() << "no exception";
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), "bad conversion");
        }
    }
}

TEST(StringEncodingTest, UnicodeToUTF8ReportsOutOfRangeValues)
{
    for (wchar_t bad : {wchar_t(0x110000), wchar_t(-1)}) {
        testing::internal::CaptureStderr();
        const std::string result = StringEncoding::UnicodeToUTF8(std::wstring{L'a', bad, L'b'});
        const std::string err = testing::internal::GetCapturedStderr();
        // One bad value discards the whole result, including the valid 'a' before it, and the
        // report goes to stderr instead of an exception.
        EXPECT_EQ(result, "");
        EXPECT_EQ(err, "bad conversion\n");
    }
}

TEST(StringEncodingTest, CodePageConversionsFollowTheLocale)
{
    {
        CtypeLocale utf8("C.UTF-8");
        ASSERT_TRUE(utf8.Ok());
        EXPECT_EQ(StringEncoding::ASCIIToUnicode("x\xC3\xA9"), (std::wstring{L'x', wchar_t(0xE9)}));
        EXPECT_EQ(StringEncoding::UnicodeToASCII(std::wstring{wchar_t(0x20AC)}), "\xE2\x82\xAC");
        EXPECT_EQ(StringEncoding::ASCIIToUTF8("x\xC3\xA9"), "x\xC3\xA9");
        // The lone lead byte at the end makes the whole conversion fail, so "ok" is dropped too.
        EXPECT_EQ(StringEncoding::ASCIIToUnicode("ok\xC3"), L"");
        EXPECT_EQ(StringEncoding::ASCIIToUnicode(""), L"");
    }
    {
        // The earlier block has ended by now, so its destructor has already put the previous
        // locale back.
        CtypeLocale c("C");
        EXPECT_EQ(StringEncoding::ASCIIToUnicode("plain text"), L"plain text");
        EXPECT_EQ(StringEncoding::UnicodeToASCII(L"plain text"), "plain text");
        // The "C" locale has no character for U+20AC, and the result is empty, not a partial "a".
        EXPECT_EQ(StringEncoding::UnicodeToASCII(std::wstring{L'a', wchar_t(0x20AC)}), "");
    }
}

TEST(StringEncodingTest, CodePageMapsEdgeCases)
{
    EXPECT_EQ(StringEncoding::CP437ToLatin1(Byte(0x81)), Byte(0xFC));
    EXPECT_EQ(StringEncoding::Latin1ToCP437(Byte(0xFC)), Byte(0x81));
    EXPECT_EQ(StringEncoding::CP437ToLatin1(Byte(0xB0)), Byte(0xB0));
    // Code page 437's peseta sign has no ISO 8859-1 counterpart.
    EXPECT_EQ(StringEncoding::CP437ToLatin1(Byte(0x9E)), Byte(0x9E));
    // These two bytes lie below 0x80, outside the range compared with iconv further down.
    EXPECT_EQ(StringEncoding::CP437ToLatin1(Byte(0x14) + Byte(0x15)), Byte(0xB6) + Byte(0xA7));
    EXPECT_EQ(StringEncoding::Latin1ToCP437(Byte(0xB6) + Byte(0xA7)), Byte(0x14) + Byte(0x15));
    // Embedded NULs and unmapped bytes keep the length and their place.
    const std::string mixed = std::string("a\0", 2) + Byte(0x81) + "z";
    EXPECT_EQ(StringEncoding::CP437ToLatin1(mixed), std::string("a\0", 2) + Byte(0xFC) + "z");
}

// Only bytes that a map changes have to come back; an unchanged byte need not survive the round
// trip. The count keeps two maps that change nothing from passing, and since the changed bytes
// pair up one to one, it holds for both directions.
TEST(StringEncodingTest, CodePageMapsAreExactInversesOf55Entries)
{
    int mapped = 0;
    for (int b = 0; b < 256; ++b) {
        const std::string latin1 = StringEncoding::CP437ToLatin1(Byte(b));
        ASSERT_EQ(latin1.size(), 1u);
        if (latin1 != Byte(b)) {
            ++mapped;
            EXPECT_EQ(StringEncoding::Latin1ToCP437(latin1), Byte(b)) << "byte " << b;
        }
        const std::string cp437 = StringEncoding::Latin1ToCP437(Byte(b));
        if (cp437 != Byte(b)) {
            EXPECT_EQ(StringEncoding::CP437ToLatin1(cp437), Byte(b)) << "byte " << b;
        }
    }
    EXPECT_EQ(mapped, 55);
}

// The upper half of the map checked against the C library's own tables.
TEST(StringEncodingTest, CP437ToLatin1AgreesWithIconv)
{
    iconv_t cd = iconv_open("ISO-8859-1", "IBM437");
    if (cd == reinterpret_cast<iconv_t>(-1))
        GTEST_SKIP() << "no IBM437 converter installed";
    for (int b = 0x80; b < 0x100; ++b) {
        char in = static_cast<char>(b);
        char out = 0;
        char* inPtr = &in;
        char* outPtr = &out;
        size_t inLeft = 1, outLeft = 1;
        // Resets the converter so that a byte that failed cannot affect the next one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool converts = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
        // Where iconv has no Latin-1 counterpart, the map is expected to pass the byte through
        // unchanged.
        const std::string expected = converts ? std::string(1, out) : Byte(b);
        EXPECT_EQ(StringEncoding::CP437ToLatin1(Byte(b)), expected) << "byte " << b;
    }
    iconv_close(cd);
}

} // namespace
