// PoolSlices: one loop over [0, count) cut into slices that the calling
// thread and up to `helpers` workers of a task pool run side by side.
//
// The caller takes part: it runs slices itself until none is left, and then
// waits only for slices a worker has already begun. A pool that is busy,
// stopped or has no workers therefore never holds the caller up for longer
// than running every slice itself, and a caller that is itself one of the
// pool's workers cannot deadlock waiting for it.
//
// Ownership: nothing outlives the call. Helper tasks still queued when the
// last slice is done find nothing left and end without touching `work`.
//
// Thread safety: `work` runs concurrently on disjoint slices; it must be safe
// for that (each slice writing only its own part of the output, say). An
// exception thrown by `work` is passed on to the caller once every begun
// slice has ended.
#pragma once

#include <cstddef>
#include <functional>

class TaskManager;

namespace PoolSlices {

// Runs work(begin, end) once for each of `slices` consecutive slices of
// [0, count) of nearly equal length (fewer when count is smaller), on the
// calling thread and at most `helpers` of the pool's workers; returns when
// all have run. With count 0 nothing runs; with one slice, no helpers or a
// pool without workers, work(0, count) runs on the calling thread.
void Run(TaskManager& pool, size_t count, size_t slices, size_t helpers,
         const std::function<void(size_t begin, size_t end)>& work);

} // namespace PoolSlices
