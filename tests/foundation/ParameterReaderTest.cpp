/*
 * Checks the text form of parameter values in both directions: ParameterReader parses ints,
 * floats, bools, strings and glm types, and its static ToString writes them. Reading is compared
 * with tables of text and expected value, writing with exact strings, and ExpectRoundTrips sends
 * values through both. The locale fixture repeats those round trips with a decimal-comma locale in
 * force for the process and puts the old one back afterwards. AssertionCatcher takes over the
 * message box handler, so the bool tests can count the dialogs that a wrong text raises.
 */
#include "foundation/ParameterReader.h"

#include "foundation/MessageBox.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <locale>
#include <string>
#include <vector>

namespace {

using SB::ParameterReader;

// The odd start value shows whether GetInt wrote anything: the empty text must give 0, so a reader
// that left the value alone would return -12345 and fail.
int ReadInt(const std::string& text) {
    int value = -12345;
    ParameterReader(text).GetInt(value);
    return value;
}

// Starts from a value that no case expects, for the same reason as ReadInt: text without a number
// has to store 0, not keep what was there.
float ReadFloat(const std::string& text) {
    float value = -12345.0f;
    ParameterReader(text).GetFloat(value);
    return value;
}

// Counts assertion dialogs and keeps the last text; answers "Continue".
class AssertionCatcher {
public:
    // The handler captures this, so it must not stay installed longer than the catcher lives; the
    // destructor sees to that.
    AssertionCatcher() {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            ++count;
            text = request.text;
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    // Installs an empty handler instead of the one that was there before, so catchers must not be
    // nested: the end of the inner one would leave the outer one deaf.
    ~AssertionCatcher() { SB::SetMessageBoxHandler({}); }

    int count = 0;
    std::string text;
};

struct IntCase {
    const char* text;
    int expected;
};

// Parsing skips leading white space, takes at most one sign and stops at the first character that
// is not a digit. So "+-5" has no digits after its sign and gives 0, "0x1A" stops at the x after
// reading 0, and "1e3" gives 1 because an int has no exponent.
TEST(ParameterReaderTest, ReadsIntLikeAtoi) {
    const IntCase cases[] = {
        {" 42 ", 42},        {"-7", -7},          {"", 0},
        {"12abc", 12},       {"abc", 0},          {"2.5", 2},
        {"+5", 5},           {"\t\n\v\f\r 8", 8}, {"+-5", 0},
        {"--5", 0},          {"- 5", 0},          {"0x1A", 0},
        {"007", 7},          {"1e3", 1},          {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        // atoi's result is undefined here; the value saturates instead.
        {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const IntCase& c : cases) EXPECT_EQ(ReadInt(c.text), c.expected) << '"' << c.text << '"';
}

// Plain == is not enough in two cases: NaN is unequal to itself, and -0 equals +0. The sign bit
// check makes "-0" and "-1e-400" count only if the minus sign survives.
bool SameFloat(float a, float b) {
    return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b));
}

struct FloatCase {
    const char* text;
    float expected;
};

TEST(ParameterReaderTest, ReadsFloatLikeAtof) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Out-of-range numbers without an exponent: a 1 with 400 zeros is 1e400, above the largest
    // double, and the fraction below is 1e-401, under the smallest. They must end as infinity and
    // 0, as the short forms "1e400" and "1e-400" do.
    const std::string hugeMantissa = "1" + std::string(400, '0');
    const std::string tinyFraction = "0." + std::string(400, '0') + "1";
    // An exponent without digits is dropped, so "1e+" and "0x1p" both give 1. Hex digits may
    // follow the point: "0x.8" is 8/16 = 0.5, and "-0x1p-2" is -1 times 2 to the power -2, or
    // -0.25. The last two rows point into the strings above, which therefore have to outlive the
    // table.
    const FloatCase cases[] = {
        {"0.5", 0.5f},       {"1,5", 1.0f},      {"1e3", 1000.0f},    {"abc", 0.0f},
        {"", 0.0f},          {"   ", 0.0f},      {"+2.5", 2.5f},      {" -0.25x", -0.25f},
        {"\n\t3", 3.0f},     {".5", 0.5f},       {"5.", 5.0f},        {"1e", 1.0f},
        {"1e+", 1.0f},       {"2E-1", 0.2f},     {"-0", -0.0f},       {"--1", 0.0f},
        {"+-1", 0.0f},       {"- 1", 0.0f},      {"0x10", 16.0f},     {"-0x1p-2", -0.25f},
        {"0x.8", 0.5f},      {"0x", 0.0f},       {"0xg", 0.0f},       {"0x1p", 1.0f},
        {"inf", inf},        {"-Infinity", -inf}, {"INFx", inf},      {"nan", nan},
        {"NaN(7)", nan},     {"1e400", inf},     {"-1e400", -inf},    {"1e-400", 0.0f},
        {"-1e-400", -0.0f},  {"1e39", inf},      {"0x1p99999", inf},  {"0x1p-99999", 0.0f},
        {"1e99999999999999999999", inf},          {"1e-99999999999999999999", 0.0f},
        {hugeMantissa.c_str(), inf},              {tinyFraction.c_str(), 0.0f},
    };
    for (const FloatCase& c : cases) {
        const float got = ReadFloat(c.text);
        EXPECT_TRUE(SameFloat(got, c.expected)) << '"' << c.text << "\" gave " << got;
        // Under the "C" locale the C library is the reference.
        EXPECT_TRUE(SameFloat(got, static_cast<float>(std::atof(c.text)))) << '"' << c.text << '"';
    }
}

// The field asserts tells whether reading the text must raise a dialog; in the table below, the
// texts that raise one also read as false.
struct BoolCase {
    const char* text;
    bool expected;
    bool asserts;
};

// Only the exact texts "True", "1", "False" and "0" are accepted. Case and surrounding blanks
// count, and "01" is not taken as a number.
TEST(ParameterReaderTest, ReadsBool) {
    const BoolCase cases[] = {
        {"True", true, false},   {"1", true, false},      {"False", false, false},
        {"0", false, false},     {"true", false, true},   {"TRUE", false, true},
        {" True", false, true},  {"True ", false, true},  {"yes", false, true},
        {"", false, true},       {"01", false, true},
    };
    for (const BoolCase& c : cases) {
        SCOPED_TRACE(c.text);
        // A new catcher for each row starts its count at 0, so a dialog from one text can't be
        // charged to the next.
        AssertionCatcher catcher;
        // Starting from the opposite of the expected value makes a GetBool that stores nothing
        // fail.
        bool value = !c.expected;
        ParameterReader(c.text).GetBool(value);
        EXPECT_EQ(value, c.expected);
        EXPECT_EQ(catcher.count, c.asserts ? 1 : 0);
    }
}

TEST(ParameterReaderTest, WrongBoolNamesTheText) {
    AssertionCatcher catcher;
    bool value = true;
    ParameterReader("true").GetBool(value);
    EXPECT_FALSE(value);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the dialog may add more text after the message.
    EXPECT_EQ(catcher.text.rfind("Wrong string value for Bool variable. Got true, expected "
                                 "\"True\" or \"False\"",
                                 0),
              0u)
        << catcher.text;
}

TEST(ParameterReaderTest, SplitsOnAnyWhiteSpace) {
    glm::vec3 v3(0.0f);
    ParameterReader("1.5 -2\n3e1").GetVec3(v3);
    EXPECT_EQ(v3, glm::vec3(1.5f, -2.0f, 30.0f));

    glm::vec2 v2(0.0f);
    ParameterReader("4\t5").GetVec2(v2);
    EXPECT_EQ(v2, glm::vec2(4.0f, 5.0f));

    glm::vec4 v4(0.0f);
    ParameterReader("\r\n 1 \v 2\f3\t\t4 \n").GetVec4(v4);
    EXPECT_EQ(v4, glm::vec4(1.0f, 2.0f, 3.0f, 4.0f));

    // Later tokens are ignored; a token that is not a number counts as 0, one
    // with a number in front as that number.
    ParameterReader("1 2 3 4").GetVec2(v2);
    // v2 still held 4 and 5 from the read above, so this also shows that old components are
    // overwritten.
    EXPECT_EQ(v2, glm::vec2(1.0f, 2.0f));
    // "x" takes up a place and reads as 0, so the third token still lands in z. The comma doesn't
    // split "9,5"; the number ends there and gives 9.
    ParameterReader("7 x 9,5").GetVec3(v3);
    EXPECT_EQ(v3, glm::vec3(7.0f, 0.0f, 9.0f));
}

// Counts runs of characters between white space without looking at whether they are numbers: "a,b
// c" has two, because a comma doesn't separate.
TEST(ParameterReaderTest, CountsComponents) {
    EXPECT_EQ(ParameterReader("1 2 3").GetComponentCount(), 3);
    EXPECT_EQ(ParameterReader("  1\t\n2  ").GetComponentCount(), 2);
    EXPECT_EQ(ParameterReader("a,b c").GetComponentCount(), 2);
    EXPECT_EQ(ParameterReader("   ").GetComponentCount(), 0);
    EXPECT_EQ(ParameterReader(" \t\n\v\f\r").GetComponentCount(), 0);
    EXPECT_EQ(ParameterReader("").GetComponentCount(), 0);
}

// The order in text is w x y z, the same as the arguments of the glm::quat constructor. Four
// different numbers in the second text show a swap that "1 0 0 0" could hide among its zeros.
TEST(ParameterReaderTest, QuaternionTextIsScalarFirst) {
    glm::quat q(0.0f, 0.0f, 0.0f, 0.0f);
    ParameterReader("1 0 0 0").GetQuat(q);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);

