/*
 * Answers sharing, usage and catalogue requests from values a test has scripted. The constructor
 * installs Answer as the web service's handler; from then on connection threads read the fields
 * that the setters change, both sides under m_mutex. Answer tries one address pattern after
 * another, then the entry table, and ends in a 404. Bodies of accepted uploads come back to the
 * test through Stored. The handler runs while the web service holds its own mutex, so the lock
 * order is that mutex first and m_mutex second.
 */
#include "support/FakeSharingService.h"

namespace LumivoxTest {
namespace {

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The parts of a path between its "/".
std::vector<std::string> PathParts(const std::string& target)
{
    // The query is cut off first, the scan starts past the leading "/", and empty parts are
    // dropped, so "/getUrlUpload/a/b/10/?x=1" gives four parts despite its trailing slash.
    const std::string path = target.substr(0, target.find('?'));
    std::vector<std::string> parts;
    size_t at = 1;
    while (at <= path.size()) {
        const size_t end = path.find('/', at);
        const size_t stop = end == std::string::npos ? path.size() : end;
        if (stop > at)
            parts.push_back(path.substr(at, stop - at));
        at = stop + 1;
    }
    return parts;
}

} // namespace

FakeSharingService::FakeSharingService()
    : m_latestVersion(FakeWebService::Reply::Json(R"({"version": "0"})")),
      m_installerName(FakeWebService::Reply::Json(R"({"fileName": "LumivoxSetup.exe"})"))
{
    // Set in the body, once every member that Answer reads has been built.
    m_web.SetHandler([this](const FakeWebService::Received& request) { return Answer(request); });
}

FakeSharingService::~FakeSharingService()
{
    m_web.Stop();
}

std::vector<std::pair<std::string, std::string>> FakeSharingService::Settings() const
{
    return {{"uploadServiceAddress", Base()},
            {"shareFrontEndAddress", Base()},
            {"usageServiceAddress", Base()},
            {"catalogueServiceAddress", Base() + "/"}};
}

void FakeSharingService::SetStorageStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_storageStatus = status;
}

void FakeSharingService::SetStorageQuery(bool withQuery)
{
    std::lock_guard lock(m_mutex);
    m_storageQuery = withQuery;
}

void FakeSharingService::SetStorageDelayMs(int delayMs)
{
    std::lock_guard lock(m_mutex);
    m_storageDelayMs = delayMs;
}

std::map<std::string, std::string> FakeSharingService::Stored() const
{
    std::lock_guard lock(m_mutex);
    return m_stored;
}

void FakeSharingService::SetReportStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_reportStatus = status;
}

void FakeSharingService::SetLatestVersion(FakeWebService::Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_latestVersion = std::move(reply);
}

void FakeSharingService::SetInstallerName(FakeWebService::Reply reply)
{
    std::lock_guard lock(m_mutex);
    m_installerName = std::move(reply);
}

void FakeSharingService::SetEntry(const std::string& path, int id, const std::string& json)
{
    std::lock_guard lock(m_mutex);
    // The key is the whole request target: "presentation/" with id 7 becomes "/presentation/7".
    m_entries["/" + path + std::to_string(id)] = json;
}

FakeWebService::Reply FakeSharingService::Answer(const FakeWebService::Received& request)
{
    using Reply = FakeWebService::Reply;
    const std::vector<std::string> parts = PathParts(request.target);
    std::lock_guard lock(m_mutex);
    if (request.method == "GET" && parts.size() == 4 && parts[0] == "getUrlUpload") {
        const std::string url = Base() + "/storage/" + parts[1] + "/" + parts[2] +
                                (m_storageQuery ? "?X-Amz-Signature=fake&X-Amz-Expires=600" : "");
        return Reply::Json("{\"url\": \"" + url + "\"}");
    }
    if (request.method == "PUT" && StartsWith(request.target, "/storage/")) {
        // A refused upload (400 and above) leaves nothing in Stored; an accepted one is kept
        // without its query, so signed and unsigned addresses share a key.
        if (m_storageStatus < 400)
            m_stored[request.target.substr(0, request.target.find('?'))] = request.body;
        Reply reply = Reply::Text("", m_storageStatus);
        // The web service does the waiting after this handler has returned, so a slow upload does
        // not hold either mutex.
        reply.delayMs = m_storageDelayMs;
        return reply;
    }
    if (request.method == "GET" && StartsWith(request.target, "/upload/"))
        return Reply::Text("the form");
    if (request.method == "POST" && request.target == "/serverApp/reportUsage/")
        return Reply::Text("", m_reportStatus);
    if (request.method == "GET" && StartsWith(request.target, "/serverApp/latestVersion/"))
        return m_latestVersion;
    if (request.method == "GET" && request.target == "/serverApp/getInstallerName/")
        return m_installerName;
    if (request.method == "POST" && (request.target == "/presentation/" || request.target == "/project/"))
        return Reply::Json(R"({"id": 1})", 201);
    // Both prefixes are needed, since "unpublish" does not begin with "publish".
    if (request.method == "POST" && parts.size() == 2 &&
        (StartsWith(parts[0], "publish") || StartsWith(parts[0], "unpublish")))
        return Reply::Json("{}");
    // Compared with the full target, so a query makes an entry unknown. DELETE answers 204 but
    // leaves the entry in place, and other methods fall through to the 404.
    const auto entry = m_entries.find(request.target);
    if (entry != m_entries.end()) {
        if (request.method == "GET")
            return Reply::Json(entry->second);
        if (request.method == "DELETE")
            return Reply::Text("", 204);
    }
    return Reply::Text("not found", 404);
}

} // namespace LumivoxTest
