/* Binary delta coder: turns an old and a new byte buffer into a compact patch
 * and applies such a patch to the old buffer to rebuild the new one. The
 * server sends each client its world-state snapshot as a patch against the
 * last snapshot that client acknowledged; the client applies it to its copy.
 *
 * A patch starts with one marker byte: 10 (raw: the whole new buffer
 * follows) or 11 (delta: a run of copy, skip and insert operations against
 * the old buffer). The delta is found with the greedy shortest-edit-script
 * search over the two byte strings; its table is bounded
 * (BDELTA_TABLE_LIMIT_BYTES), and a pair that would need more is sent raw.
 * Every patch is checked by applying it before it is returned.
 *
 * Plain functions in C with the C allocator; any thread may call them. No
 * result carries over from one call to the next: a thread only keeps the
 * storage of its search (a few megabytes at most) for its next patch, and
 * frees it when it ends. Buffers handed out belong to the caller (release
 * them with free) and are followed in memory by one zero byte that is not
 * part of their size. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
enum {
    BDELTA_OK = 0,
    BDELTA_ERROR_NO_MEMORY = 1,
    BDELTA_ERROR_MALFORMED = 2, /* not a patch: bad marker or header, missing bytes */
    BDELTA_ERROR_MISMATCH = 3,  /* a copy or skip runs past the end of the old buffer */
    BDELTA_ERROR_SEARCH = -10,  /* the search gave up (table bound); internal only */
    BDELTA_ERROR_TOO_LARGE = -11 /* the inputs are too large for the search; internal only */
};

/* Patch markers. */
enum { BDELTA_RAW = 10, BDELTA_DELTA = 11 };

/* Operation codes of the delta form; a header is (length-byte count << 2) | code. */
enum { BDELTA_COPY = 1, BDELTA_SKIP = 2, BDELTA_INSERT = 3 };

/* The search table's bound: a peer decides how far two snapshots differ, and
 * the table grows with the square of that. Past the bound the patch is raw. */
#define BDELTA_TABLE_LIMIT_BYTES ((size_t)16 * 1024 * 1024)

/* Makes a patch that turns `old` (old_size bytes) into `new_` (new_size
 * bytes). Returns 0, or 1 when memory ran out. On success *patch receives the
 * patch and *patch_size its length; either pointer may be null (a patch not
 * asked for is freed). On failure the outputs are null and 0. */
int bdelta_make_patch(const void* old, size_t old_size, const void* new_, size_t new_size, void** patch,
                      size_t* patch_size);

/* Rebuilds the new buffer from `old` and a patch. Returns 0; 1 when memory
 * ran out; 2 for a malformed patch; 3 for a patch that does not fit the old
 * buffer. Outputs as for bdelta_make_patch; nothing is handed out on failure. */
int bdelta_apply_patch(const void* old, size_t old_size, const void* patch, size_t patch_size, void** new_,
                       size_t* new_size);

/* Has the calling thread keep storage for the search of a pair of buffers
 * of `buffer_bytes` each with a table of `table_bytes` (at most the 4 MiB a
 * thread keeps), its pages written now, so that a thread about to make such
 * patches does not fault them in while it works (a server's threads, before
 * their first tick). The storage is kept as any patch's is. Returns 0, or 1
 * when memory ran out. */
int bdelta_prepare_thread(size_t buffer_bytes, size_t table_bytes);

#ifdef __cplusplus
}
#endif
