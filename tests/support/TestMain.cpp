// The main of every test executable: GoogleTest's, with the check that each
// test leaves the process as it found it (ProcessStateCheck.h), and a
// settings home for the whole run when none is given (ctest gives one in the
// build), so that settings saved by a test without a home of its own never
// land in the user's home folder.
#include "support/ProcessStateCheck.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "foundation/KnownFolders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<LumivoxTest::TempDir> home;
    std::unique_ptr<LumivoxTest::ScopedEnv> homeRoot;
    if (!std::getenv(SB::KnownFolders::HomeRootVariable)) {
        home = std::make_unique<LumivoxTest::TempDir>();
        homeRoot = std::make_unique<LumivoxTest::ScopedEnv>(SB::KnownFolders::HomeRootVariable, home->Path().string());
    }
    LumivoxTest::ProcessStateCheck::Install();
    return RUN_ALL_TESTS();
}
