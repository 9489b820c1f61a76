// Zip archives (the data archive, a project's ".vxm", archives unpacked by
// libraries): the central directory, every entry unpacked within the memory
// limit, and the whole tree written into a folder.
#include "FuzzTarget.h"

#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/ZipReader.h"

LUMIVOX_FUZZ_TARGET(zip)
{
    if (size == 0)
        return 0;
    SB::FileHandle archive(new SB::MemoryFile(reinterpret_cast<const char*>(data), size), "fuzz.zip");
    // Scrambled entries of the seeds use this key.
    SB::ZipReader reader(archive, "fuzz");
    reader.SetMemoryLimit(LumivoxFuzz::kMemoryLimit);
    for (int i = 0; i < reader.GetEntryCount(); ++i)
        reader.OpenFile(i);
    reader.DirExists("d/");
    reader.FileExists("d/b.txt");
    if (reader.IsValid()) {
        LumivoxFuzz::ClearRunFolder();
        reader.UnzipTo(LumivoxFuzz::RunFolder() / "unzipped");
    }
    return 0;
}
