/*
 * Builds the catalogue service's web requests and turns each answer into a bool, a text or a JSON
 * value. Every operation fills a UrlRequest and then blocks until the answer arrives, so a
 * method's steps run in plain order. Submitting an entry first probes the linked data's size and
 * posts only when one is found. A download writes to a side file and renames it at the end. The
 * progress percentage is the one value that changes between calls, and it is shared with the
 * transfer's callback.
 */
#include "online/CatalogueDataSupplier.h"

#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlWait.h"

#include "foundation/Assert.h"
#include "foundation/Base64.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"

#include <json/writer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>

namespace {

// Named in the notice of a link without data.
constexpr const char* kCatalogueSupportAddress = "support@lumivox.example.org";
// A transfer of the catalogue's data has no size limit of its own.
constexpr int64_t kUnlimitedBody = std::numeric_limits<int64_t>::max();

// Reduces an answer to whether it succeeded, for requests whose body is not needed or goes to a
// file.
bool SucceededOnly(const UrlResponse& response)
{
    return response.IsSucceeded();
}

} // namespace

// The kind is copied, but its members are plain pointers, so the texts behind them must outlive
// the supplier.
CatalogueDataSupplier::CatalogueDataSupplier(const CatalogueKind& kind) : m_kind(kind) {}

// Only spaces change, so escapes already present survive: "a b%20c" becomes "a%20b%20c".
std::string CatalogueDataSupplier::EscapeSpaces(const std::string& url)
{
    std::string escaped;
    escaped.reserve(url.size());
    for (const char c : url) {
        if (c == ' ')
            escaped += "%20";
        else
            escaped += c;
    }
    return escaped;
}

std::string CatalogueDataSupplier::TextMember(const Json::Value& entry, const char* name)
{
    // On a const value a missing member reads as null instead of being inserted. The entry itself
    // must be an object or null, as jsoncpp refuses a lookup by name on other types.
    const Json::Value& value = entry[name];
    if (value.isNull() || value.isArray() || value.isObject())
        return {};
    // Numbers and booleans are converted too, so a member 12 and a member "12" give the same text.
    return value.asString();
}

// Writes the output only on success, so a caller's earlier value survives a false return.
bool CatalogueDataSupplier::ReadDataSize(const Json::Value& entry, float& megabytes)
{
    const std::string text = TextMember(entry, "dataSize");
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // The whole text must be consumed: "12.5" passes, while "12.5 MB" stops at the space and is
    // refused.
    if (end == text.c_str() || *end != '\0') {
        VXLOG_WARNING("The catalogue's data size \"%s\" is not a number", text.c_str());
        return false;
    }
    megabytes = static_cast<float>(value);
    return true;
}

std::string CatalogueDataSupplier::EntryUrl() const
{
    return Online::GetCatalogueServiceAddress() + "/" + m_kind.entryPath;
}

double CatalogueDataSupplier::ProbeSize(const std::string& hyperlink)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(hyperlink);
    request.SetBodyLimit(kUnlimitedBody);
    // A link that announces no size is read to its end; its bytes go nowhere.
    request.SetBodyFile(
        SB::FileSystem::OpenFile(SB::Path("/dev/null"), SB::IFile::FILE_WRITE, SB::Location::WorkingDir));
    return WaitForAnnouncedSize(UrlRequestPool::GetInstance(), request);
}

bool CatalogueDataSupplier::CreateEntry(const std::string& hyperlink, const std::string& title,
                                        const std::string& author, const std::string& description,
                                        const std::string& contact, const std::string& thumbnailUrl)
{
    Json::Value entry(Json::objectValue);
    entry["hyperlink"] = hyperlink;
    entry["title"] = title;
    entry["author"] = author;
    entry["description"] = description;
    entry["contact"] = contact;
    entry["thumbnailUrl"] = thumbnailUrl;

    const double size = ProbeSize(hyperlink);
    // Without a positive size nothing is posted, so the service receives no entry for such a link.
    if (size <= 0.0) {
        NotificationMessage("%s Please contact %s if you believe this is an error.", kNoDataNotice,
                            kCatalogueSupportAddress);
        return false;
    }
    char megabytes[64];
    // Bytes become megabytes with six decimals: 2500000 gives "2.500000". The value is sent as
    // text, which ReadDataSize parses back.
    std::snprintf(megabytes, sizeof(megabytes), "%f", size * 1e-6);
    entry["dataSize"] = megabytes;

    UrlRequest request;
    request.SetMethod(UrlRequest::kPost);
    request.SetUrl(EntryUrl());
    request.SetData(Json::FastWriter().write(entry));
    const bool succeeded = WaitForAnswer<bool>(request, SucceededOnly);
    if (succeeded)
        NotificationMessage("%s", m_kind.submittedNotice);
    return succeeded;
}

