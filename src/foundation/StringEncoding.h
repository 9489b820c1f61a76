// StringEncoding: conversions between narrow code-page strings, wide strings
// and UTF-8, and the byte maps between code page 437 and ISO 8859-1 that zip
// entry names need.
//
// Narrow strings are in the current C locale's code page unless UTF-8 is
// named. Wide strings are UTF-32 on this platform (wchar_t is 32 bits), so the
// UTF-8 conversions keep every code point whole: one wchar_t per code point.
//
// Thread safety: every function is reentrant; the narrow/wide conversions
// depend on the process-wide C locale. The code-page maps are constant tables.
#pragma once

#include <string>

namespace StringEncoding {

// mbsrtowcs in the current C locale; empty when the input cannot be converted.
std::wstring ASCIIToUnicode(const std::string& text);
// wcsrtombs in the current C locale; empty when a character cannot be
// represented.
std::string UnicodeToASCII(const std::wstring& text);
// One UTF-8 sequence (one to four bytes) per code point. A value above
// 0x10FFFF writes "bad conversion" to standard error and yields "".
std::string UnicodeToUTF8(const std::wstring& text);
// ASCIIToUnicode, then UnicodeToUTF8.
std::string ASCIIToUTF8(const std::string& text);
// Decodes a NUL-terminated UTF-8 text, one wchar_t per sequence. Throws
// std::range_error("bad conversion") for a stray continuation byte as lead,
// a bad continuation byte, or a code point above 0x10FFFF. Lead bytes up to
// 0xFF are accepted as the old five- and six-byte forms.
std::wstring UTF8ToUnicode(const char* utf8);

// Replace each byte that the 55-entry map holds; the length never changes.
std::string CP437ToLatin1(const std::string& text);
std::string Latin1ToCP437(const std::string& text);

} // namespace StringEncoding
