// The entry point of the STEP reader, the code that holds OpenCASCADE. It
// is built into a program of its own, the STEP reader program, which the
// mesh importer runs for each STEP file (StepReaderProcess.h): the engine
// never loads OpenCASCADE (its libraries cannot be unloaded, and linking
// them would pin the engine in memory after the host unloads it), and a
// file on which OpenCASCADE crashes or never finishes ends only that
// process.
//
// A plain C interface: the program links only OpenCASCADE and the C++
// runtime, none of the engine's libraries.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Where the reader's results and messages go. `reserve` is told the number
// of vertices before the first `vertex` call and returns 0 to refuse them;
// `vertex` receives each triangle corner in order (three per triangle);
// `log` receives the reader's warnings, one line at a time.
struct LumivoxStepSink {
    void* context;
    int (*reserve)(void* context, size_t vertexCount);
    void (*vertex)(void* context, float x, float y, float z);
    void (*log)(const char* line);
};

// Reads the STEP file at `path`, triangulates every shape its roots
// transfer and hands all face triangles to the sink as an unindexed list.
// Returns 1 on success; 0 with the reason in `error` (always terminated,
// cut to `errorSize`) when the file cannot be read or gives no triangle.
// Safe from any thread: files are read one at a time.
typedef int (*LumivoxReadStepFunction)(const char* path, const struct LumivoxStepSink* sink, char* error,
                                       size_t errorSize);
int lumivox_read_step(const char* path, const struct LumivoxStepSink* sink, char* error, size_t errorSize);

// The name of the program file, looked for beside the engine.
#define LUMIVOX_STEP_READER_NAME "lumivox_step_reader"

#ifdef __cplusplus
}
#endif
