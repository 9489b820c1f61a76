#include "foundation/ProcessHeap.h"

#include <malloc.h>

namespace SB {

bool ConfigureProcessHeap()
{
#if defined(__GLIBC__)
    // Setting either fixes both: the moving threshold would otherwise keep
    // the trim threshold at twice its own.
    constexpr int kMapAbove = 4 << 20;
    constexpr int kKeepFreeTop = 256 << 20;
    return mallopt(M_MMAP_THRESHOLD, kMapAbove) == 1 && mallopt(M_TRIM_THRESHOLD, kKeepFreeTop) == 1;
#else
    return false;
#endif
}

} // namespace SB
