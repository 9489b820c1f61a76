/* Binary delta coder; see bdelta.h. */
#include "multiplayer/bdelta.h"
#include "multiplayer/bdeltaRows.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The rows' loop with AVX2 is built where the compiler can target it and
 * taken only where the processor has it. */
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#define BDELTA_HAVE_AVX2 1
#else
#define BDELTA_HAVE_AVX2 0
#endif

/* Reports a broken internal invariant through the engine's assertion
 * facility (BDeltaAssert.cpp); no input can reach one of these. */
void bdelta_report_failure(const char* file, int line, const char* expression);

#define BDELTA_ASSERT(condition)                                   \
    do {                                                           \
        if (!(condition))                                          \
            bdelta_report_failure(__FILE__, __LINE__, #condition); \
    } while (0)

/* The search calls its snake once per cell: inlined, the first step of it
 * costs a few instructions, and the rest is out of the way. */
#if defined(__GNUC__)
#define BDELTA_INLINE static inline __attribute__((always_inline))
#define BDELTA_NOINLINE static __attribute__((noinline))
#else
#define BDELTA_INLINE static inline
#define BDELTA_NOINLINE static
#endif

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

/* The cells all searches of one pair may fill, in tables of the bound's size. */
#define BDELTA_SEARCHES 3

/* The search's own result: no edit script within its bound. */
#define BDELTA_BEYOND_BOUND (-12)

/* Row d holds the furthest x that d edit moves reach on the diagonals
 * k = lo, lo+2, ..., hi (k = x - y, x indexing the old buffer, y the new
 * one), a stretch of -d ... d. A diagonal of the row outside the stretch
 * counts as not reached: bdelta_search shows why that changes no move of the
 * path it finds. */
typedef struct {
    size_t start; /* index of the cell of diagonal lo */
    long lo;
    long hi;
} bdelta_row;

typedef struct {
    uint32_t* cells;
    size_t capacity; /* in cells */
    size_t used;     /* cells held by the rows so far */
    size_t spent;    /* cells filled by earlier searches of the same pair */
    bdelta_row* rows;
    size_t row_capacity;
    long solution_d;
    long solution_k;
    uint32_t* solution_ptr;
} bdelta_triangle;

/* The cell of row d and diagonal k; null when the row does not hold it. */
static uint32_t* bdelta_cell(const bdelta_triangle* triangle, long d, long k)
{
    const bdelta_row* row = &triangle->rows[d];
    if (k < row->lo || k > row->hi)
        return NULL;
    return triangle->cells + row->start + (size_t)((k - row->lo) / 2);
}

static void bdelta_triangle_free(bdelta_triangle* triangle)
{
    free(triangle->cells);
    free(triangle->rows);
    triangle->cells = NULL;
    triangle->rows = NULL;
    triangle->capacity = triangle->used = triangle->row_capacity = 0;
}

/* Room for row d of `count` cells: 0 on success, 1 out of memory, -10 past
 * the table's bound. Capacities double until they fit. */
static int bdelta_triangle_reserve(bdelta_triangle* triangle, long d, size_t count)
{
    const size_t limit = BDELTA_TABLE_LIMIT_BYTES / sizeof(uint32_t);
    const size_t needed = triangle->used + count;
    /* Every search of a pair counts against a bound of BDELTA_SEARCHES
     * tables: a pair's work stays within a few tables of the bound's size. */
    if (needed > limit || triangle->spent + needed > BDELTA_SEARCHES * limit || (size_t)d >= limit)
        return BDELTA_ERROR_SEARCH;
    if (needed > triangle->capacity) {
        size_t capacity = triangle->capacity ? triangle->capacity : 16;
        uint32_t* grown;
        while (capacity < needed)
            capacity *= 2;
        if (capacity > limit)
            capacity = limit;
        grown = (uint32_t*)realloc(triangle->cells, capacity * sizeof(uint32_t));
        if (!grown)
            return BDELTA_ERROR_NO_MEMORY;
        triangle->cells = grown;
        triangle->capacity = capacity;
    }
    if ((size_t)d >= triangle->row_capacity) {
        size_t capacity = triangle->row_capacity ? triangle->row_capacity : 16;
        bdelta_row* grown;
        while (capacity <= (size_t)d)
            capacity *= 2;
        grown = (bdelta_row*)realloc(triangle->rows, capacity * sizeof(bdelta_row));
        if (!grown)
            return BDELTA_ERROR_NO_MEMORY;
        triangle->rows = grown;
        triangle->row_capacity = capacity;
    }
    return 0;
}

/* ---- Storage a thread keeps between patches ---- */

/* A server makes patches of pairs of one size every tick on the same few
 * threads. The table of one pair takes some hundred kilobytes; given back
 * to the allocator and taken again for every patch it costs page faults
 * and mappings worth as much as the search itself. So each thread keeps
 * its table's storage and the counts' for its next patch, each up to
 * BDELTA_KEPT_BYTES (a larger one is freed), and frees them when it ends.
 * Only storage is kept: no result of a patch carries over to the next. */
#define BDELTA_KEPT_BYTES ((size_t)4 * 1024 * 1024)

typedef struct {
    uint32_t* cells;
    size_t capacity; /* in cells */
    bdelta_row* rows;
    size_t row_capacity;
    uint32_t* counts;
    size_t counts_capacity; /* in counts */
} bdelta_kept;

static pthread_key_t bdelta_kept_key;
static pthread_once_t bdelta_kept_once = PTHREAD_ONCE_INIT;
static int bdelta_kept_ready = 0;

static void bdelta_kept_release(void* storage)
{
    bdelta_kept* kept = (bdelta_kept*)storage;
    free(kept->cells);
    free(kept->rows);
    free(kept->counts);
    free(kept);
}

static void bdelta_kept_create(void)
{
    bdelta_kept_ready = pthread_key_create(&bdelta_kept_key, bdelta_kept_release) == 0;
}

/* The calling thread's kept storage; null when there is none to be had
 * (then every patch allocates its own). */
static bdelta_kept* bdelta_kept_get(void)
{
    bdelta_kept* kept;
    if (pthread_once(&bdelta_kept_once, bdelta_kept_create) != 0 || !bdelta_kept_ready)
        return NULL;
    kept = (bdelta_kept*)pthread_getspecific(bdelta_kept_key);
    if (kept)
        return kept;
    kept = (bdelta_kept*)calloc(1, sizeof *kept);
    if (kept && pthread_setspecific(bdelta_kept_key, kept) != 0) {
        free(kept);
        kept = NULL;
    }
    return kept;
}

/* The table starts with the thread's kept storage, which it holds until
 * bdelta_triangle_keep. */
static void bdelta_triangle_take(bdelta_triangle* triangle, bdelta_kept* kept)
{
    if (!kept)
        return;
    triangle->cells = kept->cells;
    triangle->capacity = kept->capacity;
    triangle->rows = kept->rows;
    triangle->row_capacity = kept->row_capacity;
    kept->cells = NULL;
    kept->rows = NULL;
    kept->capacity = kept->row_capacity = 0;
}

/* Hands the table's storage back to the thread when it is within the bound,
 * else frees it; the table is empty after. */
static void bdelta_triangle_keep(bdelta_triangle* triangle, bdelta_kept* kept)
{
    if (kept && !kept->cells && triangle->capacity * sizeof(uint32_t) <= BDELTA_KEPT_BYTES) {
        kept->cells = triangle->cells;
        kept->capacity = triangle->capacity;
        triangle->cells = NULL;
    }
    if (kept && !kept->rows && triangle->row_capacity * sizeof(bdelta_row) <= BDELTA_KEPT_BYTES) {
        kept->rows = triangle->rows;
        kept->row_capacity = triangle->row_capacity;
        triangle->rows = NULL;
    }
    bdelta_triangle_free(triangle);
}

/* Room for `count` counts: the thread's kept array when it is large enough
 * (grown when it may be kept), else an array of their own that the caller
 * frees (*owned set). Null when memory ran out. */
static uint32_t* bdelta_counts_take(bdelta_kept* kept, size_t count, int* owned)
{
    uint32_t* counts;
    *owned = 0;
    if (kept && count <= kept->counts_capacity)
        return kept->counts;
    if (kept && count * sizeof(uint32_t) <= BDELTA_KEPT_BYTES) {
        counts = (uint32_t*)malloc(count * sizeof(uint32_t));
        if (!counts)
            return NULL;
        free(kept->counts);
        kept->counts = counts;
        kept->counts_capacity = count;
        return counts;
    }
    *owned = 1;
    return (uint32_t*)malloc(count * sizeof(uint32_t));
}

/* A lower bound of the moves that turn the rest of one buffer into the rest
 * of the other: every byte value that one rest holds more of than the other
 * is deleted or inserted that many times. The counts of each byte value are
 * kept at every BDELTA_COUNTS_STRIDE-th position: few, as a search takes its
 * counts at a few points only, and filling them costs more the more there
 * are. */
#define BDELTA_CLASSES 256
#define BDELTA_STRIDE 256
#define BDELTA_COUNTS_STRIDE 1024

/* A probe walks at most this far along a diagonal; further it is set from
 * the counts. */
#define BDELTA_DIAGONAL_STEPS (64 * BDELTA_STRIDE)

/* Scripts up to this length are searched for without the counts. */
#define BDELTA_COUNTED_SCRIPTS 256

/* counts[j * BDELTA_CLASSES + c]: bytes of value c in bytes[0, j * BDELTA_COUNTS_STRIDE),
 * for j = 0 ... size / BDELTA_COUNTS_STRIDE. */
static size_t bdelta_counts_size(size_t size)
{
    return (size / BDELTA_COUNTS_STRIDE + 1) * BDELTA_CLASSES;
}

int bdelta_prepare_thread(size_t buffer_bytes, size_t table_bytes)
{
    bdelta_kept* kept = bdelta_kept_get();
    bdelta_triangle triangle = {NULL, 0, 0, 0, NULL, 0, -1, 0, NULL};
    int owned = 0;
    uint32_t* counts;
    int result;
    const size_t cells = (table_bytes < BDELTA_KEPT_BYTES ? table_bytes : BDELTA_KEPT_BYTES) / sizeof(uint32_t);
    /* The searches' rows keep some hundred cells or fewer each: a row for
     * every 64 cells leaves room. */
    const size_t rows = cells / 64 > 16 ? cells / 64 : 16;
    if (!kept)
        return BDELTA_OK; /* nothing is kept: every patch takes its own */
    /* The table grown as a search would grow it, and kept as after one. */
    bdelta_triangle_take(&triangle, kept);
    result = bdelta_triangle_reserve(&triangle, (long)rows - 1, cells);
    if (result == 0) {
        /* Written once, so that the pages are there when a search needs them. */
        if (triangle.capacity > 0)
            memset(triangle.cells, 0, triangle.capacity * sizeof(uint32_t));
        memset(triangle.rows, 0, triangle.row_capacity * sizeof(bdelta_row));
    }
    bdelta_triangle_keep(&triangle, kept);
    if (result != 0)
        return BDELTA_ERROR_NO_MEMORY;
    /* The counts of a pair of such buffers. */
    counts = bdelta_counts_take(kept, 2 * bdelta_counts_size(buffer_bytes), &owned);
    if (!counts)
        return BDELTA_ERROR_NO_MEMORY;
    if (owned)
        free(counts);
    else
        memset(kept->counts, 0, kept->counts_capacity * sizeof(uint32_t));
    return BDELTA_OK;
}

/* Fills `counts` and returns the totals of the whole buffer in `totals`. */
static void bdelta_count_values(const unsigned char* bytes, size_t size, uint32_t* counts, uint32_t* totals)
{
    /* Four counters per value, taken in turn: a run of one value does not
     * wait on one counter. */
    uint32_t running[4][BDELTA_CLASSES];
    size_t at = 0;
    size_t i;
    int c;
    memset(running, 0, sizeof running);
    for (;;) {
        uint32_t* checkpoint = counts + at / BDELTA_COUNTS_STRIDE * BDELTA_CLASSES;
        for (c = 0; c < BDELTA_CLASSES; ++c)
            checkpoint[c] = running[0][c] + running[1][c] + running[2][c] + running[3][c];
        if (size - at < BDELTA_COUNTS_STRIDE)
            break;
        for (i = at; i < at + BDELTA_COUNTS_STRIDE; i += 4) {
            ++running[0][bytes[i]];
            ++running[1][bytes[i + 1]];
            ++running[2][bytes[i + 2]];
            ++running[3][bytes[i + 3]];
        }
        at += BDELTA_COUNTS_STRIDE;
    }
    for (i = at; i < size; ++i)
        ++running[0][bytes[i]];
    for (c = 0; c < BDELTA_CLASSES; ++c)
        totals[c] = running[0][c] + running[1][c] + running[2][c] + running[3][c];
}

/* The two buffers of a search; `bound` is the length of one edit script
 * between them, so no shortest one is longer. */
typedef struct {
    const unsigned char* old;
    size_t old_size;
    const unsigned char* new_;
    size_t new_size;
    uint32_t* old_counts; /* room for the counts; null when there is none */
    uint32_t* new_counts;
    int counted;          /* whether the counts are filled: only once a probe needs them */
    int32_t excess[BDELTA_CLASSES]; /* bytes of each value in the old buffer less in the new */
    size_t moves;                   /* the sum of their magnitudes */
    long bound;
    int rows;                       /* the loop that fills the rows (bdeltaRows.h) */
} bdelta_pair;

/* The first differing byte of two words that differ: the lowest set byte of
 * their difference on a little-endian machine, the highest on a big-endian one. */
static size_t bdelta_first_difference(uint64_t a, uint64_t b)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return (size_t)(__builtin_clzll(a ^ b) / 8);
#else
    return (size_t)(__builtin_ctzll(a ^ b) / 8);
#endif
}

