// The heap policy of a program that owns its process (the lumivox program,
// the benchmarks); an engine loaded into a host leaves the host's alone.
//
// glibc's defaults map every block above a threshold it moves with use
// (128 KB to start) and give a heap's free top back to the system once it
// passes twice that. Loading meshes allocates and frees arrays of 100 KB to
// 1 MB per mesh on every worker: under the defaults those are mapped and
// unmapped, or trimmed and faulted back in, page by page, again for every
// mesh, and every unmapping stops the other threads for a TLB flush. On a
// virtual machine a fresh page costs tens of microseconds, which made those
// faults the largest part of a project's opening. Blocks below 4 MB now come
// from the heap, and up to 256 MB of a heap's free top is kept for the next
// blocks.
//
// Thread safety: call once at the start of main, before other threads.
#pragma once

namespace SB {

// False where the C library refuses (the process keeps its defaults).
bool ConfigureProcessHeap();

} // namespace SB
