/* A LabVIEW program's calls made from C: libLumivox.so loaded with dlopen and
 * its LabVIEW functions found by their exported (C++) names, as LabVIEW's call
 * node finds them. Writes a numbered 16-bit TIFF series, converts it into a
 * registered project, has `lumivox info` describe it, opens it, runs frames,
 * moves the crosshair and the region, and stops the engine.
 *
 * Usage: labview_host LIBRARY LUMIVOX_CLI
 * Run from the build folder (the engine mounts its data archive there) under
 * an X server. Works in a new temporary folder, which also holds the engine's
 * user folders (LUMIVOX_HOME_ROOT), and removes it. Exits 0 when everything
 * held. */
#include <dlfcn.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* dlsym returns a bare address, so these types alone tell the compiler how to make each call. They
   must agree with the argument letters that end each exported name: "iiib" is three ints and a
   bool, "PKc" a const char pointer. */
typedef void (*VoidFn)(void);
typedef bool (*BoolFn)(void);
typedef int (*IntFn)(void);
typedef bool (*CreateFn)(const char*, const char*, const char*, bool);
typedef void (*OpenFn)(const char*);
typedef void (*CrosshairFn)(int, int, int, bool);
typedef void (*RoiFn)(int, int, int, int, int, int);

/* The size checked in the info text, "40 x 30 x 5", repeats these numbers, and the crosshair and
   region below lie inside them, so they change together. */
enum { kWidth = 40, kHeight = 30, kPlanes = 5 };

/* Failed checks are counted and the run goes on, ending in exit code 1; a setup that cannot
   proceed leaves with 2 instead. */
static int failures = 0;

/* The condition is evaluated exactly once, so a call with effects, such as createProject, can
   stand inside it. */