    ParameterReader("0.5 1 2 3").GetQuat(q);
    EXPECT_EQ(q.w, 0.5f);
    EXPECT_EQ(q.x, 1.0f);
    EXPECT_EQ(q.y, 2.0f);
    EXPECT_EQ(q.z, 3.0f);

    EXPECT_EQ(ParameterReader::ToString(glm::quat(1.0f, 0.0f, 0.0f, 0.0f)),
              "1.000000 0.000000 0.000000 0.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::quat(0.5f, 1.0f, 2.0f, 3.0f)),
              "0.500000 1.000000 2.000000 3.000000");
}

// glm indexes a matrix by column first, so m3[0] is the first column and takes the first three
// numbers of the text.
TEST(ParameterReaderTest, MatrixTextIsColumnByColumn) {
    glm::mat3 m3(0.0f);
    ParameterReader("1 2 3 4 5 6 7 8 9").GetMat3(m3);
    EXPECT_EQ(m3[0], glm::vec3(1, 2, 3));
    EXPECT_EQ(m3[1], glm::vec3(4, 5, 6));
    EXPECT_EQ(m3[2], glm::vec3(7, 8, 9));

    EXPECT_EQ(ParameterReader::ToString(glm::mat3(1.0f)),
              "1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 "
              "1.000000");
    // The identity reads the same by rows and by columns, so it can't show a transposed writer.
    // This matrix can: written by rows it would begin 1 0 0 2, not 1 2 3 0.
    glm::mat3 firstColumn(0.0f);
    firstColumn[0] = glm::vec3(1, 2, 3);
    EXPECT_EQ(ParameterReader::ToString(firstColumn).rfind("1.000000 2.000000 3.000000 0.000000", 0),
              0u);

    glm::mat4 m4(0.0f);
    ParameterReader("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16").GetMat4(m4);
    EXPECT_EQ(m4[0], glm::vec4(1, 2, 3, 4));
    EXPECT_EQ(m4[3], glm::vec4(13, 14, 15, 16));
    // The translation sits in column 3, so it must come out as numbers 13 to 15 of the text, just
    // before the closing 1.
    glm::mat4 translation(1.0f);
    translation[3] = glm::vec4(5, 6, 7, 1);
    EXPECT_EQ(ParameterReader::ToString(translation),
              "1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 "
              "0.000000 0.000000 1.000000 0.000000 5.000000 6.000000 7.000000 1.000000");
}

