#include "Commands.h"
#include "EngineMessages.h"
#include "ProgressDisplay.h"

#include "volumesources/ConversionDriver.h"
#include "volumesources/DICOMParser.h"
#include "volumesources/DirectoryDescription.h"
#include "volumesources/HDF5Reader.h"
#include "volumesources/OpeningFunctions.h"
#include "volumesources/TIFFReader.h"
#include "projectstore/ProjectIO.h"
#include "foundation/FileHandle.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// TIFF, PNG and JPEG files carry no voxel unit the readers report, nor does
// a volume file without a calibration; like other microscopy tools we call an
// uncalibrated voxel's unit "pixel".
const char* const kUncalibratedUnit = "pixel";

int Fail(const std::string& message)
{
    std::fprintf(stderr, "lumivox: %s\n", message.c_str());
    return EXIT_FAILED;
}

// Shows what the engine reported on the way to a failure.
void ShowEngineErrors()
{
    for (const std::string& line : EngineMessages::Errors())
        std::fprintf(stderr, "  %s\n", line.c_str());
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The first file's name without its extension; for a series also without
// the trailing plane number ("plane_0007.tif" gives "plane").
std::string DefaultName(const ConvertOptions& options)
{
    std::string name = fs::path(options.inputs.front()).stem().string();
    if (options.inputs.size() > 1) {
        std::string trimmed = name;
        while (!trimmed.empty() && (std::isdigit(static_cast<unsigned char>(trimmed.back())) ||
                                    trimmed.back() == '_' || trimmed.back() == '-' || trimmed.back() == '.'))
            trimmed.pop_back();
        if (!trimmed.empty())
            name = trimmed;
    }
    return name;
}

// DICOM files are recognised by their content, whatever their names.
bool IsDICOM(const std::string& path)
{
    DICOMFileInfo info(path);
    return DICOMParser::Parse(path, info);
}

// The DICOM files directly inside a folder, by name (the reader orders them
// by instance number); empty when it holds none.
std::vector<std::string> DICOMFilesIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && IsDICOM(entry.path().string()))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

DirectoryDescription::FileType TypeOf(const std::string& path)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(path);
    return description.GetFileType();
}

bool IsPlaneFileType(DirectoryDescription::FileType type)
{
    return type == DirectoryDescription::TIFF || type == DirectoryDescription::PNG ||
           type == DirectoryDescription::JPEG;
}

// The formats that hold a whole volume in one file, by the reader that takes
// them: the file's extension decides, as when a conversion starts from a
// picked file. HDF5 files that are not named ".ims" are taken as Imaris
// files too; the reader checks their layout.
enum class Container { None, Imaris, CZI, LIF };

Container ContainerOf(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".h5" || extension == ".hdf5")
        return Container::Imaris;
    switch (TypeOf(path)) {
    case DirectoryDescription::Imaris: return Container::Imaris;
    case DirectoryDescription::CZI: return Container::CZI;
    case DirectoryDescription::LIF: return Container::LIF;
    default: return Container::None;
    }
}

const char* ContainerName(Container container)
{
    switch (container) {
    case Container::Imaris: return "Imaris (HDF5)";
    case Container::CZI: return "CZI";
    case Container::LIF: return "LIF";
    default: return "";
    }
}

// With its article, for messages ("a CZI file", "an Imaris (HDF5) file").
std::string AContainer(Container container)
{
    return std::string(container == Container::Imaris ? "an " : "a ") + ContainerName(container);
}

// An HDF5 file carries its signature at offset 0, 512, 1024, 2048, ...
// Checked before the library sees the file, so that any other file is
// refused with a plain message.
bool HasHDF5Signature(const std::string& path)
{
    static const char kSignature[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
    std::ifstream in(SB::PathFromUtf8(path), std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    for (std::streamoff offset = 0; offset + 8 <= length; offset = offset == 0 ? 512 : offset * 2) {
        char bytes[8] = {};
        in.seekg(offset);
        if (!in.read(bytes, 8))
            return false;
        if (std::equal(bytes, bytes + 8, kSignature))
            return true;
    }
    return false;
}

// What a voxel measures and in which unit.
struct Calibration {
    glm::vec3 size{1.0f};
    std::string unit;
};

// Axes the file leaves without a length (a single plane has no z spacing)
// take the length of the others; a file without any gives voxels of 1.
Calibration Calibrated(glm::vec3 size, const std::string& unit, const std::string& uncalibrated)
{
    float known = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(std::isfinite(size[axis]) && size[axis] > 0.0f))
            size[axis] = 0.0f;
        else if (known == 0.0f)
            known = size[axis];
    }
    if (known == 0.0f)
        return {glm::vec3(1.0f), uncalibrated};
    for (int axis = 0; axis < 3; ++axis)
        if (size[axis] == 0.0f)
            size[axis] = known;
    return {size, unit};
}

