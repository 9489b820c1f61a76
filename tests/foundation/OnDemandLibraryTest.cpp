#include "foundation/OnDemandLibrary.h"

#include <gtest/gtest.h>

#include <cstdio>

// A library or function that is not there gives an error that names it,
// and the first error is kept: the one a user is shown says what is
// missing, not what failed after it.
TEST(OnDemandLibraryTest, MissingLibrariesAndFunctionsAreNamed)
{
    std::string error;
    EXPECT_EQ(OnDemandLibrary::Open("liblumivox-not-installed.so.7", error), nullptr);
    EXPECT_NE(error.find("liblumivox-not-installed.so.7 could not be loaded"), std::string::npos) << error;
    const std::string first = error;
    EXPECT_EQ(OnDemandLibrary::Open("liblumivox-not-installed-either.so.1", error), nullptr);
    EXPECT_EQ(error, first);

    error.clear();
    void* libc = OnDemandLibrary::Open("libc.so.6", error);
    ASSERT_NE(libc, nullptr) << error;
    EXPECT_EQ(error, "");
    EXPECT_NE(OnDemandLibrary::Find(libc, "libc.so.6", "strlen", error), nullptr);
    EXPECT_EQ(error, "");
    EXPECT_EQ(OnDemandLibrary::Find(libc, "libc.so.6", "lumivox_no_such_function", error), nullptr);
    EXPECT_EQ(error, "libc.so.6 has no lumivox_no_such_function");
    // Without a library nothing is looked up, and the first error stays.
    EXPECT_EQ(OnDemandLibrary::Find(nullptr, "libm.so.6", "sin", error), nullptr);
    EXPECT_EQ(error, "libc.so.6 has no lumivox_no_such_function");
}

// A variable is found where the library reads and writes it: in a program
// that also links the library (as this one links the C library), that is the
// program's copy, which the library's own lookup would miss.
TEST(OnDemandLibraryTest, VariablesAreFoundWhereTheLibraryUsesThem)
{
    std::string error;
    void* libc = OnDemandLibrary::Open("libc.so.6", error);
    ASSERT_NE(libc, nullptr) << error;
    EXPECT_EQ(OnDemandLibrary::FindVariable(libc, "libc.so.6", "stdout", error), static_cast<void*>(&stdout));
    EXPECT_EQ(OnDemandLibrary::FindVariable(libc, "libc.so.6", "lumivox_no_such_variable", error), nullptr);
    EXPECT_EQ(error, "libc.so.6 has no lumivox_no_such_variable");
}
