// Test helper: the largest single heap request made through operator new
// while a LargestAllocation lives, so that a test can show that a damaged
// count allocates nothing near what it claims. The program's operator new is
// replaced once, in LargestAllocation.cpp. One lives at a time.
#pragma once

#include <cstddef>

namespace StateSyncTest {

class LargestAllocation {
public:
    LargestAllocation();
    ~LargestAllocation();
    LargestAllocation(const LargestAllocation&) = delete;
    LargestAllocation& operator=(const LargestAllocation&) = delete;

    size_t Bytes() const;
};

} // namespace StateSyncTest