/* The rest of bdelta_snake: from the equal words at a and b on. */
BDELTA_NOINLINE size_t bdelta_snake_on(const unsigned char* a, const unsigned char* b, size_t limit)
{
    size_t i = 0;
    while (limit - i >= 8) {
        uint64_t u;
        uint64_t v;
        memcpy(&u, a + i, 8);
        memcpy(&v, b + i, 8);
        if (u != v)
            return i + bdelta_first_difference(u, v);
        i += 8;
        while (limit - i >= 32) {
            uint64_t u4[4];
            uint64_t v4[4];
            memcpy(u4, a + i, 32);
            memcpy(v4, b + i, 32);
            if (((u4[0] ^ v4[0]) | (u4[1] ^ v4[1]) | (u4[2] ^ v4[2]) | (u4[3] ^ v4[3])) != 0)
                break;
            i += 32;
        }
    }
    while (i < limit && a[i] == b[i])
        ++i;
    return i;
}

/* Follows the diagonal from (x, y) while the bytes are equal; the x where it
 * ends. Eight bytes at a step, 32 once a run of equal bytes is long. */
BDELTA_INLINE size_t bdelta_snake(const bdelta_pair* pair, size_t x, size_t y)
{
    size_t limit;
    if (x >= pair->old_size || y >= pair->new_size)
        return x;
    limit = pair->old_size - x < pair->new_size - y ? pair->old_size - x : pair->new_size - y;
    if (limit >= 8) {
        /* Most diagonals end within their first eight bytes. */
        uint64_t u;
        uint64_t v;
        memcpy(&u, pair->old + x, 8);
        memcpy(&v, pair->new_ + y, 8);
        if (u != v)
            return x + bdelta_first_difference(u, v);
    }
    return x + bdelta_snake_on(pair->old + x, pair->new_ + y, limit);
}

