/*
 * Sends HTTP requests to one DVID server over a single libcurl handle kept for the object's life.
 * send_request sets the handle up for each call, AppendAnswer writes the body into the caller's
 * results while CheckInterrupted polls a shared flag, and failures come out as DVIDException.
 * After the first transfer that yields a status, PinAddress fixes the server's address for later
 * ones. The object owns the header and resolve lists, because libcurl keeps pointers to them and
 * makes no copy.
 */
#include "dvid/DVIDConnection.h"

#include "dvid/DVIDErrors.h"

#include "dvid/CurlLibrary.h"

#include <cstring>
#include <stdexcept>

namespace libdvid {

namespace {

// What a transfer's callbacks need; lives on send_request's stack.
struct DVIDTransfer {
    BinaryData* results;
    uint64_t bodyLimit;
    const std::atomic<bool>* interrupted;
    CURL* curl;
};

// libcurl's write callback. Returning less than the bytes offered ends the transfer with
// CURLE_WRITE_ERROR, which is how an interruption or an oversized body stops a download. With a
// limit of 100 and 90 bytes held, a piece of 10 is taken and one of 11 refused.
size_t AppendAnswer(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<DVIDTransfer*>(user);
    const size_t bytes = size * count;
    std::string& body = transfer->results->get_data();
    if (transfer->interrupted->load() || body.size() + bytes > transfer->bodyLimit)
        return 0;
    if (body.empty()) {
        // A body of announced length is taken into storage of that size
        // (within the limit) rather than grown by doubling, which would
        // copy it about once more into fresh pages on the way.
        curl_off_t announced = -1;
        // Without an announced length libcurl reports -1 and the string grows as pieces arrive.
        if (Curl().curl_easy_getinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
            announced > 0 && uint64_t(announced) <= transfer->bodyLimit)
            body.reserve(size_t(announced));
    }
    body.append(data, bytes);
    return bytes;
}

// libcurl's progress callback; a nonzero return ends the transfer with CURLE_ABORTED_BY_CALLBACK.
// It also runs while the server is silent, when AppendAnswer is not called.
int CheckInterrupted(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<DVIDTransfer*>(user)->interrupted->load() ? 1 : 0;
}

const char* Verb(HttpMethod method)
{
    switch (method) {
    case HttpMethod::HEAD:
        return "HEAD";
    case HttpMethod::GET:
        return "GET";
    case HttpMethod::POST:
        return "POST";
    case HttpMethod::PUT:
        return "PUT";
    case HttpMethod::DELETE:
        return "DELETE";
    }
    return "GET";
}

std::map<int, std::string> MakeCurlErrorNames()
{
    // The position is the code: names[7] is CURLE_COULDNT_CONNECT. The nullptr keeps place 8, so
    // the later names stay in step, and gets no entry in the map.
    static const char* const names[] = {
        "CURLE_OK", "CURLE_UNSUPPORTED_PROTOCOL", "CURLE_FAILED_INIT", "CURLE_URL_MALFORMAT",
        "CURLE_NOT_BUILT_IN", "CURLE_COULDNT_RESOLVE_PROXY", "CURLE_COULDNT_RESOLVE_HOST",
        "CURLE_COULDNT_CONNECT", nullptr, "CURLE_REMOTE_ACCESS_DENIED", "CURLE_FTP_ACCEPT_FAILED",
        "CURLE_FTP_WEIRD_PASS_REPLY", "CURLE_FTP_ACCEPT_TIMEOUT", "CURLE_FTP_WEIRD_PASV_REPLY",
        "CURLE_FTP_WEIRD_227_FORMAT", "CURLE_FTP_CANT_GET_HOST", "CURLE_HTTP2", "CURLE_FTP_COULDNT_SET_TYPE",
        "CURLE_PARTIAL_FILE", "CURLE_FTP_COULDNT_RETR_FILE", "CURLE_OBSOLETE20", "CURLE_QUOTE_ERROR",
        "CURLE_HTTP_RETURNED_ERROR", "CURLE_WRITE_ERROR", "CURLE_OBSOLETE24", "CURLE_UPLOAD_FAILED",
        "CURLE_READ_ERROR", "CURLE_OUT_OF_MEMORY", "CURLE_OPERATION_TIMEDOUT", "CURLE_OBSOLETE29",
        "CURLE_FTP_PORT_FAILED", "CURLE_FTP_COULDNT_USE_REST", "CURLE_OBSOLETE32", "CURLE_RANGE_ERROR",
        "CURLE_HTTP_POST_ERROR", "CURLE_SSL_CONNECT_ERROR", "CURLE_BAD_DOWNLOAD_RESUME",
        "CURLE_FILE_COULDNT_READ_FILE", "CURLE_LDAP_CANNOT_BIND", "CURLE_LDAP_SEARCH_FAILED",
        "CURLE_OBSOLETE40", "CURLE_FUNCTION_NOT_FOUND", "CURLE_ABORTED_BY_CALLBACK",
        "CURLE_BAD_FUNCTION_ARGUMENT", "CURLE_OBSOLETE44", "CURLE_INTERFACE_FAILED", "CURLE_OBSOLETE46",
        "CURLE_TOO_MANY_REDIRECTS", "CURLE_UNKNOWN_OPTION", "CURLE_TELNET_OPTION_SYNTAX", "CURLE_OBSOLETE50",
        "CURLE_PEER_FAILED_VERIFICATION", "CURLE_GOT_NOTHING", "CURLE_SSL_ENGINE_NOTFOUND",
        "CURLE_SSL_ENGINE_SETFAILED", "CURLE_SEND_ERROR", "CURLE_RECV_ERROR", "CURLE_OBSOLETE57",
        "CURLE_SSL_CERTPROBLEM", "CURLE_SSL_CIPHER", "CURLE_SSL_CACERT", "CURLE_BAD_CONTENT_ENCODING",
        "CURLE_LDAP_INVALID_URL", "CURLE_FILESIZE_EXCEEDED", "CURLE_USE_SSL_FAILED", "CURLE_SEND_FAIL_REWIND",
        "CURLE_SSL_ENGINE_INITFAILED", "CURLE_LOGIN_DENIED", "CURLE_TFTP_NOTFOUND", "CURLE_TFTP_PERM",
        "CURLE_REMOTE_DISK_FULL", "CURLE_TFTP_ILLEGAL", "CURLE_TFTP_UNKNOWNID", "CURLE_REMOTE_FILE_EXISTS",
        "CURLE_TFTP_NOSUCHUSER", "CURLE_CONV_FAILED", "CURLE_CONV_REQD", "CURLE_SSL_CACERT_BADFILE",
        "CURLE_REMOTE_FILE_NOT_FOUND", "CURLE_SSH", "CURLE_SSL_SHUTDOWN_FAILED", "CURLE_AGAIN",
        "CURLE_SSL_CRL_BADFILE", "CURLE_SSL_ISSUER_ERROR", "CURLE_FTP_PRET_FAILED", "CURLE_RTSP_CSEQ_ERROR",
        "CURLE_RTSP_SESSION_ERROR", "CURLE_FTP_BAD_FILE_LIST", "CURLE_CHUNK_FAILED",
        "CURLE_NO_CONNECTION_AVAILABLE", "CURLE_SSL_PINNEDPUBKEYNOTMATCH", "CURLE_SSL_INVALIDCERTSTATUS"};
    static_assert(sizeof(names) / sizeof(names[0]) == 92, "codes 0 to 91");
    std::map<int, std::string> table;
    for (int code = 0; code < 92; ++code)
        if (names[code])
            table.emplace(code, names[code]);
    return table;
}

// Codes without an entry, such as 8 or those above 91, get libcurl's own description instead of a
// constant's name.
std::string CodeName(CURLcode code)
{
    const auto found = curl_error_names.find(static_cast<int>(code));
    return found != curl_error_names.end() ? found->second : std::string(Curl().curl_easy_strerror(code));
}

} // namespace

// Filling the map calls nothing in libcurl, so it does not open the library at program start.
const std::map<int, std::string> curl_error_names = MakeCurlErrorNames();

// LoadCurl is asked first because Curl throws when the library cannot be loaded. The object is
// then still made, with a null handle, and send_request reports the reason. A flag passed in the
// limits is shared with the caller; otherwise the connection makes its own.
DVIDConnection::DVIDConnection(std::string server_address, std::string user, std::string app, DVIDLimits limits)
    : m_curl(LoadCurl() ? Curl().curl_easy_init() : nullptr), m_serverAddress(std::move(server_address)), m_user(std::move(user)),
      m_app(std::move(app)), m_limits(limits),
      m_interrupted(limits.cancel ? limits.cancel : std::make_shared<std::atomic<bool>>(false))
{
    // The request path starts with a slash, so one left here would be doubled.
    while (!m_serverAddress.empty() && m_serverAddress.back() == '/')
        m_serverAddress.pop_back();
}

DVIDConnection::~DVIDConnection()
{
    // Without a handle libcurl may not be loaded, and nothing was made.
    if (!m_curl)
        return;
    // The handle goes before the lists it may still point to. Either list may be null, which
    // curl_slist_free_all accepts.
    Curl().curl_easy_cleanup(static_cast<CURL*>(m_curl));
    Curl().curl_slist_free_all(m_resolve);
    Curl().curl_slist_free_all(m_headers);
}

std::string DVIDConnection::escape(const std::string& text)
{
    // libcurl allocates the result, so it goes back through curl_free once copied. A length of 0
    // makes libcurl measure the text itself, which works for an empty string because it is
    // terminated.
    char* escaped = Curl().curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    if (!escaped)
        throw std::bad_alloc();
    std::string result(escaped);
    Curl().curl_free(escaped);
    return result;
}

// Carries out one request and returns its HTTP status. The parameters are added to the caller's
// `endpoint` itself, so a string passed again would carry them twice. After an exception `results`
// may hold part of an answer.
int DVIDConnection::send_request(std::string& endpoint, HttpMethod method, const BinaryDataHandle& payload,
                                 const BinaryDataHandle& results, std::string& error_msg, BodyKind type,
                                 unsigned long long timeout_seconds, bool check_http_errors)
{
    if (!results)
        throw std::invalid_argument("DVIDConnection::send_request: results");
    if (results->length() != 0)
        throw std::invalid_argument("DVIDConnection::send_request: results->length() == 0");
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl) {
        std::string unavailable;
        LoadCurl(&unavailable);
        throw DVIDException("DVIDConnection error (CURLE_FAILED_INIT): " + m_serverAddress +
                                (unavailable.empty() ? std::string() : " (" + unavailable + ")"),
                            0);
    }

