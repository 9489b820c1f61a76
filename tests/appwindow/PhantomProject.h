// A small 8-bit phantom stack written by the sample-stack tool and converted
// by the command line into <folder>/phantom/phantom.vxg, as a user would.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace LumivoxTest {

// Returns the converted project's path; a failed step marks the test failed
// (callers check HasFailure() before they open it).
inline std::filesystem::path ConvertPhantom(const std::filesystem::path& folder, const std::string& size)
{
    const std::string stack = (folder / "phantom.tif").string();
    const std::string make = std::string(MAKE_SAMPLE_STACK) + " " + stack + " --size " + size + " --bits 8 > /dev/null";
    EXPECT_EQ(std::system(make.c_str()), 0);
    const std::string convert =
        std::string(LUMIVOX_CLI) + " convert " + stack + " " + folder.string() + " --name phantom > /dev/null 2>&1";
    EXPECT_EQ(std::system(convert.c_str()), 0);
    return folder / "phantom" / "phantom.vxg";
}

} // namespace LumivoxTest
