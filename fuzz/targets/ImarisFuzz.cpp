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
