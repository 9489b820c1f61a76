/*
 * Keeps what a caller wants sent and turns it into options of a libcurl easy handle, then gives
 * access to what came back. Setters write under the mutex into the state that copies of a request
 * share, and those that change what is sent or its limits first ask RefuseWhileRunning. Apply
 * accepts a request only in the ready state, which SetUrl restores after a transfer has ended. On
 * the response side, GetBody and GetJson both build on GetData, so they see a body only while it
 * is in memory.
 */
#include "online/UrlRequest.h"

#include "foundation/JsonParse.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include "dvid/CurlLibrary.h"

namespace {

constexpr const char* kRunningMethod = "Cannot modify method of a running request [%s]";
// Has no place for the address, so it goes with withUrl false; the other three texts need withUrl
// true to fill their "%s".
constexpr const char* kRunningUrl = "Cannot modify url of a running request";
constexpr const char* kRunningData = "Cannot modify data of a running request [%s]";
constexpr const char* kRunningHeaders = "Cannot modify headers of a running request [%s]";

bool StartsWith(const std::string& text, std::string_view prefix)
{
    // compare cuts the range at the end of text, so a text shorter than the prefix is simply
    // unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

// ---------------------------------------------------------------- UrlRequest

UrlRequest::Shared::~Shared()
{
    // A list exists only once libcurl was loaded.
    if (headerList)
        Curl().curl_slist_free_all(headerList);
}

UrlRequest::UrlRequest() : m_shared(std::make_shared<Shared>()) {}

// The caller holds the mutex.
bool UrlRequest::RefuseWhileRunning(const char* warning, bool withUrl) const
{
    if (m_shared->state.load() != kRunning)
        return false;
    // Reads the field directly: GetUrl would lock the mutex the caller already holds, and
    // std::mutex is not recursive.
    if (withUrl)
        Print(LOG_WARNING, warning, m_shared->url.c_str());
    else
        Print(LOG_WARNING, "%s", warning);
    VXLOG_LOCATION();
    return true;
}

void UrlRequest::SetMethod(int32_t method)
{
    std::lock_guard lock(m_shared->mutex);
    if (!RefuseWhileRunning(kRunningMethod, true))
        m_shared->method = method;
}

void UrlRequest::SetUrl(const std::string& url)
{
    std::lock_guard lock(m_shared->mutex);
    if (RefuseWhileRunning(kRunningUrl, false))
        return;
    m_shared->url = url;
    // Apply turns away kFailed and kDone, so sending a request again needs this call even when the
    // address stays the same.
    m_shared->state.store(kReady);
}

void UrlRequest::SetData(const std::string& data)
{
    std::lock_guard lock(m_shared->mutex);
    if (!RefuseWhileRunning(kRunningData, true))
        m_shared->data = data;
}

void UrlRequest::AddData(const std::string& key, const std::string& value)
{
    std::lock_guard lock(m_shared->mutex);
    if (RefuseWhileRunning(kRunningData, true))
        return;
    std::string& data = m_shared->data;
    // With "a=1" stored, adding "b" and "2" gives "a=1&b=2". Apply uses the same string as the
    // query of a GET or the body of a POST.
    if (!data.empty())
        data += '&';
    data += key;
    data += '=';
    data += value;
}

void UrlRequest::AddHeader(const std::string& name, const std::string& value)
{
    std::lock_guard lock(m_shared->mutex);
    if (!RefuseWhileRunning(kRunningHeaders, true))
        m_shared->headers.push_back(name + ": " + value);
}

void UrlRequest::ClearHeaders()
{
    std::lock_guard lock(m_shared->mutex);
    if (!RefuseWhileRunning(kRunningHeaders, true))
        m_shared->headers.clear();
}

void UrlRequest::SetBodyLimit(int64_t limit)
{
    std::lock_guard lock(m_shared->mutex);
    if (!RefuseWhileRunning(kRunningData, true))
        m_shared->bodyLimit = limit > 0 ? limit : kDefaultBodyLimit;
}

void UrlRequest::SetTimeLimit(int32_t seconds)
{
    std::lock_guard lock(m_shared->mutex);
    // Negative values are stored as 0, so readers have a single value for "no limit of its own".
    if (!RefuseWhileRunning(kRunningData, true))
        m_shared->timeLimitSeconds = seconds > 0 ? seconds : 0;
}

void UrlRequest::SetBodyFile(SB::FileHandle file)
{
    std::lock_guard lock(m_shared->mutex);
    if (!RefuseWhileRunning(kRunningData, true))
        m_shared->bodyFile = std::move(file);
}

void UrlRequest::SetCallback(Callback callback)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->callback = std::move(callback);
}

void UrlRequest::SetProgressCallback(ProgressCallback callback)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->progressCallback = std::move(callback);
}

void UrlRequest::SetSizeCallback(SizeCallback callback)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->sizeCallback = std::move(callback);
}

void UrlRequest::SetFollowRedirects(bool follow)
{
    std::lock_guard lock(m_shared->mutex);
    m_shared->followRedirects = follow;
}

bool UrlRequest::GetFollowRedirects() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->followRedirects;
}

std::string UrlRequest::GetUrl() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->url;
}

std::string UrlRequest::GetData() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->data;
}

int32_t UrlRequest::GetMethod() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->method;
}

std::vector<std::string> UrlRequest::GetHeaders() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->headers;
}

int64_t UrlRequest::GetBodyLimit() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->bodyLimit;
}

int32_t UrlRequest::GetTimeLimit() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->timeLimitSeconds;
}