// Micrometres, as projects name them.
const char* const kMicrometre = "\xCE\xBCm";

bool IsUTF8(const std::string& text)
{
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80            ? 1
                              : (lead >> 5) == 0x6  ? 2
                              : (lead >> 4) == 0xE  ? 3
                              : (lead >> 3) == 0x1E ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size())
            return false;
        for (size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

// The unit as the Imaris reader gives it (the file's bytes, Latin-1 unless
// they read as UTF-8) in UTF-8; the micro sign of micrometres becomes the
// Greek mu that projects use.
std::string UnitText(const std::string& unit)
{
    if (unit == "\xB5m" || unit == "\xC2\xB5m")
        return kMicrometre;
    if (IsUTF8(unit))
        return unit;
    std::string text;
    for (const char c : unit) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}

// The voxel size and unit of a container's source. CZI lengths come in
// tenths of a micrometre and LIF lengths in metres; both are stored in
// micrometres.
Calibration CalibrationOf(Container container, DataProvider& source, const char* uncalibrated)
{
    const glm::vec3 size = source.GetVoxelDimensions();
    switch (container) {
    case Container::CZI: return Calibrated(size * 0.1f, kMicrometre, uncalibrated);
    case Container::LIF: return Calibrated(size * 1.0e6f, kMicrometre, uncalibrated);
    case Container::Imaris: {
        HDF5Reader* reader = source.GetNativeHDF5Reader();
        const std::string unit = reader ? UnitText(reader->GetUnits()) : std::string();
        return Calibrated(size, unit.empty() ? uncalibrated : unit, uncalibrated);
    }
    default: return {size, uncalibrated};
    }
}

// Reads the first plane of a container's source before anything is written,
// so that a file whose data cannot be read is refused without leaving an
// unfinished project. Planes too large to read twice cheaply are left to the
// conversion.
bool FirstPlaneReads(DataProvider& source)
{
    const glm::ivec3 size = source.GetSize();
    const glm::ivec3 plane(size.x, size.y, 1);
    if (source.GetDataSizeForBlock(plane) > (size_t(256) << 20))
        return true;
    const Raster block = source.ReadBlock(glm::ivec3(0), plane, 0);
    return block.Valid() && block.GetSize() == plane &&
           block.GetDataType() ==
               ProjectIO::DataTypeAndChannelToRasterType(source.GetDataType(), source.GetChannelsCount());
}

// Opens a container file; nullopt (with the error printed) when it cannot be
// read or holds nothing to convert.
std::optional<DataProvider> OpenContainer(const std::string& path, Container container)
{
    const std::string kind = AContainer(container);
    if (container == Container::Imaris && !HasHDF5Signature(path)) {
        Fail("unsupported file: " + path + " is not an HDF5 file");
        return std::nullopt;
    }
    std::optional<DataProvider> source;
    try {
        switch (container) {
        case Container::Imaris: source = OpenHDF5(path); break;
        case Container::CZI: source = OpenCZI(path); break;
        case Container::LIF: source = OpenLIF(path); break;
        default: return std::nullopt;
        }
        if (container == Container::Imaris) {
            HDF5Reader* reader = source->GetNativeHDF5Reader();
            if (!reader || !reader->IsOpen()) {
                Fail("cannot read " + path + " as " + kind + " file");
                ShowEngineErrors();
                return std::nullopt;
            }
        }
        const glm::ivec3 size = source->GetSize();
        const int channels = int(source->GetChannelsCount());
        if (size.x <= 0 || size.y <= 0 || size.z <= 0 || channels < 1 || channels > 4 ||
            source->GetFrameCount() < 1) {
            Fail("cannot read " + path + " as " + kind + " file: it holds no readable image");
            ShowEngineErrors();
            return std::nullopt;
        }
        if (!FirstPlaneReads(*source)) {
            Fail("cannot read the image data of " + path + ", " + kind + " file");
            ShowEngineErrors();
            return std::nullopt;
        }
    } catch (const std::exception& e) {
        Fail("cannot read " + path + " as " + kind + " file: " + e.what());
        ShowEngineErrors();
        return std::nullopt;
    }
    return source;
}

// The first file of a folder, by name, that holds image planes one per file;
// empty when there is none.
std::string FirstImageFileIn(const std::string& folder)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.is_regular_file(error) && IsPlaneFileType(TypeOf(entry.path().string())))
            files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files.empty() ? std::string() : files.front();
}