// A short text fills what it has and leaves the rest as the caller set it.
TEST(ParameterReaderTest, ShortTextKeepsTheRest) {
    glm::vec4 v4(9.0f);
    ParameterReader("1 2").GetVec4(v4);
    EXPECT_EQ(v4, glm::vec4(1, 2, 9, 9));

    glm::vec3 v3(9.0f);
    ParameterReader("  ").GetVec3(v3);
    EXPECT_EQ(v3, glm::vec3(9.0f));

    // Two numbers fill w and x, because the text is scalar first; y and z keep the zeros set here.
    glm::quat q(1.0f, 0.0f, 0.0f, 0.0f);
    ParameterReader("0.5 0.25").GetQuat(q);
    EXPECT_EQ(q.w, 0.5f);
    EXPECT_EQ(q.x, 0.25f);
    EXPECT_EQ(q.y, 0.0f);
    EXPECT_EQ(q.z, 0.0f);

    glm::mat4 m4(1.0f);
    // The sixth number has index 5, which is column 5 / 4 = 1 and row 5 % 4 = 1, so the 3 lands on
    // the diagonal. The remaining ten elements stay those of the identity.
    ParameterReader("2 0 0 0 0 3").GetMat4(m4);
    glm::mat4 expected(1.0f);
    expected[0][0] = 2.0f;
    expected[1][1] = 3.0f;
    EXPECT_EQ(m4, expected);

    glm::mat3 m3(1.0f);
    ParameterReader("").GetMat3(m3);
    EXPECT_EQ(m3, glm::mat3(1.0f));
}

