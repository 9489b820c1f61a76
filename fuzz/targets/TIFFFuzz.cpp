// TIFF files: one multi-page file, and the same file as a series of planes
// and as a time series, read plane by plane as the conversion reads them.
#include "FuzzReaders.h"
#include "FuzzTarget.h"

#include "volumesources/DataProvider.h"
#include "volumesources/OpeningFunctions.h"
#include "volumesources/TIFFReader.h"

#include <string>
#include <vector>

namespace {

template <typename Open>
void ReadAll(const Open& open)
{
    // The reader's two exception kinds are its way of refusing a file.
    try {
        DataProvider source = open();
        LumivoxFuzz::ReadPlanes(source);
        if (source.GetChannelsCount() > 1) {
            source.SetIncludedChannels({1, 0});
            LumivoxFuzz::ReadPlanes(source, 1);
        }
    } catch (const TIFFReader::TIFFException<0>&) {
    } catch (const TIFFReader::TIFFException<4>&) {
    }
}

} // namespace

LUMIVOX_FUZZ_TARGET(tiff)
{
    const std::string path = LumivoxFuzz::WriteInput("stack.tif", data, size).string();
    ReadAll([&] { return OpenTIFF(path); });
    const std::vector<std::string> series = {path, path};
    ReadAll([&] { return OpenTIFFs(series, false); });
    ReadAll([&] { return OpenTIFFs(series, true); });
    return 0;
}
