#include "volumesources/SourceOpener.h"

#include "volumesources/DICOMParser.h"
#include "volumesources/DirectoryDescription.h"
#include "volumesources/HDF5Reader.h"
#include "volumesources/ImageSeriesReader.h"
#include "volumesources/Nd2Reader.h"
#include "volumesources/OlympusReader.h"
#include "volumesources/OpeningFunctions.h"
#include "volumesources/TIFFReader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

const char* const SourceOpener::kMicrometre = "\xCE\xBCm";
const char* const SourceOpener::kUncalibrated = "pixel";

namespace {

// Planes of one file each (the formats DirectoryDescription finds series of).
bool IsPlaneFileType(DirectoryDescription::FileType type)
{
    return type == DirectoryDescription::TIFF || type == DirectoryDescription::PNG ||
           type == DirectoryDescription::JPEG;
}

// Whether the file opens for reading (the reason in `why` when not), asked
// before any reader tries: readers say "not a file of my format" for a file
// they may not read. Never blocks, on a pipe either.
bool CanRead(const std::string& path, std::string& why)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

// DICOM files are recognised by their content, whatever their names.
bool IsDICOM(const std::string& path)
{
    DICOMFileInfo info(path);
    return DICOMParser::Parse(path, info);
}

// The regular files directly inside a folder that pass `keep`, by name.
template <typename Predicate> std::vector<std::string> FilesIn(const std::string& folder, Predicate keep)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SB::PathFromUtf8(folder), error))
        if (entry.is_regular_file(error) && keep(SB::PathToUtf8(entry.path())))
            files.push_back(SB::PathToUtf8(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// The numbered series that one file belongs to, in the order of its varying
// number; just the file when it stands alone.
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
            return {reference}; // reported when the file is opened
        }
    }
    return series;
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

// Reads the first plane before anything is written, so that a file whose
// data cannot be read is refused without leaving an unfinished project.
// Planes too large to read twice cheaply are left to the conversion. A
// reader that throws passes its exception on.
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

// Axes the file leaves without a length (a single plane has no z spacing)
// take the length of the others; a file without any gives voxels of 1.
std::pair<glm::vec3, std::string> Calibrated(glm::vec3 size, const std::string& unit)
{
    float known = 0.0f;
    for (int axis = 0; axis < 3; ++axis) {
        if (!(std::isfinite(size[axis]) && size[axis] > 0.0f))
            size[axis] = 0.0f;
        else if (known == 0.0f)
            known = size[axis];
    }
    if (known == 0.0f)
        return {glm::vec3(1.0f), SourceOpener::kUncalibrated};
    for (int axis = 0; axis < 3; ++axis)
        if (size[axis] == 0.0f)
            size[axis] = known;
    return {size, unit};
}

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
        return SourceOpener::kMicrometre;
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

} // namespace

SourceOpener::SourceOpener(std::vector<std::string> paths, SourceOptions options)
    : m_paths(std::move(paths)), m_options(options)
{
}

SourceFormat SourceOpener::VolumeFormatOf(const std::string& path)
{
    switch (DirectoryDescription::TypeByName(path)) {
    case DirectoryDescription::Imaris: return SourceFormat::Imaris;
    case DirectoryDescription::CZI: return SourceFormat::CZI;
    case DirectoryDescription::LIF: return SourceFormat::LIF;
    case DirectoryDescription::ND2: return SourceFormat::ND2;
    case DirectoryDescription::OIR:
    case DirectoryDescription::VSI: return SourceFormat::Olympus;
    default: break;
    }
    // HDF5 files not named ".ims" are taken as Imaris files too; the reader
    // checks their layout.
    std::string extension = fs::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".h5" || extension == ".hdf5" ? SourceFormat::Imaris : SourceFormat::Unknown;
}

bool SourceOpener::IsVolumeFormat(SourceFormat format)
{
    return format >= SourceFormat::Imaris;
}

std::string SourceOpener::FileKind(SourceFormat format)
{
    switch (format) {
    case SourceFormat::TIFF: return "a TIFF file";
    case SourceFormat::PNG: return "a PNG file";
    case SourceFormat::JPEG: return "a JPEG file";
    case SourceFormat::DICOM: return "a DICOM file";
    case SourceFormat::Imaris: return "an Imaris (HDF5) file";
    case SourceFormat::CZI: return "a CZI file";
    case SourceFormat::LIF: return "a LIF file";
    case SourceFormat::ND2: return "an ND2 file";
    case SourceFormat::Olympus: return "an Olympus (OIR, VSI) file";
    case SourceFormat::Unknown: break;
    }
    return "a file of no known format";
}

