// Base64 with the RFC 4648 alphabet, without line breaks.
//
// Thread safety: both functions are reentrant; decoding depends on the
// process-wide C locale through isalnum.
#pragma once

#include <string>

// Every three bytes become four characters; a final group of one or two bytes
// is padded with "==" or "=".
std::string base64_encode(const unsigned char* bytes, unsigned int length);

// Never fails: decoding stops at the first "=" and at the first character that
// is neither alphanumeric nor "+" nor "/" (so whitespace and line breaks end
// it). A final group of k < 4 characters yields k - 1 bytes.
std::string base64_decode(const std::string& text);
