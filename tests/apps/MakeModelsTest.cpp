// The committed models of data/models are the generator's output: running
// make_models again writes the same bytes, so a change to the generator
// that is not followed by regenerating the files is caught here.
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

using LumivoxTest::TempDir;

namespace {

TEST(MakeModelsTest, RegeneratesTheCommittedModelsByteForByte)
{
    TempDir output;
    const std::string command = std::string("\"") + MAKE_MODELS + "\" \"" + output.Path().string() + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0);

    const std::filesystem::path written = output / "models";
    const std::filesystem::path committed = std::filesystem::path(LUMIVOX_DATA_DIR) / "models";
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(written)) {
        if (!entry.is_regular_file())
            continue;
        const std::filesystem::path relative = std::filesystem::relative(entry.path(), written);
        SCOPED_TRACE(relative.string());
        EXPECT_TRUE(LumivoxTest::ReadText(entry.path()) == LumivoxTest::ReadText(committed / relative)) << "differs from the committed file";
        ++files;
    }
    // The props and the hand controllers with their indicator.
    EXPECT_GE(files, 17);
    EXPECT_TRUE(std::filesystem::exists(written / "Controllers" / "ViveWand.bdae"));
}

} // namespace