    // 1. Content type; a PLAIN request clears the list an earlier one set.
    curl_slist* headers = nullptr;
    if (type == BodyKind::JSON)
        headers = Curl().curl_slist_append(nullptr, "Content-Type: application/json");
    else if (type == BodyKind::OCTETS)
        headers = Curl().curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    // The handle gets the new list before the old one is freed, so it never points at freed
    // memory.
    Curl().curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    Curl().curl_slist_free_all(m_headers);
    m_headers = headers;
    // Keeps libcurl from using signals for its time limits, which does not go together with
    // several threads.
    Curl().curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);

    // 2, 3. The user and application parameters.
    endpoint += endpoint.find('?') == std::string::npos ? "?u=" : "&u=";
    // Escaping keeps a '&' in either value from starting a parameter of its own: "/x" with user "a
    // b" and application "c" becomes "/x?u=a%20b&app=c".
    endpoint += escape(m_user) + "&app=" + escape(m_app);

    // 4. Always the configured address: its scheme and host name stay, and
    // the pinned address (CURLOPT_RESOLVE) spares the look-up.
    const std::string url = m_serverAddress + "/api" + endpoint;

    // 5. Request line, body and limits.
    Curl().curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    Curl().curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect's 3xx status is handed back like any other, and raises when check_http_errors is
    // set.
    Curl().curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    const bool hasBody = payload && payload->length() > 0;
    if (hasBody) {
        // The size is given because a binary body may contain zero bytes. libcurl does not copy
        // the body, so the payload must stay unchanged until the transfer ends.
        Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload->length()));
        Curl().curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload->get_data().data());
    } else {
        // Also takes the handle out of the POST mode an earlier request with a body left it in.
        Curl().curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }
    // Has to follow CURLOPT_HTTPGET, which turns the body back on and would undo a HEAD.
    Curl().curl_easy_setopt(curl, CURLOPT_NOBODY, method == HttpMethod::HEAD ? 1L : 0L);
    // Changes only the word in the request line: a PUT with a body travels as a POST transfer
    // named PUT.
    Curl().curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, Verb(method));
    // Every transfer ends in the limits' total time, or in the caller's
    // when that is shorter.
    long totalSeconds = m_limits.request_time_limit_seconds > 0 ? m_limits.request_time_limit_seconds : 0;
    // Zero means no limit in either value and must not win as the shorter: 30 and 10 give 10, 30
    // and 0 give 30, 0 and 60 give 60.
    if (timeout_seconds > 0 && (totalSeconds == 0 || timeout_seconds < static_cast<unsigned long long>(totalSeconds)))
        totalSeconds = static_cast<long>(timeout_seconds);
    Curl().curl_easy_setopt(curl, CURLOPT_TIMEOUT, totalSeconds);
    Curl().curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, m_limits.connect_timeout_seconds);
    Curl().curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_limits.stall_seconds);
    // Refuses an answer by its announced size; AppendAnswer holds the limit where none is
    // announced.
    Curl().curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limits.body_limit_bytes));

    // 6. The answer goes straight into the results.
    DVIDTransfer transfer{results.get(), m_limits.body_limit_bytes, m_interrupted.get(), curl};
    Curl().curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendAnswer);
    Curl().curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    // Progress reports are off by default, and CheckInterrupted would then not be called.
    Curl().curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    Curl().curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CheckInterrupted);
    Curl().curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    char errorBuffer[CURL_ERROR_SIZE];
    // libcurl writes here only when something fails, so the zeros make error_msg empty after a
    // success.
    std::memset(errorBuffer, 0, sizeof(errorBuffer));
    Curl().curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);

    // 7. Transfer.
    const CURLcode code = m_interrupted->load() ? CURLE_ABORTED_BY_CALLBACK : Curl().curl_easy_perform(curl);
    long status = 0;
    Curl().curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // The handle outlives this stack frame, so it must let go of the buffer before the function
    // returns or throws.
    Curl().curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);

    // 8. Pin the address of the first transfer that reached the server.
    if (m_pinnedAddress.empty() && status != 0)
        PinAddress();

    // 9. Transport failure.
    if (code != CURLE_OK)
        throw DVIDException("DVIDConnection error (" + CodeName(code) + "): " + url, static_cast<int>(status));

    // 10 to 12.
    error_msg = errorBuffer;
    // Only 200 passes the check, so a 204 raises too. With the check off, a 404 comes back as the
    // status and its body stays in `results`.
    if (check_http_errors && status != 200)
        throw DVIDException("DVIDException for " + endpoint + "\n" + error_msg + "\n" + results->get_data(),
                            static_cast<int>(status));
    return static_cast<int>(status);
}

