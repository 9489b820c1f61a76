#include "online/UrlConnection.h"

#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include "dvid/CurlLibrary.h"

#include <chrono>
#include <cmath>
#include <cstdlib>

namespace {

// The schemes a request or a redirect may use: callers fetch addresses that
// other people chose, and libcurl would otherwise read file: addresses or
// speak other protocols to any host.
constexpr const char* kAllowedSchemes = "http,https";

// An answer of announced length kept in memory is taken into storage of
// that length (within the body's limit) rather than grown by doubling, which
// would copy it about once more into fresh pages on the way. An announced
// length that is not the body's (an encoded body is decoded) only means the
// storage grows as before.
void ReserveAnnouncedBody(UrlTransferState& transfer)
{
    auto* memory = dynamic_cast<SB::MemoryFileAppenable*>(transfer.body.GetFile().get());
    if (!memory || memory->GetSize() != 0 || !transfer.handle)
        return;
    curl_off_t announced = -1;
    if (Curl().curl_easy_getinfo(transfer.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK &&
        announced > 0 && announced <= transfer.bodyLimit)
        (void)memory->Reserve(static_cast<size_t>(announced));
}

size_t OnBody(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<UrlTransferState*>(user);
    const size_t bytes = size * count;
    transfer->lastActivityMs = UrlConnection::NowMs();
    if (transfer->cancel.load() || !transfer->body.Valid())
        return 0;
    if (transfer->bytesReceived + static_cast<int64_t>(bytes) > transfer->bodyLimit) {
        transfer->overLimit = true;
        return 0;
    }
    if (transfer->bytesReceived == 0 && bytes > 0)
        ReserveAnnouncedBody(*transfer);
    if (bytes > 0 && !transfer->body.Write(data, bytes))
        return 0;
    transfer->bytesReceived += static_cast<int64_t>(bytes);
    return bytes;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<UrlTransferState*>(user);
    const size_t bytes = size * count;
    transfer->lastActivityMs = UrlConnection::NowMs();
    if (bytes == 0 || transfer->cancel.load())
        return 0;
    size_t begin = 0;
    size_t end = bytes;
    while (begin < end && static_cast<unsigned char>(data[begin]) < '!')
        ++begin;
    while (end > begin && static_cast<unsigned char>(data[end - 1]) < '!')
        --end;
    std::string line(data + begin, end - begin);
    // A new response follows (a redirect's target, or the answer after an
    // interim 100): only the last one's fields are kept.
    if (line.rfind("HTTP", 0) == 0)
        transfer->headerLines.clear();
    transfer->headerLines.push_back(std::move(line));
    return bytes;
}

// Whether the current response's status line ("HTTP/1.1 404 Not Found")
// states an error status (400 or more).
bool RefusedStatusLine(const std::vector<std::string>& headerLines)
{
    if (headerLines.empty())
        return false;
    const std::string& status = headerLines.front();
    const size_t space = status.find(' ');
    if (status.rfind("HTTP", 0) != 0 || space == std::string::npos)
        return false;
    return std::atoi(status.c_str() + space + 1) >= 400;
}

int OnProgress(void* user, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<UrlTransferState*>(user);
    if (transfer->cancel.load())
        return 1;
    transfer->percentage =
        expected == 0 ? 0 : static_cast<int32_t>(std::lround(double(received) * 100.0 / double(expected)));
    if (transfer->request) {
        if (const UrlRequest::ProgressCallback progress = transfer->request->GetProgressCallback())
            progress(transfer->percentage);
        if (expected != 0) {
            if (const UrlRequest::SizeCallback sizeCallback = transfer->request->GetSizeCallback()) {
                // A refusal's page announces its own length, not the data's:
                // such an answer has no size to give.
                if (!RefusedStatusLine(transfer->headerLines))
                    sizeCallback(double(expected));
                return 1;
            }
        }
    }
    if (transfer->stallLimitMs > 0 && UrlConnection::NowMs() - transfer->lastActivityMs > transfer->stallLimitMs) {
        transfer->stalled = true;
        return 1;
    }
    return 0;
}

// A header line as a field: the name before the first ":" without trailing
// blanks and colons, the value after it without leading blanks and colons.
// False for a line without ":" or without a value.
bool SplitHeaderLine(const std::string& line, std::string& name, std::string& value)
{
    const size_t colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    size_t nameEnd = colon;
    while (nameEnd > 0 && (line[nameEnd - 1] == ' ' || line[nameEnd - 1] == '\t' || line[nameEnd - 1] == ':'))
        --nameEnd;
    size_t valueBegin = colon + 1;
    while (valueBegin < line.size() && (line[valueBegin] == ' ' || line[valueBegin] == '\t' || line[valueBegin] == ':'))
        ++valueBegin;
    if (valueBegin >= line.size())
        return false;
    name = line.substr(0, nameEnd);
    value = line.substr(valueBegin);
    return true;
}

} // namespace

int64_t UrlConnection::NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

UrlConnection::UrlConnection(const UrlConnectionSettings& settings)
    : m_settings(settings), m_handle(LoadCurl() ? Curl().curl_easy_init() : nullptr)
{
    if (!m_handle)
        VXLOG_ERROR("Curl could not make a transfer handle");
}

UrlConnection::~UrlConnection()
{
    if (m_handle)
        Curl().curl_easy_cleanup(m_handle);
}

void UrlConnection::ResetTransfer(const UrlRequest& request, SB::FileHandle body)
{
    m_transfer = std::make_unique<UrlTransferState>();
    m_transfer->lastActivityMs = NowMs();
    m_transfer->request = request;
    m_transfer->body = std::move(body);
    m_transfer->bodyLimit = request.GetBodyLimit();
}

void UrlConnection::EndTransfer(int32_t state)
{
    m_state.store(state);
    m_request.reset();
    m_response.reset();
    // The request, its callbacks and the body go with their last user, not
    // with this connection's next transfer.
    m_transfer.reset();
}

bool UrlConnection::Run(UrlRequest request, const std::shared_ptr<UrlResponse>& response)
{
    std::lock_guard lock(m_mutex);
    if (m_state.load() == kRunning) {
        VXLOG_WARNING("Cannot run request, as connection still running");
        m_state.store(kIdleAfterFailure);
        response->SetStatus(UrlResponse::kFailed);
        request.SetState(UrlRequest::kFailed);
        return false;
    }
    m_request = request;
    m_response = response;

    request.AddHeader("User-Agent", m_settings.userAgent);
    if (!m_handle || !request.Apply(m_handle)) {
        VXLOG_WARNING("failed to run request");
        request.SetState(UrlRequest::kFailed);
        response->SetStatus(UrlResponse::kFailed);
        EndTransfer(kIdleAfterFailure);
        return false;
    }

    if (SB::FileHandle file = request.GetBodyFile(); file.Valid())
        response->SetBodyHandle(file);
    ResetTransfer(request, response->GetBodyHandle());
    m_transfer->stallLimitMs = int64_t(m_settings.idleTimeoutSeconds) * 1000;
    m_transfer->handle = m_handle;

    CURL* h = m_handle;
    UrlTransferState* transfer = m_transfer.get();
    Curl().curl_easy_setopt(h, CURLOPT_VERBOSE, m_settings.verboseTrace ? 1L : 0L);
    Curl().curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kAllowedSchemes);
    Curl().curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedSchemes);
    Curl().curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    Curl().curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    Curl().curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    Curl().curl_easy_setopt(h, CURLOPT_XFERINFODATA, transfer);
    m_errorBuffer[0] = '\0';
    Curl().curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer.data());
    Curl().curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, m_settings.followRedirects && request.GetFollowRedirects() ? 1L : 0L);
    Curl().curl_easy_setopt(h, CURLOPT_MAXREDIRS, long(m_settings.maxRedirects));
    Curl().curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &OnBody);
    Curl().curl_easy_setopt(h, CURLOPT_WRITEDATA, transfer);
    Curl().curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &OnHeader);
    Curl().curl_easy_setopt(h, CURLOPT_HEADERDATA, transfer);
    // An announced length past the limit is refused before any byte arrives;
    // the body callback holds the limit for bodies without one.
    Curl().curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer->bodyLimit));
    const CURLcode verifyPeer = Curl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    const CURLcode verifyHost = Curl().curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (m_settings.acceptEncoding)
        Curl().curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    else
        Curl().curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
    Curl().curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, long(m_settings.connectTimeoutSeconds));
    const int32_t totalSeconds = request.GetTimeLimit() > 0 ? request.GetTimeLimit() : m_settings.totalTimeoutSeconds;
    Curl().curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, totalSeconds > 0 ? long(totalSeconds) * 1000L : 0L);
    // A transport that cannot check certificates must not send anything.
    if (verifyPeer != CURLE_OK || verifyHost != CURLE_OK) {
        VXLOG_ERROR("%s", verifyPeer != CURLE_OK ? "Curl peer verification failed." : "Curl host verification failed.");
        request.SetState(UrlRequest::kFailed);
        response->SetStatus(UrlResponse::kFailed);
        EndTransfer(kIdleAfterFailure);
        return false;
    }

    request.SetState(UrlRequest::kRunning);
    response->SetStatus(UrlResponse::kRunning);
    m_state.store(kRunning);
    return true;
}

