// Loading and unloading the engine library: its process-wide objects are
// made at load without any window, thread or file, and unloading destroys
// them all, which only happens if the library really leaves the process.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

int CountEntries(const char* folder)
{
    DIR* dir = opendir(folder);
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent* entry = readdir(dir))
        if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
            ++count;
    closedir(dir);
    return count;
}

int ThreadCount()
{
    return CountEntries("/proc/self/task");
}

// Open descriptors, less the one the count itself holds.
int OpenDescriptorCount()
{
    return CountEntries("/proc/self/fd") - 1;
}

bool IsLoaded()
{
    void* handle = dlopen(LUMIVOX_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
    if (!handle)
        return false;
    dlclose(handle);
    return true;
}

TEST(LibraryLoadTest, LoadTouchesNothingAndUnloadLeavesNoTrace)
{
    // Every user folder of the engine goes under this one while the library
    // is loaded, so any file it made would show here.
    char home[] = "/tmp/lumivox-load-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    ASSERT_EQ(setenv("LUMIVOX_HOME_ROOT", home, 1), 0);
    ASSERT_FALSE(IsLoaded());

    const int threads = ThreadCount();
    const int descriptors = OpenDescriptorCount();
    void* library = dlopen(LUMIVOX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_EQ(ThreadCount(), threads);
    // A window would hold a connection to the display, a log a file.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(CountEntries(home), 0);
    // The LabVIEW interface's driver exists from load on.
    EXPECT_NE(dlsym(library, "_Z16GetLabViewDriverv"), nullptr);

    ASSERT_EQ(dlclose(library), 0);
    // Still mapped would mean some symbol pinned the library, and its
    // objects' destructors would not have run.
    EXPECT_FALSE(IsLoaded());
    EXPECT_EQ(ThreadCount(), threads);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(CountEntries(home), 0);
    rmdir(home);
    unsetenv("LUMIVOX_HOME_ROOT");
}

// The LabVIEW functions are found by the names LabVIEW's call node (and C,
// and Python's ctypes) looks up: their C++ names, arguments included.
TEST(LibraryLoadTest, TheLabViewFunctionsAreExportedUnderTheirDecoratedNames)
{
    void* library = dlopen(LUMIVOX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"_Z18LabViewFacade_Initv", "_Z20LabViewFacade_Updatev", "_Z23LabViewFacade_Terminatev",
                             "_Z26LabViewFacade_ToForegroundv", "_Z26LabViewFacade_ToBackgroundv",
                             "_Z28LabViewFacade_IsGoingToClosev", "_Z27LabViewFacade_CreateProjectPKcS0_S0_b",
                             "_Z25LabViewFacade_OpenProjectPKc", "_Z26LabViewFacade_SetCrosshairiiib",
                             "_Z35LabViewFacade_GetCrosshairPositionXv", "_Z35LabViewFacade_GetCrosshairPositionYv",
                             "_Z35LabViewFacade_GetCrosshairPositionZv", "_Z20LabViewFacade_SetROIiiiiii"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    ASSERT_EQ(dlclose(library), 0);
}

// The tool components register themselves while the library loads, before
// a host could install a logging callback, so the registration lines are in
// the library's in-application log as soon as dlopen returns.
TEST(LibraryLoadTest, LoadingRegistersTheToolComponentsIntoTheInAppLog)
{
    void* library = dlopen(LUMIVOX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    using GetInstance = void* (*)();
    // A const member function returning a string by value takes the result's
    // slot first, then its object, as this free function does.
    using GetText = std::string (*)(const void* log);
    const auto getInstance = reinterpret_cast<GetInstance>(dlsym(library, "_ZN11ProfilerLog11GetInstanceEv"));
    const auto getText = reinterpret_cast<GetText>(dlsym(library, "_ZNK11ProfilerLog7GetTextB5cxx11Ev"));
    ASSERT_TRUE(getInstance && getText);
    const std::string log = getText(getInstance());
    // The first and the last class registered, in that order.
    const size_t first = log.find("I: Registered toolchain class: DefaultToolScene\n");
    const size_t last = log.find("I: Registered toolchain class: DrawingToolMenuHandler\n");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_NE(last, std::string::npos) << log;
    EXPECT_LT(first, last);
    ASSERT_EQ(dlclose(library), 0);
}

// The LabVIEW interface's driver, reached as a host reaches it before that
// interface's own functions exist: by the library's symbols.
struct LabViewDriverSymbols {
    using GetDriver = void* (*)();
    // A non-virtual member function takes its object first.
    using RunAsync = int (*)(void* driver, bool createConsole, bool autoUpdate, bool installCrashHandler);

    explicit LabViewDriverSymbols(void* library)
        : getDriver(reinterpret_cast<GetDriver>(dlsym(library, "_Z16GetLabViewDriverv"))),
          runAsync(reinterpret_cast<RunAsync>(dlsym(library, "_ZN15ExecutionDriver8RunAsyncEbbb")))
    {
    }

    GetDriver getDriver;
    RunAsync runAsync;
};

// A driver whose worker still draws frames when the library is unloaded:
// the unload ends the worker and waits for it, so no thread runs the
// library's code once it is gone (such a thread would crash the process).
TEST(LibraryLoadTest, UnloadEndsARunningDriverWorker)
{
    if (!getenv("DISPLAY"))
        GTEST_SKIP() << "the driver's worker needs a display";
    char home[] = "/tmp/lumivox-unload-XXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    ASSERT_EQ(setenv("LUMIVOX_HOME_ROOT", home, 1), 0);

    const std::filesystem::path previousFolder = std::filesystem::current_path();
    std::filesystem::current_path(LUMIVOX_BINARY_DIR);
    void* library = dlopen(LUMIVOX_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    const LabViewDriverSymbols symbols(library);
    ASSERT_NE(symbols.getDriver, nullptr);
    ASSERT_NE(symbols.runAsync, nullptr);
    const int threads = ThreadCount();
    // Frames follow each other on the worker until the driver is told to
    // stop, which nothing here does.
    ASSERT_EQ(symbols.runAsync(symbols.getDriver(), false, true, false), 0);
    EXPECT_GT(ThreadCount(), threads);
    usleep(200 * 1000);

    ASSERT_EQ(dlclose(library), 0);
    EXPECT_FALSE(IsLoaded());
    // Long enough for a stray worker to run into the unmapped code.
    usleep(300 * 1000);
    std::filesystem::current_path(previousFolder);
    std::filesystem::remove_all(home);
    unsetenv("LUMIVOX_HOME_ROOT");
}

} // namespace