/* A point (x, y) and, per byte value, the bytes of the rest of the old
 * buffer from x less those of the rest of the new one from y. */
typedef struct {
    size_t x;
    size_t y;
    size_t moves; /* the sum of the magnitudes of the excesses */
    int32_t excess[BDELTA_CLASSES];
} bdelta_probe;

/* The high bit of each byte of a word that is not zero. */
static uint64_t bdelta_nonzero_mask(uint64_t word)
{
    const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    return (((word & low7) + low7) | word) & ~low7;
}

/* The index of the byte of a loaded word whose high bit is the lowest set
 * bit of `mask`. */
static size_t bdelta_mask_byte(uint64_t mask)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 7 - (size_t)(__builtin_ctzll(mask) / 8);
#else
    return (size_t)(__builtin_ctzll(mask) / 8);
#endif
}

/* The bit of bdelta_nonzero_mask that stands for byte j of a loaded word. */
static unsigned bdelta_byte_bit(unsigned j)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return 8 * (7 - j) + 7;
#else
    return 8 * j + 7;
#endif
}

/* Fills the counts the first time a probe needs them, and the excesses of
 * the whole buffers with them (the same as the origin's probe gives). */
static void bdelta_pair_count(bdelta_pair* pair)
{
    uint32_t old_totals[BDELTA_CLASSES];
    uint32_t new_totals[BDELTA_CLASSES];
    int c;
    if (pair->counted)
        return;
    bdelta_count_values(pair->old, pair->old_size, pair->old_counts, old_totals);
    bdelta_count_values(pair->new_, pair->new_size, pair->new_counts, new_totals);
    for (c = 0; c < BDELTA_CLASSES; ++c)
        pair->excess[c] = (int32_t)((int64_t)old_totals[c] - new_totals[c]);
    pair->counted = 1;
}

/* The counts of the bytes of buffer[0, at) into `into`, less (sign -1) or
 * plus (sign 1): from the checkpoint nearest to `at`. */
static void bdelta_counts_at(const unsigned char* bytes, size_t size, const uint32_t* counts, size_t at, int sign,
                             int32_t* into)
{
    size_t j = at / BDELTA_COUNTS_STRIDE;
    size_t i;
    int c;
    if (at % BDELTA_COUNTS_STRIDE > BDELTA_COUNTS_STRIDE / 2 && (j + 1) * BDELTA_COUNTS_STRIDE <= size) {
        /* The next checkpoint less the bytes from `at` to it. */
        const uint32_t* checkpoint = counts + (j + 1) * BDELTA_CLASSES;
        for (c = 0; c < BDELTA_CLASSES; ++c)
            into[c] += sign * (int32_t)checkpoint[c];
        for (i = at; i < (j + 1) * BDELTA_COUNTS_STRIDE; ++i)
            into[bytes[i]] -= sign;
        return;
    }
    for (c = 0; c < BDELTA_CLASSES; ++c)
        into[c] += sign * (int32_t)counts[j * BDELTA_CLASSES + c];
    for (i = j * BDELTA_COUNTS_STRIDE; i < at; ++i)
        into[bytes[i]] += sign;
}

static void bdelta_probe_set(bdelta_pair* pair, bdelta_probe* probe, size_t x, size_t y)
{
    uint32_t moves = 0; /* at most old_size + new_size */
    int c;
    bdelta_pair_count(pair);
    memcpy(probe->excess, pair->excess, sizeof probe->excess);
    bdelta_counts_at(pair->old, pair->old_size, pair->old_counts, x, -1, probe->excess);
    bdelta_counts_at(pair->new_, pair->new_size, pair->new_counts, y, 1, probe->excess);
    for (c = 0; c < BDELTA_CLASSES; ++c) {
        const int32_t excess = probe->excess[c];
        moves += (uint32_t)(excess < 0 ? -excess : excess);
    }
    probe->moves = moves;
    probe->x = x;
    probe->y = y;
}

