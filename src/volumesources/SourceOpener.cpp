#include "volumesources/SourceOpener.h"

#include "volumesources/CZIReader.h"
#include "volumesources/DcmtkModule.h"
#include "volumesources/DICOMParser.h"
#include "volumesources/DICOMReader.h"
#include "volumesources/DirectoryDescription.h"
#include "volumesources/HDF5Reader.h"
#include "volumesources/ImageSeriesReader.h"
#include "volumesources/LIFReader.h"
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
#include <new>
#include <system_error>
#include <tuple>
#include <utility>

namespace fs = std::filesystem;

const char* const SourceOpener::kMicrometre = "\xCE\xBCm";
const char* const SourceOpener::kUncalibrated = "pixel";

namespace {

const char* const kConvertedFormats =
    "the formats converted are TIFF, PNG, JPEG, DICOM, Imaris (.ims, .h5), Zeiss CZI and Leica LIF, and ND2, OIR "
    "and VSI where their vendors' libraries are installed";

std::string Lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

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

// What a file's first bytes say it is (TIFF, PNG, JPEG, or DICOM by the
// "DICM" after its preamble); Unknown for anything else.
SourceFormat FormatByContent(const std::string& path)
{
    std::ifstream in(SB::PathFromUtf8(path), std::ios::binary);
    unsigned char head[132] = {};
    in.read(reinterpret_cast<char*>(head), sizeof(head));
    const std::streamsize n = in.gcount();
    // A DICOM file may carry a TIFF header in its preamble (a file of both
    // kinds): its DICOM side holds the calibration.
    if (n >= 132 && std::memcmp(head + 128, "DICM", 4) == 0)
        return SourceFormat::DICOM;
    if (n >= 4 && ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) && head[3] == 0) ||
                   (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43))))
        return SourceFormat::TIFF;
    if (n >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0)
        return SourceFormat::PNG;
    if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
        return SourceFormat::JPEG;
    return SourceFormat::Unknown;
}

// Names in natural order: runs of digits compare by their value ("img9"
// before "img10"), the rest byte by byte; equal values keep a stable order
// by their spelling.
bool NaturalLess(const std::string& a, const std::string& b)
{
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            size_t iEnd = i, jEnd = j;
            while (iEnd < a.size() && isDigit(a[iEnd]))
                ++iEnd;
            while (jEnd < b.size() && isDigit(b[jEnd]))
                ++jEnd;
            // Without leading zeros, a longer run is the larger number.
            size_t iStart = i, jStart = j;
            while (iStart + 1 < iEnd && a[iStart] == '0')
                ++iStart;
            while (jStart + 1 < jEnd && b[jStart] == '0')
                ++jStart;
            if (iEnd - iStart != jEnd - jStart)
                return iEnd - iStart < jEnd - jStart;
            const int order = a.compare(iStart, iEnd - iStart, b, jStart, jEnd - jStart);
            if (order != 0)
                return order < 0;
            i = iEnd;
            j = jEnd;
            continue;
        }
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
        ++i;
        ++j;
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

// The regular files directly inside a folder that pass `keep`, in natural
// order of their names (never the order the folder lists them in).
template <typename Predicate> std::vector<std::string> FilesIn(const std::string& folder, Predicate keep)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(SB::PathFromUtf8(folder), error))
        if (entry.is_regular_file(error) && keep(SB::PathToUtf8(entry.path())))
            files.push_back(SB::PathToUtf8(entry.path()));
    std::sort(files.begin(), files.end(), NaturalLess);
    return files;
}

// A DICOM file that does not parse, with the parser's reason: a transfer
// syntax the reader does not decode is unsupported, anything else damaged.
SB::Status DICOMRefusal(const std::string& path, const std::string& reason)
{
    const std::string message = "cannot read " + path + " as a DICOM file: " + reason;
    return reason.rfind("unsupported", 0) == 0 ? SB::Status::Unsupported(message) : SB::Status::Invalid(message);
}