bool SourceOpener::Refuse(const std::string& message)
{
    m_error = message;
    m_source = DataProvider();
    Print(LOG_ERROR, "%s", message.c_str());
    return false;
}

bool SourceOpener::FindSeries()
{
    m_found = false;
    m_files = m_paths;
    m_format = SourceFormat::Unknown;
    m_error.clear();
    if (m_files.empty())
        return Refuse("no input given");

    std::error_code error;
    if (m_files.size() == 1 && fs::is_directory(SB::PathFromUtf8(m_files.front()), error)) {
        const std::string folder = m_files.front();
        std::vector<std::string> dicom = FilesIn(folder, IsDICOM);
        if (!dicom.empty()) {
            m_files = std::move(dicom);
            m_format = SourceFormat::DICOM;
        } else {
            // Otherwise its first image file stands for its series.
            const std::vector<std::string> images = FilesIn(folder, [](const std::string& path) {
                return IsPlaneFileType(DirectoryDescription::TypeByName(path));
            });
            if (images.empty())
                return Refuse("no image file in the folder " + folder);
            m_files = {images.front()};
        }
    }
    if (m_files.size() == 1 && !m_options.singleFile && fs::is_regular_file(SB::PathFromUtf8(m_files.front()), error))
        m_files = SeriesOf(m_files.front());

    for (const std::string& file : m_files) {
        const fs::file_status status = fs::status(SB::PathFromUtf8(file), error);
        if (!fs::exists(status))
            return Refuse("input not found: " + file);
        if (fs::is_directory(status))
            return Refuse("input is a folder: " + file + " (a folder is given alone; or give the files of its series)");
        std::string why;
        if (!CanRead(file, why))
            return Refuse("cannot read " + file + ": " + why);
    }
    for (const std::string& file : m_files) {
        const SourceFormat volume = VolumeFormatOf(file);
        if (volume == SourceFormat::Unknown)
            continue;
        if (m_files.size() > 1)
            return Refuse(file + " is " + FileKind(volume) + ", which is opened on its own, not with other files");
        if (m_options.timeSeries)
            return Refuse(file + " is " + FileKind(volume) +
                          ", which brings its own time points: it is not a time series of files");
        m_format = volume;
    }
    if (m_format == SourceFormat::Unknown) {
        const DirectoryDescription::FileType type = DirectoryDescription::TypeByName(m_files.front());
        m_format = IsDICOM(m_files.front())                ? SourceFormat::DICOM
                   : type == DirectoryDescription::PNG  ? SourceFormat::PNG
                   : type == DirectoryDescription::JPEG ? SourceFormat::JPEG
                                                        : SourceFormat::TIFF;
    }
    m_found = true;
    return true;
}

bool SourceOpener::Open()
{
    m_source = DataProvider();
    if (!m_found && !FindSeries())
        return false;
    m_error.clear();
    const bool opened = IsVolumeFormat(m_format) ? OpenVolumeFile() : OpenPlanes();
    if (opened)
        Calibrate();
    return opened;
}

bool SourceOpener::OpenPlanes()
{
    const std::string& first = m_files.front();
    const std::string kind = FileKind(m_format);
    try {
        switch (m_format) {
        case SourceFormat::DICOM: m_source = OpenDICOMs(m_files); break;
        case SourceFormat::PNG: m_source = OpenPNGs(m_files); break;
        case SourceFormat::JPEG: m_source = OpenJPEGs(m_files); break;
        default:
            m_source = m_files.size() == 1 && !m_options.timeSeries ? OpenTIFF(first)
                                                                     : OpenTIFFs(m_files, m_options.timeSeries);
            break;
        }
        if (m_format == SourceFormat::PNG || m_format == SourceFormat::JPEG) {
            const auto* pictures = dynamic_cast<const ImageSeriesReader*>(m_source.GetReader().get());
            if (pictures && !pictures->GetLastError().empty())
                return Refuse("no readable image in the files starting with " + first + ": " +
                              pictures->GetLastError());
        }
        const glm::ivec3 size = m_source.GetSize();
        if (size.x <= 0 || size.y <= 0 || size.z <= 0)
            return Refuse(m_format == SourceFormat::DICOM
                              ? "no readable image in the DICOM files starting with " + first
                              : "no readable image in the files starting with " + first);
        return CheckSource(kind);
    } catch (const TIFFReader::TIFFException<0>&) {
        return Refuse("unsupported file: " + first + " cannot be opened as a TIFF file");
    } catch (const TIFFReader::TIFFException<4>& e) {
        return Refuse("unsupported TIFF file " + first + ": " + e.GetMessage());
    } catch (const std::exception& e) {
        return Refuse("cannot read " + first + ": " + e.what());
    }
}

