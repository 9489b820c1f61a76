/*
 * Runs a small HTTP server on threads of its own: one accepts connections, and each connection
 * gets a thread that reads requests, asks Answer for a reply and plays it out with its scripted
 * delays and cuts. m_mutex guards the routes, the handler, the request log and the connection
 * lists. m_changed announces both a new request and the stop, so waits on either share it. Waits
 * on sockets are cut into short polls and timed waits watch m_stop, which lets Stop join every
 * thread.
 */
#include "support/FakeWebService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

namespace LumivoxTest {
namespace {

// The longest an idle poll goes on before its thread looks at m_stop again.
constexpr int kPollStepMs = 50;
// A request head larger than this is not one of ours.
constexpr size_t kMaxHeadBytes = 64 * 1024;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

std::string Trim(const std::string& text)
{
    const size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

const char* Reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

bool SendAll(int fd, const char* data, size_t size)
{
    // send may take only part of the data, so the rest is offered again until nothing is left.
    // MSG_NOSIGNAL turns a client that has hung up into a false return instead of a SIGPIPE that
    // would end the test process.
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

bool SendAll(int fd, const std::string& text)
{
    return SendAll(fd, text.data(), text.size());
}

} // namespace

FakeWebService::Reply FakeWebService::Reply::Text(std::string body, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "text/plain"}};
    reply.body = std::move(body);
    return reply;
}

FakeWebService::Reply FakeWebService::Reply::Json(std::string body, int status)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    reply.body = std::move(body);
    return reply;
}

FakeWebService::Reply FakeWebService::Reply::Redirect(std::string location, int status)
{
    // No body is set, so Serve announces a Content-Length of 0.
    Reply reply;
    reply.status = status;
    reply.headers = {{"Location", std::move(location)}};
    return reply;
}

std::vector<std::string> FakeWebService::Received::HeaderValues(const std::string& name) const
{
    std::vector<std::string> values;
    for (const auto& [field, value] : headers)
        if (Lower(field) == Lower(name))
            values.push_back(value);
    return values;
}

FakeWebService::FakeWebService()
{
    m_listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // Port 0 lets the system choose, and getsockname then writes the chosen port into `address`.
    // On failure the object still exists, with port 0 and no accept thread, which Stop allows for.
    if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(m_listenFd, 256) != 0 ||
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "The fake web service cannot listen: " << std::strerror(errno);
        return;
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

FakeWebService::~FakeWebService()
{
    Stop();
}

std::string FakeWebService::Base() const
{
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeWebService::Route(const std::string& method, const std::string& target, Reply reply)
{
    std::lock_guard lock(m_mutex);
    // A second call with the same method and target replaces the reply; requests already being
    // answered keep their own copy.
    m_routes[method + " " + target] = std::move(reply);
}

void FakeWebService::SetHandler(Handler handler)
{
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

std::vector<FakeWebService::Received> FakeWebService::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_received;
}

size_t FakeWebService::RequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_received.size();
}

bool FakeWebService::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // A stop ends the wait too, so the count is checked once more to tell the two outcomes apart.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_received.size() >= count || m_stop; }) &&
           m_received.size() >= count;
}

size_t FakeWebService::ConnectionCount() const
{
    std::lock_guard lock(m_mutex);
    // Threads of closed connections stay in the list until Stop empties it, so read this count
    // before stopping.
    return m_connectionThreads.size();
}

// The order matters. The flag and the shutdowns come first, so that blocked reads and sends
// return; the accept thread is joined next, after which no connection thread can be added; only
// then are those threads joined and the listener closed. Later calls return at once. A handler
// must not call this, as it runs with m_mutex held.
void FakeWebService::Stop()
{
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(m_mutex);
        if (m_stop)
            return;
        m_stop = true;
        // Serve removes and closes a descriptor under this same mutex, so each one listed here is
        // still open and its number has not been reused.
        for (const int fd : m_connections)
            ::shutdown(fd, SHUT_RDWR);
    }
    m_changed.notify_all();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    {
        // The threads are moved out and joined without the lock, because Serve takes m_mutex on
        // its way out and would otherwise deadlock with the join.
        std::lock_guard lock(m_mutex);
        threads.swap(m_connectionThreads);
    }
    for (std::thread& thread : threads)
        thread.join();
    if (m_listenFd >= 0)
        ::close(m_listenFd);
    m_listenFd = -1;
}