// A string is taken whole: blanks at both ends and the tab inside are part of the value, unlike in
// the number readers.
TEST(ParameterReaderTest, ReadsString) {
    const std::string text = "  some text\twith blanks ";
    std::string out = "old";
    ParameterReader(text).GetString(out);
    EXPECT_EQ(out, text);
}

struct FloatTextCase {
    float value;
    const char* text;
};

// Floats are written with six decimals and no exponent, so 1e10 comes out with its eleven digits
// and 0.0000001 is rounded to 0.000000.
TEST(ParameterReaderTest, WritesScalars) {
    EXPECT_EQ(ParameterReader::ToString(0), "0");
    EXPECT_EQ(ParameterReader::ToString(-15), "-15");
    EXPECT_EQ(ParameterReader::ToString(INT_MAX), "2147483647");
    EXPECT_EQ(ParameterReader::ToString(INT_MIN), "-2147483648");
    EXPECT_EQ(ParameterReader::ToString(true), "True");
    EXPECT_EQ(ParameterReader::ToString(false), "False");

    const float inf = std::numeric_limits<float>::infinity();
    const FloatTextCase cases[] = {
        {1.5f, "1.500000"},    {-0.25f, "-0.250000"},   {100.0f, "100.000000"},
        {0.0f, "0.000000"},    {0.0000001f, "0.000000"}, {1e10f, "10000000000.000000"},
        {inf, "inf"},          {-inf, "-inf"},
    };
    for (const FloatTextCase& c : cases) EXPECT_EQ(ParameterReader::ToString(c.value), c.text);

    // printf("%f") in the "C" locale is the reference, rounding included.
    const float values[] = {0.1f,      -0.3f,     123456.789f, 0.0000005f, 0.0000015f,
                            2.0000005f, FLT_MAX,  -FLT_MAX,    FLT_MIN,    16777217.0f,
                            -0.0f,      1e-45f};
    for (float value : values) {
        // Large enough for the longest value here: -FLT_MAX needs a sign, 39 digits, the point and
        // six decimals, 47 characters in all.
        char expected[128];
        std::snprintf(expected, sizeof(expected), "%f", value);
        EXPECT_EQ(ParameterReader::ToString(value), expected);
    }

    // The spelling of NaN is left open; what counts is that GetFloat turns the written text back
    // into a NaN.
    const std::string nan = ParameterReader::ToString(std::numeric_limits<float>::quiet_NaN());
    float back = 0.0f;
    ParameterReader(nan).GetFloat(back);
    EXPECT_TRUE(std::isnan(back)) << nan;
}

