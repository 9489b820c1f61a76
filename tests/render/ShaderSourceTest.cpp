/*
 * Checks the text work done on a shader before GL sees it, so no context is needed. A definition
 * list is parsed, the header up to and including the version line is measured, and the two are
 * joined: header, one #define per definition, a #line directive, then the body. The listing
 * formatter numbers the result from the assembled text's first line number, so that body lines
 * carry the numbers they have in the file. The tests are mostly tables of inputs with the exact
 * text expected.
 */
#include "render/ShaderSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Flattens a list into one string so that a row needs a single comparison: A and B with value 2
// give "A|B=2|". An empty value drops the equals sign, so "B=" and "B" look the same here.
std::string Lines(const SB::ShaderDefinitionList& list)
{
    std::string text;
    for (const auto& definition : list.definitions)
        text += definition.name + (definition.value.empty() ? "" : "=" + definition.value) + "|";
    return text;
}

} // namespace

// A semicolon may end the list, but one followed by something other than a name voids it: "A;"
// gives A, while "A;9" loses even the A already read. Other unexpected text merely ends the list,
// as in "A B".
TEST(ShaderDefinitions, ParseLikeTheDefinitionsGrammar)
{
    const struct {
        const char* text;
        bool parsed;
        const char* definitions; // name=value| per definition
    } cases[] = {
        {"", true, ""},
        {" \t ", true, ""},
        {"A", true, "A|"},
        {"A; B=2", true, "A|B=2|"},
        {"\tA_b ;\tC=x_9 ; ", true, "A_b|C=x_9|"},
        {"A;", true, "A|"},
        {"B=", true, "B|"},
        // Parsing stops quietly where the list cannot go on.
        {"A=1.5;B", true, "A=1|"},
        {"A B", true, "A|"},
        {"A = 1", true, "A|"},
        // Not a list: no definitions at all.
        {"9A", false, ""},
        {"=1", false, ""},
        {"A;9", false, ""},
        {"A;B;;C", false, ""},
        {"A1", true, "A|"}, // names have no digits: the list ends after "A"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const SB::ShaderDefinitionList list = SB::ParseShaderDefinitions(c.text);
        EXPECT_EQ(list.parsed, c.parsed);
        // Compared for rejected rows as well: a failed parse must not leave the definitions read
        // so far in the list.
        EXPECT_EQ(Lines(list), c.definitions);
    }
}

