// File mappings for voxel buffers larger than RAM: the platform layer under
// file-mapped rasters.
//
// MapFile maps a file shared and read-write, so that stores into the bytes
// reach the file and the kernel can write dirty pages out instead of keeping
// them resident. The returned pointer owns the mapping: its deleter unmaps,
// closes and deletes the file. The file is locked exclusively for the life of
// the mapping, so two mappings never alias one another.
//
// Thread safety: the functions are reentrant; the mapped bytes themselves are
// not synchronised.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace SB {

// Opens (or creates) the file at path for exclusive read-write use, grows it
// to at least length bytes and maps length bytes of it. An existing file
// keeps its content; new bytes read as zeros. Null, logged, on any failure
// (length 0, file busy or not openable, no space, mapping refused).
std::shared_ptr<uint8_t> MapFile(const std::string& path, uint64_t length);

// Tells the kernel that the pages touching [address, address + length) will
// not be used soon, so they leave resident memory first (dirty ones are
// written to their file). Never discards data: it is safe on any memory.
void ReleaseResidentPages(const void* address, uint64_t length);

} // namespace SB
