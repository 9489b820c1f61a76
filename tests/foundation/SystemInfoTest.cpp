/*
 * Checks the system queries against independent sources: a plain multiplication loop,
 * std::filesystem, sysconf and the scheduler's CPU mask. The tests share no variables, but three
 * of them briefly change state that outlives them: the message box handler, the working directory
 * and the thread's CPU mask. Each changes it, takes its results and puts it back before a failed
 * check on those results can end the test, so keep that order when adding checks.
 */
#include "foundation/SystemInfo.h"

#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Multiplies as uint32_t because signed overflow is undefined, while unsigned products wrap modulo
// 2^32. For -2 cubed, the base becomes 4294967294 and the product ends at 4294967288, which reads
// back as -8.
int ReferencePow(int base, int exp)
{
    uint32_t r = 1;
    for (int i = 0; i < exp; ++i)
        r *= static_cast<uint32_t>(base);
    return static_cast<int>(r);
}

TEST(SystemInfoTest, IpowByRepeatedSquaring)
{
    const struct {
        int base, exp, expected;
    } cases[] = {
        {2, 10, 1024}, {3, 0, 1}, {0, 0, 1}, {0, 5, 0}, {-2, 3, -8}, {-3, 4, 81},
        {10, 9, 1000000000}, {2, 30, 1 << 30}, {2, 31, INT_MIN}, {2, 32, 0}, {-1, 12345, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ipow(c.base, c.exp), c.expected) << c.base << "^" << c.exp;
    // Overflowing powers wrap exactly like 32-bit multiplication.
    for (int base : {3, 7, -5, 12345, 65537})
        for (int exp : {13, 20, 31, 64, 100})
            EXPECT_EQ(ipow(base, exp), ReferencePow(base, exp)) << base << "^" << exp;
}

TEST(SystemInfoTest, IpowWithNegativeExponentAssertsAndReturnsZero)
{
    std::vector<SB::MessageBoxRequest> boxes;
    SB::SetMessageBoxHandler([&](const SB::MessageBoxRequest& request) {
        boxes.push_back(request);
        return int(SB::MB_RESULT_CANCEL); // "Continue": the site stays armed
    });
    EXPECT_EQ(ipow(2, -1), 0);
    EXPECT_EQ(ipow(5, INT_MIN), 0);
    // The handler holds boxes by reference, so it has to go before this scope ends, including by
    // the early return of the ASSERT below.
    SB::SetMessageBoxHandler({});
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_NE(boxes[0].text.find("Exponent of ipow must be > 0"), std::string::npos) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("exp >= 0"), std::string::npos) << boxes[0].text;
}

TEST(SystemInfoTest, WorkingDirectoryIncludingPathsLongerThan260Bytes)
{
    EXPECT_EQ(GetCurrentWorkingDirectory(), fs::current_path().string());

    const fs::path previous = fs::current_path();
    const fs::path root = fs::temp_directory_path() / ("lumivox-cwd-" + std::to_string(::getpid()));
    fs::path deep = root;
    // Each pass adds a separator and 40 letters, so the loop stops between 400 and 440 bytes.
    while (deep.string().size() < 400)
        deep /= std::string(40, 'd');
    fs::create_directories(deep);
    // The temp directory may be reached through a symlink, while the working directory is reported
    // with links resolved.
    const std::string expected = fs::canonical(deep).string();
    ASSERT_EQ(::chdir(deep.c_str()), 0);
    const std::string cwd = GetCurrentWorkingDirectory();
    // Step out before the tree is removed, or the process would be left in a deleted directory.
    ASSERT_EQ(::chdir(previous.c_str()), 0);
    fs::remove_all(root);
    EXPECT_GT(cwd.size(), 260u);
    EXPECT_EQ(cwd, expected);
}

TEST(SystemInfoTest, MemoryStatusIsConsistent)
{
    const SystemMemoryStatus s = GetSystemMemoryStatus();
    const uint64_t physical = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGESIZE));
    EXPECT_EQ(s.totalPhys, physical);
    EXPECT_GT(s.availPhys, 0u);
    EXPECT_LE(s.availPhys, s.totalPhys);
    EXPECT_LE(s.memoryLoad, 100u);
    // A truncated integer percentage: 16 GiB in total with 4 GiB available gives 100 * 12 / 16 =
    // 75.
    EXPECT_EQ(s.memoryLoad, 100 * (s.totalPhys - s.availPhys) / s.totalPhys);
    EXPECT_LE(s.availPageFile, s.totalPageFile);
    EXPECT_GT(s.totalVirtual, s.totalPhys / 2);
    EXPECT_GT(s.availVirtual, 0u);
    EXPECT_LT(s.availVirtual, s.totalVirtual);
    EXPECT_EQ(s.availExtendedVirtual, 0u);
}

TEST(SystemInfoTest, PrivateBytesFollowTouchedAllocations)
{
    const size_t before = GetProcessPrivateBytes();
    EXPECT_GT(before, 0u);
    const size_t size = size_t(64) << 20;
    // Filling with ones writes to the whole block, which makes its pages resident.
    std::vector<char> block(size, 1);
    const size_t during = GetProcessPrivateBytes();
    EXPECT_GE(during, before + size - (size_t(4) << 20));
    EXPECT_EQ(block[size / 2], 1);
    block = std::vector<char>();
    EXPECT_LT(GetProcessPrivateBytes(), during - (size_t(32) << 20));
}

} // namespace

TEST(SystemInfoTest, UsableCpusFollowTheQuotaRoundedUp)
{
    struct Row {
        int affinity;
        const char* cpuMax;
        int expected;
    };
    // Quota over period, rounded up, then capped by the mask: 250000 / 100000 is 2.5, hence 3 of
    // 8.
    const Row rows[] = {
        {8, "", 8},                // no cgroup file
        {8, "max 100000\n", 8},    // no quota
        {8, "200000 100000\n", 2}, // two CPUs' worth
        {8, "250000 100000\n", 3}, // a fraction counts as a whole CPU
        {2, "800000 100000\n", 2}, // the affinity mask is narrower
        {8, "50000 100000\n", 1},  // half a CPU still runs one worker
        {0, "", 1},                // at least one
        {8, "junk 100000\n", 8},   // unreadable quota: ignored
        {8, "200000 0\n", 8},      // no period: ignored
    };
    for (const Row& row : rows)
        EXPECT_EQ(UsableCpuCount(row.affinity, row.cpuMax), row.expected) << row.affinity << " / " << row.cpuMax;
}

// A process pinned to one CPU (as `taskset -c 0` pins it) may use one, however
// many the machine has.
TEST(SystemInfoTest, UsableCpusFollowTheAffinityMask)
{
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof(original), &original), 0);
    int first = 0;
    // CPU 0 may be outside the mask this process was given, so pin to the first CPU that is in it.
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &original))
        ++first;
    ASSERT_LT(first, CPU_SETSIZE);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const int pinned = GetUsableCpuCount();
    // Restored before the checks, since the last two need the full mask.
    sched_setaffinity(0, sizeof(original), &original);
    EXPECT_EQ(pinned, 1);
    EXPECT_GE(GetUsableCpuCount(), 1);
    EXPECT_LE(GetUsableCpuCount(), CPU_COUNT(&original));
}
