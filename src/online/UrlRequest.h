// UrlRequest and UrlResponse: one exchange with a web service through the
// request pool (online/UrlRequestPool.h), and the helpers that build its
// address.
//
// A UrlRequest is a small handle on one shared request state; copies share
// it, and the pool keeps a copy while the request is queued or running. The
// pool answers each submitted request with a shared UrlResponse, which its
// worker fills; the caller reads it once the completion callback has run.
//
// Every request carries a limit on its body (kDefaultBodyLimit unless the
// caller sets another): a server never decides alone how much we allocate;
// and a limit on its whole time (the connection's unless the caller sets
// another): a server that trickles bytes never holds a caller for ever.
// A caller that expects a large body may stream it into a file of its own
// (SetBodyFile) instead of memory.
//
// Thread safety: a request's fields are guarded by its mutex, since the
// caller may hold the handle while a worker applies it; changes are refused
// (with a warning) while the request runs. The request's state and the
// response's status are atomic and may be polled from any thread. All other
// response fields are written by the worker only and read after completion.
#pragma once

#include "foundation/FileHandle.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// libcurl's easy handle, as curl.h declares it; the header itself stays out
// of the callers.
typedef void CURL;
struct curl_slist;

class UrlResponse;

class UrlRequest {
public:
    enum Method : int32_t { kNoMethod = 0, kGet = 1, kPost = 2, kDelete = 3 };
    enum State : int32_t { kFailed = 0, kReady = 1, kRunning = 2, kDone = 3 };

    // 64 MiB: more than any answer of our services, far less than memory.
    static constexpr int64_t kDefaultBodyLimit = int64_t(64) << 20;

    using Callback = std::function<void(const std::shared_ptr<UrlResponse>&)>;
    using ProgressCallback = std::function<void(int32_t percent)>;
    // Receives the announced body size in bytes; the transfer then ends.
    using SizeCallback = std::function<void(double bytes)>;

    // A fresh state: no address, no data, no method, ready.
    UrlRequest();

    // Each setter is refused with a warning while the request runs.
    void SetMethod(int32_t method);
    // Also makes an ended request ready again.
    void SetUrl(const std::string& url);
    void SetData(const std::string& data);
    // Appends key=value, with "&" before it when there is data already.
    // Neither is escaped: callers use UrlEncode where they need it.
    void AddData(const std::string& key, const std::string& value);
    // Appends the header line "name: value".
    void AddHeader(const std::string& name, const std::string& value);
    void ClearHeaders();
    // Bytes past `limit` end the transfer as a failure; 0 or less means
    // kDefaultBodyLimit.
    void SetBodyLimit(int64_t limit);
    // The body goes into `file` (opened for writing by the caller) instead
    // of memory; the body limit still holds.
    void SetBodyFile(SB::FileHandle file);
    // The whole transfer ends as a failure after this many seconds, however
    // steadily bytes arrive; 0 or less means the connection's own limit
    // (UrlConnectionSettings::totalTimeoutSeconds).
    void SetTimeLimit(int32_t seconds);

    void SetCallback(Callback callback);
    void SetProgressCallback(ProgressCallback callback);
    void SetSizeCallback(SizeCallback callback);
    // Off: a redirect is answered as it comes (its code and "Location"),
    // for a caller that decides itself where it may go. On by default, as
    // the connection's settings say.
    void SetFollowRedirects(bool follow);
    bool GetFollowRedirects() const;

    std::string GetUrl() const;
    std::string GetData() const;
    int32_t GetMethod() const;
    int32_t GetState() const { return m_shared->state.load(); }
    void SetState(int32_t state) { m_shared->state.store(state); }
    std::vector<std::string> GetHeaders() const;
    int64_t GetBodyLimit() const;
    int32_t GetTimeLimit() const;
    // An empty handle unless SetBodyFile gave one.
    SB::FileHandle GetBodyFile() const;
    Callback GetCallback() const;
    ProgressCallback GetProgressCallback() const;
    SizeCallback GetSizeCallback() const;
    bool HasSizeCallback() const;