bool CatalogueDataSupplier::DeleteEntry(uint32_t id)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kDelete);
    // The entry path already ends with "/", so the id is appended directly.
    request.SetUrl(EntryUrl() + std::to_string(id));
    request.AddHeader("Authorization", Online::GetCatalogueAuthorization());
    return WaitForAnswer<bool>(request, SucceededOnly);
}

bool CatalogueDataSupplier::SetPublished(uint32_t id, bool publish)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kPost);
    const char* action = publish ? m_kind.publishAction : m_kind.withdrawAction;
    // The action replaces the entry path here and brings no slash of its own, hence the separators
    // on both sides.
    request.SetUrl(Online::GetCatalogueServiceAddress() + "/" + action + "/" + std::to_string(id));
    request.AddHeader("Authorization", Online::GetCatalogueAuthorization());
    return WaitForAnswer<bool>(request, SucceededOnly);
}

Json::Value CatalogueDataSupplier::ReadActiveEntry(uint32_t id)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(EntryUrl() + std::to_string(id));
    return WaitForAnswer<Json::Value>(request, [](const UrlResponse& response) -> Json::Value {
        // Stricter than a general success check: any code other than 200 gives a null value.
        if (response.GetResponseCode() != 200)
            return {};
        Json::Value entry;
        if (!SB::ParseJson(response.GetBody(), entry) || !entry.isObject())
            return {};
        const Json::Value& active = entry["is_active"];
        // The flag must be a JSON boolean; a number 1 or a text "true" counts as inactive.
        if (!active.isBool() || !active.asBool())
            return {};
        return entry;
    });
}

std::string CatalogueDataSupplier::GetThumbnail(const std::string& url)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(EscapeSpaces(url));
    // The bytes are encoded inside the callback, while the response is at hand. An empty body
    // gives empty text, just as a failure does.
    return WaitForAnswer<std::string>(request, [](const UrlResponse& response) -> std::string {
        if (!response.IsSucceeded())
            return {};
        const char* data = nullptr;
        size_t size = 0;
        response.GetData(&data, &size);
        return base64_encode(reinterpret_cast<const unsigned char*>(data), static_cast<unsigned int>(size));
    });
}

bool CatalogueDataSupplier::Download(const std::string& url, const std::string& destination)
{
    const SB::Path target(destination);
    // The side file lies in the destination's directory, so the final rename need not cross file
    // systems: "a.vol" is first written as "a.vol.download".
    const SB::Path partial = SB::Path(destination + ".download");
    SB::FileHandle body = SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!body.Valid()) {
        VXLOG_WARNING("The download's file %s cannot be created", partial.c_str());
        return false;
    }

    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(EscapeSpaces(url));
    request.SetBodyLimit(kUnlimitedBody);
    request.SetBodyFile(body);
    request.SetTimeLimit(Online::GetTimeLimitSeconds(Online::kDownloadTimeLimitSetting, 21600));
    // The callback captures its own shared pointer, not the supplier, so a late progress report
    // still writes to live memory.
    request.SetProgressCallback([percentage = m_downloadPercentage](int32_t percent) { percentage->store(percent); });
    bool succeeded = WaitForAnswer<bool>(request, SucceededOnly);
    // Reset on success and failure alike, since 0 means that no download runs.
    m_downloadPercentage->store(0);

    // Buffered bytes are pushed out before the handle is checked, and this function's handle is
    // dropped before the file is renamed or removed.
    body.Flush();
    const bool written = body.Valid();
    body = SB::FileHandle();
    std::error_code error;
    if (succeeded && written) {
        // The error-code overload reports failure without throwing, so the cleanup below still
        // runs. An existing destination is replaced in this one step.
        std::filesystem::rename(partial, target, error);
        if (error) {
            VXLOG_WARNING("The download cannot be moved to %s: %s", destination.c_str(), error.message().c_str());
            succeeded = false;
        }
    } else {
        succeeded = false;
    }
    // Covers a failed request, a bad file handle and a failed rename. The removal's own error is
    // ignored, as the result is already false.
    if (!succeeded)
        std::filesystem::remove(partial, error);
    return succeeded;
}
