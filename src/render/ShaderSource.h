// The text side of shader compilation: the definitions list a program is
// built with, the split of a GLSL source at its "#version" line, the text
// that is handed to the compiler, and the numbered listing that compile
// reports print. No OpenGL here, so all of it can be checked without a context.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace SB {

struct ShaderDefinition {
    std::string name;
    std::string value; // empty for a bare "#define NAME"
};

struct ShaderDefinitionList {
    // The definitions in list order; empty when the list did not parse.
    std::vector<ShaderDefinition> definitions;
    // False when the text is not a definitions list at all (its first item
    // is not a definition, or a ";" is followed by something that is neither
    // a definition nor the end of the text).
    bool parsed = true;
};

// Parses "NAME[=VALUE]; NAME[=VALUE]; ..." with blanks and tabs around every
// item. Names are letters and "_", values letters, digits and "_". Parsing
// stops quietly at the first character that cannot continue the list, so
// "A=1.5" gives A = 1. An empty or blank text is an empty, parsed list.
ShaderDefinitionList ParseShaderDefinitions(std::string_view text);

// The length of the source's header: everything up to and including the
// line of a leading "#version" directive, which only blanks, line breaks and
// GLSL comments may precede. 0 when the source has no such line.
size_t ShaderHeaderLength(std::string_view source);

struct AssembledShaderSource {
    // Header, one "#define" line per definition, a "#line" directive that
    // gives the body its line numbers in the file, then the body.
    std::string text;
    // The number the listing gives the first line of `text`, chosen so that
    // the body's lines carry their numbers in the file.
    int firstLineNumber = 1;
    // How many "#define" lines were inserted.
    int definitionCount = 0;
    // False when `definitions` was not empty but did not parse.
    bool definitionsParsed = true;
};

AssembledShaderSource AssembleShaderSource(std::string_view definitions, std::string_view source);

// The text line by line as "%3d:\t%s\n", numbered from `firstLineNumber`;
// line breaks ("\n", "\r\n" or "\r") are not printed.
std::string FormatShaderListing(std::string_view text, int firstLineNumber);

} // namespace SB
