// Test helper: the most memory this process held at once while a scope ran.
// Construction resets the kernel's high-water mark of the resident set
// (/proc/self/clear_refs), and Peak() reads it ("VmHWM:"), so a test can
// bound what one call costs even after earlier tests held more. Not for
// concurrent scopes: there is one mark per process.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace LumivoxTest {

class PeakMemoryScope {
public:
    PeakMemoryScope() { std::ofstream("/proc/self/clear_refs") << "5"; }

    // Bytes; 0 when the kernel does not say.
    static uint64_t Peak() { return StatusBytes("VmHWM:"); }
    // The resident set now, in bytes; 0 when the kernel does not say.
    static uint64_t Resident() { return StatusBytes("VmRSS:"); }

private:
    static uint64_t StatusBytes(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, field.size(), field) == 0)
                return std::strtoull(line.c_str() + field.size(), nullptr, 10) * 1024;
        return 0;
    }
};

} // namespace LumivoxTest
