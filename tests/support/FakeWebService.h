// Test helper: a scripted HTTP/1.1 web service on 127.0.0.1, port chosen by
// the system, for the web clients' tests and benchmarks. It answers each
// request from a table of replies (by method and target, the target with its
// query first, then without) or from a handler, and 404 otherwise. A reply
// may delay, stay silent, be held until the test lets it go, pause after its
// head, trickle its body a byte at a time, send it chunked without a length,
// close in the middle of it, send an interim "100 Continue" first, or
// redirect. Every request received is kept
// for the test to inspect. Connections are kept alive as a client asks.
//
// Every wait of the service ends when it stops, so a test never hangs on it;
// the destructor stops it.
//
// Thread safety: the routing and inspection calls may be made from any
// thread while the service runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace LumivoxTest {

class FakeWebService {
public:
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // When set, sent in place of `body`: a large answer served many
        // times is held once, not copied for every request.
        std::shared_ptr<const std::string> sharedBody;
        // Milliseconds before anything is sent.
        int delayMs = 0;
        // Reads the request and sends nothing until the service stops.
        bool silent = false;
        // Milliseconds between the head and the body.
        int pauseAfterHeadMs = 0;
        // When above 0, the body goes one byte at a time, this many
        // milliseconds apart.
        int trickleMs = 0;
        // "Transfer-Encoding: chunked" and no length.
        bool chunked = false;
        // When set, the connection closes after this many body bytes while
        // the whole length is announced.
        std::optional<size_t> closeAfterBodyBytes;
        // "HTTP/1.1 100 Continue" (with a header of its own) before the answer.
        bool interimContinue = false;
        // When set, the answer waits until it returns true (asked every
        // 100 ms), the client kept from its idle limit meanwhile by an
        // interim "HTTP/1.1 102 Processing" every second.
        std::function<bool()> holdUntil;

        const std::string& Body() const { return sharedBody ? *sharedBody : body; }

        static Reply Text(std::string body, int status = 200);
        static Reply Json(std::string body, int status = 200);
        static Reply Redirect(std::string location, int status = 302);
    };

    struct Received {
        std::string method;
        // The request target as sent: path and query.
        std::string target;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;

        // Every value of the header field `name` (case-insensitive), in order.
        std::vector<std::string> HeaderValues(const std::string& name) const;
    };

    using Handler = std::function<Reply(const Received&)>;

    // Listens at once; fails the current test when it cannot.
    FakeWebService();
    ~FakeWebService();

    FakeWebService(const FakeWebService&) = delete;
    FakeWebService& operator=(const FakeWebService&) = delete;

    uint16_t Port() const { return m_port; }
    // "http://127.0.0.1:<port>", without a trailing "/".
    std::string Base() const;

    // The reply to `method` on `target` (a path, with or without a query).
    void Route(const std::string& method, const std::string& target, Reply reply);
    // The reply to everything no route names.
    void SetHandler(Handler handler);

    std::vector<Received> Requests() const;
    size_t RequestCount() const;
    // Waits (bounded by `timeoutMs`) until `count` requests have arrived.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // Connections accepted so far.
    size_t ConnectionCount() const;

    void Stop();

private:
    void AcceptLoop();
    void Serve(int fd);
    // Sleeps `ms`, ending early when the service stops; false once stopped.
    bool Sleep(int ms) const;
    Reply Answer(const Received& request) const;

    int m_listenFd = -1;
    uint16_t m_port = 0;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stop = false;                          // guarded by m_mutex
    std::map<std::string, Reply> m_routes;        // guarded by m_mutex
    Handler m_handler;                            // guarded by m_mutex
    std::vector<Received> m_received;             // guarded by m_mutex
    std::vector<int> m_connections;               // guarded by m_mutex
    std::vector<std::thread> m_connectionThreads; // guarded by m_mutex
    std::thread m_acceptThread;
};

} // namespace LumivoxTest
