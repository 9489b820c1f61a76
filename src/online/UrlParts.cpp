/*
 * Takes addresses apart and resolves references with libcurl's own URL parser. Both public
 * functions load the library if needed, create a parser handle, read the parts as copied strings
 * and free the handle before returning. Without the library or a handle they return false or an
 * empty string.
 */
#include "online/UrlParts.h"

#include "dvid/CurlLibrary.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace Online {

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string GetPart(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    std::string text;
    if (Curl().curl_url_get(url, part, &value, 0) == CURLUE_OK && value)
        text = value;
    // Reached on failure too: value is then still null, which curl_free accepts.
    Curl().curl_free(value);
    return text;
}

} // namespace

bool SplitUrl(const std::string& url, UrlParts& parts)
{
    CURLU* parsed = LoadCurl() ? Curl().curl_url() : nullptr;
    if (!parsed)
        return false;
    // Flags of 0 guess no scheme, so "example.com/x" fails here and leaves parts untouched.
    bool ok = Curl().curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    if (ok) {
        parts.scheme = Lower(GetPart(parsed, CURLUPART_SCHEME));
        std::string host = Lower(GetPart(parsed, CURLUPART_HOST));
        // libcurl keeps the brackets of an IPv6 host: "[::1]" becomes "::1".
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        parts.host = host;
        char* port = nullptr;
        parts.port = 0;
        if (Curl().curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port)
            parts.port = std::atoi(port);
        Curl().curl_free(port);
        ok = !parts.host.empty();
    }
    Curl().curl_url_cleanup(parsed);
    return ok;
}

std::string ResolveUrl(const std::string& base, const std::string& reference)
{
    CURLU* parsed = LoadCurl() ? Curl().curl_url() : nullptr;
    if (!parsed)
        return {};
    std::string resolved;
    if (Curl().curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        Curl().curl_url_set(parsed, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK)
        resolved = GetPart(parsed, CURLUPART_URL);
    Curl().curl_url_cleanup(parsed);
    return resolved;
}

} // namespace Online
