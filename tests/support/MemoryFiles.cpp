/*
 * Wraps memory streams in file handles and copies their bytes out again, so format tests need no
 * files on disk.
 */
#include "support/MemoryFiles.h"

#include "foundation/MemoryFile.h"

namespace LumivoxTest {

SB::FileHandle AppendableMemoryFile(const SB::Path& name)
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), name);
}

SB::FileHandle MemoryFileOf(const std::string& bytes, const SB::Path& name)
{
    return SB::FileHandle(new SB::MemoryFile(bytes.data(), bytes.size()), name);
}

std::string MemoryBytes(const SB::FileHandle& handle)
{
    // Passing the size keeps zero bytes that would otherwise end the string.
    return std::string(handle.GetPointerConst(), handle.GetSize());
}

} // namespace LumivoxTest