/* One byte of value c more (up) or fewer (down) in the old buffer's rest
 * than in the new one's; `moves` follows. Without branches: the bytes of
 * the buffers decide them, and no predictor guesses those. */
BDELTA_INLINE void bdelta_excess_up(int32_t* excess, size_t* moves, unsigned c)
{
    const int32_t before = excess[c]++;
    *moves += (size_t)(int64_t)((before >> 31) | 1); /* +1 from 0 up, else -1 */
}

BDELTA_INLINE void bdelta_excess_down(int32_t* excess, size_t* moves, unsigned c)
{
    const int32_t before = excess[c]--;
    *moves += (size_t)(int64_t)((-before >> 31) | 1); /* +1 from 0 down, else -1 */
}

/* A step along a diagonal over old byte a and new byte b: forward both
 * rests lose them, back they gain them. */
BDELTA_INLINE void bdelta_excess_pass(int32_t* excess, size_t* moves, unsigned a, unsigned b, int forward)
{
    if (forward) {
        bdelta_excess_down(excess, moves, a);
        bdelta_excess_up(excess, moves, b);
    } else {
        bdelta_excess_up(excess, moves, a);
        bdelta_excess_down(excess, moves, b);
    }
}

/* Walks the probe `count` steps along its diagonal, forward (the rests
 * lose a[i] and b[i]) or back (they gain them). An equal pair changes
 * nothing, so equal words are passed over. 1 when done; 0 once more than
 * `budget` bytes differed, the excesses left part-way (the caller then
 * sets the probe from the counts). */
static int bdelta_probe_diagonal(bdelta_probe* probe, const unsigned char* a, const unsigned char* b, size_t count,
                                 int forward, size_t budget)
{
    int32_t* excess = probe->excess;
    size_t moves = probe->moves;
    size_t i = 0;
    size_t differ = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t u;
        uint64_t v;
        uint64_t mask;
        memcpy(&u, a + i, 8);
        memcpy(&v, b + i, 8);
        if (u == v)
            continue;
        for (mask = bdelta_nonzero_mask(u ^ v); mask != 0; mask &= mask - 1) {
            const size_t at = i + bdelta_mask_byte(mask);
            ++differ;
            bdelta_excess_pass(excess, &moves, a[at], b[at], forward);
        }
        if (differ > budget) {
            probe->moves = moves;
            return 0;
        }
    }
    for (; i < count; ++i) {
        if (a[i] != b[i])
            bdelta_excess_pass(excess, &moves, a[i], b[i], forward);
    }
    probe->moves = moves;
    return 1;
}

/* Moves the probe to (x, y) byte by byte, one buffer at a time. */
static void bdelta_probe_walk(const bdelta_pair* pair, bdelta_probe* probe, size_t x, size_t y)
{
    int32_t* excess = probe->excess;
    size_t moves = probe->moves;
    size_t i;
    for (i = probe->x; i < x; ++i)
        bdelta_excess_down(excess, &moves, pair->old[i]);
    for (i = x; i < probe->x; ++i)
        bdelta_excess_up(excess, &moves, pair->old[i]);
    for (i = probe->y; i < y; ++i)
        bdelta_excess_up(excess, &moves, pair->new_[i]);
    for (i = y; i < probe->y; ++i)
        bdelta_excess_down(excess, &moves, pair->new_[i]);
    probe->moves = moves;
    probe->x = x;
    probe->y = y;
}

/* Moves the probe to (x, y) by the bytes between, or from the counts when
 * that is cheaper. The steps both coordinates take the same way go along a
 * diagonal, by the bytes that differ there only; forward they come last,
 * back first, so that they follow the diagonal of the further point: the
 * cells are the ends of runs of equal bytes along their diagonals. The
 * other steps go byte by byte. */
static void bdelta_probe_move(bdelta_pair* pair, bdelta_probe* probe, size_t x, size_t y)
{
    const int forward = x > probe->x;
    const size_t dx = forward ? x - probe->x : probe->x - x;
    const size_t dy = y > probe->y ? y - probe->y : probe->y - y;
    const size_t along = forward == (y > probe->y) ? (dx < dy ? dx : dy) : 0;
    const size_t off = dx + dy - 2 * along;
    /* The differing bytes along the diagonal beyond which the counts are
     * the cheaper way: none for a near move, which walks no more bytes
     * than one byte by byte; a far one walks on while few bytes differ
     * (as over long runs of equal bytes), a small part of what the counts
     * take. */
    const size_t budget = dx + dy <= BDELTA_STRIDE ? SIZE_MAX : (BDELTA_STRIDE - off) / 4;
    if (off > BDELTA_STRIDE || along > BDELTA_DIAGONAL_STEPS) {
        bdelta_probe_set(pair, probe, x, y);
        return;
    }
    if (along > 0 && !forward) {
        probe->x -= along;
        probe->y -= along;
        if (!bdelta_probe_diagonal(probe, pair->old + probe->x, pair->new_ + probe->y, along, 0, budget)) {
            bdelta_probe_set(pair, probe, x, y);
            return;
        }
    }
    if (along > 0 && forward) {
        bdelta_probe_walk(pair, probe, x - along, y - along);
        if (!bdelta_probe_diagonal(probe, pair->old + probe->x, pair->new_ + probe->y, along, 1, budget)) {
            bdelta_probe_set(pair, probe, x, y);
            return;
        }
        probe->x = x;
        probe->y = y;
        return;
    }
    bdelta_probe_walk(pair, probe, x, y);
}

/* The probe at (at, at), where both buffers' common prefix ends: from the
 * ends of both buffers, where nothing is left, it takes back the bytes from
 * (at, at) on, pairwise along the diagonal and then the longer buffer's
 * bytes past the other's end. That is cheap for buffers that differ in few
 * bytes, as snapshots do; for others the counts are taken. The excesses
 * are those of the whole buffers, as the prefix is the same in both. */
static void bdelta_probe_origin(bdelta_pair* pair, bdelta_probe* probe, size_t at)
{
    const size_t along = (pair->old_size < pair->new_size ? pair->old_size : pair->new_size) - at;
    const size_t budget = (pair->old_size + pair->new_size) / 16 + BDELTA_STRIDE;
    size_t moves;
    size_t i;
    memset(probe->excess, 0, sizeof probe->excess);
    probe->moves = 0;
    if (pair->old_size + pair->new_size - 2 * (at + along) > budget ||
        !bdelta_probe_diagonal(probe, pair->old + at, pair->new_ + at, along, 0, budget)) {
        bdelta_probe_set(pair, probe, at, at);
        return;
    }
    moves = probe->moves;
    for (i = at + along; i < pair->old_size; ++i)
        bdelta_excess_up(probe->excess, &moves, pair->old[i]);
    for (i = at + along; i < pair->new_size; ++i)
        bdelta_excess_down(probe->excess, &moves, pair->new_[i]);
    probe->moves = moves;
    probe->x = probe->y = at;
    memcpy(pair->excess, probe->excess, sizeof pair->excess);
}