// A DICOM file that does not parse as far as its image, with the series it
// names (empty when even that cannot be read).
struct UnreadableDICOM {
    std::string path;
    std::string uid;
    SB::Status refusal;
};

// The Series Instance UID of a DICOM file that our parser refuses (a
// transfer syntax it does not decode, say), read by DCMTK up to the pixel
// data; empty when DCMTK cannot read it either.
std::string SeriesUIDOf(const std::string& path)
{
    DcmtkModule* dcmtk = DcmtkModule::Get();
    return dcmtk ? dcmtk->SeriesUID(path) : std::string();
}

// The DICOM files of a folder, one entry per series (Series Instance UID,
// or the series number for files without one), by series number and UID.
// No file that may be a plane is passed over in silence, or a series would
// close up around the missing plane: a file that names an image (its rows
// or columns were read) but does not parse, cut short say, stays in its
// series, where the reader refuses it by name; a DICOM file that does not
// parse as far as its image (an unsupported transfer syntax) is kept in
// `unreadable` with its reason and the series it names. Files without an
// image (a DICOMDIR, a report) are no plane of any series.
std::vector<DICOMSeriesEntry> DICOMSeriesIn(const std::string& folder, std::vector<UnreadableDICOM>& unreadable)
{
    std::vector<DICOMSeriesEntry> series;
    unreadable.clear();
    for (const std::string& path : FilesIn(folder, [](const std::string&) { return true; })) {
        DICOMFileInfo info(path);
        std::string reason;
        if (!DICOMParser::Parse(path, info, nullptr, &reason) && info.m_ivSize.x <= 0 && info.m_ivSize.y <= 0) {
            if (reason != DICOMParser::kNoPixelData && FormatByContent(path) == SourceFormat::DICOM)
                unreadable.push_back({path, SeriesUIDOf(path), DICOMRefusal(path, reason)});
            continue;
        }
        const std::string uid =
            info.m_strSeriesUID.empty() ? "series number " + std::to_string(info.m_iSeries) : info.m_strSeriesUID;
        auto found = std::find_if(series.begin(), series.end(),
                                  [&uid](const DICOMSeriesEntry& entry) { return entry.uid == uid; });
        if (found == series.end()) {
            series.push_back({uid, info.m_iSeries, info.m_ivSize.x, info.m_ivSize.y, {}});
            found = series.end() - 1;
        }
        found->files.push_back(path);
    }
    std::stable_sort(series.begin(), series.end(), [](const DICOMSeriesEntry& a, const DICOMSeriesEntry& b) {
        return a.number != b.number ? a.number < b.number : NaturalLess(a.uid, b.uid);
    });
    return series;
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
            const DataProvider stack = OpenTIFF(reference);
            if (stack.GetSize().z != 1 || stack.GetFrameCount() != 1)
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

// Reads the first rows of the first plane before anything is written, so
// that a file whose data cannot be read is refused without leaving an
// unfinished project. A reader that serves bands of rows gives at most
// kCheckedBandBytes of them: a picture file decodes its rows before it
// allocates the plane, so a file of a few hundred bytes stating a huge
// picture fails here, in its first rows, and a large plane is decoded once,
// by the conversion. Other readers give their whole plane, unless it is too
// large to read twice cheaply (then the conversion finds out). A reader
// that throws passes its exception on.
constexpr size_t kCheckedBandBytes = size_t(16) << 20;
constexpr size_t kCheckedPlaneBytes = size_t(256) << 20;

bool FirstPlaneReads(DataProvider& source)
{
    const glm::ivec3 size = source.GetSize();
    glm::ivec3 checked(size.x, size.y, 1);
    if (source.HasSupportOfRowBandReads()) {
        const size_t rowBytes = std::max<size_t>(source.GetDataSizeForBlock(glm::ivec3(size.x, 1, 1)), 1);
        checked.y = static_cast<int>(std::clamp<size_t>(kCheckedBandBytes / rowBytes, 1, size_t(size.y)));
    } else {
        // A picture series without band reads decodes its file before it
        // allocates the plane: its plane is read whatever its size.
        const bool decodesBeforeAllocating =
            dynamic_cast<const ImageSeriesReader*>(source.GetReader().get()) != nullptr;
        if (!decodesBeforeAllocating && source.GetDataSizeForBlock(checked) > kCheckedPlaneBytes)
            return true;
    }
    const Raster block = source.ReadBlock(glm::ivec3(0), checked, 0);
    return block.Valid() && block.GetSize() == checked &&
           block.GetDataType() ==
               ProjectIO::DataTypeAndChannelToRasterType(source.GetDataType(), source.GetChannelsCount());
}

// What an Imaris file states beyond the data sets it holds (their own
// extents, the time point groups present): its size along an axis larger
// than every level's data, or more time points than it has groups. Empty
// when the data cover what it states. Channels are counted from the groups
// present already.
std::string UncoveredImarisShape(const HDF5Reader& reader)
{
    const glm::ivec3 stated = reader.GetSize();
    const glm::ivec3 stored = reader.GetStoredExtent();
    if (glm::any(glm::greaterThan(stated, stored)))
        return "it states " + std::to_string(stated.x) + " x " + std::to_string(stated.y) + " x " +
               std::to_string(stated.z) + " voxels, but its data hold " + std::to_string(stored.x) + " x " +
               std::to_string(stored.y) + " x " + std::to_string(stored.z);
    const int32_t frames = reader.GetFrameCount();
    const int32_t storedFrames = reader.GetStoredFrameCount();
    if (storedFrames < frames)
        return "it states " + std::to_string(frames) + " time points, but holds " + std::to_string(storedFrames);
    return std::string();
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
    const std::string extension = Lowered(fs::path(path).extension().string());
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

std::vector<std::string> SourceOpener::GetDICOMSeriesChoices() const
{
    std::vector<std::string> lines;
    if (m_dicomSeries.size() < 2)
        return lines;
    for (size_t i = 0; i < m_dicomSeries.size(); ++i) {
        const DICOMSeriesEntry& series = m_dicomSeries[i];
        const size_t files = series.files.size();
        lines.push_back(std::to_string(i + 1) + ": " + series.uid + ", " + std::to_string(series.width) + " x " +
                        std::to_string(series.height) + ", " + std::to_string(files) + " file" +
                        (files == 1 ? "" : "s"));
    }
    return lines;
}

bool SourceOpener::Refuse(SB::Status status)
{
    m_status = std::move(status);
    m_source = DataProvider();
    Print(LOG_ERROR, "%s", m_status.GetMessage().c_str());
    return false;
}

// A volume file holds a whole volume with its own time points: it is opened
// alone, and never as a time series of files. Checked on the paths as given
// (a usage error, whatever the files hold or whether they exist), and again
// on the files a folder or a file stood for.
bool SourceOpener::RefuseVolumeFiles(SB::Status::Code code)
{
    std::error_code error;
    for (const std::string& file : m_files) {
        const SourceFormat volume = VolumeFormatOf(file);
        if (volume == SourceFormat::Unknown || fs::is_directory(SB::PathFromUtf8(file), error))
            continue;
        if (m_files.size() > 1)
            return Refuse(SB::Status::Error(
                code, file + " is " + FileKind(volume) + ", which is opened on its own, not with other files"));
        if (m_options.timeSeries)
            return Refuse(SB::Status::Error(code, file + " is " + FileKind(volume) +
                                                      ", which brings its own time points: it is not a time "
                                                      "series of files"));
    }
    return true;
}

bool SourceOpener::FindSeries()
{
    m_found = false;
    m_files = m_paths;
    m_format = SourceFormat::Unknown;
    m_status = SB::Status::Ok();
    m_dicomSeries.clear();
    m_passedOver.clear();
    if (m_files.empty())
        return Refuse(SB::Status::Usage("no input given"));
    if (!RefuseVolumeFiles(SB::Status::Code::Usage))
        return false;

    std::error_code error;
    if (m_files.size() == 1 && fs::is_directory(SB::PathFromUtf8(m_files.front()), error)) {
        const std::string folder = m_files.front();
        std::vector<UnreadableDICOM> unreadable;
        m_dicomSeries = DICOMSeriesIn(folder, unreadable);
        const int count = static_cast<int>(m_dicomSeries.size());
        if (count == 0 && !unreadable.empty())
            return Refuse(unreadable.front().refusal);
        if (m_options.series > 0 && m_options.series > std::max(count, 1))
            return Refuse(SB::Status::NotFound("the folder " + folder + " holds " +
                                               (count == 0 ? std::string("no DICOM series")
                                                           : std::to_string(count) + " DICOM series") +
                                               "; there is no series " + std::to_string(m_options.series)));
        if (count > 1 && m_options.series == 0)
            return Refuse(SB::Status::Failed("the folder " + folder + " holds " + std::to_string(count) +
                                             " DICOM series; none is opened until one of them is chosen"));
        if (count > 0) {
            const DICOMSeriesEntry& chosen = m_dicomSeries[static_cast<size_t>(std::max(m_options.series, 1) - 1)];
            // A file the reader cannot take stops the conversion only where
            // it may be a plane of the chosen series; one that names another
            // series is passed over, with a line in the log.
            for (const UnreadableDICOM& file : unreadable) {
                if (file.uid.empty() || file.uid == chosen.uid)
                    return Refuse(file.refusal);
                m_passedOver.push_back(file.path + " is passed over: it belongs to another series (" + file.uid +
                                       "), and " + file.refusal.GetMessage());
                Print(LOG_WARNING, "%s", m_passedOver.back().c_str());
            }
            m_files = chosen.files;
            m_format = SourceFormat::DICOM;
        } else {
            // Otherwise its first image file stands for its series.
            const std::vector<std::string> images = FilesIn(folder, [](const std::string& path) {
                return IsPlaneFileType(DirectoryDescription::TypeByName(path));
            });
            if (images.empty())
                return Refuse(SB::Status::NotFound("no image file in the folder " + folder));
            m_files = {images.front()};
        }
    }
    if (m_files.size() == 1 && !m_options.singleFile && fs::is_regular_file(SB::PathFromUtf8(m_files.front()), error))
        m_files = SeriesOf(m_files.front());

    for (const std::string& file : m_files) {
        const fs::file_status status = fs::status(SB::PathFromUtf8(file), error);
        if (!fs::exists(status))
            return Refuse(SB::Status::NotFound("input not found: " + file));
        if (fs::is_directory(status))
            return Refuse(SB::Status::Unsupported("input is a folder: " + file +
                                                  " (a folder is given alone; or give the files of its series)"));
        std::string why;
        if (!CanRead(file, why))
            return Refuse(SB::Status::Unreadable("cannot read " + file + ": " + why));
    }
    // The files a folder or one file stood for: none of them was named.
    if (!RefuseVolumeFiles(SB::Status::Code::Unsupported))
        return false;
    if (m_files.size() == 1 && VolumeFormatOf(m_files.front()) != SourceFormat::Unknown)
        m_format = VolumeFormatOf(m_files.front());
    if (m_format == SourceFormat::Unknown) {
        // The content decides where it speaks, so that a file is refused by
        // the reader of its own format, with that format's reason.
        const std::string& first = m_files.front();
        const DirectoryDescription::FileType type = DirectoryDescription::TypeByName(first);
        const SourceFormat content = FormatByContent(first);
        const bool namedDICOM = Lowered(fs::path(first).extension().string()) == ".dcm";
        m_format = IsDICOM(first) || content == SourceFormat::DICOM || (namedDICOM && content == SourceFormat::Unknown)
                       ? SourceFormat::DICOM
                   : content != SourceFormat::Unknown ? content
                   : type == DirectoryDescription::PNG  ? SourceFormat::PNG
                   : type == DirectoryDescription::JPEG ? SourceFormat::JPEG
                                                        : SourceFormat::TIFF;
    }
    if (m_options.series > 0 && m_dicomSeries.empty())
        return Refuse(SB::Status::Usage("--series chooses among the DICOM series of a folder; " + m_paths.front() +
                                        " holds none"));
    m_found = true;
    return true;
}

bool SourceOpener::Open()
{
    m_source = DataProvider();
    if (!m_found && !FindSeries())
        return false;
    m_status = SB::Status::Ok();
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
        if (m_format == SourceFormat::DICOM) {
            const auto* dicom = dynamic_cast<const DICOMReader*>(m_source.GetReader().get());
            if (dicom && !dicom->GetOpenError().empty())
                return Refuse(SB::Status::Invalid(dicom->GetOpenError()));
        }
        if (m_format == SourceFormat::PNG || m_format == SourceFormat::JPEG) {
            const auto* pictures = dynamic_cast<const ImageSeriesReader*>(m_source.GetReader().get());
            if (pictures && !pictures->GetLastError().empty())
                return Refuse(
                    SB::Status::Invalid("cannot read " + first + " as " + kind + ": " + pictures->GetLastError()));
        }
        const glm::ivec3 size = m_source.GetSize();
        if (size.x <= 0 || size.y <= 0 || size.z <= 0) {
            if (m_format == SourceFormat::DICOM) {
                DICOMFileInfo info(first);
                std::string reason;
                if (!DICOMParser::Parse(first, info, nullptr, &reason))
                    return Refuse(DICOMRefusal(first, reason));
                return Refuse(SB::Status::Invalid("no readable image in the DICOM files starting with " + first));
            }
            return Refuse(SB::Status::Invalid("no readable image in the files starting with " + first));
        }
        if (m_format != SourceFormat::PNG && m_format != SourceFormat::JPEG)
            return CheckSource(kind);
        // A picture's failed read names its file.
        try {
            return CheckSource(kind);
        } catch (const std::runtime_error& e) {
            return Refuse(SB::Status::Invalid(e.what()));
        }
    } catch (const TIFFReader::TIFFException<0>&) {
        // Whatever no other reader recognised was tried as TIFF: a file not
        // named as one is told it is of a kind that is not converted.
        const std::string extension = Lowered(SB::PathFromUtf8(first).extension().string());
        if (extension != ".tif" && extension != ".tiff" && extension != ".btf")
            return Refuse(SB::Status::Unsupported(
                "unsupported file: " + first + " is of a format that cannot be converted (it is no TIFF file); " +
                kConvertedFormats));
        return Refuse(SB::Status::Unsupported("unsupported file: " + first + " cannot be opened as a TIFF file"));
    } catch (const TIFFReader::TIFFException<4>& e) {
        return Refuse(SB::Status::Unsupported("unsupported TIFF file " + first + ": " + e.GetMessage()));
    } catch (const std::bad_alloc& e) {
        return Refuse(SB::Status::TooLarge("cannot read " + first + ": " + e.what()));
    } catch (const std::exception& e) {
        return Refuse(SB::Status::Invalid("cannot read " + first + ": " + e.what()));
    }
}

bool SourceOpener::OpenVolumeFile()
{
    const std::string& path = m_files.front();
    const std::string kind = FileKind(m_format);
    if (m_format == SourceFormat::Imaris && !HasHDF5Signature(path))
        return Refuse(SB::Status::Unsupported("unsupported file: " + path + " is not an HDF5 file"));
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
            return Refuse(SB::Status::Invalid("cannot read " + path + " as " + kind + ": " + unopened));
        if (const HDF5Reader* hdf5 = m_source.GetNativeHDF5Reader()) {
            const std::string uncovered = UncoveredImarisShape(*hdf5);
            if (!uncovered.empty())
                return Refuse(SB::Status::Invalid("cannot read " + path + " as " + kind + ": " + uncovered));
        }
        return CheckSource(kind);
    } catch (const std::bad_alloc& e) {
        return Refuse(SB::Status::TooLarge("cannot read " + path + " as " + kind + ": " + e.what()));
    } catch (const std::exception& e) {
        return Refuse(SB::Status::Invalid("cannot read " + path + " as " + kind + ": " + e.what()));
    }
}

