// VersionChecker: asks the version service (the "usageServiceAddress"
// setting) for the latest build number and, when it is newer than this
// build, for the name of its installer; the host reads the outcome and may
// ask the user whether to install it.
//
// State: 0 no answer yet, 1 the service gave no version, 2 up to date, 3 an
// update is available and its installer is known. It moves once from 0 to
// 1, 2 or 3 (3 through the second request); CheckForUpdate starts the same
// sequence again without resetting it.
//
// Ownership: the application owns the one checker. The requests' completions
// share the checker's result with it, so they may end after it.
//
// Thread safety: the results are written on a request pool worker and may be
// read from any thread; the installer name is published before the state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class VersionChecker {
public:
    enum State : int32_t { kNoAnswer = 0, kNoVersion = 1, kUpToDate = 2, kUpdateAvailable = 3 };

    // The setting that, set, answers AskShouldUpdate with 1 without asking;
    // its name ends with the suppression number.
    static constexpr const char* kSuppressSettingPrefix = "LumivoxUpdate";
    static constexpr const char* kQuestionText =
        "A new version of Lumivox is available. Would you like to install it now?";
    static constexpr const char* kQuestionCaption = "Update Available";
    // The pause between the version's answer and the installer's request.
    static constexpr int kInstallerRequestDelayMs = 100;

    // The build text: "local" or a text whose leading digits are the build
    // number. Starts the check.
    explicit VersionChecker(const std::string& buildText);

    // Asks the service again; returns at once.
    void CheckForUpdate();

    int32_t IsUpdateAvailable() const { return m_shared->state.load(std::memory_order_acquire); }
    std::string GetUpdateInstallerName() const;
    // INT32_MAX for a "local" build, so that no update is ever offered.
    int32_t GetBuildNumber() const { return m_buildNumber; }
    bool IsLocalBuild() const { return m_localBuild; }
    int32_t GetSuppressionNumber() const { return m_suppressionNumber; }
    // The name of the setting that suppresses the question.
    std::string GetSuppressSettingName() const;

    // Asks the user whether to install the update (Yes 6, No 7) through the
    // dialog layer; 1 without asking when the suppress setting is set or no
    // one can answer (no display).
    int32_t AskShouldUpdate() const;

    struct Shared {
        std::atomic<int32_t> state{kNoAnswer};
        std::mutex mutex;
        std::string installerName; // guarded by mutex
    };

private:
    int32_t m_suppressionNumber = 0;
    int32_t m_buildNumber = 0;
    bool m_localBuild = false;
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};