TEST(ShaderSource, HeaderIsTheVersionLineWithWhatMayPrecedeIt)
{
    const struct {
        const char* name;
        std::string source;
        std::string header;
    } cases[] = {
        {"plain", "#version 330 core\nvoid main() {}\n", "#version 330 core\n"},
        {"CR LF", "#version 330\r\nvoid main() {}\r\n", "#version 330\r\n"},
        {"blanks inside", "  # \tversion\t450   compatibility\nx", "  # \tversion\t450   compatibility\n"},
        {"comments before", "// licence\n/* block\n comment */\n#version 430\nbody",
         "// licence\n/* block\n comment */\n#version 430\n"},
        {"rest of the line stays in the header", "#version 330 core // note\nbody", "#version 330 core // note\n"},
        {"at the end of the text", "#version 330", "#version 330"},
        {"no version", "void main() {}\n", ""},
        {"text before the directive", "precision highp float;\n#version 330\n", ""},
        {"no digits", "#version core\n", ""},
        {"no blank after version", "#version330\n", ""},
        {"unterminated comment", "/* open\n#version 330\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cutting the source at the returned length shows a wrong header as text. A length of 0
        // gives the empty string and means that no usable version line was found.
        EXPECT_EQ(c.source.substr(0, SB::ShaderHeaderLength(c.source)), c.header);
    }
}

TEST(ShaderSource, DefinitionsFollowTheVersionLineAndTheBodyKeepsItsLineNumbers)
{
    const SB::AssembledShaderSource assembled =
        SB::AssembleShaderSource("A; B=2", "#version 330 core\nvoid main()\n{\n}\n");
    EXPECT_EQ(assembled.text, "#version 330 core\n#define A\n#define B 2\n#line 2\nvoid main()\n{\n}\n");
    EXPECT_EQ(assembled.definitionCount, 2);
    EXPECT_EQ(assembled.firstLineNumber, -2);
    EXPECT_EQ(SB::FormatShaderListing(assembled.text, assembled.firstLineNumber),
              " -2:\t#version 330 core\n"
              " -1:\t#define A\n"
              "  0:\t#define B 2\n"
              "  1:\t#line 2\n"
              "  2:\tvoid main()\n"
              "  3:\t{\n"
              "  4:\t}\n");
}

// "#line n" names the body's first line as it stands in the file, in the
// way the source's GLSL version reads the directive: before 3.30 it numbers
// the following line n + 1.
TEST(ShaderSource, LineDirectiveMatchesTheFileForEveryHeaderAndVersion)
{
    const struct {
        const char* name;
        const char* source;
        const char* definitions;
        const char* expected;
    } cases[] = {
        {"no version line", "void main() {}\n", "A;B;C",
         "#define A\n#define B\n#define C\n#line 0\nvoid main() {}\n"},
        {"GLSL 1.20", "#version 120\nx\n", "A", "#version 120\n#define A\n#line 1\nx\n"},
        {"GLSL 1.50", "#version 150\nx\n", "A", "#version 150\n#define A\n#line 1\nx\n"},
        {"GLSL 3.30, one definition", "#version 330\nx\n", "A", "#version 330\n#define A\n#line 2\nx\n"},
        {"GLSL 4.50, three definitions", "#version 450\nx\n", "A;B=1;C",
         "#version 450\n#define A\n#define B 1\n#define C\n#line 2\nx\n"},
        {"GLSL ES 1.00", "#version 100\nx\n", "A", "#version 100\n#define A\n#line 2\nx\n"},
        {"GLSL ES 3.00", "#version 300 es\nx\n", "A", "#version 300 es\n#define A\n#line 2\nx\n"},
        {"comment lines before the version", "// a\n// b\n#version 330\nx\n", "A",
         "// a\n// b\n#version 330\n#define A\n#line 4\nx\n"},
        {"version line without line break", "#version 330", "A", "#version 330\n#define A\n#line 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SB::AssembledShaderSource assembled = SB::AssembleShaderSource(c.definitions, c.source);
        EXPECT_EQ(assembled.text, c.expected);
    }
}

TEST(ShaderSource, WithoutDefinitionsTheSourceIsCompiledAsItIs)
{
    // Two blank lists and two that do not parse: either way nothing is inserted, not even a #line,
    // and numbering starts at 1.
    for (const char* definitions : {"", "  ", "9bad", "A;;"}) {
        SCOPED_TRACE(definitions);
        const std::string source = "#version 330\nvoid main() {}\n";
        const SB::AssembledShaderSource assembled = SB::AssembleShaderSource(definitions, source);
        EXPECT_EQ(assembled.text, source);
        EXPECT_EQ(assembled.firstLineNumber, 1);
        EXPECT_EQ(assembled.definitionCount, 0);
        // True for the two blank texts only. This flag is what tells a rejected list from an empty
        // one, as the assembled text is the same for both.
        EXPECT_EQ(assembled.definitionsParsed, std::string(definitions).find_first_not_of(' ') == std::string::npos);
    }
}

TEST(ShaderSource, ListingNumbersEveryLineWhateverItsLineBreak)
{
    // CR LF counts as one break and a lone CR as another. The last line has no break in the input
    // but gets one in the listing.
    EXPECT_EQ(SB::FormatShaderListing("a\r\nb\rc\n\nd", 1), "  1:\ta\n  2:\tb\n  3:\tc\n  4:\t\n  5:\td\n");
    EXPECT_EQ(SB::FormatShaderListing("", 1), "");
    EXPECT_EQ(SB::FormatShaderListing("x\n", 998), "998:\tx\n");
}
