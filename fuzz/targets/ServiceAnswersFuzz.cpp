// What the web services hand the engine back: the room service's rooms and
// private rooms, the catalogue's entries, the upload service's storage
// address and the usage service's latest version. A scripted service on
// 127.0.0.1 answers every request with the input: the first byte picks the
// exchange, the second the status (200 unless its top bits say otherwise);
// the rest is the body. Every address the body names that is not the
// service's goes to a closed local port. Each exchange ends with a refusal
// or a result, never a crash or a wait past its limit.
#include "FuzzTarget.h"

#include "multiplayer/ServerSecretaryRelay.h"

#include "online/PresentationsDataSupplier.h"
#include "online/ServiceAddresses.h"
#include "online/SpecivaultRelay.h"
#include "online/UrlRequestPool.h"
#include "online/VersionChecker.h"
#include "online/ViewDataSupplier.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"

#include "support/FakeWebService.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using LumivoxTest::FakeWebService;

struct Service {
    std::mutex mutex;
    FakeWebService::Reply reply; // guarded by mutex
    FakeWebService web;

    Service()
    {
        // A body's address elsewhere meets a closed port at once, not the
        // network.
        setenv("all_proxy", "http://127.0.0.1:9", 1);
        setenv("no_proxy", "127.0.0.1", 1);
        web.SetHandler([this](const FakeWebService::Received&) {
            std::lock_guard<std::mutex> lock(mutex);
            return reply;
        });
        const std::string base = web.Base() + "/";
        for (const char* setting :
             {Online::kRoomServiceAddressSetting, Online::kUploadServiceAddressSetting,
              Online::kShareFrontEndAddressSetting, Online::kUsageServiceAddressSetting,
              Online::kCatalogueServiceAddressSetting})
            ConfigManager::SetStringVariable(setting, base);
        SB::SetMessageBoxHandler([](const SB::MessageBoxRequest&) { return SB::MB_RESULT_OK; });
        UrlRequestPool::StartForApplication();
    }
};

Service& TheService()
{
    static Service* service = new Service(); // kept for the process: the pool's workers use it
    return *service;
}

} // namespace

LUMIVOX_FUZZ_TARGET(service_answers)
{
    if (size < 2)
        return 0;
    Service& service = TheService();
    {
        static const int kStatuses[] = {200, 201, 404, 500};
        std::lock_guard<std::mutex> lock(service.mutex);
        service.reply = FakeWebService::Reply::Json(std::string(reinterpret_cast<const char*>(data + 2), size - 2),
                                                    kStatuses[data[1] >> 6]);
    }
    switch (data[0] % 7) {
    case 0:
        ServerSecretaryRelay::FindPrivateRoom("ABCDEF");
        break;
    case 1:
        ServerSecretaryRelay::GetServerInfos();
        break;
    case 2: {
        ServerSecretaryRelay relay;
        relay.SetKey("key");
        relay.GetPrivateRooms();
        relay.GetAccessCode();
        break;
    }
    case 3:
        PresentationsDataSupplier().GetPresentation(1);
        break;
    case 4:
        ViewDataSupplier().GetViewProject(1);
        break;
    case 5: {
        LumivoxFuzz::ClearRunFolder();
        const auto item = LumivoxFuzz::RunFolder() / "item.png";
        static const uint8_t kItem[] = {1, 2, 3, 4};
        LumivoxFuzz::WriteFile(item, kItem, sizeof kItem);
        SpecivaultRelay relay;
        relay.HandleUpload("images", "item", "", false, false, item.string(), "notes");
        break;
    }
    default: {
        // The check runs on the pool; its answer is awaited here, and the
        // installer's name it may ask for next.
        VersionChecker checker("100");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (checker.IsUpdateAvailable() == VersionChecker::kNoAnswer && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (checker.IsUpdateAvailable() != VersionChecker::kNoAnswer)
            checker.GetUpdateInstallerName();
        break;
    }
    }
    return 0;
}
