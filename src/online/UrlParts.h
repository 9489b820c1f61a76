// The parts of a web address that decide where a request goes: its scheme,
// host and port, as the transport itself reads them (so that a check on them
// cannot be fooled by an address the transport reads otherwise), and a
// reference resolved against the address it was found in (a redirect's
// "Location").
//
// Thread safety: plain functions, any thread.
#pragma once

#include <string>

namespace Online {

struct UrlParts {
    std::string scheme; // lower case: "http", "https", "file", ...
    std::string host;   // lower case, without port or brackets
    // The port the transport connects to: the one the address names, else
    // the scheme's default (80 for http, 443 for https); 0 when the scheme
    // has none the transport knows.
    int port = 0;
};

// False when the address does not parse or names no host.
bool SplitUrl(const std::string& url, UrlParts& parts);
// `reference` (absolute, or relative to `base`) as an absolute address;
// empty when it does not resolve.
std::string ResolveUrl(const std::string& base, const std::string& reference);

} // namespace Online