bool SourceOpener::OpenVolumeFile()
{
    const std::string& path = m_files.front();
    const std::string kind = FileKind(m_format);
    if (m_format == SourceFormat::Imaris && !HasHDF5Signature(path))
        return Refuse("unsupported file: " + path + " is not an HDF5 file");
    try {
        switch (m_format) {
        case SourceFormat::Imaris: m_source = OpenHDF5(path); break;
        case SourceFormat::CZI: m_source = OpenCZI(path); break;
        case SourceFormat::LIF: m_source = OpenLIF(path); break;
        case SourceFormat::ND2: m_source = OpenNd2(path); break;
        default: m_source = OpenOlympus(path); break;
        }
        // The readers that stay unopened say why.
        const IReaderPtr reader = m_source.GetReader();
        std::string unopened;
        if (const HDF5Reader* hdf5 = m_source.GetNativeHDF5Reader(); hdf5 && !hdf5->IsOpen())
            unopened = hdf5->GetLastError();
        else if (const auto* nd2 = dynamic_cast<const Nd2Reader*>(reader.get()); nd2 && !nd2->LastOpenFileSucceeded())
            unopened = nd2->GetLastError();
        else if (const auto* olympus = dynamic_cast<const OlympusReader*>(reader.get()); olympus && !olympus->IsOpen())
            unopened = olympus->GetLastError();
        if (!unopened.empty())
            return Refuse("cannot read " + path + " as " + kind + ": " + unopened);
        return CheckSource(kind);
    } catch (const std::exception& e) {
        return Refuse("cannot read " + path + " as " + kind + ": " + e.what());
    }
}

bool SourceOpener::CheckSource(const std::string& kind)
{
    const std::string& first = m_files.front();
    const glm::ivec3 size = m_source.GetSize();
    const int channels = int(m_source.GetChannelsCount());
    if (size.x <= 0 || size.y <= 0 || size.z <= 0 || channels < 1 || channels > 4 || m_source.GetFrameCount() < 1)
        return Refuse("cannot read " + first + " as " + kind + ": it holds no readable image");
    const std::string dataOf = "cannot read the image data of " + first + " (" + kind + "): ";
    try {
        if (!FirstPlaneReads(m_source))
            return Refuse(dataOf + "its first plane does not read; the file may be damaged or cut short");
    } catch (const TIFFReader::TIFFException<4>& e) {
        return Refuse(dataOf + e.GetMessage());
    }
    return true;
}

void SourceOpener::Calibrate()
{
    const glm::vec3 size = m_source.GetVoxelDimensions();
    std::pair<glm::vec3, std::string> calibration{size, kUncalibrated};
    switch (m_format) {
    case SourceFormat::DICOM: calibration.second = "mm"; break;
    case SourceFormat::CZI: calibration = Calibrated(size * 0.1f, kMicrometre); break;
    case SourceFormat::LIF: calibration = Calibrated(size * 1.0e6f, kMicrometre); break;
    case SourceFormat::ND2: calibration = Calibrated(size, kMicrometre); break;
    case SourceFormat::Imaris: {
        const HDF5Reader* reader = m_source.GetNativeHDF5Reader();
        const std::string unit = reader ? UnitText(reader->GetUnits()) : std::string();
        calibration = Calibrated(size, unit.empty() ? kUncalibrated : unit);
        break;
    }
    default: break;
    }
    m_voxelSize = calibration.first;
    m_voxelUnit = calibration.second;
}