void UrlConnection::Finish()
{
    std::optional<UrlRequest> request;
    std::shared_ptr<UrlResponse> response;
    UrlTransferState* transfer = nullptr;
    {
        std::lock_guard lock(m_mutex);
        request = m_request;
        response = m_response;
        transfer = m_transfer.get();
    }
    if (!request || !response || !transfer)
        return;

    const CURLcode result = Curl().curl_easy_perform(m_handle);
    // The header list belongs to the request, which may go before the next
    // transfer sets a list of its own.
    Curl().curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

    std::lock_guard lock(m_mutex);
    if (result != CURLE_OK) {
        request->SetState(UrlRequest::kFailed);
        if (transfer->overLimit || result == CURLE_FILESIZE_EXCEEDED) {
            Print(LOG_WARNING, "The answer of %s is larger than its limit of %lld bytes", request->GetUrl().c_str(),
                  static_cast<long long>(transfer->bodyLimit));
            response->SetError("the answer is larger than its limit of " + std::to_string(transfer->bodyLimit) +
                               " bytes");
        } else if (transfer->cancel.load()) {
            response->SetError("the request was cancelled");
        } else if (transfer->stalled) {
            response->SetError("nothing was received for " + std::to_string(transfer->stallLimitMs / 1000) +
                               " seconds");
        } else {
            response->SetError(m_errorBuffer[0] ? std::string(m_errorBuffer.data()) : Curl().curl_easy_strerror(result));
        }
        response->SetStatus(UrlResponse::kFailed);
        VXLOG_WARNING("Request ended with error : [%d] %s", int(result), Curl().curl_easy_strerror(result));
        EndTransfer(kIdleAfterFailure);
        return;
    }

    long code = 0;
    Curl().curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &code);
    response->SetResponseCode(static_cast<int32_t>(code));
    for (const std::string& line : transfer->headerLines) {
        std::string name;
        std::string value;
        if (SplitHeaderLine(line, name, value))
            response->SetHeader(name, value);
    }
    if (code < 400) {
        request->SetState(UrlRequest::kDone);
        response->SetStatus(UrlResponse::kSucceeded);
    } else {
        request->SetState(UrlRequest::kFailed);
        response->SetError("HTTP status " + std::to_string(code));
        response->SetStatus(UrlResponse::kFailed);
        VXLOG_WARNING("Server returned error: [%ld]", code);
        for (const std::string& line : transfer->headerLines)
            Print(LOG_INFO, "%s", line.c_str());
    }
    EndTransfer(kIdle);
}

void UrlConnection::Cancel()
{
    std::lock_guard lock(m_mutex);
    if (m_state.load() != kRunning)
        return;
    if (m_transfer)
        m_transfer->cancel.store(true);
    if (m_request)
        m_request->SetState(UrlRequest::kFailed);
    m_state.store(kIdleAfterFailure);
}