bool FakeWebService::Sleep(int ms) const
{
    std::unique_lock lock(m_mutex);
    // Arriving requests also notify m_changed, but the predicate sends the wait back to sleep
    // until the time is up or the service stops.
    return !m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stop; });
}

void FakeWebService::AcceptLoop()
{
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                return;
        }
        pollfd listening{m_listenFd, POLLIN, 0};
        if (::poll(&listening, 1, kPollStepMs) <= 0)
            continue;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        // Without this, small writes such as single trickled bytes could be held back and merged
        // by the system.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        std::lock_guard lock(m_mutex);
        // Stop may have run its shutdowns since the check at the top of the loop; a connection
        // added now would miss them, so it is closed here.
        if (m_stop) {
            ::close(fd);
            return;
        }
        // Listed before its thread starts, since Serve removes the entry when it ends.
        m_connections.push_back(fd);
        m_connectionThreads.emplace_back([this, fd] { Serve(fd); });
    }
}

// The exact target wins over the one without its query: a route for "/a" also answers "/a?x=1",
// unless that has a route of its own. The handler is called with m_mutex held, so handler calls
// never overlap, and a handler must not call Requests, Route or anything else here that locks.
FakeWebService::Reply FakeWebService::Answer(const Received& request) const
{
    std::lock_guard lock(m_mutex);
    auto found = m_routes.find(request.method + " " + request.target);
    if (found == m_routes.end())
        found = m_routes.find(request.method + " " + request.target.substr(0, request.target.find('?')));
    if (found != m_routes.end())
        return found->second;
    if (m_handler)
        return m_handler(request);
    return Reply::Text("not found", 404);
}

