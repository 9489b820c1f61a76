// What the library files hand the libraries at start: the projects library
// ("LumivoxProjectsLibrary.json") and the narration and supplemental
// indices, JSON a user or another program may have written. The first byte
// picks the file; the rest is its text. Beside it lie a few narrations and
// pictures the index may name. A file that does not parse is refused and
// kept aside; the library then starts with what is on disk.
#include "FuzzTarget.h"

#include "libraries/LibraryFileNames.h"
#include "libraries/LibraryPaths.h"
#include "libraries/NarrationLibrary.h"
#include "libraries/SupplementalLibrary.h"
#include "libraries/VolumeLibrary.h"

#include <filesystem>

namespace {

void Touch(const std::filesystem::path& path)
{
    static const uint8_t kByte = 0;
    LumivoxFuzz::WriteFile(path, &kByte, 1);
}

} // namespace

LUMIVOX_FUZZ_TARGET(library_index)
{
    if (size < 1)
        return 0;
    LumivoxFuzz::ClearRunFolder();
    const SB::Path root = Libraries::ProgramDataRoot();
    for (const char* name : {"narration/a.vxn", "narration/Trips/b.vxn", "supplemental/x.png",
                             "supplemental/Sub/y.pdf"})
        Touch(root / name);
    switch (data[0] % 3) {
    case 0: {
        LumivoxFuzz::WriteFile(root / Libraries::k_projectsLibraryFileName, data + 1, size - 1);
        VolumeLibrary library;
        library.ReloadLibrary();
        library.GetLibraryEntries();
        library.GetFolders();
        break;
    }
    case 1: {
        LumivoxFuzz::WriteFile(root / Libraries::k_narrationLibraryFileName, data + 1, size - 1);
        NarrationLibrary library;
        library.ReloadLibrary();
        library.GetFileNames();
        library.SaveLibrary();
        break;
    }
    default: {
        LumivoxFuzz::WriteFile(root / Libraries::k_supplementalLibraryFileName, data + 1, size - 1);
        SupplementalLibrary library;
        library.ReloadLibrary();
        library.GetFolders();
        library.SaveLibrary();
        break;
    }
    }
    return 0;
}
