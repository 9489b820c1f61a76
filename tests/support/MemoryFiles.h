// Test helpers: file handles over memory streams, for the tests of the
// readers and writers of the engine's formats. Each handle owns its stream.
#pragma once

#include "foundation/FileHandle.h"

#include <string>

namespace LumivoxTest {

// An empty growable memory stream named `name`.
SB::FileHandle AppendableMemoryFile(const SB::Path& name);

// A fixed-size memory stream holding a copy of `bytes`, named `name`.
SB::FileHandle MemoryFileOf(const std::string& bytes, const SB::Path& name);

// The whole buffer of a memory stream, whatever its position.
std::string MemoryBytes(const SB::FileHandle& handle);

} // namespace LumivoxTest
