// Project block files (".vxg"): headers, index and root record as the store
// validates them, then the file opened as a project and the blocks of its
// first levels read back within the memory budget.
#include "FuzzTarget.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockFileValidation.h"
#include "projectstore/BlockIndex.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"

#include <algorithm>

LUMIVOX_FUZZ_TARGET(block_file)
{
    if (size == 0)
        return 0;
    {
        SB::FileHandle file(new SB::MemoryFile(reinterpret_cast<const char*>(data), size), "sample.vxg");
        FirstHeader first;
        ProjectHeader header;
        BlockIndex index;
        if (ReadBlockFile(file, first, header, index) != BlockFileState::Valid)
            return 0;
    }

    const std::filesystem::path path = LumivoxFuzz::WriteInput("sample/sample.vxg", data, size);
    ProjectIO::Project project = ProjectIO::OpenProject(path);
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return 0;
    project.SetMaxCacheSize(LumivoxFuzz::kMemoryLimit);
    project.GetProjectDimensions();
    const int height = std::clamp(project.GetPyramidHeight(), 0, 1);
    const int nodes = static_cast<int>(BlockFile::NodesPerFrame(BlockFile::kTreeArity, height));
    const int frames = std::min(project.GetFrameCount(), 2);
    for (int frame = 0; frame < frames; ++frame)
        for (int node = 0; node < nodes; ++node)
            project.GetBlock(frame, node, true);
    project.Wait();
    for (int frame = 0; frame < frames; ++frame)
        for (int node = 0; node < nodes; ++node)
            project.GetBlock(frame, node, false);
    // Closed before the next input's files replace these: a decompression
    // still finishing after Wait may hold the project a moment longer.
    project.Close();
    return 0;
}
