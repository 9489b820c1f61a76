// Integer power and queries of the running system: working directory, memory
// status, the process's private bytes and the CPUs it may use.
//
// Thread safety: every function is reentrant; the queries read /proc and the
// kernel's counters afresh on each call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// base raised to exp by repeated squaring; the arithmetic wraps around at 32
// bits. exp must not be negative (assertion); a negative exp yields 0.
int ipow(int base, int exp);

// The process's working directory in the current code page; "" when it cannot
// be determined (e.g. it was removed).
std::string GetCurrentWorkingDirectory();

// A snapshot of the system's memory, sizes in bytes. The fields keep the
// order and meaning of the classic memory-status record; on Linux they are
// filled as follows:
struct SystemMemoryStatus {
    uint64_t memoryLoad = 0;           // percent in use: 100 * (total - available) / total
    uint64_t totalPhys = 0;            // MemTotal
    uint64_t availPhys = 0;            // MemAvailable (what can be allocated without swapping)
    uint64_t totalPageFile = 0;        // SwapTotal
    uint64_t availPageFile = 0;        // SwapFree
    uint64_t totalVirtual = 0;         // the process's address-space limit (RLIMIT_AS, else the
                                       // user address space of the platform)
    uint64_t availVirtual = 0;         // totalVirtual minus the process's VmSize
    uint64_t availExtendedVirtual = 0; // always 0, as on the platforms that define it
};

// The current memory status; fields that cannot be read stay 0.
SystemMemoryStatus GetSystemMemoryStatus();

// The private memory of this process: its resident anonymous pages plus its
// swapped-out pages (RssAnon + VmSwap). 0 when /proc cannot be read.
size_t GetProcessPrivateBytes();

// The CPUs this process may run on: the threads of its affinity mask
// (sched_getaffinity; a `taskset` narrows it), lowered to the cgroup's CPU
// quota rounded up where one is set (a container limited to 2.5 CPUs gets 3).
// At least 1. Pools size themselves by this, not by the machine's count,
// so that workers do not crowd the cores they are given.
int GetUsableCpuCount();
// The same from its inputs: the affinity count and the text of a cgroup v2
// "cpu.max" file ("max 100000", "250000 100000"; "" when there is none).
int UsableCpuCount(int affinityCount, const std::string& cpuMax);