// The numbered series that one file belongs to, in the order of its varying
// number ("img9" before "img10"); just the file when it stands alone. A TIFF
// holding more than one plane is a stack of its own and is never joined with
// its neighbours.
std::vector<std::string> SeriesOf(const std::string& reference)
{
    DirectoryDescription description;
    description.InspectByReferenceFile(reference);
    const DirectoryDescription::FileType type = description.GetFileType();
    if (!IsPlaneFileType(type) && type != DirectoryDescription::DICOM)
        return {reference};
    std::vector<std::string> series;
    try {
        series = description.GetFileList();
    } catch (const std::exception&) { // a number too long to be a key
        return {reference};
    }
    if (series.size() < 2)
        return {reference};
    if (type == DirectoryDescription::TIFF) {
        try {
            if (OpenTIFF(reference).GetSize().z != 1)
                return {reference};
        } catch (const std::exception&) {
            return {reference}; // reported when the file is opened for the conversion
        }
    }
    return series;
}

// Opens the inputs; nullopt (with the error printed) when they cannot be read.
std::optional<DataProvider> OpenSource(const ConvertOptions& options, bool dicom, Container container)
{
    const std::string& first = options.inputs.front();
    if (container != Container::None)
        return OpenContainer(first, container);
    if (dicom) {
        DataProvider series = OpenDICOMs(options.inputs);
        const glm::ivec3 size = series.GetSize();
        if (size.x > 0 && size.y > 0 && size.z > 0)
            return series;
        Fail("no readable image in the DICOM files starting with " + first);
        ShowEngineErrors();
        return std::nullopt;
    }
    const DirectoryDescription::FileType type = TypeOf(first);
    if (type == DirectoryDescription::PNG || type == DirectoryDescription::JPEG) {
        DataProvider planes = type == DirectoryDescription::PNG ? OpenPNGs(options.inputs) : OpenJPEGs(options.inputs);
        const glm::ivec3 size = planes.GetSize();
        if (size.x > 0 && size.y > 0 && size.z > 0)
            return planes;
        Fail("no readable image in the files starting with " + first);
        ShowEngineErrors();
        return std::nullopt;
    }
    try {
        if (options.inputs.size() == 1 && !options.timeSeries)
            return OpenTIFF(first);
        return OpenTIFFs(options.inputs, options.timeSeries);
    } catch (const TIFFReader::TIFFException<0>&) {
        Fail("unsupported file: " + first + " cannot be opened as a TIFF file");
    } catch (const TIFFReader::TIFFException<4>& e) {
        Fail("unsupported TIFF file " + first + ": " + e.GetMessage());
    } catch (const std::exception& e) {
        Fail("cannot read " + first + ": " + e.what());
    }
    return std::nullopt;
}

std::string SizeText(const glm::ivec3& size)
{
    return std::to_string(size.x) + " x " + std::to_string(size.y) + " x " + std::to_string(size.z);
}

} // namespace

