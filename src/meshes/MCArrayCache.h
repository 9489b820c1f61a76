// MCArrayCache: the memory of the mesher's large arrays (an assembled mesh's
// vertices and indices, the weld's numbering) kept from one meshing run for
// the next. A run writes hundreds of megabytes into arrays it drops a moment
// later; memory given back to the system and taken again by the next run is
// faulted in and cleared by the kernel once more, which costs that run as
// much as the weld itself (and after the first run frees its arrays, malloc
// serves the next run's from a heap it grows with fresh pages). Kept, the
// next run of about the same size writes into pages already faulted in.
//
// An array of at least kSmallestKept bytes is kept when freed, up to the
// limit in all (the oldest go first to make room); a new one takes the
// smallest kept block that holds it and is at most twice its size, else
// fresh memory. Kept blocks unused for kIdleSeconds are given back on the
// next allocation or free of a large array, or by ReleaseIdle (the mesh
// manager calls it while no meshing runs); Release gives all back at once.
//
// Thread safety: any thread may allocate, free and release.
#pragma once

#include <cstddef>

namespace MCArrayCache {

constexpr size_t kSmallestKept = size_t(256) << 10;
constexpr double kIdleSeconds = 30.0;

// Bytes, uninitialised, aligned for any type; throws std::bad_alloc when
// memory is short. Free must get the pointer back (with any size).
void* Allocate(size_t bytes);
void Free(void* memory, size_t bytes);
// Whether the calling thread's last Allocate gave a kept block: its pages
// were taken in by the array that had it before (as far as that one wrote
// it), so faulting them in ahead of the writes would only cost time.
bool LastAllocationWasKept();

// The most bytes kept at once: by default a sixteenth of the machine's
// memory, at most 256 MiB. A smaller limit gives back the oldest blocks at
// once; 0 keeps none.
void SetLimit(size_t bytes);
size_t GetLimit();
// Bytes kept now (not in use).
size_t GetKeptBytes();

// Gives every kept block back to the system.
void Release();
// Gives back the blocks kept unused for longer than `seconds`.
void ReleaseIdle(double seconds = kIdleSeconds);

} // namespace MCArrayCache