bool SourceOpener::CheckSource(const std::string& kind)
{
    const std::string& first = m_files.front();
    const glm::ivec3 size = m_source.GetSize();
    const int channels = int(m_source.GetChannelsCount());
    // A project holds at most four channels: a source with more is refused
    // rather than cut, unless the channels to keep were chosen.
    if (const auto* tiff = dynamic_cast<const TIFFReader*>(m_source.GetReader().get());
        tiff && tiff->GetChannelsInFile() > 4 && m_source.GetIncludedChannels().empty())
        return Refuse(SB::Status::Unsupported("cannot convert " + first + ": it holds " +
                                              std::to_string(tiff->GetChannelsInFile()) +
                                              " channels, more than the 4 a project holds"));
    if (size.x <= 0 || size.y <= 0 || size.z <= 0 || channels < 1 || channels > 4 || m_source.GetFrameCount() < 1)
        return Refuse(SB::Status::Invalid("cannot read " + first + " as " + kind + ": it holds no readable image"));
    const std::string dataOf = "cannot read the image data of " + first + " (" + kind + "): ";
    try {
        if (!FirstPlaneReads(m_source))
            return Refuse(
                SB::Status::Invalid(dataOf + "its first plane does not read; the file may be damaged or cut short"));
    } catch (const TIFFReader::TIFFException<4>& e) {
        return Refuse(SB::Status::Invalid(dataOf + e.GetMessage()));
    }
    return true;
}

