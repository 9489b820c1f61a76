// What a slide show (".vxSlides") hands the supplemental library: a zip
// archive of pictures and folders with "indices.json", the positions of its
// items. The first byte picks the input: a whole archive, or the index text
// packed with two slides and a folder as the library's export packs them.
// The import registers only what lies in its new folder, or refuses the
// archive whole; it never throws.
#include "FuzzTarget.h"

#include "libraries/SupplementalLibrary.h"

#include "foundation/MemoryFile.h"
#include "foundation/ZipWriter.h"

#include <string>

LUMIVOX_FUZZ_TARGET(slide_show)
{
    if (size < 1)
        return 0;
    LumivoxFuzz::ClearRunFolder();
    const auto archive = LumivoxFuzz::RunFolder() / "Show.vxSlides";
    if (data[0] & 1) {
        SB::FileHandle packed(new SB::MemoryFileAppenable(), "Show.vxSlides");
        {
            SB::ZipWriter zip(packed, "");
            zip.AddDirectory("Sub/");
            static const char kPicture[] = "not a picture";
            zip.AddFile("a.png", SB::FileHandle(new SB::MemoryFile(kPicture, sizeof kPicture), "a.png"), 0, false);
            zip.AddFile("Sub/b.pdf", SB::FileHandle(new SB::MemoryFile(kPicture, sizeof kPicture), "b.pdf"), 0,
                        false);
            zip.AddFile("indices.json",
                        SB::FileHandle(new SB::MemoryFile(reinterpret_cast<const char*>(data + 1), size - 1),
                                       "indices.json"),
                        0, false);
        }
        LumivoxFuzz::WriteFile(archive, reinterpret_cast<const uint8_t*>(packed.GetPointerConst()), packed.GetSize());
    } else {
        LumivoxFuzz::WriteFile(archive, data + 1, size - 1);
    }
    SupplementalLibrary library;
    library.ReloadLibrary();
    library.ImportSlideShow(archive);
    return 0;
}