int Convert(const ConvertOptions& given)
{
    // A folder given alone holds a DICOM series.
    ConvertOptions options = given;
    if (options.inputs.size() == 1 && fs::is_directory(options.inputs.front())) {
        std::vector<std::string> series = DICOMFilesIn(options.inputs.front());
        if (!series.empty()) {
            fs::path folder = fs::path(options.inputs.front()).lexically_normal();
            if (folder.filename().empty()) // given with a trailing "/"
                folder = folder.parent_path();
            if (options.name.empty())
                options.name = folder.filename().string();
            options.inputs = std::move(series);
        } else {
            // Otherwise its first image file stands for the series.
            const std::string reference = FirstImageFileIn(options.inputs.front());
            if (reference.empty())
                return Fail("no image file in the folder " + options.inputs.front());
            options.inputs = {reference};
        }
    }
    // One file of a numbered series stands for the whole series.
    if (options.inputs.size() == 1 && fs::is_regular_file(options.inputs.front())) {
        std::vector<std::string> series = SeriesOf(options.inputs.front());
        if (series.size() > 1) {
            std::fprintf(stderr, "Found a series of %zu files: %s ... %s\n", series.size(), series.front().c_str(),
                         series.back().c_str());
            options.inputs = std::move(series);
        }
    }
    for (const std::string& input : options.inputs) {
        std::error_code error;
        const fs::file_status status = fs::status(input, error);
        if (!fs::exists(status))
            return Fail("input not found: " + input);
        if (fs::is_directory(status))
            return Fail("input is a folder, not a TIFF file: " + input + " (give the files of the series)");
    }
    // A file that holds a whole volume is converted on its own.
    Container container = Container::None;
    for (const std::string& input : options.inputs) {
        const Container found = ContainerOf(input);
        if (found == Container::None)
            continue;
        if (options.inputs.size() > 1) {
            std::fprintf(stderr, "lumivox: %s is %s file, which is converted on its own (give it alone)\n",
                         input.c_str(), AContainer(found).c_str());
            return EXIT_USAGE;
        }
        container = found;
    }
    if (container != Container::None && options.timeSeries) {
        std::fprintf(stderr, "lumivox: --time-series is for series of files; %s file brings its own time "
                             "points\n", AContainer(container).c_str());
        return EXIT_USAGE;
    }
    const std::string name = options.name.empty() ? DefaultName(options) : options.name;
    if (!IsPlainName(name)) {
        std::fprintf(stderr, "lumivox: \"%s\" is not a project name (no \"/\", not \".\" or \"..\")\n", name.c_str());
        return EXIT_USAGE;
    }

    // Creating a project removes whatever has its name; an earlier project
    // (or anything else) is never replaced behind the user's back.
    const fs::path outputFolder = SB::PathFromUtf8(options.outputFolder);
    const fs::path projectFolder = outputFolder / SB::PathFromUtf8(name);
    {
        std::error_code error;
        if (fs::exists(fs::symlink_status(projectFolder, error)))
            return Fail("output already exists: " + SB::PathToUtf8(projectFolder) +
                        " (remove it or choose another --name)");
        const fs::file_status status = fs::status(outputFolder, error);
        if (fs::exists(status) && !fs::is_directory(status))
            return Fail("output folder is not a folder: " + options.outputFolder);
    }

    const bool dicom = container == Container::None && IsDICOM(options.inputs.front());
    std::optional<DataProvider> source = OpenSource(options, dicom, container);
    if (!source)
        return EXIT_FAILED;
    const glm::ivec3 size = source->GetSize();
    const int frames = source->GetFrameCount();

    {
        std::error_code error;
        fs::create_directories(outputFolder, error);
        if (error)
            return Fail("cannot create the output folder " + options.outputFolder + ": " + error.message());
    }
    ProjectIO::Project project = ProjectIO::CreateProject(outputFolder, name);
    {
        std::error_code error;
        if (project.GetPathToVxgFile().empty() || !fs::exists(project.GetPathToVxgFile(), error)) {
            Fail("cannot create the project " + SB::PathToUtf8(projectFolder));
            ShowEngineErrors();
            return EXIT_FAILED;
        }
    }

    std::fprintf(stderr, "Converting %s (%s voxels, %d frame%s, %d channel%s, %s) into %s\n",
                 options.inputs.size() == 1 ? options.inputs.front().c_str()
                                            : (std::to_string(options.inputs.size()) + " files").c_str(),
                 SizeText(size).c_str(), frames, frames == 1 ? "" : "s", int(source->GetChannelsCount()),
                 source->GetChannelsCount() == 1 ? "" : "s",
                 ProjectIO::GetDataTypeAsString(source->GetDataType()).c_str(),
                 SB::PathToUtf8(projectFolder).c_str());

    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);

    ProgressDisplay progress(isatty(STDERR_FILENO) == 1);
    const Clock::time_point start = Clock::now();
    std::optional<ConversionDriver> driver(std::in_place);
    driver->SetInput(*source);
    driver->SetOutput(project);
    driver->StartAsynchronous();

    bool interrupted = false;
    while (!driver->WaitUntilFinished(std::chrono::milliseconds(0))) {
        progress.Update(driver->GetPercentage(), driver->GetElapsedTime(), driver->GetRemainingTime());
        const timespec wait{0, 100 * 1000 * 1000};
        if (sigtimedwait(&interrupt, nullptr, &wait) == SIGINT) {
            if (interrupted) {
                // A second Ctrl-C: quit at once. The block file has no index
                // yet, so the project still opens as interrupted.
                signal(SIGINT, SIG_DFL);
                pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
                raise(SIGINT);
            }
            interrupted = true;
            progress.Note("lumivox: interrupted; stopping the conversion (press Ctrl-C again to quit at once)");
        }
        // Repeated, because a request that arrives while the run is still
        // starting is reset by its start.
        if (interrupted)
            driver->Cancel();
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const ConversionPlan plan = driver->GetPlan();
    const bool failed = driver->HasFailed();
    const std::string error = driver->GetErrorMessage();
    if (!failed)
        progress.Update(driver->GetPercentage(), driver->GetElapsedTime(), 0.0f);
    progress.Finish();

    if (failed) {
        // The project keeps no closing index, so it opens as interrupted and
        // is never taken for a complete one.
        driver.reset();
        project.Close();
        const std::string where = SB::PathToUtf8(projectFolder);
        if (interrupted) {
            std::fprintf(stderr, "lumivox: conversion interrupted; %s is left unfinished "
                                 "(it opens as \"conversion was interrupted\")\n", where.c_str());
            return EXIT_INTERRUPTED;
        }
        Fail("conversion failed: " + error);
        ShowEngineErrors();
        std::fprintf(stderr, "lumivox: %s is left unfinished (it opens as \"conversion was interrupted\")\n",
                     where.c_str());
        return EXIT_FAILED;
    }

    // DICOM spacings are in millimetres.
    const Calibration calibration = container != Container::None
                                        ? CalibrationOf(container, *source, kUncalibratedUnit)
                                        : Calibration{source->GetVoxelDimensions(), dicom ? "mm" : kUncalibratedUnit};
    project.SetVoxelSize(calibration.size);
    project.SetVoxelUnit(calibration.unit);
    // The project writes its database out when its last handle goes.
    driver.reset();
    project.Close();

    // Read back what was written: a write that failed late (the closing
    // index, the database) shows here rather than on the next opening.
    {
        ProjectIO::Project written = ProjectIO::OpenProject(projectFolder);
        if (written.GetStatus() != ProjectIO::PS_VALID) {
            Fail("the project " + SB::PathToUtf8(projectFolder) + " could not be completed");
            ShowEngineErrors();
            return EXIT_FAILED;
        }
    }

    const uint64_t voxels = uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z) * uint64_t(frames);
    const double megabytes = double(voxels) * double(source->GetBytesPerVoxel()) / 1e6;
    const uint64_t blocks = uint64_t(plan.blockCountPerFrame) * uint64_t(frames);
    const int levels = plan.levels + 1;
    std::fprintf(Results(), "Converted %llu voxels: %d level%s, %llu block%s, %.2f s, %.1f MB/s -> %s\n",
                static_cast<unsigned long long>(voxels), levels, levels == 1 ? "" : "s",
                static_cast<unsigned long long>(blocks), blocks == 1 ? "" : "s", seconds,
                seconds > 0.0 ? megabytes / seconds : 0.0, SB::PathToUtf8(projectFolder).c_str());
    // A Ctrl-C that came as the run ended found nothing left to stop.
    return EXIT_OK;
}

} // namespace LumivoxCli