// Builds the "host:port:address" entry of CURLOPT_RESOLVE from the transfer just made. When a
// detail is missing nothing is pinned, and the next transfer with a status tries again. The
// strings from curl_easy_getinfo belong to the handle and are not freed here.
void DVIDConnection::PinAddress()
{
    CURL* curl = static_cast<CURL*>(m_curl);
    char* primaryIp = nullptr;
    long primaryPort = 0;
    char* effectiveUrl = nullptr;
    if (Curl().curl_easy_getinfo(curl, CURLINFO_PRIMARY_IP, &primaryIp) != CURLE_OK || !primaryIp || !*primaryIp ||
        Curl().curl_easy_getinfo(curl, CURLINFO_PRIMARY_PORT, &primaryPort) != CURLE_OK || primaryPort <= 0 ||
        Curl().curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effectiveUrl) != CURLE_OK || !effectiveUrl)
        return;
    CURLU* parsed = Curl().curl_url();
    char* host = nullptr;
    if (parsed && Curl().curl_url_set(parsed, CURLUPART_URL, effectiveUrl, 0) == CURLUE_OK &&
        Curl().curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) {
        const std::string ip = primaryIp;
        // An IPv6 address has colons of its own, and the brackets set it apart from the fields
        // before it.
        const std::string address = ip.find(':') != std::string::npos ? "[" + ip + "]" : ip;
        m_pinnedAddress = std::string(host) + ":" + std::to_string(primaryPort) + ":" + address;
        m_resolve = Curl().curl_slist_append(nullptr, m_pinnedAddress.c_str());
        Curl().curl_easy_setopt(curl, CURLOPT_RESOLVE, m_resolve);
    }
    // Both calls accept null, so this also ends the path where parsing failed.
    Curl().curl_free(host);
    Curl().curl_url_cleanup(parsed);
}

} // namespace libdvid