/* The least moves from the probe's point to the ends of both buffers. */
static size_t bdelta_probe_moves(const bdelta_probe* probe)
{
    return probe->moves;
}

/* Whether the cell of row d, diagonal k and value x cannot lie on an edit
 * script of pair->bound moves: it lies outside the buffers, or d and the
 * least moves left from it exceed the bound. */
static int bdelta_beyond_bound(bdelta_pair* pair, bdelta_probe* probe, long d, long k, size_t x)
{
    const int64_t y = (int64_t)x - k;
    const long target = (long)pair->old_size - (long)pair->new_size;
    if (x > pair->old_size || y > (int64_t)pair->new_size)
        return 1;
    if (!pair->old_counts) /* the diagonals still to cross */
        return d + (k > target ? k - target : target - k) > pair->bound;
    /* A byte more or less in either rest changes the least moves by one at
     * most: a cell that lies well within the bound from the probe's point
     * is kept without moving the probe there. */
    if ((size_t)d + bdelta_probe_moves(probe) + (x > probe->x ? x - probe->x : probe->x - x) +
            ((size_t)y > probe->y ? (size_t)y - probe->y : probe->y - (size_t)y) <=
        (size_t)pair->bound)
        return 0;
    bdelta_probe_move(pair, probe, x, (size_t)y);
    return (size_t)d + bdelta_probe_moves(probe) > (size_t)pair->bound;
}

/* The number of bytes of a word that are not zero. */
static size_t bdelta_nonzero_bytes(uint64_t word)
{
    /* One bit per byte, summed into the top byte by the multiplication
     * (no popcount instruction is assumed). */
    return (size_t)(((bdelta_nonzero_mask(word) >> 7) * 0x0101010101010101ull) >> 56);
}

/* The bytes that differ between a[0, count) and b[0, count). */
static size_t bdelta_differences(const unsigned char* a, const unsigned char* b, size_t count)
{
    size_t differ = 0;
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        uint64_t u;
        uint64_t v;
        memcpy(&u, a + i, 8);
        memcpy(&v, b + i, 8);
        differ += bdelta_nonzero_bytes(u ^ v);
    }
    for (; i < count; ++i)
        differ += a[i] != b[i];
    return differ;
}

/* The length of an edit script: the common prefix and suffix copied, and of
 * what lies between, a head aligned byte for byte at the start and a tail
 * aligned at the end, the longer buffer's extra bytes between them deleted
 * or inserted, every differing aligned byte deleted and inserted. The best
 * split of head and tail is taken. */
static long bdelta_script_bound(const unsigned char* old, size_t old_size, const unsigned char* new_,
                                size_t new_size, size_t prefix)
{
    size_t suffix = 0;
    size_t common;
    const unsigned char* old_head;
    const unsigned char* new_head;
    const unsigned char* old_tail;
    const unsigned char* new_tail;
    size_t shifted;
    size_t differ;
    size_t best;
    size_t i = 0;
    const size_t rest = (old_size < new_size ? old_size : new_size) - prefix;
    /* The common suffix, a word at a time while the words are equal. */
    while (rest - suffix >= 8) {
        uint64_t u;
        uint64_t v;
        memcpy(&u, old + old_size - suffix - 8, 8);
        memcpy(&v, new_ + new_size - suffix - 8, 8);
        if (u != v)
            break;
        suffix += 8;
    }
    while (suffix < rest && old[old_size - 1 - suffix] == new_[new_size - 1 - suffix])
        ++suffix;
    common = (old_size < new_size ? old_size : new_size) - prefix - suffix;
    shifted = (old_size > new_size ? old_size - new_size : new_size - old_size);
    old_head = old + prefix;
    new_head = new_ + prefix;
    old_tail = old + old_size - suffix - common;
    new_tail = new_ + new_size - suffix - common;
    /* Split at s: the differences of the head over [0, s) and of the tail
     * over [s, common); at s = 0 all of the tail's. */
    differ = bdelta_differences(old_tail, new_tail, common);
    best = differ;
    /* Of equal sizes, head and tail are aligned alike: every split counts
     * the same. */
    if (old_size == new_size)
        return (long)(2 * best + shifted);
    for (; i + 8 <= common; i += 8) {
        uint64_t h[2];
        uint64_t t[2];
        uint64_t heads;
        uint64_t tails;
        unsigned j;
        memcpy(&h[0], old_head + i, 8);
        memcpy(&h[1], new_head + i, 8);
        memcpy(&t[0], old_tail + i, 8);
        memcpy(&t[1], new_tail + i, 8);
        heads = bdelta_nonzero_mask(h[0] ^ h[1]);
        tails = bdelta_nonzero_mask(t[0] ^ t[1]);
        if (heads == tails)
            continue; /* no split within changes the count */
        if (heads == 0 || tails == 0) {
            /* The count only falls (or only rises) within: its least is at
             * an end of the word. */
            differ = differ + bdelta_nonzero_bytes(heads) - bdelta_nonzero_bytes(tails);
            if (differ < best)
                best = differ;
            continue;
        }
        for (j = 0; j < 8; ++j) {
            const unsigned bit = bdelta_byte_bit(j);
            differ = differ + ((heads >> bit) & 1) - ((tails >> bit) & 1);
            if (differ < best)
                best = differ;
        }
    }
    for (; i < common; ++i) {
        differ += (size_t)(old_head[i] != new_head[i]);
        differ -= (size_t)(old_tail[i] != new_tail[i]);
        if (differ < best)
            best = differ;
    }
    return (long)(2 * best + shifted);
}

/* ---- The inner cells of a row ---- */

/* Cells 1 ... count - 2 of a row from the row before: each takes the
 * insertion (previous[i], diagonal k + 1) when it reaches further, else
 * (ties too) the deletion (previous[i - 1] + 1, diagonal k - 1), and follows
 * its diagonal k = lo + 2i while the bytes are equal. A cell's y = x - k is
 * never negative, as neither neighbour's is. */
