/* The plain C converter the conversion bench measures ours against: what a
 * careful programmer writes by hand for one 16-bit grey volume. libtiff reads
 * every plane (on all CPUs the process may use) into one buffer; each level is
 * cut into 64^3-voxel blocks, each packed with LZ4 on all CPUs and appended to
 * one file as soon as it is packed, which ends with an index of the blocks'
 * offsets; the next level is the 2x2x2 mean of this one, down to a level that
 * fits one block. Buffers are reused, as a careful program would: each thread
 * packs into one buffer of its own, and the levels below the first take turns
 * in two buffers (the volume's, once read, and one of an eighth of it), so
 * that no page is taken fresh after the first level.
 *
 * Run: plain_converter OUT FILE...   (several single-page files, or one
 *      multi-page file). Prints nothing on success; exit status 1 on error.
 * No memory budget and no error recovery: it is a yardstick, not a product. */
#define _GNU_SOURCE
#include <lz4.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

enum { kEdge = 64 };

static int g_threads = 1;

/* Work items run on g_threads threads; `thread` (0 .. g_threads - 1) names
 * the buffers of the thread running the item. */
typedef void (*Work)(void* context, int item, int thread);

typedef struct {
    Work work;
    void* context;
    int count;
    int next;
    pthread_mutex_t mutex;
} Job;

typedef struct {
    Job* job;
    int thread;
} Worker;

static void* RunJob(void* argument)
{
    Worker* worker = (Worker*)argument;
    Job* job = worker->job;
    for (;;) {
        pthread_mutex_lock(&job->mutex);
        const int item = job->next++;
        pthread_mutex_unlock(&job->mutex);
        if (item >= job->count)
            return NULL;
        job->work(job->context, item, worker->thread);
    }
}

enum { kMaxThreads = 256 };

static void ParallelFor(int count, Work work, void* context)
{
    Job job = {work, context, count, 0, PTHREAD_MUTEX_INITIALIZER};
    pthread_t threads[kMaxThreads];
    Worker workers[kMaxThreads];
    for (int t = 0; t < g_threads; ++t) {
        workers[t].job = &job;
        workers[t].thread = t;
        pthread_create(&threads[t], NULL, RunJob, &workers[t]);
    }
    for (int t = 0; t < g_threads; ++t)
        pthread_join(threads[t], NULL);
}

/* Each thread's block and packed block, taken once for the whole run. */
static uint16_t* g_blocks[kMaxThreads];
static char* g_packed[kMaxThreads];

typedef struct {
    char** files;
    int fileCount;
    uint16_t* volume;
    uint32_t width, height;
    int failed;
} ReadContext;

static void ReadPlane(void* argument, int z, int thread)
{
    (void)thread;
    ReadContext* c = (ReadContext*)argument;
    TIFF* tiff = TIFFOpen(c->fileCount == 1 ? c->files[0] : c->files[z], "r");
    if (!tiff || (c->fileCount == 1 && !TIFFSetDirectory(tiff, (tdir_t)z))) {
        c->failed = 1;
        if (tiff)
            TIFFClose(tiff);
        return;
    }
    uint16_t* plane = c->volume + (size_t)z * c->width * c->height;
    const tstrip_t strips = TIFFNumberOfStrips(tiff);
    tmsize_t done = 0;
    const tmsize_t total = (tmsize_t)c->width * c->height * 2;
    for (tstrip_t s = 0; s < strips && done < total; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, s, (uint8_t*)plane + done, total - done);
        if (got < 0) {
            c->failed = 1;
            break;
        }
        done += got;
    }
    TIFFClose(tiff);
}

typedef struct {
    const uint16_t* volume;
    int w, h, d;
    int bx, by, bz; /* blocks per axis */
    FILE* out;
    uint64_t* position; /* the file's length so far */
    uint64_t* offsets;  /* each block's offset in the file, by block number */
    int failed;
    pthread_mutex_t mutex; /* guards out, position, offsets and failed */
} PackContext;

