// UrlConnection: one worker's reusable libcurl easy handle, which runs the
// requests of the pool (online/UrlRequestPool.h) one after the other, with
// the settings every transfer shares (UrlConnectionSettings). Reusing the
// handle lets the transport keep connections to a server open.
//
// A transfer fails (request state and response status 0, with a warning in
// the log) when the set-up is refused, when the transport reports an error
// (resolve, connect, time-outs, certificates, a callback's abort, a body past
// its limit, a redirect to a scheme other than http or https) or when the
// server answers 400 or above. A transfer ends when the server has answered,
// when connecting takes longer than the connect limit, when nothing has
// been received for longer than the idle limit, or when the whole transfer
// takes longer than its total limit (the request's, else the settings').
//
// Ownership: the pool owns its connections, one per worker.
//
// Thread safety: Run and Finish are called by the owning worker only; Cancel
// may be called from any thread while the worker is in Finish.
#pragma once

#include "online/UrlRequest.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct UrlConnectionSettings {
    // A transfer that receives nothing for longer than this is ended.
    int32_t idleTimeoutSeconds = 20;
    // A transfer that takes longer than this in all is ended, for a request
    // that sets no limit of its own; 0 none.
    int32_t totalTimeoutSeconds = 60;
    bool followRedirects = true;
    // Limit on establishing the connection.
    int32_t connectTimeoutSeconds = 5;
    // The "User-Agent" header line of every request.
    std::string userAgent = "Lumivox";
    // Offer every content encoding the transport can decode.
    bool acceptEncoding = true;
    // The transport's protocol trace on standard error. Off: it shows
    // tokens, bearer headers and access codes in addresses.
    bool verboseTrace = false;
    // Redirects followed at most, so that a loop of them ends.
    int32_t maxRedirects = 20;
};

// What the transport's callbacks see of the transfer that is running.
struct UrlTransferState {
    // The trimmed header lines of the current response.
    std::vector<std::string> headerLines;
    // Set when the pool shuts down during the transfer.
    std::atomic<bool> cancel{false};
    // Monotonic milliseconds of the last body or header bytes.
    int64_t lastActivityMs = 0;
    // Milliseconds without received bytes that end the transfer; 0 none.
    int64_t stallLimitMs = 600000;
    SB::FileHandle body;
    // The handle running the transfer, for what the transport learnt of it.
    CURL* handle = nullptr;
    int64_t bytesReceived = 0;
    int64_t bodyLimit = UrlRequest::kDefaultBodyLimit;
    // Set when the body went past its limit, for the report.
    bool overLimit = false;
    // Set when the idle limit ended the transfer, for the report.
    bool stalled = false;
    int32_t percentage = 0;
    std::optional<UrlRequest> request;
};

class UrlConnection {
public:
    enum State : int32_t { kIdleAfterFailure = 0, kIdle = 1, kRunning = 2 };

    explicit UrlConnection(const UrlConnectionSettings& settings);
    ~UrlConnection();

    UrlConnection(const UrlConnection&) = delete;
    UrlConnection& operator=(const UrlConnection&) = delete;

    // Sets the request up on the handle. False (request and response failed,
    // a warning logged) when the connection still runs or the request
    // refuses to be applied; the transfer then is not to be finished.
    bool Run(UrlRequest request, const std::shared_ptr<UrlResponse>& response);
    // Performs the transfer set up by Run and settles the request and the
    // response. Blocks until the transfer ends.
    void Finish();
    // Marks a running transfer so that its next callback ends it.
    void Cancel();

    int32_t GetState() const { return m_state.load(); }
    const UrlConnectionSettings& GetSettings() const { return m_settings; }

    // Milliseconds of the monotonic clock the idle limit is measured with.
    static int64_t NowMs();

private:
    // Fresh callbacks' data for `request`, writing into `body`.
    void ResetTransfer(const UrlRequest& request, SB::FileHandle body);
    // Forgets the current request and response and sets the state.
    void EndTransfer(int32_t state);

    UrlConnectionSettings m_settings;
    CURL* m_handle = nullptr;
    std::mutex m_mutex; // held during Run and Cancel, not during the transfer
    std::atomic<int32_t> m_state{kIdleAfterFailure};
    std::optional<UrlRequest> m_request;          // guarded by m_mutex
    std::shared_ptr<UrlResponse> m_response;      // guarded by m_mutex
    std::unique_ptr<UrlTransferState> m_transfer; // guarded by m_mutex
    std::array<char, 256> m_errorBuffer{};
};
