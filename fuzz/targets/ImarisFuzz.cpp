// Imaris (HDF5) files: the reader's metadata, blocks of every level, the
// scene's spots and filaments, then the file opened as a read-only project
// whose root block is loaded within the memory budget.
//
// libhdf5 itself is not ours: the reader opens each file in its check
// program first (HDF5Reader::OpenFile), where the library's faults end only
// that process, and a file the check refuses is an unopened reader here. A
// file whose local heap states an impossible size still makes the library
// ask for that much memory (see the README's fuzzing section); such inputs
// are kept out of the replayed corpus.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/HDF5Reader.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/SWCGraph.h"

#include <chrono>
#include <memory>
#include <string>

#ifdef LUMIVOX_FUZZ_LIBFUZZER
// A damaged file can make libhdf5 ask for a size no machine has (a count
// that wrapped below zero): the C library answers that with null, which the
// library reports as a failed open. The sanitizer's allocator answers the
// same here instead of ending the run, so that the target sees what a user's
// process sees.
extern "C" const char* __asan_default_options()
{
    return "allocator_may_return_null=1";
}
#endif

LUMIVOX_FUZZ_TARGET(imaris)
{
    const std::filesystem::path path = LumivoxFuzz::WriteInput("volume.ims", data, size);
    {
        auto reader = std::make_shared<HDF5Reader>();
        reader->OpenFile(path.string());
        if (!reader->IsOpen())
            return 0;
        LumivoxFuzz::ReadBoxes(*reader, 16);
        reader->GetDataRangeUsage();
        reader->GetCounts();
        reader->GetSWCGraph();
    }

    ProjectIO::Project project = ProjectIO::OpenProject(path);
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return 0;
    project.SetMaxCacheSize(LumivoxFuzz::kMemoryLimit);
    project.GetProjectDimensions();
    project.GetBlock(0, 0, true);
    project.Wait();
    project.GetBlock(0, 0, false);
    project.Close();
    return 0;
}
