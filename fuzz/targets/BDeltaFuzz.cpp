// What the server's snapshot patches hand a client: a patch applied to the
// snapshot it names as its base. The input is a 16-bit little-endian base
// length, the base, then the patch. An applied patch must hand out exactly
// the size it reports; a refused one hands out nothing. A base and a result
// that apply are also made into a patch again, which must apply back.
#include "FuzzTarget.h"

#include "multiplayer/bdelta.h"

#include <cstdlib>
#include <cstring>

LUMIVOX_FUZZ_TARGET(bdelta_patch)
{
    if (size < 2)
        return 0;
    const size_t baseSize = std::min<size_t>(data[0] | (data[1] << 8), size - 2);
    const uint8_t* base = data + 2;
    const uint8_t* patch = base + baseSize;
    const size_t patchSize = size - 2 - baseSize;

    void* rebuilt = nullptr;
    size_t rebuiltSize = 12345;
    const int result = bdelta_apply_patch(base, baseSize, patch, patchSize, &rebuilt, &rebuiltSize);
    if (result != BDELTA_OK) {
        LUMIVOX_FUZZ_CHECK(rebuilt == nullptr && rebuiltSize == 0);
        return 0;
    }
    LUMIVOX_FUZZ_CHECK(rebuilt != nullptr);
    // Readable whole, and the zero byte after it.
    LUMIVOX_FUZZ_CHECK(static_cast<const char*>(rebuilt)[rebuiltSize] == 0);
    if (baseSize <= 1024 && rebuiltSize <= 1024) {
        void* again = nullptr;
        size_t againSize = 0;
        LUMIVOX_FUZZ_CHECK(bdelta_make_patch(base, baseSize, rebuilt, rebuiltSize, &again, &againSize) == BDELTA_OK);
        void* back = nullptr;
        size_t backSize = 0;
        LUMIVOX_FUZZ_CHECK(bdelta_apply_patch(base, baseSize, again, againSize, &back, &backSize) == BDELTA_OK);
        LUMIVOX_FUZZ_CHECK(backSize == rebuiltSize && std::memcmp(back, rebuilt, backSize) == 0);
        std::free(back);
        std::free(again);
    }
    std::free(rebuilt);
    return 0;
}
