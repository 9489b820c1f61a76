// read_block PROJECT FRAME NODE OUT: writes the block's voxels, rows without
// their padding, to OUT, as the engine reads them in C++; the scripting
// tests compare what _quorvel reads with it.
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"
#include "projectstore/ProjectIO.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: read_block PROJECT FRAME NODE OUT\n");
        return 2;
    }
    ProjectIO::Project project = ProjectIO::OpenProject(argv[1], ProjectIO::OpenMode::ReadOnly);
    const Raster block = project.GetBlockSynchronous(std::atoi(argv[2]), std::atoi(argv[3]), MemoryReservation(), false);
    if (!block.Valid()) {
        std::fprintf(stderr, "read_block: no block\n");
        return 1;
    }
    std::ofstream out(argv[4], std::ios::binary);
    const glm::ivec3 size = block.GetSize();
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y)
            out.write(reinterpret_cast<const char*>(block.GetScanLinePtr(y, z)),
                      static_cast<std::streamsize>(block.GetScanLineSize()));
    return out ? 0 : 1;
}
