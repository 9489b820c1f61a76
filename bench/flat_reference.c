/* The C reference of the conversion bench's flat pictures: what a careful
 * programmer writes by hand to store one picture packed. The whole picture is
 * decoded into one buffer (libtiff's strips for an uncompressed TIFF page,
 * libjpeg-turbo's scan lines for a JPEG), then packed with LZ4 in pieces of
 * PIECE bytes on all CPUs the process may use, each thread packing into one
 * buffer of its own and appending the piece to OUT as soon as it is packed.
 *
 * Run: flat_reference tiff|jpeg IN OUT PIECE
 * Prints nothing on success; exit status 1 on error (with a message). No
 * memory budget and no error recovery: it is a yardstick, not a product. */
#define _GNU_SOURCE
#include <lz4.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tiffio.h>

#include <jpeglib.h>

typedef struct {
    const uint8_t* bytes;
    size_t length;
    size_t piece;
    size_t count; /* pieces */
    size_t next;
    FILE* out;
    int failed;
    pthread_mutex_t mutex; /* guards next, out and failed */
} PackJob;

static void* PackPieces(void* argument)
{
    PackJob* job = (PackJob*)argument;
    const int bound = LZ4_compressBound((int)job->piece);
    char* packed = malloc((size_t)bound);
    for (;;) {
        pthread_mutex_lock(&job->mutex);
        const size_t i = job->next++;
        pthread_mutex_unlock(&job->mutex);
        if (i >= job->count || !packed)
            break;
        const size_t from = i * job->piece;
        const size_t length = job->length - from < job->piece ? job->length - from : job->piece;
        const int size = LZ4_compress_default((const char*)job->bytes + from, packed, (int)length, bound);
        pthread_mutex_lock(&job->mutex);
        if (size <= 0 || fwrite(&size, 4, 1, job->out) != 1 || fwrite(packed, 1, (size_t)size, job->out) != (size_t)size)
            job->failed = 1;
        pthread_mutex_unlock(&job->mutex);
    }
    if (!packed)
        job->failed = 1;
    free(packed);
    return NULL;
}

static uint8_t* DecodeTIFF(const char* path, size_t* length)
{
    TIFF* tiff = TIFFOpen(path, "r");
    if (!tiff)
        return NULL;
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, samples = 1;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    *length = (size_t)width * height * samples * ((bits + 7u) / 8u);
    uint8_t* picture = malloc(*length);
    size_t done = 0;
    const tstrip_t strips = TIFFNumberOfStrips(tiff);
    for (tstrip_t s = 0; picture && s < strips && done < *length; ++s) {
        const tmsize_t got = TIFFReadEncodedStrip(tiff, s, picture + done, (tmsize_t)(*length - done));
        if (got < 0) {
            free(picture);
            picture = NULL;
            break;
        }
        done += (size_t)got;
    }
    TIFFClose(tiff);
    return picture;
}

static uint8_t* DecodeJPEG(const char* path, size_t* length)
{
    FILE* file = fopen(path, "rb");
    if (!file)
        return NULL;
    struct jpeg_decompress_struct decompressor;
    struct jpeg_error_mgr errors;
    decompressor.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompressor);
    jpeg_stdio_src(&decompressor, file);
    jpeg_read_header(&decompressor, TRUE);
    jpeg_start_decompress(&decompressor);
    const size_t stride = (size_t)decompressor.output_width * (size_t)decompressor.output_components;
    *length = stride * decompressor.output_height;
    uint8_t* picture = malloc(*length);
    while (picture && decompressor.output_scanline < decompressor.output_height) {
        JSAMPROW rows[16];
        for (int r = 0; r < 16; ++r) {
            const size_t y = decompressor.output_scanline + (size_t)r;
            rows[r] = picture + (y < decompressor.output_height ? y : decompressor.output_height - 1) * stride;
        }
        jpeg_read_scanlines(&decompressor, rows, 16);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
    fclose(file);
    return picture;
}

int main(int argc, char** argv)
{
    if (argc != 5 || (strcmp(argv[1], "tiff") != 0 && strcmp(argv[1], "jpeg") != 0)) {
        fprintf(stderr, "usage: %s tiff|jpeg IN OUT PIECE\n", argv[0]);
        return 2;
    }
    TIFFSetWarningHandler(NULL);
    size_t length = 0;
    uint8_t* picture = strcmp(argv[1], "tiff") == 0 ? DecodeTIFF(argv[2], &length) : DecodeJPEG(argv[2], &length);
    if (!picture) {
        fprintf(stderr, "%s: %s could not be decoded\n", argv[0], argv[2]);
        return 1;
    }
    PackJob job = {picture, length, (size_t)strtoull(argv[4], NULL, 10), 0, 0, NULL, 0, PTHREAD_MUTEX_INITIALIZER};
    if (job.piece == 0 || job.piece > (size_t)1 << 30) {
        fprintf(stderr, "%s: a piece of %s bytes\n", argv[0], argv[4]);
        return 2;
    }
    job.count = (length + job.piece - 1) / job.piece;
    job.out = fopen(argv[3], "wb");
    if (!job.out)
        return 1;
    cpu_set_t set;
    int threads = 1;
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        threads = CPU_COUNT(&set);
    if (threads > 256)
        threads = 256;
    pthread_t workers[256];
    for (int t = 0; t < threads; ++t)
        pthread_create(&workers[t], NULL, PackPieces, &job);
    for (int t = 0; t < threads; ++t)
        pthread_join(workers[t], NULL);
    free(picture);
    return fclose(job.out) == 0 && !job.failed ? 0 : 1;
}
