/*
 * Couples a concrete reader type with the DataProvider that the rest of the program reads through.
 * The file and series openers share one order: make the reader as a shared_ptr, open its input
 * through the concrete type, then hand the pointer to the provider. The two empty sources skip the
 * opening step, since their shape comes from constructor arguments or defaults. No state is kept
 * between calls.
 */
#include "volumesources/OpeningFunctions.h"

#include "volumesources/CZIReader.h"
#include "volumesources/DICOMReader.h"
#include "volumesources/EmptyReader.h"
#include "volumesources/HDF5Reader.h"
#include "volumesources/JPEGReader.h"
#include "volumesources/LIFReader.h"
#include "volumesources/Nd2Reader.h"
#include "volumesources/OlympusReader.h"
#include "volumesources/PNGReader.h"
#include "volumesources/TIFFReader.h"

#include <memory>

DataProvider OpenEmptyReader()
{
    return DataProvider(std::make_shared<EmptyReader>());
}

DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                             int32_t frameCount)
{
    // The shape goes to the constructor, so the source is complete without a file behind it.
    return DataProvider(std::make_shared<EmptyReader>(size, channels, dataType, frameCount));
}

DataProvider OpenDICOMs(const std::vector<std::string>& files)
{
    auto reader = std::make_shared<DICOMReader>();
    // Opening comes before wrapping. If this throws, the local shared_ptr is the sole owner and
    // destroys the reader during unwinding.
    reader->OpenFiles(files);
    return DataProvider(reader);
}

DataProvider OpenPNGs(const std::vector<std::string>& files)
{
    auto reader = std::make_shared<PNGReader>();
    reader->OpenFiles(files);
    return DataProvider(reader);
}

DataProvider OpenJPEGs(const std::vector<std::string>& files)
{
    auto reader = std::make_shared<JPEGReader>();
    reader->OpenFiles(files);
    return DataProvider(reader);
}

DataProvider OpenTIFF(const std::string& path)
{
    auto reader = std::make_shared<TIFFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenTIFFs(const std::vector<std::string>& files, bool timeSeries)
{
    auto reader = std::make_shared<TIFFReader>();
    // The flag is passed on untouched; how the files divide into planes and frames is decided
    // inside the reader.
    reader->OpenFiles(files, timeSeries);
    return DataProvider(reader);
}

DataProvider OpenHDF5(const std::string& path)
{
    auto reader = std::make_shared<HDF5Reader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenCZI(const std::string& path)
{
    auto reader = std::make_shared<CZIReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenLIF(const std::string& path)
{
    auto reader = std::make_shared<LIFReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenNd2(const std::string& path)
{
    auto reader = std::make_shared<Nd2Reader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}

DataProvider OpenOlympus(const std::string& path)
{
    auto reader = std::make_shared<OlympusReader>();
    reader->OpenFile(path);
    return DataProvider(reader);
}
