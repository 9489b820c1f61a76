/* Binary delta coder; see bdelta.h. */
#include "multiplayer/bdelta.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* Reports a broken internal invariant through the engine's assertion
 * facility (BDeltaAssert.cpp); no input can reach one of these. */
void bdelta_report_failure(const char* file, int line, const char* expression);

#define BDELTA_ASSERT(condition)                                   \
    do {                                                           \
        if (!(condition))                                          \
            bdelta_report_failure(__FILE__, __LINE__, #condition); \
    } while (0)

/* ---- Growable output buffer ---- */

typedef struct {
    unsigned char* start;
    unsigned char* cur;
    unsigned char* end; /* end of the usable capacity; one spare byte lies behind it */
} bdelta_buffer;

static int bdelta_buffer_init(bdelta_buffer* buffer)
{
    buffer->start = (unsigned char*)malloc(17);
    if (!buffer->start) {
        buffer->cur = buffer->end = NULL;
        return 0;
    }
    buffer->cur = buffer->start;
    buffer->end = buffer->start + 16;
    return 1;
}

static void bdelta_buffer_free(bdelta_buffer* buffer)
{
    free(buffer->start);
    buffer->start = buffer->cur = buffer->end = NULL;
}

static size_t bdelta_buffer_size(const bdelta_buffer* buffer)
{
    return (size_t)(buffer->cur - buffer->start);
}

/* Makes room for `count` more bytes: the capacity doubles until they fit. */
static int bdelta_buffer_reserve(bdelta_buffer* buffer, size_t count)
{
    size_t used = bdelta_buffer_size(buffer);
    size_t capacity = (size_t)(buffer->end - buffer->start);
    unsigned char* grown;
    if (count <= capacity - used)
        return 1;
    if (count > SIZE_MAX / 2 - used)
        return 0;
    while (capacity < used + count)
        capacity *= 2;
    grown = (unsigned char*)realloc(buffer->start, capacity + 1);
    if (!grown)
        return 0;
    buffer->start = grown;
    buffer->cur = grown + used;
    buffer->end = grown + capacity;
    return 1;
}

static int bdelta_buffer_put(bdelta_buffer* buffer, unsigned char byte)
{
    if (buffer->cur == buffer->end && !bdelta_buffer_reserve(buffer, 1))
        return 0;
    *buffer->cur++ = byte;
    return 1;
}

static int bdelta_buffer_append(bdelta_buffer* buffer, const unsigned char* bytes, size_t count)
{
    if (count == 0)
        return 1;
    if (!bdelta_buffer_reserve(buffer, count))
        return 0;
    memcpy(buffer->cur, bytes, count);
    buffer->cur += count;
    return 1;
}

/* Writes the zero byte behind the data and hands the buffer out. */
static void bdelta_buffer_finish(bdelta_buffer* buffer, void** out, size_t* out_size)
{
    *buffer->cur = 0;
    if (out_size)
        *out_size = bdelta_buffer_size(buffer);
    if (out)
        *out = buffer->start;
    else
        free(buffer->start);
    buffer->start = buffer->cur = buffer->end = NULL;
}

/* ---- Search table ---- */

/* Row d holds the furthest x of the diagonals k = -d, -d+2, ..., d; the cell
 * of row d and diagonal k is at d(d+1)/2 + (k+d)/2. */
typedef struct {
    uint32_t* cells;
    size_t capacity; /* in cells */
    long solution_d;
    long solution_k;
    uint32_t* solution_ptr;
} bdelta_triangle;

static size_t bdelta_row_start(long d)
{
    return (size_t)d * (size_t)(d + 1) / 2;
}

static uint32_t* bdelta_cell(const bdelta_triangle* triangle, long d, long k)
{
    return triangle->cells + bdelta_row_start(d) + (size_t)((k + d) / 2);
}

/* Room for rows 0 ... d: 0 on success, 1 out of memory, -10 past the bound. */
static int bdelta_triangle_reserve(bdelta_triangle* triangle, long d)
{
    size_t needed = bdelta_row_start(d + 1);
    size_t capacity = triangle->capacity;
    uint32_t* grown;
    if (needed <= capacity)
        return 0;
    if (needed > BDELTA_TABLE_LIMIT_BYTES / sizeof(uint32_t))
        return BDELTA_ERROR_SEARCH;
    while (capacity < needed)
        capacity *= 2;
    if (capacity > BDELTA_TABLE_LIMIT_BYTES / sizeof(uint32_t))
        capacity = BDELTA_TABLE_LIMIT_BYTES / sizeof(uint32_t);
    grown = (uint32_t*)realloc(triangle->cells, capacity * sizeof(uint32_t));
    if (!grown)
        return BDELTA_ERROR_NO_MEMORY;
    triangle->cells = grown;
    triangle->capacity = capacity;
    return 0;
}

/* The two buffers of a search, with the length of the run of equal bytes
 * that starts at each position (at most 255): snapshots hold long runs of
 * zeros, which a diagonal then crosses in one step. */
typedef struct {
    const unsigned char* old;
    size_t old_size;
    const unsigned char* new_;
    size_t new_size;
    unsigned char* old_runs;
    unsigned char* new_runs;
} bdelta_pair;

static void bdelta_runs(const unsigned char* bytes, size_t size, unsigned char* runs)
{
    size_t i = size;
    while (i-- > 0)
        runs[i] = (unsigned char)((i + 1 < size && bytes[i + 1] == bytes[i] && runs[i + 1] < 255) ? runs[i + 1] + 1 : 1);
}

/* Follows the diagonal from (x, y) while the bytes are equal; the x where
 * it ends. Runs of one byte value in both are crossed at once, other bytes
 * eight at a step. */
static size_t bdelta_snake(const bdelta_pair* pair, size_t x, size_t y)
{
    const unsigned char* old = pair->old;
    const unsigned char* new_ = pair->new_;
    for (;;) {
        size_t run;
        if (x >= pair->old_size || y >= pair->new_size || old[x] != new_[y])
            return x;
        run = pair->old_runs[x] < pair->new_runs[y] ? pair->old_runs[x] : pair->new_runs[y];
        if (run >= 8) {
            x += run;
            y += run;
            continue;
        }
        if (x + 8 <= pair->old_size && y + 8 <= pair->new_size) {
            uint64_t a;
            uint64_t b;
            memcpy(&a, old + x, 8);
            memcpy(&b, new_ + y, 8);
            if (a != b) {
                const uint64_t differ = a ^ b;
                /* The first differing byte: the lowest set byte on a
                 * little-endian machine, the highest on a big-endian one. */
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
                return x + (size_t)(__builtin_clzll(differ) / 8);
#else
                return x + (size_t)(__builtin_ctzll(differ) / 8);
#endif
            }
            x += 8;
            y += 8;
        } else {
            ++x;
            ++y;
        }
    }
}

/* Fills the table until a path reaches the ends of both buffers. The table
 * is the caller's: empty (null cells) or one an earlier search left. On
 * failure its cells are freed. */
static int bdelta_search(bdelta_triangle* triangle, const bdelta_pair* pair)
{
    const size_t old_size = pair->old_size;
    const size_t new_size = pair->new_size;
    size_t x = 0;
    long bound = (long)(old_size + new_size);
    long d;
    /* A table left from an earlier search is reused as it is. */
    if (!triangle->cells) {
        triangle->capacity = 16;
        triangle->cells = (uint32_t*)malloc(triangle->capacity * sizeof(uint32_t));
    }
    triangle->solution_d = -1;
    triangle->solution_k = 0;
    triangle->solution_ptr = NULL;
    if (!triangle->cells)
        return BDELTA_ERROR_NO_MEMORY;

    x = bdelta_snake(pair, 0, 0);
    triangle->cells[0] = (uint32_t)x;
    if (x >= old_size && x >= new_size) {
        BDELTA_ASSERT(x == old_size && x == new_size);
        triangle->solution_d = 0;
        triangle->solution_k = 0;
        triangle->solution_ptr = triangle->cells;
        return 0;
    }

    for (d = 1; d <= bound; ++d) {
        const uint32_t* previous;
        uint32_t* row;
        long k;
        int result = bdelta_triangle_reserve(triangle, d);
        if (result != 0) {
            free(triangle->cells);
            triangle->cells = NULL;
            return result;
        }
        previous = triangle->cells + bdelta_row_start(d - 1);
        row = triangle->cells + bdelta_row_start(d);
        for (k = -d; k <= d; k += 2) {
            /* Index i of diagonal k in row d; k+1 is cell i and k-1 cell i-1 of row d-1. */
            long i = (k + d) / 2;
            size_t y;
            if (k == -d || (k != d && previous[i - 1] < previous[i]))
                x = previous[i]; /* insertion: y advances */
            else
                x = (size_t)previous[i - 1] + 1; /* deletion: x advances */
            y = (size_t)((long)x - k);
            x = bdelta_snake(pair, x, y);
            y = (size_t)((long)x - k);
            row[i] = (uint32_t)x;
            if (x >= old_size && y >= new_size) {
                BDELTA_ASSERT(x == old_size && y == new_size);
                triangle->solution_d = d;
                triangle->solution_k = k;
                triangle->solution_ptr = row + i;
                return 0;
            }
        }
    }
    free(triangle->cells);
    triangle->cells = NULL;
    return BDELTA_ERROR_SEARCH;
}

/* ---- Trace back and writing ---- */

enum { BDELTA_MOVE_END = 0, BDELTA_MOVE_INSERT = 1, BDELTA_MOVE_DELETE = 2 };

/* The move codes of the solution, in forward order, then the terminator. */
static int bdelta_trace_moves(const bdelta_triangle* triangle, unsigned char** moves_out)
{
    long d = triangle->solution_d;
    long k = triangle->solution_k;
    long j;
    unsigned char* moves;
    BDELTA_ASSERT(triangle->solution_d >= 0);
    if (d < 0)
        return BDELTA_ERROR_SEARCH;
    moves = (unsigned char*)malloc((size_t)d + 1);
    if (!moves)
        return BDELTA_ERROR_NO_MEMORY;
    moves[d] = BDELTA_MOVE_END;
    for (j = d; j >= 1; --j) {
        if (k == -j || (k != j && *bdelta_cell(triangle, j - 1, k - 1) < *bdelta_cell(triangle, j - 1, k + 1))) {
            moves[j - 1] = BDELTA_MOVE_INSERT;
            k += 1;
        } else {
            moves[j - 1] = BDELTA_MOVE_DELETE;
            k -= 1;
        }
    }
    *moves_out = moves;
    return 0;
}

/* Writes one operation; an insertion takes its literals from the cursor into
 * the new buffer, which a copy advances too. */
static int bdelta_put_op(bdelta_buffer* patch, int op, size_t length, const unsigned char** new_cursor)
{
    unsigned char head[5];
    int count;
    int i;
    BDELTA_ASSERT(op >= 1 && op <= 3);
    if (length == 0)
        return 1;
    if (length == 1)
        count = 0;
    else if (length <= 0xFF)
        count = 1;
    else if (length <= 0xFFFF)
        count = 2;
    else if (length <= 0xFFFFFF)
        count = 3;
    else
        count = 4;
    head[0] = (unsigned char)((count << 2) | op);
    for (i = 0; i < count; ++i)
        head[1 + i] = (unsigned char)(length >> (8 * (count - 1 - i)));
    if (!bdelta_buffer_append(patch, head, (size_t)count + 1))
        return 0;
    if (op == BDELTA_INSERT && !bdelta_buffer_append(patch, *new_cursor, length))
        return 0;
    if (op != BDELTA_SKIP)
        *new_cursor += length;
    return 1;
}

/* Writes the delta form of the solution: the common prefix, then the runs of
 * insertions and deletions with the common runs between them as copies. */
static int bdelta_write_ops(bdelta_buffer* patch, const bdelta_triangle* triangle, const unsigned char* moves,
                            const unsigned char* new_, size_t new_size)
{
    const unsigned char* cursor = new_;
    const unsigned char* new_end = new_ + new_size;
    const uint32_t* p = triangle->cells;
    long d = 0;
    long k = 0;
    int pending = BDELTA_MOVE_END;
    size_t run = 0;
    long j;

    if (!bdelta_buffer_put(patch, BDELTA_DELTA))
        return BDELTA_ERROR_NO_MEMORY;
    if (*p > 0 && !bdelta_put_op(patch, BDELTA_COPY, *p, &cursor))
        return BDELTA_ERROR_NO_MEMORY;

    for (j = 1; moves[j - 1] != BDELTA_MOVE_END; ++j) {
        int move = moves[j - 1];
        const uint32_t* p2;
        size_t g;
        if (move == BDELTA_MOVE_INSERT) {
            k -= 1;
            p2 = bdelta_cell(triangle, j, k);
            BDELTA_ASSERT(*p2 >= *p);
            g = (size_t)(*p2 - *p);
        } else {
            k += 1;
            p2 = bdelta_cell(triangle, j, k);
            BDELTA_ASSERT(*p2 > *p);
            g = (size_t)(*p2 - *p - 1);
        }
        if (move == pending) {
            ++run;
        } else {
            if (pending != BDELTA_MOVE_END &&
                !bdelta_put_op(patch, pending == BDELTA_MOVE_INSERT ? BDELTA_INSERT : BDELTA_SKIP, run, &cursor))
                return BDELTA_ERROR_NO_MEMORY;
            pending = move;
            run = 1;
        }
        if (g > 0) {
            if (!bdelta_put_op(patch, pending == BDELTA_MOVE_INSERT ? BDELTA_INSERT : BDELTA_SKIP, run, &cursor) ||
                !bdelta_put_op(patch, BDELTA_COPY, g, &cursor))
                return BDELTA_ERROR_NO_MEMORY;
            pending = BDELTA_MOVE_END;
            run = 0;
        }
        p = p2;
        d = j;
    }
    BDELTA_ASSERT(d == triangle->solution_d);
    BDELTA_ASSERT(k == triangle->solution_k);
    BDELTA_ASSERT(p == triangle->solution_ptr);
    /* Deletions at the very end need no operation: old bytes after the last
     * copy are not part of the output. */
    if (pending == BDELTA_MOVE_INSERT && !bdelta_put_op(patch, BDELTA_INSERT, run, &cursor))
        return BDELTA_ERROR_NO_MEMORY;
    BDELTA_ASSERT(cursor == new_end);
    if (cursor != new_end)
        return BDELTA_ERROR_SEARCH;
    return 0;
}

/* Search, trace back and write the delta form into `patch`. */
static int bdelta_make_delta(bdelta_buffer* patch, const unsigned char* old, size_t old_size,
                             const unsigned char* new_, size_t new_size)
{
    bdelta_triangle triangle = {NULL, 0, -1, 0, NULL};
    unsigned char* moves = NULL;
    int result;
    /* Both buffers together must stay below 2^31 - 1 bytes, so that every x
     * fits a table cell and every diagonal a long. */
    bdelta_pair pair;
    if (old_size >= 0x7FFFFFFFu || new_size >= 0x7FFFFFFFu - old_size || new_size >= 0xFFFFFFFFu - old_size)
        return BDELTA_ERROR_TOO_LARGE;
    pair.old = old;
    pair.old_size = old_size;
    pair.new_ = new_;
    pair.new_size = new_size;
    pair.old_runs = (unsigned char*)malloc(old_size + new_size + 1);
    if (!pair.old_runs)
        return BDELTA_ERROR_NO_MEMORY;
    pair.new_runs = pair.old_runs + old_size;
    bdelta_runs(old, old_size, pair.old_runs);
    bdelta_runs(new_, new_size, pair.new_runs);
    result = bdelta_search(&triangle, &pair);
    free(pair.old_runs);
    if (result != 0)
        return result;
    result = bdelta_trace_moves(&triangle, &moves);
    if (result == 0)
        result = bdelta_write_ops(patch, &triangle, moves, new_, new_size);
    free(moves);
    free(triangle.cells);
    return result;
}

/* Reads and carries out the operations of a delta patch (after its marker). */
static int bdelta_run_ops(bdelta_buffer* out, const unsigned char* old, size_t old_size, const unsigned char* ops,
                          size_t ops_size)
{
    size_t at = 0;
    size_t position = 0;
    while (at < ops_size) {
        unsigned header = ops[at++];
        unsigned op = header & 3u;
        unsigned count = header >> 2;
        size_t length = 0;
        unsigned i;
        if (op == 0 || header >= 20)
            return BDELTA_ERROR_MALFORMED;
        if (count > ops_size - at)
            return BDELTA_ERROR_MALFORMED;
        if (count == 0)
            length = 1;
        for (i = 0; i < count; ++i)
            length = (length << 8) | ops[at++];
        if (op == BDELTA_INSERT) {
            if (length > ops_size - at)
                return BDELTA_ERROR_MALFORMED;
            if (!bdelta_buffer_append(out, ops + at, length))
                return BDELTA_ERROR_NO_MEMORY;
            at += length;
            continue;
        }
        if (length > old_size - position)
            return BDELTA_ERROR_MISMATCH;
        if (op == BDELTA_COPY && !bdelta_buffer_append(out, old + position, length))
            return BDELTA_ERROR_NO_MEMORY;
        position += length;
    }
    return 0;
}

/* Rebuilds into `out`; the caller owns it either way. */
static int bdelta_rebuild(bdelta_buffer* out, const unsigned char* old, size_t old_size,
                          const unsigned char* patch, size_t patch_size)
{
    if (patch_size == 0 || (patch[0] != BDELTA_RAW && patch[0] != BDELTA_DELTA))
        return BDELTA_ERROR_MALFORMED;
    if (patch[0] == BDELTA_RAW)
        return bdelta_buffer_append(out, patch + 1, patch_size - 1) ? 0 : BDELTA_ERROR_NO_MEMORY;
    return bdelta_run_ops(out, old, old_size, patch + 1, patch_size - 1);
}

static void bdelta_clear_outputs(void** out, size_t* out_size)
{
    if (out)
        *out = NULL;
    if (out_size)
        *out_size = 0;
}

/* Settles a patch whose delta form was written into `buffer` with `result`:
 * a delta that rebuilds the new buffer and is no longer than it is handed
 * out, anything else gives the raw form. The buffer is consumed. */
static int bdelta_settle(bdelta_buffer* buffer, int result, const unsigned char* old_bytes, size_t old_size,
                         const unsigned char* new_bytes, size_t new_size, void** patch, size_t* patch_size)
{
    if (result == BDELTA_ERROR_NO_MEMORY) {
        bdelta_buffer_free(buffer);
        return BDELTA_ERROR_NO_MEMORY;
    }
    if (result == 0 && bdelta_buffer_size(buffer) <= new_size) {
        bdelta_buffer check;
        int checked;
        if (!bdelta_buffer_init(&check)) {
            bdelta_buffer_free(buffer);
            return BDELTA_ERROR_NO_MEMORY;
        }
        checked = bdelta_rebuild(&check, old_bytes, old_size, buffer->start, bdelta_buffer_size(buffer));
        if (checked == 0 && bdelta_buffer_size(&check) == new_size && memcmp(check.start, new_bytes, new_size) == 0) {
            bdelta_buffer_free(&check);
            bdelta_buffer_finish(buffer, patch, patch_size);
            return BDELTA_OK;
        }
        bdelta_buffer_free(&check);
        if (checked == BDELTA_ERROR_NO_MEMORY) {
            bdelta_buffer_free(buffer);
            return BDELTA_ERROR_NO_MEMORY;
        }
        BDELTA_ASSERT(0);
    }
    if (bdelta_buffer_size(buffer) > 0) {
        bdelta_buffer_free(buffer);
        if (!bdelta_buffer_init(buffer))
            return BDELTA_ERROR_NO_MEMORY;
    }
    if (!bdelta_buffer_put(buffer, BDELTA_RAW) || !bdelta_buffer_append(buffer, new_bytes, new_size)) {
        bdelta_buffer_free(buffer);
        return BDELTA_ERROR_NO_MEMORY;
    }
    bdelta_buffer_finish(buffer, patch, patch_size);
    return BDELTA_OK;
}

int bdelta_make_patch(const void* old, size_t old_size, const void* new_, size_t new_size, void** patch,
                      size_t* patch_size)
{
    const unsigned char* old_bytes = (const unsigned char*)old;
    const unsigned char* new_bytes = (const unsigned char*)new_;
    bdelta_buffer buffer;
    int result = BDELTA_ERROR_SEARCH; /* an empty new buffer is the raw form */
    bdelta_clear_outputs(patch, patch_size);
    if (!bdelta_buffer_init(&buffer))
        return BDELTA_ERROR_NO_MEMORY;
    if (new_size > 0)
        result = bdelta_make_delta(&buffer, old_bytes, old_size, new_bytes, new_size);
    return bdelta_settle(&buffer, result, old_bytes, old_size, new_bytes, new_size, patch, patch_size);
}

int bdelta_apply_patch(const void* old, size_t old_size, const void* patch, size_t patch_size, void** new_,
                       size_t* new_size)
{
    bdelta_buffer buffer;
    int result;
    bdelta_clear_outputs(new_, new_size);
    if (!bdelta_buffer_init(&buffer))
        return BDELTA_ERROR_NO_MEMORY;
    result = bdelta_rebuild(&buffer, (const unsigned char*)old, old_size, (const unsigned char*)patch, patch_size);
    if (result != 0) {
        bdelta_buffer_free(&buffer);
        return result;
    }
    bdelta_buffer_finish(&buffer, new_, new_size);
    return BDELTA_OK;
}
