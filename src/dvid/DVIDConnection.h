// DVIDConnection: one HTTP connection to one DVID server. Requests run
// synchronously on the caller's thread through one libcurl handle, reused so
// that the connection stays open between requests. Every URL is the
// configured address + "/api" + the endpoint, and every endpoint gets the
// query parameters "u" (the user) and "app" (the application).
//
// The first request that reaches the server pins the address it resolved
// to: later requests go to the same address without a name look-up, while
// keeping the configured scheme and host name. Only http and https are
// spoken. Every request has a connect time-out and ends when the server
// stalls, when it has lasted the total time limit or sends more than the
// body limit (DVIDLimits).
//
// Failures: a transport failure raises DVIDException with status 0 (or the
// status that arrived) and the text "DVIDConnection error (<libcurl code
// name>): <URL>"; a status other than 200 while checking raises
// DVIDException "DVIDException for <endpoint>\n<error text>\n<body>".
//
// Ownership: held by value by its node service. Thread safety: one request
// at a time; interrupt() alone may be called from any thread.
#pragma once

#include "dvid/BinaryData.h"
#include "dvid/DVIDLimits.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>

struct curl_slist;

namespace libdvid {

enum class HttpMethod : int { HEAD = 0, GET = 1, POST = 2, PUT = 3, DELETE = 4 };

// The request body's content type: PLAIN sends no Content-Type header.
enum class BodyKind : int { PLAIN = 0, JSON = 1, OCTETS = 2 };

// libcurl's result codes 0 to 91 (but 8, which has no name) by their names.
extern const std::map<int, std::string> curl_error_names;

class DVIDConnection {
public:
    // Trailing "/" are removed from `server_address`. Performs no request.
    DVIDConnection(std::string server_address, std::string user, std::string app, DVIDLimits limits = {});
    ~DVIDConnection();

    DVIDConnection(const DVIDConnection&) = delete;
    DVIDConnection& operator=(const DVIDConnection&) = delete;

    // Sends `method` to the endpoint (the path below "/api", beginning with
    // "/", perhaps with a query), to which the "u" and "app" parameters are
    // appended in place. `payload` (may be null or empty) is the body;
    // `results` must be given and empty, and receives the answer's body.
    // `error_msg` receives libcurl's error text. `timeout_seconds` bounds the
    // whole transfer (0: the limits' total time limit alone, which also caps
    // a longer one). Returns the HTTP status.
    int send_request(std::string& endpoint, HttpMethod method, const BinaryDataHandle& payload,
                     const BinaryDataHandle& results, std::string& error_msg, BodyKind type,
                     unsigned long long timeout_seconds, bool check_http_errors = true);

    // Ends the request under way (as a transport failure) and every later
    // one. Any thread.
    void interrupt() { m_interrupted->store(true); }
    bool is_interrupted() const { return m_interrupted->load(); }

    const std::string& get_addr() const { return m_serverAddress; }
    // "host:port:numeric address" once a request reached the server, empty
    // before.
    const std::string& get_pinned_address() const { return m_pinnedAddress; }
    const DVIDLimits& get_limits() const { return m_limits; }

    // Percent-encodes every byte but ASCII letters, digits and "-._~".
    static std::string escape(const std::string& text);

private:
    void PinAddress();

    void* m_curl;
    std::string m_serverAddress;
    std::string m_pinnedAddress;
    curl_slist* m_resolve = nullptr;
    curl_slist* m_headers = nullptr;
    std::string m_user;
    std::string m_app;
    DVIDLimits m_limits;
    // The limits' cancel flag, or one of its own.
    std::shared_ptr<std::atomic<bool>> m_interrupted;
};

} // namespace libdvid
