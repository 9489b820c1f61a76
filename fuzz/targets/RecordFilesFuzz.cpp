// What narration (".vxn") and presentation (".vxp") files hand the
// libraries: records of counts, strings and embedded files, with preview
// pictures as serialised rasters. The first byte picks the record; the rest
// is the file. A refused file leaves a default record; a read one has every
// picture decoded as the lists show them.
#include "FuzzTarget.h"

#include "libraries/NarrationFile.h"
#include "libraries/PresentationFile.h"

#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include <cstdlib>
#include <vector>

namespace {

// A preview as the lists decode it; a file that is not a raster is none.
void DecodePicture(const SB::FileHandle& file)
{
    if (!file.Valid() || file.GetSize() == 0)
        return;
    file.Seek(0);
    Raster raster;
    SB::ReadFromFile(file, raster);
}

} // namespace

LUMIVOX_FUZZ_TARGET(record_files)
{
    if (size < 1)
        return 0;
    std::vector<char> copy(data + 1, data + size);
    SB::FileHandle file(new SB::MemoryFileNoCopy(copy.data(), copy.size()), "input");
    switch (data[0] % 3) {
    case 0: {
        NarrationFile record;
        if (!NarrationFile::Read(file, record)) {
            LUMIVOX_FUZZ_CHECK(record.projectNames.empty() && record.supplementaryFilePaths.empty());
            break;
        }
        DecodePicture(record.preview);
        break;
    }
    case 1: {
        NarrationFile record;
        if (!NarrationFile::ReadHead(file, record))
            LUMIVOX_FUZZ_CHECK(record.projectNames.empty() && record.supplementaryFilePaths.empty());
        break;
    }
    default: {
        PresentationFile record;
        if (!PresentationFile::Read(file, record)) {
            LUMIVOX_FUZZ_CHECK(record.projects.empty() && record.files.empty() && record.narrations.empty());
            break;
        }
        DecodePicture(record.preview);
        for (const PresentationFile::Narration& narration : record.narrations)
            narration.GetRaster();
        break;
    }
    }
    return 0;
}
