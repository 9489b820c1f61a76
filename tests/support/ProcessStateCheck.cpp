/*
 * Takes a snapshot of process-wide state before each test and each suite, compares it with a
 * second one afterwards, repairs what differs and reports it as a failure. Both levels share
 * Capture and CheckAndRestore but keep their own snapshot, because the tests run between a suite's
 * start and its end. What a test leaves behind is dealt with at that test's end, so the suite's
 * check is there for changes made outside the tests, in the suite's set-up and tear-down.
 */
#include "support/ProcessStateCheck.h"

#include "support/GLContextFixture.h"

#include "foundation/KnownFolders.h"
#include "foundation/TaskManager.h"
#include "render/GLContextLoss.h"
#include "render/ShaderManager.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace LumivoxTest {

namespace {

// The variables that place the settings and data folders (foundation/KnownFolders.h).
const char* const kHomeVariables[] = {SB::KnownFolders::HomeRootVariable, "HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                      "TMPDIR"};

std::string Shown(const std::optional<std::string>& value)
{
    // The quotes tell an empty value, shown as '', from a variable that is not set.
    return value ? "'" + *value + "'" : std::string("unset");
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string text;
    // Each entry brings its own leading newline, so the list follows the failure's heading
    // directly.
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

} // namespace

// GoogleTest calls listeners in reverse order for end events, so this appended check runs before
// the default printer and its failure still counts in the result printed for the test.
void ProcessStateCheck::Install()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateCheck());
}

ProcessStateCheck::State ProcessStateCheck::Capture()
{
    State state;
    // With no pool the count stays empty, which CheckAndRestore treats differently from 0, a pool
    // that exists but has stopped.
    if (TaskManager* pool = TaskManager::FindInstance())
        state.poolWorkers = static_cast<int>(pool->GetThreadIds().size());
    for (const char* name : kHomeVariables) {
        const char* value = std::getenv(name);
        state.homeVariables.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    // This overload does not throw when the working directory cannot be read, for instance because
    // it was deleted; the path is then empty.
    std::error_code error;
    state.workingDirectory = std::filesystem::current_path(error).string();
    state.shaderPrograms = ShaderManager::GetInstance().GetProgramCount();
    state.cachedTextures = TextureManager::GetInstance().GetCachedCount();
    state.textEngineInitialised = TextEngine::GetInstance().IsInitialised();
    return state;
}

// Works from one snapshot taken before any repair, so putting one thing back cannot alter what is
// compared or reported for the next.
std::vector<std::string> ProcessStateCheck::CheckAndRestore(const State& before)
{
    const State after = Capture();
    std::vector<std::string> changes;

    // The pool: as many workers as before, or as a new pool has.
    if (TaskManager* pool = TaskManager::FindInstance()) {
        // A pool first made during the test has no earlier count to match, so it is held to the
        // default size instead.
        const int expected = before.poolWorkers ? *before.poolWorkers : TaskManager::DefaultWorkerCount();
        const int workers = after.poolWorkers.value_or(0);
        if (workers != expected) {
            std::ostringstream line;
            line << "the process-wide task pool (TaskManager::GetInstance) "
                 << (workers == 0 ? "stopped" : "running " + std::to_string(workers) + " workers") << " instead of "
                 << expected << " workers; started again";
            changes.push_back(line.str());
            pool->Start(expected);
        }
    }

    // The settings home.
    for (size_t i = 0; i < before.homeVariables.size(); ++i) {
        // Both snapshots walk kHomeVariables in the same order, so the same index names the same
        // variable in each.
        const auto& [name, old] = before.homeVariables[i];
        const std::optional<std::string>& now = after.homeVariables[i].second;
        if (now == old)
            continue;
        changes.push_back("the settings home moved: " + name + " was " + Shown(old) + " and is " + Shown(now) +
                          "; put back");
        // A variable that was unset has to be removed rather than set to an empty string, since
        // getenv would still find the empty one.
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }

    // The working directory.
    if (after.workingDirectory != before.workingDirectory) {
        changes.push_back("the working directory moved: it was '" + before.workingDirectory + "' and is '" +
                          after.workingDirectory + "'; put back");
        std::error_code error;
        std::filesystem::current_path(before.workingDirectory, error);
    }

    // The GL caches: with no context alive, what they hold is a dead
    // context's, and a later context would take its names for its own.
    const bool glCachesEmpty = after.shaderPrograms == 0 && after.cachedTextures == 0 && !after.textEngineInitialised;
    // While a context is alive, such as one a suite keeps for several tests, the cached objects
    // may belong to it, so full caches are then left alone and not reported.
    if (!glCachesEmpty && OffscreenGLContext::LiveCount() == 0) {
        std::ostringstream line;
        line << "the process-wide GL caches hold " << after.shaderPrograms << " program(s), " << after.cachedTextures
             << " texture(s)" << (after.textEngineInitialised ? " and the text engine's objects" : "")
             << " with no GL context alive: a context's end calls SB::NotifyContextLost first; emptied";
        changes.push_back(line.str());
        SB::NotifyContextLost();
    }
    return changes;
}

void ProcessStateCheck::OnTestSuiteStart(const ::testing::TestSuite&)
{
    // Needs a member of its own, as each test start overwrites m_beforeTest before the suite ends.
    m_beforeSuite = Capture();
}

void ProcessStateCheck::OnTestSuiteEnd(const ::testing::TestSuite& suite)
{
    const std::vector<std::string> changes = CheckAndRestore(m_beforeSuite);
    if (!changes.empty())
        ADD_FAILURE() << "The test suite " << suite.name()
                      << " left the process changed (SetUpTestSuite or TearDownTestSuite):" << Joined(changes);
}

void ProcessStateCheck::OnTestStart(const ::testing::TestInfo&)
{
    m_beforeTest = Capture();
}

void ProcessStateCheck::OnTestEnd(const ::testing::TestInfo& test)
{
    const std::vector<std::string> changes = CheckAndRestore(m_beforeTest);
    // Places the failure at the test's own source position, so the report leads to the test and
    // not to this listener.
    if (!changes.empty())
        ADD_FAILURE_AT(test.file(), test.line())
            << "The test " << test.test_suite_name() << "." << test.name()
            << " left the process changed:" << Joined(changes);
}

} // namespace LumivoxTest
