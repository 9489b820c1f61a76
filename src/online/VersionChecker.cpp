/*
 * Compares this build with the service's latest version in two chained requests: the first
 * completion decides whether an update exists, and only then submits the second, for the
 * installer's name. Both completions run apart from the caller and write into a shared block,
 * which they keep alive themselves. Callers poll the state and read the name once it says an
 * update is available. AskShouldUpdate does not look at that state, so the host has to check it
 * first.
 */
#include "online/VersionChecker.h"

#include "online/ServiceAddresses.h"
#include "online/UrlRequest.h"
#include "online/UrlRequestPool.h"
#include "online/UsageReporter.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"

#include <json/value.h>

#include <chrono>
#include <climits>
#include <thread>

namespace {

// The information icon beside the Yes and No buttons.
constexpr unsigned kUpdateQuestionIcon = 0x40;

// The leading integer of a version given as text or as a number; false when
// there is none.
bool LeadingVersionNumber(const Json::Value& version, int64_t& number)
{
    if (version.isIntegral()) {
        number = version.asInt64();
        return true;
    }
    // Whole numbers were taken above, so this handles fractions, cut toward zero: 812.7 gives 812.
    if (version.isDouble()) {
        number = static_cast<int64_t>(version.asDouble());
        return true;
    }
    if (!version.isString())
        return false;
    const std::string text = version.asString();
    size_t at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+'))
        negative = text[at++] == '-';
    // A lone sign or text without a leading digit fails here, before number is touched.
    if (at >= text.size() || !std::isdigit(static_cast<unsigned char>(text[at])))
        return false;
    number = 0;
    // The cap leaves room for one more multiplication by ten without overflow and is still far
    // above any int32 build number. "-12b" reads 12, stops at the b and becomes -12 below.
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at)
        number = std::min<int64_t>(number * 10 + (text[at] - '0'), INT64_MAX / 20);
    if (negative)
        number = -number;
    return true;
}

void RequestInstallerName(const std::shared_ptr<VersionChecker::Shared>& shared)
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(JoinUrlPath(Online::GetUsageServiceAddress(), "serverApp", "getInstallerName"));
    request.SetCallback([shared](const std::shared_ptr<UrlResponse>& response) {
        const Json::Value answer = response->GetJson();
        // Without a file name the state stays as it was, so no update is announced that has no
        // installer to offer.
        if (!answer.isObject() || !answer.isMember("fileName"))
            return;
        const Json::Value& name = answer["fileName"];
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->installerName = name.isString() ? name.asString() : name.toStyledString();
        }
        // Stored after the name: the release pairs with the acquire in IsUpdateAvailable, so
        // whoever sees this state also finds the name.
        shared->state.store(VersionChecker::kUpdateAvailable, std::memory_order_release);
    });
    UrlRequestPool::GetInstance().Submit(std::move(request));
}

} // namespace

VersionChecker::VersionChecker(const std::string& buildText)
    : m_localBuild(buildText == "local")
{
    // Must be set before CheckForUpdate, which sends and captures it. ParseBuildNumber would give
    // -1 for "local", and then a latest version of 812 would count as newer.
    m_buildNumber = m_localBuild ? INT32_MAX : UsageReporter::ParseBuildNumber(buildText);
    CheckForUpdate();
}

void VersionChecker::CheckForUpdate()
{
    UrlRequest request;
    request.SetMethod(UrlRequest::kGet);
    request.SetUrl(JoinUrlPath(Online::GetUsageServiceAddress(), "serverApp", "latestVersion"));
    request.AddData("version", std::to_string(m_buildNumber));
    request.SetCallback([shared = m_shared, build = m_buildNumber](const std::shared_ptr<UrlResponse>& response) {
        const Json::Value answer = response->GetJson();
        int64_t latest = 0;
        // The order matters: isMember may only be asked of an object, and the member is read only
        // once it is known to exist.
        if (!answer.isObject() || !answer.isMember("version") || !LeadingVersionNumber(answer["version"], latest)) {
            shared->state.store(kNoVersion, std::memory_order_release);
            return;
        }
        // An equal number counts as up to date: build 812 asks for an installer from 813 on.
        if (latest <= build) {
            shared->state.store(kUpToDate, std::memory_order_release);
            return;
        }
        // This pause occupies a pool worker, and the state does not change until the second answer
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(kInstallerRequestDelayMs));
        RequestInstallerName(shared);
    });
    UrlRequestPool::GetInstance().Submit(std::move(request));
}

std::string VersionChecker::GetUpdateInstallerName() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->installerName;
}

std::string VersionChecker::GetSuppressSettingName() const
{
    return kSuppressSettingPrefix + std::to_string(m_suppressionNumber);
}

int32_t VersionChecker::AskShouldUpdate() const
{
    if (ConfigManager::GetBoolVariable(GetSuppressSettingName().c_str()))
        return SB::MB_RESULT_OK;
    const int answer =
        SB::ShowMessageBox(nullptr, kQuestionText, kQuestionCaption, SB::MB_STYLE_YESNO | kUpdateQuestionIcon);
    // Any result other than Yes or No is folded into OK, so the caller meets just three values and
    // must test for Yes before installing.
    return answer == SB::MB_RESULT_YES || answer == SB::MB_RESULT_NO ? answer : SB::MB_RESULT_OK;
}