    // Puts the request on the transport handle of a connection (address,
    // method, body, header lines). Refuses, with a warning, a request that
    // is not ready or whose method is none of the three. Called by the
    // pool's connection only, with the handle it is about to perform.
    bool Apply(CURL* handle);

private:
    struct Shared {
        ~Shared();

        mutable std::mutex mutex;
        std::string url;             // guarded by mutex
        std::string data;            // guarded by mutex
        int32_t method = kNoMethod;  // guarded by mutex
        std::vector<std::string> headers; // guarded by mutex
        // The header list last handed to a transport handle; it must live
        // until the transfer ends, so it is kept here and rebuilt by Apply.
        curl_slist* headerList = nullptr; // guarded by mutex
        int64_t bodyLimit = kDefaultBodyLimit; // guarded by mutex
        int32_t timeLimitSeconds = 0; // guarded by mutex
        SB::FileHandle bodyFile;     // guarded by mutex
        Callback callback;           // guarded by mutex
        ProgressCallback progressCallback; // guarded by mutex
        SizeCallback sizeCallback;   // guarded by mutex
        bool followRedirects = true; // guarded by mutex
        std::atomic<int32_t> state{kReady};
    };

    // Logs the refusal of a change to a running request; true when refused.
    bool RefuseWhileRunning(const char* warning, bool withUrl) const;

    std::shared_ptr<Shared> m_shared;
};

class UrlResponse {
public:
    enum Status : int32_t { kFailed = 0, kQueued = 1, kRunning = 2, kSucceeded = 3 };

    // An empty in-memory body, status queued.
    UrlResponse();

    bool IsFailed() const { return m_status.load() == kFailed; }
    bool IsSucceeded() const { return m_status.load() == kSucceeded; }
    int32_t GetStatus() const { return m_status.load(); }
    void SetStatus(int32_t status) { m_status.store(status); }

    // The HTTP code of the last response received; 0 while none has been.
    int32_t GetResponseCode() const { return m_code; }
    void SetResponseCode(int32_t code) { m_code = code; }
    // Why a failed transfer ended, as the transport says it ("Failed to
    // connect to host port 80 ...", "Operation timed out after ..."), or
    // "HTTP status N" for a refusal; empty otherwise.
    const std::string& GetError() const { return m_error; }
    void SetError(std::string error) { m_error = std::move(error); }

    // The body bytes in place and their count (valid while the response
    // lives and the body is in memory).
    void GetData(const char** data, size_t* size) const;
    std::string GetBody() const;
    SB::FileHandle& GetBodyHandle() { return m_body; }
    void SetBodyHandle(SB::FileHandle body) { m_body = std::move(body); }

    // The value of the header field of exactly this name (case-sensitive).
    std::optional<std::string> GetHeader(const std::string& name) const;
    void SetHeader(const std::string& name, const std::string& value) { m_headers[name] = value; }
    const std::map<std::string, std::string>& GetHeaders() const { return m_headers; }
    void ClearHeaders() { m_headers.clear(); }

    // The body as one JSON document when the "Content-type" (else
    // "Content-Type") field names application/json or
    // application/vnd.api+json; a null value otherwise. A body that does not
    // parse gives what the parser made of it, without a report.
    Json::Value GetJson() const;

private:
    SB::FileHandle m_body;
    int32_t m_code = 0;
    std::string m_error;
    std::map<std::string, std::string> m_headers;
    std::atomic<int32_t> m_status{kQueued};
};

// Each part followed by "/": JoinUrlPath({a, b}) is a + "/" + b + "/". Base
// addresses carry no trailing "/".
std::string JoinUrlPath(std::initializer_list<std::string_view> parts);
template <typename... Parts> std::string JoinUrlPath(const Parts&... parts)
{
    return JoinUrlPath({std::string_view(parts)...});
}

// Percent-encodes every byte but digits, ASCII letters and "$-_.+!*'(),",
// with upper-case hexadecimal digits: an outside value becomes one path part
// or one query value whatever it holds.
std::string UrlEncode(std::string_view text);