SB::FileHandle UrlRequest::GetBodyFile() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->bodyFile;
}

// Returns a copy, so the caller can run the callback with the mutex released; a callback that uses
// this request's setters or getters would otherwise deadlock.
UrlRequest::Callback UrlRequest::GetCallback() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->callback;
}

UrlRequest::ProgressCallback UrlRequest::GetProgressCallback() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->progressCallback;
}

UrlRequest::SizeCallback UrlRequest::GetSizeCallback() const
{
    std::lock_guard lock(m_shared->mutex);
    return m_shared->sizeCallback;
}

bool UrlRequest::HasSizeCallback() const
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<bool>(m_shared->sizeCallback);
}

bool UrlRequest::Apply(CURL* handle)
{
    Shared& shared = *m_shared;
    std::lock_guard lock(shared.mutex);
    // A method outside the three would keep whatever an earlier request left
    // on the reused handle.
    const bool knownMethod = shared.method == kGet || shared.method == kPost || shared.method == kDelete;
    // The state is only checked here, not changed: moving the request to running or failed is left
    // to the caller.
    if (shared.state.load() != kReady || !knownMethod) {
        VXLOG_WARNING("Request is not initialized properly");
        return false;
    }

    const std::string address =
        shared.method == kGet && !shared.data.empty() ? shared.url + "?" + shared.data : shared.url;
    Curl().curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    // The handle is reused, and a "DELETE" left by an earlier request would otherwise replace the
    // method of this GET or POST.
    Curl().curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, static_cast<const char*>(nullptr));
    switch (shared.method) {
    case kGet:
        Curl().curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        break;
    case kPost:
        Curl().curl_easy_setopt(handle, CURLOPT_POST, 1L);
        // Must come before the copy below, which takes this many bytes. Without it libcurl would
        // measure the data with strlen and cut it at the first zero byte.
        Curl().curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(shared.data.size()));
        // Copied, so that the body does not depend on this state's lifetime.
        Curl().curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, shared.data.c_str());
        break;
    case kDelete:
        // Clears the POST mode an earlier request may have left; the next option then replaces
        // only the method word.
        Curl().curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        Curl().curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
    }

    // Frees the list of this request's previous Apply, so applying it again neither leaks nor
    // doubles its header lines. A null list is accepted.
    Curl().curl_slist_free_all(shared.headerList);
    shared.headerList = nullptr;
    for (const std::string& line : shared.headers) {
        // A failed append returns null and leaves the old list intact. Keeping the result apart
        // preserves the pointer in headerList, so the destructor or the next Apply can still free
        // the lines added so far.
        curl_slist* grown = Curl().curl_slist_append(shared.headerList, line.c_str());
        if (!grown) {
            VXLOG_WARNING("Request is not initialized properly");
            return false;
        }
        shared.headerList = grown;
    }
    // Set even when empty: the handle may still point at a freed list of an
    // earlier request.
    Curl().curl_easy_setopt(handle, CURLOPT_HTTPHEADER, shared.headerList);
    return true;
}

// --------------------------------------------------------------- UrlResponse

UrlResponse::UrlResponse() : m_body(new SB::MemoryFileAppenable(), SB::Path()) {}

// A body without a memory pointer, such as one streamed to a file, gives null and 0. Either output
// pointer may be null when the caller does not need it.
void UrlResponse::GetData(const char** data, size_t* size) const
{
    const bool inMemory = m_body.Valid() && m_body.GetPointerConst() != nullptr;
    if (data)
        *data = inMemory ? m_body.GetPointerConst() : nullptr;
    if (size)
        *size = inMemory ? m_body.GetSize() : 0;
}

std::string UrlResponse::GetBody() const
{
    const char* data = nullptr;
    size_t size = 0;
    GetData(&data, &size);
    // Built with the size, so zero bytes inside the body are kept.
    return data ? std::string(data, size) : std::string();
}

std::optional<std::string> UrlResponse::GetHeader(const std::string& name) const
{
    const auto found = m_headers.find(name);
    if (found == m_headers.end())
        return std::nullopt;
    return found->second;
}

Json::Value UrlResponse::GetJson() const
{
    // GetHeader matches case exactly, hence one lookup for each spelling.
    std::optional<std::string> type = GetHeader("Content-type");
    if (!type)
        type = GetHeader("Content-Type");
    // Comparing only the start lets parameters through, as in "application/json; charset=utf-8".
    if (!type || !(StartsWith(*type, "application/json") || StartsWith(*type, "application/vnd.api+json")))
        return Json::Value();
    Json::Value root;
    SB::ParseJson(GetBody(), root);
    return root;
}

// ------------------------------------------------------------------- Helpers

std::string JoinUrlPath(std::initializer_list<std::string_view> parts)
{
    std::string joined;
    for (const std::string_view part : parts) {
        // An empty part still adds its "/": "a" and "" give "a//".
        joined += part;
        joined += '/';
    }
    return joined;
}

std::string UrlEncode(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kKept = "$-_.+!*'(),";
    std::string encoded;
    // Three characters per byte is the worst case ("%XX"), so the loop never has to reallocate.
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and the shift below would then
        // index outside kHex.
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool alphanumeric =
            (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
        // "&", "=", "/" and "%" are not kept, so a value cannot end its query field or path part
        // early. Text that is already encoded gets encoded again: "%20" becomes "%2520".
        if (alphanumeric || kKept.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            encoded += '%';
            // High four bits first, then the low four: a space, 0x20, gives digits 2 and 0, so
            // "%20".
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0xF];
        }
    }
    return encoded;
}
