// Test support: runs one test again inside a network namespace of its own
// (`unshare -rn`), with the loopback up and the limited broadcast routed to
// it, so that a test can bind the real ports (80, 27028 + slot) and
// broadcast without reaching any other network. The run inside is the same
// test binary with a filter naming the test and LUMIVOX_NETWORK_NAMESPACE=1.
//
// Plain functions; the tests' thread only.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace LumivoxTest::NetworkNamespace {

inline constexpr const char* kInsideVariable = "LUMIVOX_NETWORK_NAMESPACE";

inline bool Inside()
{
    const char* inside = std::getenv(kInsideVariable);
    return inside && std::string(inside) == "1";
}

inline std::string SelfPath()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Runs this test again inside a new namespace; its exit status, or -1 when
// no namespace could be made.
inline int RunInside(const std::string& test)
{
    const std::string self = SelfPath();
    const std::string script =
        "ip link set lo up && ip route add broadcast 255.255.255.255 dev lo src 127.0.0.1 table local || exit 90; "
        "exec \"$0\" --gtest_filter=" + test;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv(kInsideVariable, "1", 1);
        execlp("unshare", "unshare", "-rn", "sh", "-c", script.c_str(), self.c_str(), static_cast<char*>(nullptr));
        _exit(91);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    const int code = WEXITSTATUS(status);
    return (code == 90 || code == 91) ? -1 : code;
}

// Runs the test now running again inside a new namespace, as RunInside.
inline int RunCurrentTestInside()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return RunInside(std::string(info->test_suite_name()) + "." + info->name());
}

// For a test that runs only inside a namespace of its own: outside one, runs
// the test again inside, fails the outer run when the inner one failed, and
// returns true (the caller then returns); inside, false.
inline bool RanCurrentTestInside()
{
    if (Inside())
        return false;
    EXPECT_EQ(RunCurrentTestInside(), 0) << "the run inside the namespace failed";
    return true;
}

// Whether `unshare -rn` works here at all.
inline bool NamespacesAllowed()
{
    return std::system("unshare -rn true >/dev/null 2>&1") == 0;
}

} // namespace LumivoxTest::NetworkNamespace
