#include "foundation/SystemInfo.h"

#include "foundation/Assert.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <unistd.h>

namespace {

// The user-space part of the address space when no limit is set: 47 bits on
// the common 64-bit platforms (x86-64 and arm64 with 4-level page tables).
constexpr uint64_t kUserAddressSpace = sizeof(void*) >= 8 ? (uint64_t(1) << 47) : (uint64_t(3) << 30);

struct ProcField {
    const char* key;
    uint64_t bytes = 0;
    bool found = false;
};

// Reads "Key:   <n> kB" lines of a /proc file; returns false when the file
// cannot be opened. Each entry of `fields` that is found gets its value in
// bytes and its flag set.
bool ReadProcFields(const char* path, ProcField* fields, size_t fieldCount)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file)
        return false;
    char line[256];
    while (std::fgets(line, sizeof(line), file)) {
        for (size_t i = 0; i < fieldCount; ++i) {
            const size_t keyLength = std::strlen(fields[i].key);
            if (std::strncmp(line, fields[i].key, keyLength) != 0 || line[keyLength] != ':')
                continue;
            unsigned long long value = 0;
            char unit[8] = {};
            const int n = std::sscanf(line + keyLength + 1, "%llu %7s", &value, unit);
            if (n >= 1) {
                fields[i].bytes = (n == 2 && std::strcmp(unit, "kB") == 0) ? value * 1024 : value;
                fields[i].found = true;
            }
        }
    }
    std::fclose(file);
    return true;
}

} // namespace

int ipow(int base, int exp)
{
    VXASSERT(exp >= 0, "Exponent of ipow must be > 0");
    if (exp < 0)
        return 0;
    // Unsigned arithmetic: the wrap-around at 32 bits is intended and must
    // not be signed overflow.
    uint32_t result = 1;
    uint32_t factor = static_cast<uint32_t>(base);
    while (exp != 0) {
        if (exp & 1)
            result *= factor;
        factor *= factor;
        exp >>= 1;
    }
    return static_cast<int>(result);
}

std::string GetCurrentWorkingDirectory()
{
    // PATH_MAX covers every path the kernel hands out; grow anyway in case a
    // file system allows longer ones.
    std::vector<char> buffer(PATH_MAX);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    return buffer.data();
}

SystemMemoryStatus GetSystemMemoryStatus()
{
    SystemMemoryStatus status;

    struct sysinfo info {};
    if (::sysinfo(&info) == 0) {
        const uint64_t unit = info.mem_unit ? info.mem_unit : 1;
        status.totalPhys = uint64_t(info.totalram) * unit;
        // Free plus buffers stands in for MemAvailable on kernels without it.
        status.availPhys = (uint64_t(info.freeram) + uint64_t(info.bufferram)) * unit;
        status.totalPageFile = uint64_t(info.totalswap) * unit;
        status.availPageFile = uint64_t(info.freeswap) * unit;
    }

    ProcField memInfo[] = {{"MemTotal"}, {"MemAvailable"}};
    if (ReadProcFields("/proc/meminfo", memInfo, std::size(memInfo))) {
        if (memInfo[0].found)
            status.totalPhys = memInfo[0].bytes;
        if (memInfo[1].found)
            status.availPhys = memInfo[1].bytes;
    }
    if (status.availPhys > status.totalPhys)
        status.availPhys = status.totalPhys;
    if (status.totalPhys > 0)
        status.memoryLoad = 100 * (status.totalPhys - status.availPhys) / status.totalPhys;

    status.totalVirtual = kUserAddressSpace;
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        uint64_t(limit.rlim_cur) < kUserAddressSpace)
        status.totalVirtual = limit.rlim_cur;
    ProcField vmSize[] = {{"VmSize"}};
    ReadProcFields("/proc/self/status", vmSize, std::size(vmSize));
    status.availVirtual = vmSize[0].bytes < status.totalVirtual ? status.totalVirtual - vmSize[0].bytes : 0;

    return status;
}

size_t GetProcessPrivateBytes()
{
    ProcField fields[] = {{"RssAnon"}, {"VmSwap"}};
    if (!ReadProcFields("/proc/self/status", fields, std::size(fields)))
        return 0;
    return static_cast<size_t>(fields[0].bytes + fields[1].bytes);
}

namespace {

std::string ReadSmallFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return file ? text.str() : std::string();
}

// The cgroup v2 "cpu.max" of this process's own group, else of the root.
std::string CgroupCpuMax()
{
    std::ifstream cgroups("/proc/self/cgroup");
    std::string line;
    while (std::getline(cgroups, line)) {
        if (line.rfind("0::", 0) != 0)
            continue;
        std::string own = ReadSmallFile("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
        if (!own.empty())
            return own;
    }
    return ReadSmallFile("/sys/fs/cgroup/cpu.max");
}

// The CPUs a cgroup v1 quota allows (cfs_quota_us / cfs_period_us), 0 when
// none is set.
int CgroupV1Quota()
{
    long long quota = -1, period = 0;
    std::istringstream(ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_quota_us")) >> quota;
    std::istringstream(ReadSmallFile("/sys/fs/cgroup/cpu/cpu.cfs_period_us")) >> period;
    if (quota <= 0 || period <= 0)
        return 0;
    return static_cast<int>((quota + period - 1) / period);
}

} // namespace

int UsableCpuCount(int affinityCount, const std::string& cpuMax)
{
    int count = affinityCount > 0 ? affinityCount : 1;
    std::istringstream fields(cpuMax);
    std::string quotaText;
    long long period = 0;
    if (fields >> quotaText >> period && quotaText != "max" && period > 0) {
        char* end = nullptr;
        const long long quota = std::strtoll(quotaText.c_str(), &end, 10);
        if (end != quotaText.c_str() && *end == '\0' && quota > 0)
            count = std::min<long long>(count, (quota + period - 1) / period);
    }
    return count;
}

int GetUsableCpuCount()
{
    int affinity = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        affinity = CPU_COUNT(&set);
    if (affinity <= 0)
        affinity = static_cast<int>(std::thread::hardware_concurrency());
    int count = UsableCpuCount(affinity, CgroupCpuMax());
    const int v1 = CgroupV1Quota();
    if (v1 > 0)
        count = std::min(count, v1);
    return count;
}
