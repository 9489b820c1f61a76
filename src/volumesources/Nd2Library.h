// Nd2Library: our own binding of the Nikon ND2 reading library (a closed
// library that is not shipped with the system). The functions the ND2 reader
// needs are declared here as a table; the table is filled at run time by
// loading the vendor's shared library with dlopen. When the library is not
// installed there is no table, and the reader reports that ND2 files cannot
// be read here instead of failing to link or crashing.
//
// The library is looked up once per process: the path in the environment
// variable LUMIVOX_ND2_LIBRARY when it is set (and nothing else then), else
// "libnd2readsdk-shared.so", "libnd2readsdk.so" and "libnd2readsdk-shared.so.1"
// on the loader's search path. Tests install a table of their own with
// SetFunctionsForTesting and never touch dlopen.
//
// Ownership: a loaded library stays loaded for the life of the process; an
// installed test table must outlive every reader made while it is installed.
//
// Thread safety: GetFunctions and UnavailableReason may be called from any
// thread. SetFunctionsForTesting must not race with readers being opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Nd2Sdk {

// An open file of the library; 0 means none.
using FileHandle = uint64_t;

// Results of the calls that report one: 0 is success.
using Result = int32_t;
constexpr Result Ok = 0;

// One plane as the library hands it out. The reader takes only the image
// data pointer; the library allocates it in InitPicture and frees it in
// DestroyPicture.
struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerComponent = 0;
    uint32_t components = 0;
    uint64_t widthBytes = 0;
    uint64_t size = 0;
    void* imageData = nullptr;
};
static_assert(offsetof(Picture, imageData) == 32, "the library writes the data pointer at byte 32 of a picture");

// The calls of the library, under the names it exports them with
// ("Lim_" + the member's name). Texts are UTF-8, 0-terminated and owned by
// the library until FileFreeString.
struct Functions {
    FileHandle (*FileOpenForReadUtf8)(const char* path) = nullptr;
    char* (*FileGetAttributes)(FileHandle file) = nullptr;
    char* (*FileGetMetadata)(FileHandle file) = nullptr;
    void (*FileFreeString)(char* text) = nullptr;
    uint32_t (*FileGetCoordSize)(FileHandle file) = nullptr;
    // Writes the loop's type name (at most maxTypeSize bytes with the
    // terminator) into type and returns the loop's number of positions.
    uint32_t (*FileGetCoordInfo)(FileHandle file, uint32_t coord, char* type, int32_t maxTypeSize) = nullptr;
    size_t (*InitPicture)(Picture* picture, uint32_t width, uint32_t height, uint32_t bitsPerComponent,
                          uint32_t components) = nullptr;
    Result (*FileGetImageData)(FileHandle file, uint32_t sequenceIndex, Picture* picture) = nullptr;
    void (*DestroyPicture)(Picture* picture) = nullptr;
    void (*FileClose)(FileHandle file) = nullptr;
};

// The table of the installed library (or of the test installation); null
// when the library is not available.
const Functions* GetFunctions();
// Why GetFunctions is null: a text for the user naming what was looked for.
std::string UnavailableReason();

// Loads the library at path into out. False with the reason in error when
// the file cannot be loaded or lacks one of the calls. Used by GetFunctions;
// exposed so that the loading itself can be tested.
bool LoadFunctions(const std::string& path, Functions& out, std::string& error);

// Replaces the loaded library by a table of the caller's (a fake); null
// returns to the loaded library.
void SetFunctionsForTesting(const Functions* functions);

} // namespace Nd2Sdk