TEST(ParameterReaderTest, WritesVectorsJoinedByOneSpace) {
    EXPECT_EQ(ParameterReader::ToString(glm::vec2(1.0f, -2.0f)), "1.000000 -2.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::vec3(0.0f, 1.0f, 0.0f)),
              "0.000000 1.000000 0.000000");
    EXPECT_EQ(ParameterReader::ToString(glm::vec4(1.0f, 2.0f, 3.0f, 4.5f)),
              "1.000000 2.000000 3.000000 4.500000");
}

// What ToString writes reads back to the same value, to six decimals.
void ExpectRoundTrips() {
    // Half a unit of the sixth decimal is 5e-7, the most that rounding in ToString can lose. The
    // relative part allows for float precision in larger values, where it dominates: for 1234.567
    // it is about 0.0012.
    auto near = [](float a, float b) { return std::fabs(a - b) <= 5e-7f + std::fabs(a) * 1e-6f; };

    for (int value : {0, 1, -1, 123456, INT_MAX, INT_MIN}) {
        int back = 0;
        ParameterReader(ParameterReader::ToString(value)).GetInt(back);
        EXPECT_EQ(back, value);
    }
    // 1e-7 is written as 0.000000 and reads back as 0, which is off by 1e-7 and so still within
    // the 5e-7 allowed.
    for (float value : {0.0f, 1.5f, -0.123456f, 98765.4321f, 1e-7f, -3.25e6f}) {
        float back = 0.0f;
        ParameterReader(ParameterReader::ToString(value)).GetFloat(back);
        EXPECT_TRUE(near(value, back)) << value << " read back as " << back;
    }
    for (bool value : {true, false}) {
        bool back = !value;
        ParameterReader(ParameterReader::ToString(value)).GetBool(back);
        EXPECT_EQ(back, value);
    }

    // The shorter vectors are made from the leading components of v4, so one set of numbers serves
    // as the reference for all three sizes.
    const glm::vec4 v4(0.125f, -7.5f, 1234.567f, -0.000321f);
    glm::vec2 v2back(0.0f);
    ParameterReader(ParameterReader::ToString(glm::vec2(v4))).GetVec2(v2back);
    glm::vec3 v3back(0.0f);
    ParameterReader(ParameterReader::ToString(glm::vec3(v4))).GetVec3(v3back);
    glm::vec4 v4back(0.0f);
    ParameterReader(ParameterReader::ToString(v4)).GetVec4(v4back);
    for (int i = 0; i < 4; ++i) {
        if (i < 2) {
            EXPECT_TRUE(near(v4[i], v2back[i])) << i;
        }
        if (i < 3) {
            EXPECT_TRUE(near(v4[i], v3back[i])) << i;
        }
        EXPECT_TRUE(near(v4[i], v4back[i])) << i;
    }

    const glm::quat q = glm::normalize(glm::quat(0.9f, -0.1f, 0.3f, 0.2f));
    glm::quat qback(1.0f, 0.0f, 0.0f, 0.0f);
    ParameterReader(ParameterReader::ToString(q)).GetQuat(qback);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(q[i], qback[i])) << i;

    glm::mat3 m3(0.0f);
    glm::mat4 m4(0.0f);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            // Gives each element its own value, so a swap of rows and columns can't pass: m4[1][2]
            // is 0.5 - 2.5 + 0.006 = -1.994, while m4[2][1] is 1 - 1.25 + 0.009 = -0.241.
            m4[c][r] = 0.5f * float(c) - 1.25f * float(r) + 0.001f * float(c * 4 + r);
            if (c < 3 && r < 3) m3[c][r] = -m4[c][r] * 3.0f;
        }
    glm::mat3 m3back(1.0f);
    ParameterReader(ParameterReader::ToString(m3)).GetMat3(m3back);
    glm::mat4 m4back(1.0f);
    ParameterReader(ParameterReader::ToString(m4)).GetMat4(m4back);
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) {
            if (c < 3 && r < 3) {
                EXPECT_TRUE(near(m3[c][r], m3back[c][r])) << c << ',' << r;
            }
            EXPECT_TRUE(near(m4[c][r], m4back[c][r])) << c << ',' << r;
        }
}