static void PackBlock(void* argument, int i, int thread)
{
    PackContext* c = (PackContext*)argument;
    const int x0 = (i % c->bx) * kEdge, y0 = (i / c->bx % c->by) * kEdge, z0 = (i / c->bx / c->by) * kEdge;
    const size_t blockBytes = (size_t)kEdge * kEdge * kEdge * 2;
    const int bound = LZ4_compressBound((int)blockBytes);
    if (!g_blocks[thread]) {
        g_blocks[thread] = malloc(blockBytes);
        g_packed[thread] = malloc((size_t)bound);
    }
    uint16_t* block = g_blocks[thread];
    char* packed = g_packed[thread];
    for (int z = 0; z < kEdge; ++z)
        for (int y = 0; y < kEdge; ++y) {
            uint16_t* row = block + ((size_t)z * kEdge + y) * kEdge;
            const int sz = z0 + z, sy = y0 + y;
            if (sz >= c->d || sy >= c->h) {
                memset(row, 0, kEdge * 2);
                continue;
            }
            const int n = c->w - x0 < kEdge ? c->w - x0 : kEdge;
            memcpy(row, c->volume + ((size_t)sz * c->h + sy) * c->w + x0, (size_t)n * 2);
            if (n < kEdge)
                memset(row + n, 0, (size_t)(kEdge - n) * 2);
        }
    const int size = LZ4_compress_default((const char*)block, packed, (int)blockBytes, bound);
    pthread_mutex_lock(&c->mutex);
    c->offsets[i] = *c->position;
    if (fwrite(&size, 4, 1, c->out) != 1 || fwrite(packed, 1, (size_t)size, c->out) != (size_t)size)
        c->failed = 1;
    *c->position += 4 + (uint64_t)size;
    pthread_mutex_unlock(&c->mutex);
}

typedef struct {
    const uint16_t* in;
    uint16_t* out;
    int w, h, d; /* of the input */
} HalveContext;

static void HalveSlice(void* argument, int z, int thread)
{
    (void)thread;
    HalveContext* c = (HalveContext*)argument;
    const int w = c->w / 2, h = c->h / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t sum = 0;
            for (int k = 0; k < 8; ++k)
                sum += c->in[((size_t)(2 * z + (k >> 2)) * c->h + 2 * y + ((k >> 1) & 1)) * c->w + 2 * x + (k & 1)];
            c->out[((size_t)z * h + y) * w + x] = (uint16_t)((sum + 4) >> 3);
        }
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUT FILE...\n", argv[0]);
        return 2;
    }
    TIFFSetWarningHandler(NULL);
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        g_threads = CPU_COUNT(&set);
    if (g_threads > kMaxThreads)
        g_threads = kMaxThreads;

    ReadContext read = {argv + 2, argc - 2, NULL, 0, 0, 0};
    TIFF* first = TIFFOpen(argv[2], "r");
    if (!first)
        return 1;
    TIFFGetField(first, TIFFTAG_IMAGEWIDTH, &read.width);
    TIFFGetField(first, TIFFTAG_IMAGELENGTH, &read.height);
    int depth = argc - 2;
    if (depth == 1)
        depth = TIFFNumberOfDirectories(first);
    TIFFClose(first);
    int w = (int)read.width, h = (int)read.height, d = depth;
    read.volume = malloc((size_t)w * h * d * 2);
    ParallelFor(d, ReadPlane, &read);
    if (read.failed)
        return 1;

    FILE* out = fopen(argv[1], "wb");
    if (!out)
        return 1;
    uint64_t* offsets = NULL;
    size_t offsetCount = 0;
    uint64_t position = 0;
    uint16_t* level = read.volume;
    uint16_t* spare = NULL; /* the other of the two level buffers */
    for (;;) {
        PackContext pack = {level, w, h, d, (w + kEdge - 1) / kEdge, (h + kEdge - 1) / kEdge, (d + kEdge - 1) / kEdge,
                            out, &position, NULL, 0, PTHREAD_MUTEX_INITIALIZER};
        const int blocks = pack.bx * pack.by * pack.bz;
        offsets = realloc(offsets, sizeof(uint64_t) * (offsetCount + (size_t)blocks));
        pack.offsets = offsets + offsetCount;
        ParallelFor(blocks, PackBlock, &pack);
        if (pack.failed)
            return 1;
        offsetCount += (size_t)blocks;
        if (w <= kEdge && h <= kEdge && d <= kEdge)
            break;
        if (w < 2 || h < 2 || d < 2)
            break;
        if (!spare)
            spare = malloc((size_t)(w / 2) * (h / 2) * (d / 2) * 2);
        HalveContext halve = {level, spare, w, h, d};
        ParallelFor(d / 2, HalveSlice, &halve);
        spare = level;
        level = halve.out;
        w /= 2;
        h /= 2;
        d /= 2;
    }
    free(level);
    free(spare);
    fwrite(offsets, sizeof(uint64_t), offsetCount, out);
    fwrite(&offsetCount, sizeof(offsetCount), 1, out);
    free(offsets);
    return fclose(out) == 0 ? 0 : 1;
}