static void bdelta_fill_row_portable(const bdelta_pair* pair, const uint32_t* previous, uint32_t* row, size_t count,
                                     long lo)
{
    const unsigned char* old = pair->old;
    const unsigned char* new_ = pair->new_;
    const int64_t old_size = (int64_t)pair->old_size;
    const int64_t new_size = (int64_t)pair->new_size;
    uint32_t deletion = previous[0] + 1;
    size_t i;
    for (i = 1; i + 1 < count; ++i) {
        const uint32_t insertion = previous[i];
        const uint32_t from = insertion > deletion ? insertion : deletion;
        const int64_t y = (int64_t)from - (lo + 2 * (long)i);
        int64_t limit;
        deletion = insertion + 1;
        /* Nearly every diagonal of such rows ends at its first byte. */
        if ((int64_t)from < old_size && y < new_size && old[from] != new_[y]) {
            row[i] = from;
            continue;
        }
        limit = old_size - from < new_size - y ? old_size - from : new_size - y;
        row[i] = from + (limit > 0 ? (uint32_t)bdelta_snake_on(old + from, new_ + y, (size_t)limit) : 0);
    }
}

#if BDELTA_HAVE_AVX2
/* The same eight cells at a time: the first four bytes of each cell's
 * diagonal are gathered from both buffers, and the equal bytes before the
 * first differing one counted in each lane. A cell whose four bytes are all
 * equal, or that lies within four bytes of an end (nothing is gathered
 * there, so they count as equal), follows its diagonal on as the portable
 * loop does. */
__attribute__((target("avx2"))) static void bdelta_fill_row_avx2(const bdelta_pair* pair, const uint32_t* previous,
                                                                    uint32_t* row, size_t count, long lo)
{
    const unsigned char* old = pair->old;
    const unsigned char* new_ = pair->new_;
    /* Every x, y, diagonal and size fits 31 bits (see bdelta_make_delta). */
    const __m256i old_size = _mm256_set1_epi32((int)pair->old_size);
    const __m256i new_size = _mm256_set1_epi32((int)pair->new_size);
    const __m256i three = _mm256_set1_epi32(3);
    const __m256i four = _mm256_set1_epi32(4);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i low_bits = _mm256_set1_epi8(1);
    const __m256i steps = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i zero = _mm256_setzero_si256();
    size_t i = 1;
    for (; i + 8 < count; i += 8) {
        const __m256i insertion = _mm256_loadu_si256((const __m256i*)(previous + i));
        const __m256i deletion = _mm256_add_epi32(_mm256_loadu_si256((const __m256i*)(previous + i - 1)), one);
        const __m256i from = _mm256_max_epu32(insertion, deletion);
        const __m256i k = _mm256_add_epi32(_mm256_set1_epi32((int)(lo + 2 * (long)i)), steps);
        const __m256i y = _mm256_sub_epi32(from, k);
        const __m256i limit = _mm256_min_epi32(_mm256_sub_epi32(old_size, from), _mm256_sub_epi32(new_size, y));
        const __m256i whole = _mm256_cmpgt_epi32(limit, three);
        const __m256i u = _mm256_mask_i32gather_epi32(zero, (const int*)old, from, whole, 1);
        const __m256i v = _mm256_mask_i32gather_epi32(zero, (const int*)new_, y, whole, 1);
        /* Equal bytes are all ones: adding one carries through the equal
         * bytes below the first differing one and sets that one's lowest
         * bit; less one, that leaves all ones in the equal bytes below it,
         * whose count the multiplication sums into the top byte. */
        const __m256i equal = _mm256_cmpeq_epi8(u, v);
        const __m256i first = _mm256_andnot_si256(equal, _mm256_add_epi32(equal, one));
        const __m256i below = _mm256_and_si256(_mm256_sub_epi32(first, one), low_bits);
        const __m256i run = _mm256_srli_epi32(_mm256_mullo_epi32(below, low_bits), 24);
        unsigned rest = (unsigned)_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpeq_epi32(run, four)));
        _mm256_storeu_si256((__m256i*)(row + i), _mm256_add_epi32(from, run));
        while (rest) {
            const size_t j = i + (size_t)__builtin_ctz(rest);
            const uint32_t at = row[j] - 4;
            const int64_t cell_y = (int64_t)at - (lo + 2 * (long)j);
            const int64_t old_left = (int64_t)pair->old_size - at;
            const int64_t new_left = (int64_t)pair->new_size - cell_y;
            const int64_t left = old_left < new_left ? old_left : new_left;
            row[j] = at + (left > 0 ? (uint32_t)bdelta_snake_on(old + at, new_ + cell_y, (size_t)left) : 0);
            rest &= rest - 1;
        }
    }
    /* The last few cells. */
    bdelta_fill_row_portable(pair, previous + i - 1, row + i - 1, count - i + 1, lo + 2 * ((long)i - 1));
}
#endif

static int bdelta_rows_loop = BDELTA_ROWS_BEST;

/* The loop that the next searches take: the one chosen, else AVX2 where
 * the processor has it. */
static int bdelta_rows_taken(void)
{
    const int chosen = __atomic_load_n(&bdelta_rows_loop, __ATOMIC_RELAXED);
    if (chosen != BDELTA_ROWS_BEST)
        return chosen;
#if BDELTA_HAVE_AVX2
    if (__builtin_cpu_supports("avx2"))
        return BDELTA_ROWS_AVX2;
#endif
    return BDELTA_ROWS_PORTABLE;
}

int bdelta_choose_rows_loop(int loop)
{
    if (loop == BDELTA_ROWS_AVX2) {
#if BDELTA_HAVE_AVX2
        if (!__builtin_cpu_supports("avx2"))
            return 0;
#else
        return 0;
#endif
    } else if (loop != BDELTA_ROWS_BEST && loop != BDELTA_ROWS_PORTABLE) {
        return 0;
    }
    __atomic_store_n(&bdelta_rows_loop, loop, __ATOMIC_RELAXED);
    return 1;
}

BDELTA_INLINE void bdelta_fill_row(const bdelta_pair* pair, const uint32_t* previous, uint32_t* row, size_t count,
                                   long lo)
{
#if BDELTA_HAVE_AVX2
    if (pair->rows == BDELTA_ROWS_AVX2 && count >= 10) {
        bdelta_fill_row_avx2(pair, previous, row, count, lo);
        return;
    }
#endif
    bdelta_fill_row_portable(pair, previous, row, count, lo);
}

