// CatalogueDataSupplier: the client of the catalogue service (the
// "catalogueServiceAddress" setting) shared by the presentation and the view
// catalogues (online/PresentationsDataSupplier.h, online/ViewDataSupplier.h),
// which differ only in their paths, texts and records (CatalogueKind).
//
// Through it the host submits a new entry that points at data already on the
// web (after probing the data's size), reads, publishes, withdraws and
// deletes entries, fetches thumbnails and downloads data to a local file.
// Delete and publish requests carry "Authorization: Bearer " and the
// "catalogueBearerToken" setting (empty by default).
//
// A download streams the body into a temporary file beside the destination,
// which replaces the destination only once the whole body has arrived; no
// body is held in memory and no size limit applies.
//
// Ownership: the application core owns one supplier of each kind. Every
// request's callbacks share what they write with the caller, so a callback
// that runs after the caller has stopped waiting writes into live storage.
//
// Thread safety: the operations block their calling thread until their
// answers have come (one operation at a time per supplier);
// GetDownloadPercentage may be called from any thread.
#pragma once

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

struct CatalogueKind {
    // The entries' path below the service's base, ending with "/".
    const char* entryPath;
    const char* publishAction;
    const char* withdrawAction;
    // Shown once a new entry was taken.
    const char* submittedNotice;
};

class CatalogueDataSupplier {
public:
    static constexpr const char* kNoDataNotice = "No data was found at the link provided.";

    explicit CatalogueDataSupplier(const CatalogueKind& kind);
    virtual ~CatalogueDataSupplier() = default;

    // Probes the data's size at `hyperlink` (a notification and false when
    // no size is announced), then submits the entry with "dataSize" in
    // megabytes of 1,000,000 bytes. True when the service took it.
    bool CreateEntry(const std::string& hyperlink, const std::string& title, const std::string& author,
                     const std::string& description, const std::string& contact, const std::string& thumbnailUrl);
    bool DeleteEntry(uint32_t id);
    // Publishes the entry, or withdraws it.
    bool SetPublished(uint32_t id, bool publish);
    // The picture at `url` as Base64 text; empty when it cannot be fetched.
    std::string GetThumbnail(const std::string& url);
    // The percentage of the running download; 0 when none runs.
    int32_t GetDownloadPercentage() const { return m_downloadPercentage->load(); }

    // `url` with every space replaced by "%20".
    static std::string EscapeSpaces(const std::string& url);
    // The "dataSize" text of an entry in megabytes; false (warned) when it
    // is missing, empty or not a number.
    static bool ReadDataSize(const Json::Value& entry, float& megabytes);
    // A member as text: empty when missing or not a scalar.
    static std::string TextMember(const Json::Value& entry, const char* name);

protected:
    // The entry's JSON when the service answers 200 and the entry is
    // active; a null value otherwise.
    Json::Value ReadActiveEntry(uint32_t id);
    // Downloads `url` into `destination`; false when the destination cannot
    // be created or the request fails (the destination is then untouched).
    bool Download(const std::string& url, const std::string& destination);

private:
    std::string EntryUrl() const;
    // The size `hyperlink` announces (WaitForAnnouncedSize); 0 when it
    // announces none.
    double ProbeSize(const std::string& hyperlink);

    CatalogueKind m_kind;
    std::shared_ptr<std::atomic<int32_t>> m_downloadPercentage = std::make_shared<std::atomic<int32_t>>(0);
};
