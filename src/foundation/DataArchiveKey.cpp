/*
 * Chooses the data archive's key anew at each call and returns it as a copy, so later environment
 * changes leave a returned key alone.
 */
#include "foundation/DataArchiveKey.h"

#include <cstdlib>

namespace SB {

namespace {

constexpr char kBuiltInArchiveKey[] = "qVxmLrTzKpWchNdBfJgYsA";
static_assert(sizeof(kBuiltInArchiveKey) - 1 == 22, "the data archive key has 22 letters");

} // namespace

std::string GetDataArchiveKey()
{
    const char* fromEnvironment = std::getenv(kDataArchiveKeyVariable);
    if (fromEnvironment && *fromEnvironment)
        return fromEnvironment;
    return kBuiltInArchiveKey;
}

} // namespace SB