SourceFormat SourceOpener::ReaderFormatOf(const DataProvider& source)
{
    const IReader* reader = source.GetReader().get();
    if (dynamic_cast<const TIFFReader*>(reader))
        return SourceFormat::TIFF;
    if (dynamic_cast<const DICOMReader*>(reader))
        return SourceFormat::DICOM;
    if (dynamic_cast<const CZIReader*>(reader))
        return SourceFormat::CZI;
    if (dynamic_cast<const LIFReader*>(reader))
        return SourceFormat::LIF;
    if (dynamic_cast<const Nd2Reader*>(reader))
        return SourceFormat::ND2;
    if (dynamic_cast<const HDF5Reader*>(reader))
        return SourceFormat::Imaris;
    return SourceFormat::Unknown;
}

std::pair<glm::vec3, std::string> SourceOpener::CalibrationOf(DataProvider source, SourceFormat format)
{
    const glm::vec3 size = source.GetVoxelDimensions();
    std::pair<glm::vec3, std::string> calibration{size, kUncalibrated};
    switch (format) {
    case SourceFormat::DICOM: calibration.second = "mm"; break;
    case SourceFormat::CZI: calibration = Calibrated(size * 0.1f, kMicrometre); break;
    case SourceFormat::LIF: calibration = Calibrated(size * 1.0e6f, kMicrometre); break;
    case SourceFormat::ND2: calibration = Calibrated(size, kMicrometre); break;
    case SourceFormat::TIFF:
        if (const auto* tiff = dynamic_cast<const TIFFReader*>(source.GetReader().get())) {
            const std::string unit = tiff->GetVoxelUnit();
            calibration = Calibrated(size, unit.empty() ? kUncalibrated : unit);
        }
        break;
    case SourceFormat::Imaris: {
        const HDF5Reader* reader = source.GetNativeHDF5Reader();
        const std::string unit = reader ? UnitText(reader->GetUnits()) : std::string();
        calibration = Calibrated(size, unit.empty() ? kUncalibrated : unit);
        break;
    }
    default: break;
    }
    return calibration;
}

std::pair<glm::vec3, std::string> SourceOpener::CalibrationOf(const DataProvider& source)
{
    return CalibrationOf(source, ReaderFormatOf(source));
}

void SourceOpener::Calibrate()
{
    std::tie(m_voxelSize, m_voxelUnit) = CalibrationOf(m_source, m_format);
    m_calibrationNotes.clear();
    if (const auto* dicom = dynamic_cast<const DICOMReader*>(m_source.GetReader().get()))
        m_calibrationNotes = dicom->GetCalibrationNotes();
}
