// DICOM files with their pixel-data codecs (uncompressed, JPEG, JPEG-LS,
// JPEG 2000): one file, and the file as a series of two slices.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/DICOMReader.h"

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

LUMIVOX_FUZZ_TARGET(dicom)
{
    static const bool registered = [] {
        DICOMReader::RegisterDecoderCodecs();
        return true;
    }();
    (void)registered;
    const std::filesystem::path path = LumivoxFuzz::WriteInput("slice0.dcm", data, size);
    const std::filesystem::path copy = LumivoxFuzz::RunFolder() / "slice1.dcm";
    std::filesystem::copy_file(path, copy);
    for (const std::vector<std::string>& files :
         {std::vector<std::string>{path.string()}, std::vector<std::string>{path.string(), copy.string()}}) {
        // JPEG 2000 pixel data that cannot be decoded is reported this way.
        try {
            auto reader = std::make_shared<DICOMReader>();
            reader->OpenFiles(files);
            LumivoxFuzz::ReadPlanes(*reader);
        } catch (const std::logic_error&) {
        }
    }
    return 0;
}