void FakeWebService::Serve(int fd)
{
    // Holds bytes received but not yet used. It outlives a single request, so the start of a
    // following request that arrived early is kept for the next round.
    std::string buffer;
    char chunk[64 * 1024];
    // Reads more bytes into the buffer; false when the peer has gone or the
    // service stops.
    auto readMore = [&]() {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (m_stop)
                    return false;
            }
            pollfd peer{fd, POLLIN, 0};
            const int ready = ::poll(&peer, 1, kPollStepMs);
            if (ready < 0)
                return false;
            // Silence from the client is no error: an idle connection stays open until the peer
            // leaves or the service stops.
            if (ready == 0)
                continue;
            const ssize_t got = ::recv(fd, chunk, sizeof(chunk), 0);
            if (got <= 0)
                return false;
            buffer.append(chunk, size_t(got));
            return true;
        }
    };

    bool keepOpen = true;
    while (keepOpen) {
        size_t headEnd;
        while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
            // A head that grows past the limit without its blank line drops the connection
            // unanswered.
            if (buffer.size() > kMaxHeadBytes || !readMore())
                keepOpen = false;
            if (!keepOpen)
                break;
        }
        if (!keepOpen)
            break;

        Received request;
        const std::string head = buffer.substr(0, headEnd);
        buffer.erase(0, headEnd + 4);
        size_t lineEnd = head.find("\r\n");
        const std::string requestLine = head.substr(0, lineEnd);
        const size_t firstSpace = requestLine.find(' ');
        const size_t secondSpace = requestLine.find(' ', firstSpace + 1);
        request.method = requestLine.substr(0, firstSpace);
        // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so the target is the 4 characters
        // from position 4, "/a?b".
        request.target = requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
        // lineEnd marks the line break before the next field. The last field has none after it,
        // because the head was cut before its closing blank line, so it runs to the end.
        while (lineEnd != std::string::npos) {
            const size_t start = lineEnd + 2;
            lineEnd = head.find("\r\n", start);
            const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
            const size_t colon = line.find(':');
            if (colon != std::string::npos)
                request.headers.emplace_back(line.substr(0, colon), Trim(line.substr(colon + 1)));
        }
        const std::vector<std::string> lengths = request.HeaderValues("Content-Length");
        const size_t bodyLength = lengths.empty() ? 0 : size_t(std::stoull(lengths.front()));
        // Such a client holds its body back until it is told to go on, so the interim answer must
        // be sent before the body is read.
        const std::vector<std::string> expect = request.HeaderValues("Expect");
        if (!expect.empty() && Lower(expect.front()) == "100-continue" && bodyLength > 0 &&
            !SendAll(fd, "HTTP/1.1 100 Continue\r\n\r\n"))
            break;
        while (buffer.size() < bodyLength && readMore()) {
        }
        if (buffer.size() < bodyLength)
            break;
        request.body = buffer.substr(0, bodyLength);
        buffer.erase(0, bodyLength);
        const std::vector<std::string> connection = request.HeaderValues("Connection");
        // HTTP/1.1 connections persist unless the client asks for "close".
        keepOpen = connection.empty() || Lower(connection.front()) != "close";

        // The reply is chosen before the request is logged, so when WaitForRequests returns, the
        // handler's effects for that request are already in place. The answer itself may not have
        // been sent yet, which lets a test count silent and held requests.
        const Reply reply = Answer(request);
        {
            std::lock_guard lock(m_mutex);
            m_received.push_back(request);
        }
        m_changed.notify_all();

        if (reply.delayMs > 0 && !Sleep(reply.delayMs))
            break;
        if (reply.silent) {
            // One day stands for "until the service stops"; Stop wakes it early.
            Sleep(24 * 3600 * 1000);
            break;
        }
        if (reply.holdUntil) {
            bool held = true;
            // Each round lasts 100 ms and every tenth one (tick 9, 19, ...) sends the interim line
            // first. holdUntil is asked without m_mutex held, so it may use the inspection calls.
            // A failed send or a stop ends the hold and the connection.
            for (int tick = 0; held && !reply.holdUntil(); ++tick)
                held = (tick % 10 != 9 || SendAll(fd, "HTTP/1.1 102 Processing\r\n\r\n")) && Sleep(100);
            if (!held)
                break;
        }
        if (reply.interimContinue && !SendAll(fd, "HTTP/1.1 100 Continue\r\nX-Interim: yes\r\n\r\n"))
            break;
        std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
        // A reply that brings its own Content-Length keeps it, so a test can announce a length
        // other than the true one.
        bool hasLength = false;
        for (const auto& [name, value] : reply.headers) {
            out += name + ": " + value + "\r\n";
            hasLength = hasLength || Lower(name) == "content-length";
        }
        if (reply.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!hasLength)
            out += "Content-Length: " + std::to_string(reply.Body().size()) + "\r\n";
        // Set before the head is finished, so that the head also says "Connection: close".
        if (reply.closeAfterBodyBytes)
            keepOpen = false;
        if (!keepOpen)
            out += "Connection: close\r\n";
        out += "\r\n";
        if (!SendAll(fd, out))
            break;
        if (reply.pauseAfterHeadMs > 0 && !Sleep(reply.pauseAfterHeadMs))
            break;

        const std::string& body = reply.Body();
        // With a 10-byte body and closeAfterBodyBytes 4, the head announces 10 but only 4 bytes
        // follow.
        const size_t limit = std::min(body.size(), reply.closeAfterBodyBytes.value_or(body.size()));
        // Trickling takes precedence, so a chunked body then goes in one-byte chunks. Otherwise a
        // chunked body of 40000 bytes goes as 16384, 16384 and 7232, and a plain one in a single
        // piece. The step is 0 only when the limit is, and then the loop does not run.
        const size_t step = reply.trickleMs > 0 ? 1 : (reply.chunked ? 16 * 1024 : limit);
        bool sent = true;
        for (size_t at = 0; at < limit && sent; at += step) {
            // No pause before the first byte: 5 bytes at 20 ms take four pauses, 80 ms.
            if (reply.trickleMs > 0 && at > 0 && !Sleep(reply.trickleMs)) {
                sent = false;
                break;
            }
            const size_t count = std::min(step, limit - at);
            if (reply.chunked) {
                char size[32];
                // Chunk sizes are written in hexadecimal: 16384 goes out as "4000".
                std::snprintf(size, sizeof(size), "%zx\r\n", count);
                sent = SendAll(fd, size) && SendAll(fd, body.data() + at, count) && SendAll(fd, "\r\n");
            } else {
                sent = SendAll(fd, body.data() + at, count);
            }
        }
        if (!sent)
            break;
        // The empty chunk marks the end of the body. It is left out when the body was cut, so the
        // client can tell that the answer is incomplete.
        if (reply.chunked && !reply.closeAfterBodyBytes && !SendAll(fd, "0\r\n\r\n"))
            break;
    }

    // Removal and close happen under one lock, so Stop cannot shut down a descriptor that has
    // already been closed.
    std::lock_guard lock(m_mutex);
    m_connections.erase(std::remove(m_connections.begin(), m_connections.end(), fd), m_connections.end());
    ::close(fd);
}

} // namespace LumivoxTest
