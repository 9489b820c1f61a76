// Integer power and queries of the running system: working directory, memory
// status and the process's private bytes.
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
