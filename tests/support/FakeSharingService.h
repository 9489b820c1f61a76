// Test helper: the data-sharing, usage and catalogue services on one
// scripted web service (support/FakeWebService.h) on the loopback.
//
//   GET  /getUrlUpload/KIND/NAME/SIZE/  -> {"url": "<base>/storage/KIND/NAME?X-Amz-Signature=fake"}
//   PUT  /storage/...                   -> StorageStatus(), the body kept by path
//   GET  /upload/...                    -> the sharing site's form (200)
//   POST /serverApp/reportUsage/        -> ReportStatus()
//   GET  /serverApp/latestVersion/      -> SetLatestVersion's reply
//   GET  /serverApp/getInstallerName/   -> SetInstallerName's reply
//   the catalogue: POST presentation/ and project/ (201), GET and DELETE
//   presentation/ID and project/ID, POST publish.../ID and unpublish.../ID
//   (200), the entries as SetEntry gave them (404 otherwise).
//
// Every request is kept by the web service for inspection (Web()).
//
// Thread safety: the setters and readers may be called from any thread.
#pragma once

#include "support/FakeWebService.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

class FakeSharingService {
public:
    FakeSharingService();
    // Stops the server first: its threads answer from the members below.
    ~FakeSharingService();

    FakeWebService& Web() { return m_web; }
    std::string Base() const { return m_web.Base(); }
    // The settings that point the program at this service.
    std::vector<std::pair<std::string, std::string>> Settings() const;

    // Storage: the PUT's answer, and whether the storage addresses carry a
    // query.
    void SetStorageStatus(int status);
    void SetStorageQuery(bool withQuery);
    // Milliseconds the storage waits before it answers a PUT.
    void SetStorageDelayMs(int delayMs);
    // The bodies stored by PUT, by path ("/storage/KIND/NAME").
    std::map<std::string, std::string> Stored() const;

    void SetReportStatus(int status);
    void SetLatestVersion(FakeWebService::Reply reply);
    void SetInstallerName(FakeWebService::Reply reply);
    // The entry answered for `path` + id ("presentation/", "project/").
    void SetEntry(const std::string& path, int id, const std::string& json);

private:
    FakeWebService::Reply Answer(const FakeWebService::Received& request);

    FakeWebService m_web;
    mutable std::mutex m_mutex;
    int m_storageStatus = 200;                    // guarded by m_mutex
    bool m_storageQuery = true;                   // guarded by m_mutex
    int m_storageDelayMs = 0;                     // guarded by m_mutex
    std::map<std::string, std::string> m_stored;  // guarded by m_mutex
    int m_reportStatus = 200;                     // guarded by m_mutex
    FakeWebService::Reply m_latestVersion;        // guarded by m_mutex
    FakeWebService::Reply m_installerName;        // guarded by m_mutex
    std::map<std::string, std::string> m_entries; // guarded by m_mutex
};

} // namespace LumivoxTest
