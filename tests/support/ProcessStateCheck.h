// Test support: a GoogleTest event listener that fails a test which leaves
// the process otherwise than it found it, in the ways that would poison the
// tests run after it in the same process:
//   - the process-wide task pool (TaskManager::GetInstance) stopped, or
//     running another number of workers than before the test;
//   - the settings home moved: one of the environment variables that place
//     the settings and data folders (LUMIVOX_HOME_ROOT, HOME,
//     XDG_CONFIG_HOME, XDG_DATA_HOME, TMPDIR) set, changed or cleared;
//   - the working directory changed (the data archive, projects and files
//     named relatively are found through it);
//   - the process-wide GL caches (shader programs, textures, the text
//     engine) left holding objects while no off-screen test context is
//     alive, that is objects of a context that is gone.
// The test that did it gets a failure naming what it left changed, and the
// listener puts the state back where it can (starts the pool again with its
// workers, restores the variables and the working directory, empties the
// caches), so that the tests after it start as before. The same check runs
// around each test suite, from before its SetUpTestSuite to after its
// TearDownTestSuite; a failure there is the suite's.
//
// The main of every test executable (TestMain.cpp) installs it.
//
// Thread safety: GoogleTest calls it on the thread that runs the tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

class ProcessStateCheck : public ::testing::EmptyTestEventListener {
public:
    // Adds a check to GoogleTest's listeners, which own it.
    static void Install();

    void OnTestSuiteStart(const ::testing::TestSuite& suite) override;
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override;
    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    // What the check compares.
    struct State {
        // The workers of the process-wide pool; none when nothing has made it.
        std::optional<int> poolWorkers;
        // Each variable of the settings home and its value (none when unset).
        std::vector<std::pair<std::string, std::optional<std::string>>> homeVariables;
        std::string workingDirectory;
        size_t shaderPrograms = 0;
        size_t cachedTextures = 0;
        bool textEngineInitialised = false;
    };
    static State Capture();
    // What the process now has changed against `before`, one line each; the
    // state is put back as the lines say.
    static std::vector<std::string> CheckAndRestore(const State& before);

    State m_beforeSuite;
    State m_beforeTest;
};

} // namespace LumivoxTest
