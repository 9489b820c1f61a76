/*
 * Binds the ND2 vendor library at run time and hands its calls out as a table of function
 * pointers. One process-wide object holds the environment variable, the candidate file names and
 * LoadFunctions, which opens a path and resolves the exported names. The public getters and the
 * test hook all go through that object, so they work on the same state.
 */
#include "volumesources/Nd2Library.h"

#include "volumesources/VendorLibrary.h"

namespace Nd2Sdk {

namespace {

VendorLibrary::VendorFunctions<Functions>& Nd2VendorLibrary()
{
    // A function-local static is built on the first call, and just once even when threads arrive
    // together, so no caller depends on the initialisation order of globals.
    static VendorLibrary::VendorFunctions<Functions> library(
        "LUMIVOX_ND2_LIBRARY", {"libnd2readsdk-shared.so", "libnd2readsdk.so", "libnd2readsdk-shared.so.1"},
        &LoadFunctions,
        "the Nikon ND2 reading library", "to the path of libnd2readsdk-shared.so to read ND2 files");
    return library;
}

} // namespace

bool LoadFunctions(const std::string& path, Functions& out, std::string& error)
{
    using VendorLibrary::Resolve;
    void* library = VendorLibrary::Open(path, error);
    if (!library)
        return false;
    // Names are resolved into a local table, and the && chain stops at the first one that is
    // missing, so a failed load leaves out as the caller passed it.
    Functions functions;
    const bool complete = Resolve(library, "Lim_FileOpenForReadUtf8", functions.FileOpenForReadUtf8, path, error) &&
                          Resolve(library, "Lim_FileGetAttributes", functions.FileGetAttributes, path, error) &&
                          Resolve(library, "Lim_FileGetMetadata", functions.FileGetMetadata, path, error) &&
                          Resolve(library, "Lim_FileFreeString", functions.FileFreeString, path, error) &&
                          Resolve(library, "Lim_FileGetCoordSize", functions.FileGetCoordSize, path, error) &&
                          Resolve(library, "Lim_FileGetCoordInfo", functions.FileGetCoordInfo, path, error) &&
                          Resolve(library, "Lim_InitPicture", functions.InitPicture, path, error) &&
                          Resolve(library, "Lim_FileGetImageData", functions.FileGetImageData, path, error) &&
                          Resolve(library, "Lim_DestroyPicture", functions.DestroyPicture, path, error) &&
                          Resolve(library, "Lim_FileClose", functions.FileClose, path, error);
    if (!complete) {
        VendorLibrary::Close(library);
        return false;
    }
    // The library stays loaded: handles from it may live until the process ends.
    out = functions;
    return true;
}

const Functions* GetFunctions()
{
    return Nd2VendorLibrary().Get();
}

std::string UnavailableReason()
{
    return Nd2VendorLibrary().UnavailableReason();
}

void SetFunctionsForTesting(const Functions* functions)
{
    Nd2VendorLibrary().SetForTesting(functions);
}

} // namespace Nd2Sdk