TEST(ParameterReaderTest, RoundTripsEveryType) { ExpectRoundTrips(); }

// Settings and material files travel between machines: a user's locale with
// a decimal comma must change neither what is written nor how it is read.
class ParameterReaderCommaLocaleTest : public ::testing::Test {
protected:
    // Tries the names in turn until one is installed and really uses a comma. If none does, the
    // test is skipped, and TearDown then finds nothing to undo.
    void SetUp() override {
        // A null argument only asks for the current locale. The answer is copied into a string
        // because later setlocale calls may overwrite the buffer it points to.
        m_previousC = std::setlocale(LC_ALL, nullptr);
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8",
                                 "nl_NL.UTF-8", "it_IT.UTF-8", "es_ES.UTF-8", "ru_RU.UTF-8"}) {
            try {
                std::locale comma(name);
                // Returns the locale that was global until now, which Restore needs.
                m_previousGlobal = std::locale::global(comma);  // sets the C locale too
                m_changed = true;
            } catch (const std::runtime_error&) {
                continue;
            }
            if (std::localeconv()->decimal_point == std::string(",")) return;
            // Undone before the next name is tried; otherwise the next call would save this
            // rejected locale as the previous one.
            Restore();
        }
        GTEST_SKIP() << "no decimal-comma locale is installed (scripts/install-deps.sh makes one)";
    }
    void TearDown() override { Restore(); }

    // The C++ locale goes back first, because setting it can change the C locale as well;
    // setlocale then has the last word. Clearing m_changed makes a second call do nothing.
    void Restore() {
        if (!m_changed) return;
        std::locale::global(m_previousGlobal);
        std::setlocale(LC_ALL, m_previousC.c_str());
        m_changed = false;
    }

private:
    std::string m_previousC;
    std::locale m_previousGlobal;
    bool m_changed = false;
};

TEST_F(ParameterReaderCommaLocaleTest, NumbersKeepTheDecimalPoint) {
    // The locale is really in force: the C library now writes a comma.
    char probe[32];
    std::snprintf(probe, sizeof(probe), "%f", 1.5);
    ASSERT_STREQ(probe, "1,500000");

    EXPECT_EQ(ParameterReader::ToString(1.5f), "1.500000");
    EXPECT_EQ(ParameterReader::ToString(-0.25f), "-0.250000");
    EXPECT_EQ(ParameterReader::ToString(glm::vec3(0.0f, 1.0f, 0.0f)),
              "0.000000 1.000000 0.000000");
    // Also guards against digit grouping: a stream that follows the global C++ locale could write
    // 1.234.567 here.
    EXPECT_EQ(ParameterReader::ToString(1234567), "1234567");
    EXPECT_EQ(ReadFloat("2.5"), 2.5f);
    // A reader that followed the locale would take the comma as the decimal point and return 1.5.
    EXPECT_EQ(ReadFloat("1,5"), 1.0f);
    EXPECT_EQ(ReadFloat("1e3"), 1000.0f);
    EXPECT_EQ(ReadInt("1234567"), 1234567);
    glm::vec2 v2(0.0f);
    ParameterReader("0.5 -1.75").GetVec2(v2);
    EXPECT_EQ(v2, glm::vec2(0.5f, -1.75f));

    ExpectRoundTrips();
}

}  // namespace