/* Fills the table until a path reaches the ends of both buffers.
 *
 * A row keeps only the stretch of diagonals whose cells might lie on an
 * edit script of pair->bound moves: an edge cell whose moves so far and the
 * least moves left exceed the bound is dropped, and so are the diagonals
 * that would only grow from it. That leaves the path found, and so the
 * patch, as the full table gives it, whenever a script of the bound's length
 * exists: every cell of the full table's path is on a shortest script and
 * is kept; a value of a dropped cell only ever
 * lowers the cells that grow from it; and the path's cells take the larger
 * of their two neighbours, which a lower value of the other neighbour does
 * not change (on a tie the neighbour taken is the deletion's, which is on
 * the path and kept). No cell reaches the ends earlier than in the full
 * table, and the path's cell reaches them in the same row.
 *
 * Returns BDELTA_BEYOND_BOUND when no script of pair->bound moves exists,
 * keeping the table for another search; on other failures the table is
 * freed. */
static int bdelta_search(bdelta_triangle* triangle, bdelta_pair* pair)
{
    const size_t old_size = pair->old_size;
    const size_t new_size = pair->new_size;
    size_t x;
    long d;
    int result;
    /* Probes at the two ends of the rows: the ends move little from row to row. */
    bdelta_probe left;
    bdelta_probe right;
    const long target = (long)old_size - (long)new_size;
    triangle->solution_d = -1;
    triangle->solution_k = 0;
    triangle->solution_ptr = NULL;
    triangle->spent += triangle->used;
    triangle->used = 0;
    result = bdelta_triangle_reserve(triangle, 0, 1);
    if (result != 0) {
        bdelta_triangle_free(triangle);
        return result;
    }

    x = bdelta_snake(pair, 0, 0);
    triangle->cells[0] = (uint32_t)x;
    triangle->rows[0].start = 0;
    triangle->rows[0].lo = triangle->rows[0].hi = 0;
    triangle->used = 1;
    if (pair->old_counts) {
        /* Where the common prefix ends: the excesses of the whole buffers. */
        memcpy(left.excess, pair->excess, sizeof left.excess);
        left.moves = pair->moves;
        left.x = left.y = x;
        right = left;
    }
    if (x >= old_size && x >= new_size) {
        BDELTA_ASSERT(x == old_size && x == new_size);
        triangle->solution_d = 0;
        triangle->solution_k = 0;
        triangle->solution_ptr = triangle->cells;
        return 0;
    }

    for (d = 1; d <= pair->bound; ++d) {
        const bdelta_row previous_row = triangle->rows[d - 1];
        const long lo = previous_row.lo - 1;
        const long hi = previous_row.hi + 1;
        const size_t count = (size_t)((hi - lo) / 2) + 1;
        const uint32_t* previous;
        uint32_t* row;
        size_t first;
        size_t last;
        size_t i;
        result = bdelta_triangle_reserve(triangle, d, count);
        if (result != 0) {
            bdelta_triangle_free(triangle);
            return result;
        }
        /* previous[i - 1] is diagonal k - 1 of the row before, previous[i]
         * k + 1. The first cell can only come from an insertion (y advances),
         * the last only from a deletion (x advances); the others take the
         * insertion when it reaches further, else (ties too) the deletion. */
        previous = triangle->cells + previous_row.start;
        row = triangle->cells + triangle->used;
        row[0] = (uint32_t)bdelta_snake(pair, previous[0], (size_t)((int64_t)previous[0] - lo));
        bdelta_fill_row(pair, previous, row, count, lo);
        x = (size_t)previous[count - 2] + 1;
        row[count - 1] = (uint32_t)bdelta_snake(pair, x, (size_t)((int64_t)x - hi));
        /* Only the diagonal of the two ends can reach both. */
        if (target >= lo && target <= hi && (target - lo) % 2 == 0) {
            i = (size_t)((target - lo) / 2);
            if (row[i] >= old_size) {
                BDELTA_ASSERT(row[i] == old_size);
                triangle->rows[d].start = triangle->used + i;
                triangle->rows[d].lo = triangle->rows[d].hi = target;
                triangle->used += i + 1;
                triangle->solution_d = d;
                triangle->solution_k = target;
                triangle->solution_ptr = row + i;
                return 0;
            }
        }
        first = 0;
        last = count - 1;
        while (first <= last && bdelta_beyond_bound(pair, &left, d, lo + 2 * (long)first, row[first]))
            ++first;
        while (last > first && bdelta_beyond_bound(pair, &right, d, lo + 2 * (long)last, row[last]))
            --last;
        if (first > last)
            break;
        /* One cell kept: the right end's probe is where the left one is,
         * and a copy is cheaper than its walk there next row. */
        if (first == last && pair->old_counts)
            right = left;
        triangle->rows[d].start = triangle->used + first;
        triangle->rows[d].lo = lo + 2 * (long)first;
        triangle->rows[d].hi = lo + 2 * (long)last;
        triangle->used += last + 1;
    }
    return BDELTA_BEYOND_BOUND;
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
        /* A neighbour the row does not hold (beyond -j+1 ... j-1, or dropped
         * by the search) was not reached: the other one is taken. */
        const uint32_t* deletion = bdelta_cell(triangle, j - 1, k - 1);
        const uint32_t* insertion = bdelta_cell(triangle, j - 1, k + 1);
        BDELTA_ASSERT(deletion || insertion);
        if (!deletion || (insertion && *deletion < *insertion)) {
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
    /* Room for the patch at once rather than by doubling: the marker, an
     * operation of up to five bytes for the prefix and for each move its
     * run and the copy after it, and a literal for each move; or the new
     * buffer's length when less, as a longer delta is not sent. */
    const size_t moves_made = (size_t)triangle->solution_d;
    const size_t room = moves_made < new_size / 11 ? 11 * moves_made + 6 : new_size + 1;

    if (!bdelta_buffer_reserve(patch, room) || !bdelta_buffer_put(patch, BDELTA_DELTA))
        return BDELTA_ERROR_NO_MEMORY;
    if (*p > 0 && !bdelta_put_op(patch, BDELTA_COPY, *p, &cursor))
        return BDELTA_ERROR_NO_MEMORY;

    for (j = 1; moves[j - 1] != BDELTA_MOVE_END; ++j) {
        int move = moves[j - 1];
        const uint32_t* p2;
        size_t g;
        k += move == BDELTA_MOVE_INSERT ? -1 : 1;
        p2 = bdelta_cell(triangle, j, k);
        BDELTA_ASSERT(p2 != NULL); /* the search keeps every cell of the path */
        if (!p2)
            return BDELTA_ERROR_SEARCH;
        if (move == BDELTA_MOVE_INSERT) {
            BDELTA_ASSERT(*p2 >= *p);
            g = (size_t)(*p2 - *p);
        } else {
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
    bdelta_triangle triangle = {NULL, 0, 0, 0, NULL, 0, -1, 0, NULL};
    unsigned char* moves = NULL;
    int result;
    size_t prefix;
    bdelta_probe origin;
    long least;
    long upper;
    bdelta_pair pair;
    bdelta_kept* kept;
    int counts_owned = 0;
    /* Both buffers together must stay below 2^31 - 1 bytes, so that every x
     * fits a table cell and every diagonal a long. */
    if (old_size >= 0x7FFFFFFFu || new_size >= 0x7FFFFFFFu - old_size || new_size >= 0xFFFFFFFFu - old_size)
        return BDELTA_ERROR_TOO_LARGE;
    kept = bdelta_kept_get();
    bdelta_triangle_take(&triangle, kept);
    pair.old = old;
    pair.old_size = old_size;
    pair.new_ = new_;
    pair.new_size = new_size;
    pair.old_counts = pair.new_counts = NULL;
    pair.counted = 0;
    pair.rows = bdelta_rows_taken();
    /* The shortest script lies between the least moves the byte counts
     * leave and the length of one script. The search is cheapest with a
     * bound close above it. The script's length is taken first unless it
     * is far above the least moves (it is the shortest when the sizes are
     * equal and single bytes changed, as in snapshots); then bounds from
     * the least moves up are tried, each half above the one before, up to
     * the script's length, which always holds. A short script is searched
     * for without the counts: its rows are narrow anyway. */
    prefix = bdelta_snake(&pair, 0, 0);
    upper = bdelta_script_bound(old, old_size, new_, new_size, prefix);
    least = upper;
    if (upper > BDELTA_COUNTED_SCRIPTS) {
        /* Without room for the counts the rows are bounded by the diagonals
         * alone. */
        pair.old_counts =
            bdelta_counts_take(kept, bdelta_counts_size(old_size) + bdelta_counts_size(new_size), &counts_owned);
    }
    if (pair.old_counts) {
        pair.new_counts = pair.old_counts + bdelta_counts_size(old_size);
        bdelta_probe_origin(&pair, &origin, prefix);
        pair.moves = origin.moves;
        least = (long)bdelta_probe_moves(&origin);
    }
    pair.bound = upper > 4 * least + 64 ? least + least / 2 + 8 : upper;
    for (;;) {
        if (pair.bound > upper)
            pair.bound = upper;
        result = bdelta_search(&triangle, &pair);
        if (result != BDELTA_BEYOND_BOUND || pair.bound == upper)
            break;
        pair.bound += pair.bound / 2;
    }
    if (counts_owned)
        free(pair.old_counts);
    if (result == BDELTA_BEYOND_BOUND) {
        BDELTA_ASSERT(0); /* no script as long as one found */
        result = BDELTA_ERROR_SEARCH;
    }
    if (result == 0)
        result = bdelta_trace_moves(&triangle, &moves);
    if (result == 0)
        result = bdelta_write_ops(patch, &triangle, moves, new_, new_size);
    free(moves);
    bdelta_triangle_keep(&triangle, kept);
    return result;
}

/* Reads the header of the operation at `*at` of a delta patch's operations
 * and the length after it, moving `*at` past both. 0, or the error for a
 * header no patch has. */
static int bdelta_read_op(const unsigned char* ops, size_t ops_size, size_t* at, unsigned* op, size_t* length)
{
    unsigned header = ops[(*at)++];
    unsigned count = header >> 2;
    unsigned i;
    *op = header & 3u;
    *length = count == 0 ? 1 : 0;
    if (*op == 0 || header >= 20)
        return BDELTA_ERROR_MALFORMED;
    if (count > ops_size - *at)
        return BDELTA_ERROR_MALFORMED;
    for (i = 0; i < count; ++i)
        *length = (*length << 8) | ops[(*at)++];
    return 0;
}

/* Reads and carries out the operations of a delta patch (after its marker). */
static int bdelta_run_ops(bdelta_buffer* out, const unsigned char* old, size_t old_size, const unsigned char* ops,
                          size_t ops_size)
{
    size_t at = 0;
    size_t position = 0;
    while (at < ops_size) {
        unsigned op;
        size_t length;
        int status = bdelta_read_op(ops, ops_size, &at, &op, &length);
        if (status != 0)
            return status;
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

/* Whether a patch rebuilds exactly `new_bytes` from `old`: what bdelta_rebuild
 * would append, compared with the new buffer as it goes, so that no copy is
 * made. 0 when it does; the error bdelta_rebuild would give for a patch it
 * refuses; -1 for one that rebuilds other bytes. */
static int bdelta_rebuilds(const unsigned char* old, size_t old_size, const unsigned char* patch, size_t patch_size,
                           const unsigned char* new_bytes, size_t new_size)
{
    const unsigned char* ops = patch + 1;
    size_t ops_size = patch_size - 1;
    size_t at = 0;
    size_t position = 0;
    size_t made = 0;
    int differs = 0;
    if (patch_size == 0 || (patch[0] != BDELTA_RAW && patch[0] != BDELTA_DELTA))
        return BDELTA_ERROR_MALFORMED;
    if (patch[0] == BDELTA_RAW)
        return ops_size == new_size && memcmp(ops, new_bytes, new_size) == 0 ? 0 : -1;
    while (at < ops_size) {
        unsigned op;
        size_t length;
        const unsigned char* bytes;
        int status = bdelta_read_op(ops, ops_size, &at, &op, &length);
        if (status != 0)
            return status;
        if (op == BDELTA_INSERT) {
            if (length > ops_size - at)
                return BDELTA_ERROR_MALFORMED;
            bytes = ops + at;
            at += length;
        } else {
            if (length > old_size - position)
                return BDELTA_ERROR_MISMATCH;
            bytes = old + position;
            position += length;
            if (op != BDELTA_COPY)
                continue;
        }
        /* Read to the end all the same: a malformed patch is refused as such. */
        if (!differs && (length > new_size - made || memcmp(bytes, new_bytes + made, length) != 0))
            differs = 1;
        else if (!differs)
            made += length;
    }
    return !differs && made == new_size ? 0 : -1;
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
        /* Checked against the new buffer in place: no rebuilt copy. */
        if (bdelta_rebuilds(old_bytes, old_size, buffer->start, bdelta_buffer_size(buffer), new_bytes, new_size) == 0) {
            bdelta_buffer_finish(buffer, patch, patch_size);
            return BDELTA_OK;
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