#define CHECK(condition)                                                     \
    do {                                                                     \
        if (!(condition)) {                                                  \
            fprintf(stderr, "labview_host: failed: %s (line %d)\n", #condition, __LINE__); \
            ++failures;                                                      \
        }                                                                    \
    } while (0)

static void* Symbol(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (!symbol) {
        fprintf(stderr, "labview_host: %s is not exported\n", name);
        exit(2);
    }
    return symbol;
}

/* Low byte first whatever the host's byte order, as the "II" header promises: 0x1234 is written as
   34 12. */
static void Put16(FILE* f, uint16_t v)
{
    fputc(v & 0xff, f);
    fputc(v >> 8, f);
}

static void Put32(FILE* f, uint32_t v)
{
    Put16(f, (uint16_t)(v & 0xffff));
    Put16(f, (uint16_t)(v >> 16));
}

/* One 12-byte directory entry: tag, type, a count fixed at 1, and the value. A SHORT fills only
   the first two value bytes, so two zero bytes follow to keep the length. */
static void Entry(FILE* f, uint16_t tag, uint16_t type, uint32_t value)
{
    Put16(f, tag);
    Put16(f, type);
    Put32(f, 1);
    if (type == 3) { /* SHORT, left-justified in the value field */
        Put16(f, (uint16_t)value);
        Put16(f, 0);
    } else {
        Put32(f, value);
    }
}

/* One uncompressed little-endian 16-bit grey plane. */
static int WritePlane(const char* path, int plane)
{
    FILE* f = fopen(path, "wb");
    if (!f)
        return 0;
    /* Must equal the number of Entry calls below, because the pixel offset is derived from it: 8 +
       2 + 9 * 12 + 4 = 122. TIFF also wants the entries in ascending tag order. */
    const uint16_t entries = 9;
    const uint32_t dataOffset = 8 + 2 + entries * 12 + 4;
    fwrite("II*\0", 1, 4, f);
    Put32(f, 8);
    Put16(f, entries);
    Entry(f, 256, 3, kWidth);
    Entry(f, 257, 3, kHeight);
    Entry(f, 258, 3, 16);
    Entry(f, 259, 3, 1);
    Entry(f, 262, 3, 1);
    Entry(f, 273, 4, dataOffset);
    Entry(f, 277, 3, 1);
    /* All rows form a single strip, which is why one offset and one byte count (40 * 30 * 2 =
       2400) are enough. */
    Entry(f, 278, 3, kHeight);
    Entry(f, 279, 4, kWidth * kHeight * 2);
    /* A zero offset to the next directory ends the chain, so the file holds one image. */
    Put32(f, 0);
    /* Within a plane the values span 0 to 329, so the step of 1000 keeps planes from sharing a
       value; the largest, 4329, fits 16 bits. */
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            Put16(f, (uint16_t)(1000 * plane + 10 * y + x));
    /* Buffered bytes may reach the disk only here, so the close result decides success. */
    return fclose(f) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: labview_host LIBRARY LUMIVOX_CLI\n");
        return 2;
    }
    char work[] = "/tmp/lumivox-labview-XXXXXX";
    if (!mkdtemp(work)) {
        perror("labview_host: mkdtemp");
        return 2;
    }
    char path[4096], series[1024], command[8192];
    snprintf(path, sizeof path, "%s/home", work);
    mkdir(path, 0755);
    /* Set before dlopen, so the library finds it from load on. setenv copies the string, which
       leaves path free for reuse. */
    setenv("LUMIVOX_HOME_ROOT", path, 1);
    snprintf(series, sizeof series, "%s/series", work);
    mkdir(series, 0755);
    for (int p = 0; p < kPlanes; ++p) {
        snprintf(path, sizeof path, "%s/img_%03d.tif", series, p);
        if (!WritePlane(path, p)) {
            fprintf(stderr, "labview_host: cannot write %s\n", path);
            return 2;
        }
    }

    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "labview_host: %s\n", dlerror());
        return 2;
    }
    /* Every name is resolved before the first engine call, so a missing export ends the run before
       init. */
    VoidFn init = (VoidFn)Symbol(library, "_Z18LabViewFacade_Initv");
    VoidFn update = (VoidFn)Symbol(library, "_Z20LabViewFacade_Updatev");
    VoidFn terminate = (VoidFn)Symbol(library, "_Z23LabViewFacade_Terminatev");
    VoidFn toForeground = (VoidFn)Symbol(library, "_Z26LabViewFacade_ToForegroundv");
    VoidFn toBackground = (VoidFn)Symbol(library, "_Z26LabViewFacade_ToBackgroundv");
    BoolFn isGoingToClose = (BoolFn)Symbol(library, "_Z28LabViewFacade_IsGoingToClosev");
    CreateFn createProject = (CreateFn)Symbol(library, "_Z27LabViewFacade_CreateProjectPKcS0_S0_b");
    OpenFn openProject = (OpenFn)Symbol(library, "_Z25LabViewFacade_OpenProjectPKc");
    CrosshairFn setCrosshair = (CrosshairFn)Symbol(library, "_Z26LabViewFacade_SetCrosshairiiib");
    IntFn crosshairX = (IntFn)Symbol(library, "_Z35LabViewFacade_GetCrosshairPositionXv");
    IntFn crosshairY = (IntFn)Symbol(library, "_Z35LabViewFacade_GetCrosshairPositionYv");
    IntFn crosshairZ = (IntFn)Symbol(library, "_Z35LabViewFacade_GetCrosshairPositionZv");
    RoiFn setRoi = (RoiFn)Symbol(library, "_Z20LabViewFacade_SetROIiiiiii");

    init();
    /* A repeated init with no terminate between; everything after it must still work. */
    init();
    snprintf(path, sizeof path, "%s/img_000.tif", series);
    /* Only the first plane is named, so the depth of 5 checked below shows that its sibling files
       were taken in too. */
    CHECK(createProject("Cells", work, path, false));
    fflush(stdout);

    snprintf(command, sizeof command, "'%s' info '%s/Cells/Cells.vxg'", argv[2], work);
    FILE* info = popen(command, "r");
    CHECK(info != NULL);
    char text[16384] = "";
    if (info) {
        size_t length = fread(text, 1, sizeof text - 1, info);
        text[length] = '\0';
        CHECK(pclose(info) == 0);
    }
    CHECK(strstr(text, "Size         40 x 30 x 5 voxels") != NULL);
    CHECK(strstr(text, "Data type    16-Bit") != NULL);

    snprintf(path, sizeof path, "%s/Cells/Cells.vxg", work);
    openProject(path);
    for (int frame = 0; frame < 20; ++frame)
        update();
    toForeground();
    update();
    toBackground();
    update();
    CHECK(!isGoingToClose());
    /* Read back with no update between, so the getters must reflect the new position at once. */
    setCrosshair(20, 15, 2, true);
    CHECK(crosshairX() == 20);
    CHECK(crosshairY() == 15);
    CHECK(crosshairZ() == 2);
    setRoi(5, 5, 1, 30, 25, 4);
    update();
    /* Comes before the removal, since the open project and the engine's user folders lie inside
       the work folder. */
    terminate();
    snprintf(command, sizeof command, "rm -rf '%s'", work);
    if (system(command) != 0)
        fprintf(stderr, "labview_host: %s was not removed\n", work);
    if (failures == 0)
        printf("labview_host: all calls held\n");
    return failures == 0 ? 0 : 1;
}
