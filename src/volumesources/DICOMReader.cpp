#include "volumesources/DICOMReader.h"

#include "volumesources/DICOMParser.h"
#include "volumesources/J2KDecoder.h"
#include "volumesources/SignedSamples.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"

#include "volumesources/DcmtkModule.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace {

// Whether DCMTK's JPEG decoders are wanted (RegisterDecoderCodecs), and the
// DCMTK module once loaded; the decoders are registered in it when both are
// true.
std::mutex g_codecMutex;
bool g_codecsRegistered = false; // guarded by g_codecMutex
DcmtkModule* g_dcmtk = nullptr;  // guarded by g_codecMutex

void LogFromDcmtk(bool warning, const char* text)
{
    Print(warning ? LOG_WARNING : LOG_INFO, "%s", text);
}

// Takes our log function out of the DCMTK module when this library's statics
// go: the module and DCMTK outlive the engine when a host unloads it, and
// must not then call code that is gone.
struct DcmtkLogRouteGuard {
    ~DcmtkLogRouteGuard()
    {
        std::lock_guard<std::mutex> lock(g_codecMutex);
        if (g_dcmtk)
            g_dcmtk->RouteLog(nullptr);
    }
};
const DcmtkLogRouteGuard g_dcmtkLogRouteGuard;

// The normalisation inputs of one file's pixel data.
struct SampleLayout {
    int32_t columns = 0;
    int32_t rows = 0;
    int32_t frames = 1;
    int32_t components = 1;
    int32_t planarConfig = 0;
    int32_t allocated = 0;
    int32_t stored = 0;
    bool isSigned = false;
};

// The module keeps its own copy of the layout so that its interface needs
// nothing of this file.
template <typename From, typename To>
void CopySampleLayout(const From& from, To& to)
{
    to.planarConfig = from.planarConfig;
    to.components = from.components;
    to.allocated = from.allocated;
    to.stored = from.stored;
    to.isSigned = from.isSigned;
}

// Decodes JPEG-family pixel data in memory with DCMTK's registered decoders.
// False, with the reason, when DCMTK cannot be loaded, or cannot load or
// decode the file.
bool DecodeWithDCMTK(const std::string& path, std::vector<uint8_t>& data, SampleLayout& layout,
                     std::string& reason)
{
    std::string unavailable;
    DcmtkModule* dcmtk = DcmtkModule::Get(&unavailable);
    if (!dcmtk) {
        reason = "JPEG-family pixel data cannot be decoded: " + unavailable;
        return false;
    }
    DcmtkSampleLayout decoded;
    CopySampleLayout(layout, decoded);
    if (!dcmtk->Decode(path, data, decoded, reason))
        return false;
    CopySampleLayout(decoded, layout);
    return true;
}

// How a file's stored values map to the values it means (its Rescale Slope
// and Intercept, 1 and 0 where it states none), kept as the file gives them.
struct FileRescale {
    std::string path;
    float slope = 1.0f;
    float intercept = 0.0f;
    bool operator==(const FileRescale& o) const { return slope == o.slope && intercept == o.intercept; }
};

// The shortest text that reads back as the same float.
std::string FloatText(float value)
{
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

// "stored x 2 - 1024".
std::string DescribeRescale(const FileRescale& rescale)
{
    return "stored x " + FloatText(rescale.slope) + (rescale.intercept < 0.0f ? " - " : " + ") +
           FloatText(std::fabs(rescale.intercept));
}

// The file's rescale, or the reason it cannot be used: a value that is not
// a number, or a slope of 0, which would give every voxel the same meaning.
bool ReadRescale(const DICOMFileInfo& info, FileRescale& rescale, std::string& reason)
{
    using Rescale = DICOMFileInfo::Rescale;
    rescale.path = info.m_strFileName;
    if (info.m_rescaleSlope == Rescale::Unreadable || info.m_rescaleIntercept == Rescale::Unreadable) {
        reason = "DICOM file \"" + rescale.path + "\": its " +
                 (info.m_rescaleSlope == Rescale::Unreadable ? "Rescale Slope" : "Rescale Intercept") +
                 " is not a finite number, so its values have no known meaning";
        return false;
    }
    if (info.m_rescaleSlope == Rescale::Stated)
        rescale.slope = info.m_fScale;
    if (info.m_rescaleIntercept == Rescale::Stated)
        rescale.intercept = info.m_fBias;
    if (rescale.slope == 0.0f) {
        reason = "DICOM file \"" + rescale.path + "\": its Rescale Slope is 0, which gives every value the same meaning";
        return false;
    }
    return true;
}

using InstanceKey = std::pair<int32_t, size_t>;

// The rescale every file of the series shares, or the reason there is none.
// A project holds one value mapping and the stored values stay the file's:
// a series whose files rescale differently (as some PET and MR series do,
// slice by slice) cannot be converted without changing them.
bool SeriesRescale(const std::map<InstanceKey, DICOMFileInfo>& parsed, FileRescale& rescale, std::string& error)
{
    bool first = true;
    for (const auto& entry : parsed) {
        FileRescale file;
        if (!ReadRescale(entry.second, file, error))
            return false;
        if (first) {
            rescale = file;
            first = false;
        } else if (!(file == rescale)) {
            error = "DICOM file \"" + file.path + "\" rescales its values as " + DescribeRescale(file) + ", but \"" +
                    rescale.path + "\" of the same series as " + DescribeRescale(rescale) +
                    "; a series whose files rescale differently is not read";
            return false;
        }
    }
    return true;
}

} // namespace

DICOMReader::DICOMReader() = default;

DICOMReader::~DICOMReader() = default;

DcmtkModule* DcmtkModule::Get(std::string* error)
{
    // Loaded once per process and kept: DCMTK's libraries are never
    // unloaded, and its root logger holds the module's appender.
    static std::once_flag once;
    static DcmtkModule* module = nullptr;
    static std::string failure;
    std::call_once(once, [] {
        void* library = dlopen(LUMIVOX_DCMTK_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* reason = dlerror();
            failure = std::string("DCMTK's module ") + LUMIVOX_DCMTK_MODULE + " could not be loaded" +
                      (reason ? std::string(": ") + reason : std::string());
        } else if (auto entry = reinterpret_cast<DcmtkModule* (*)()>(dlsym(library, "LumivoxDcmtkModule"))) {
            module = entry();
        } else {
            failure = std::string(LUMIVOX_DCMTK_MODULE) + " has no DCMTK module";
        }
        if (!module) {
            Print(LOG_ERROR, "DICOM files in a JPEG transfer syntax cannot be decoded: %s", failure.c_str());
            return;
        }
        module->RouteLog(LogFromDcmtk);
        std::lock_guard<std::mutex> lock(g_codecMutex);
        g_dcmtk = module;
        if (g_codecsRegistered)
            module->RegisterCodecs();
    });
    if (error)
        *error = failure;
    return module;
}

// The decoders are registered in DCMTK when it is loaded, which only a file
// that needs it does.
void DICOMReader::RegisterDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (g_codecsRegistered)
        return;
    g_codecsRegistered = true;
    if (g_dcmtk)
        g_dcmtk->RegisterCodecs();
}

void DICOMReader::CleanupDecoderCodecs()
{
    std::lock_guard<std::mutex> lock(g_codecMutex);
    if (!g_codecsRegistered)
        return;
    g_codecsRegistered = false;
    if (g_dcmtk)
        g_dcmtk->CleanupCodecs();
}

bool DICOMReader::GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info)
{
    return DICOMParser::Parse(path, info, &m_voxelAspect);
}

void DICOMReader::OpenFiles(const std::vector<std::string>& files)
{
    VXASSERT(!files.empty(), "DICOMReader::OpenFiles: no files given");
    m_files.clear();
    m_description = Description();
    m_sliceSpacing = 1.0f;
    m_calibrationNotes.clear();
    m_openError.clear();
    if (files.empty())
        return;

    // Ordered by instance number; a later file with the same number replaces
    // the earlier one. Files without an instance number keep the order they
    // were given in, among the files numbered 0, instead of replacing each
    // other.
    using Key = InstanceKey;
    std::map<Key, std::string> byInstance;
    std::map<Key, float> sliceLocations;
    // Files that do not parse fail their own reads, by name; they state no
    // rescale to compare.
    std::map<Key, DICOMFileInfo> parsed;
    for (size_t i = 0; i < files.size(); ++i) {
        DICOMFileInfo info(files[i]);
        std::string reason;
        const bool read = DICOMParser::Parse(files[i], info, &m_voxelAspect, &reason);
        if (!read)
            VXLOG_WARNING("DICOM file \"%s\" cannot be read: %s", files[i].c_str(), reason.c_str());
        const Key key(info.m_iImageIndex, info.m_hasImageIndex ? 0 : i + 1);
        byInstance[key] = files[i];
        sliceLocations[key] = info.m_fSliceLocation;
        if (read)
            parsed[key] = info;
        else
            parsed.erase(key);
    }
    for (const auto& entry : byInstance)
        m_files.push_back(entry.second);

    FileRescale rescale;
    if (!SeriesRescale(parsed, rescale, m_openError)) {
        VXLOG_WARNING("%s", m_openError.c_str());
        m_files.clear();
        return;
    }

    if (sliceLocations.size() >= 2) {
        auto first = sliceLocations.begin();
        auto second = std::next(first);
        m_sliceSpacing = second->second - first->second;
        if (!std::isfinite(m_sliceSpacing) || std::fabs(m_sliceSpacing) > DICOMParser::kLargestSpacing) {
            Note("DICOM file \"%s\": the slice locations give no usable spacing (%g); 1 is used",
                 m_files.front().c_str(), static_cast<double>(m_sliceSpacing));
            m_sliceSpacing = 1.0f;
        }
    }

    // The voxel aspect is the first file's, where it states one. A stated
    // spacing that cannot size a voxel gives 1, and the note says why.
    DICOMFileInfo first(m_files.front());
    DICOMParser::Parse(m_files.front(), first, &m_voxelAspect);
    static const char* const kAspectNames[3] = {"column spacing", "row spacing", "slice thickness"};
    for (int axis = 0; axis < 3; ++axis) {
        const float stated = first.m_fvfAspect[axis];
        if (DICOMParser::IsUsableSpacing(stated))
            continue;
        m_voxelAspect[axis] = 1.0f;
        if (!first.m_aspectStated[axis]) {
            Print(LOG_INFO, "DICOM file \"%s\" states no %s; 1 is used", m_files.front().c_str(), kAspectNames[axis]);
            continue;
        }
        if (std::isinf(stated) || stated > DICOMParser::kLargestSpacing)
            Note("DICOM file \"%s\": the %s is beyond 1e30, the largest voxel size taken; 1 is used",
                 m_files.front().c_str(), kAspectNames[axis]);
        else
            Note("DICOM file \"%s\": the %s %g is not a usable voxel size (%s); 1 is used", m_files.front().c_str(),
                 kAspectNames[axis], static_cast<double>(stated),
                 std::isnan(stated) ? "not a number" : "a voxel size must be above 0");
    }

    // The first file that decodes fixes type, channels and plane size.
    for (const std::string& file : m_files) {
        Description description = ReadDICOM(file, 0);
        if (description.m_pData.empty())
            continue;
        m_description = std::move(description);
        m_description.m_pData.clear();
        m_description.m_pData.shrink_to_fit();
        break;
    }
    if (m_description.m_width == 0)
        VXLOG_WARNING("No file of the DICOM series starting with \"%s\" holds readable pixel data",
                      m_files.front().c_str());

    // The file's values are the stored ones taken back through the reader's
    // own mapping (offset binary, 12-bit narrowing), then rescaled.
    IReader::ValueMapping& mapping = m_description.m_valueMapping;
    mapping.offset = mapping.offset * rescale.slope + rescale.intercept;
    mapping.scale *= rescale.slope;
}

glm::ivec3 DICOMReader::GetSize() const
{
    const int32_t depth = m_files.size() == 1 ? m_description.m_depth : static_cast<int32_t>(m_files.size());
    return glm::ivec3(m_description.m_width, m_description.m_height, depth);
}

glm::vec3 DICOMReader::GetVoxelDimensions()
{
    const float z = m_sliceSpacing != 0.0f ? std::fabs(m_sliceSpacing) : m_voxelAspect.z;
    return glm::vec3(m_voxelAspect.x, m_voxelAspect.y, z);
}

Raster DICOMReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t /*frame*/)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const bool wholePlane = offset.x == 0 && offset.y == 0 && size.z == 1 && size.x == m_description.m_width &&
                            size.y == m_description.m_height;
    if (!wholePlane) {
        VXASSERT(false, "Reading arbitrary block from dicom not supported");
        return Raster();
    }
    if (offset.z < 0 || offset.z >= GetSize().z) {
        VXASSERT(false, "DICOMReader::ReadBlock: plane %d outside the series of %d planes", offset.z, GetSize().z);
        return Raster();
    }
    return ReadImagePlane(offset.z);
}

Raster DICOMReader::ReadImagePlane(int32_t z)
{
    const Raster::DataType type =
        ProjectIO::DataTypeAndChannelToRasterType(m_description.m_dataType, m_description.m_channels);
    Raster raster = Raster::ConstructEmpty(type, glm::ivec3(m_description.m_width, m_description.m_height, 1));
    if (!raster.Valid() || m_files.empty())
        return raster;

    const std::string& path = m_files[static_cast<size_t>(z) % m_files.size()];
    // One multi-frame file holds every plane; in a series each file is one
    // plane, and a multi-frame file in a series gives its first frame.
    const int32_t frame = m_files.size() == 1 ? z : 0;
    m_problem.clear();
    Description description = ReadDICOM(path, frame);
    // A plane left empty or taken from another series would be silent
    // damage: the read fails, naming the file.
    if (description.m_pData.empty())
        throw std::runtime_error(m_problem.empty() ? "DICOM file \"" + path + "\" holds no image" : m_problem);
    const bool sameShape = description.m_width == m_description.m_width &&
                           description.m_height == m_description.m_height &&
                           description.m_dataType == m_description.m_dataType &&
                           description.m_channels == m_description.m_channels;
    if (!sameShape) {
        Warn("DICOM file \"%s\" (%d x %d, %d channels, %d bits) does not match the series (%d x %d, "
             "%d channels, %d bits)",
             path.c_str(), description.m_width, description.m_height, description.m_channels,
             description.m_bitDepth, m_description.m_width, m_description.m_height, m_description.m_channels,
             m_description.m_bitDepth);
        throw std::runtime_error(m_problem);
    }
    Read(raster, description);
    return raster;
}

void DICOMReader::Read(Raster& raster, const Description& description) const
{
    const uint64_t rowBytes = static_cast<uint64_t>(description.m_width) * raster.GetBytesPerVoxel();
    const int32_t rows = std::min(description.m_height, raster.GetSize().y);
    if (rowBytes > raster.GetScanLineSize())
        return;
    for (int32_t y = 0; y < rows; ++y) {
        const uint64_t start = rowBytes * static_cast<uint64_t>(y);
        if (start + rowBytes > description.m_pData.size())
            return;
        std::memcpy(raster.GetScanLinePtr(y, 0), description.m_pData.data() + start, rowBytes);
    }
}

void DICOMReader::Note(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    m_calibrationNotes.push_back(text);
    Print(LOG_WARNING, "%s", text);
}

void DICOMReader::Warn(const char* format, ...)
{
    char text[1024];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    m_problem = text;
    Print(LOG_WARNING, "%s", text);
}

DICOMReader::Description DICOMReader::ReadDICOM(const std::string& path, int32_t z)
{
    Description result;
    DICOMFileInfo info(path);
    std::string reason;
    if (!DICOMParser::Parse(path, info, nullptr, &reason)) {
        Warn("DICOM file \"%s\" cannot be read: %s", path.c_str(), reason.c_str());
        return result;
    }

    SampleLayout layout;
    layout.columns = info.m_ivSize.x;
    layout.rows = info.m_ivSize.y;
    layout.frames = info.m_ivSize.z;
    layout.components = info.m_iComponentCount;
    layout.planarConfig = info.m_iPlanarConfig;
    layout.allocated = info.m_iAllocated;
    layout.stored = info.m_iStored;
    layout.isSigned = info.m_bSigned;

    if (z < 0 || z >= layout.frames) {
        Warn("DICOM file \"%s\" has no frame %d (it holds %d)", path.c_str(), z, layout.frames);
        return result;
    }

    std::vector<uint8_t> data;
    if (info.m_isJ2K) {
        // A frame may be split over several fragments; the item headers
        // between them are no part of the codestream.
        std::vector<std::vector<uint8_t>> fragments;
        if (info.GetEncapsulatedFragments(fragments)) {
            if (layout.frames == 1) {
                for (const auto& fragment : fragments)
                    data.insert(data.end(), fragment.begin(), fragment.end());
            } else if (fragments.size() == static_cast<size_t>(layout.frames)) {
                data = std::move(fragments[static_cast<size_t>(z)]);
            } else if (z == 0) {
                data = std::move(fragments.front());
            }
            // The codestream starts at its first marker (a JP2 wrapper or
            // padding may precede it).
            for (size_t i = 0; i + 1 < data.size(); ++i) {
                if (data[i] == 0xFF && data[i + 1] == 0x4F) {
                    data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
        } else if (z == 0) {
            info.GetJ2kData(data);
        }
        if (data.empty()) {
            Warn("DICOM file \"%s\": no JPEG 2000 codestream for frame %d", path.c_str(), z);
            return result;
        }
        try {
            result = J2KDecoder::DecodeFromMemory(data.data(), data.size());
        } catch (const std::exception& error) {
            Warn("DICOM file \"%s\": the JPEG 2000 pixel data cannot be decoded: %s", path.c_str(),
                          error.what());
            return Description();
        }
        if (result.m_pData.empty())
            Warn("DICOM file \"%s\": the JPEG 2000 pixel data hold no image", path.c_str());
        // The depth is the file's frame count; each frame is its own codestream.
        result.m_depth = layout.frames;
        return result;
    }

    if (info.m_bIsJPEGEncoded) {
        if (!DecodeWithDCMTK(path, data, layout, reason)) {
            Warn("DICOM file \"%s\": %s", path.c_str(), reason.c_str());
            return result;
        }
    } else {
        if (!info.GetData(data)) {
            Warn("DICOM file \"%s\": the pixel data cannot be read", path.c_str());
            return result;
        }
        // Byte order: samples become little endian (the machine's and the
        // raster's order).
        if (info.m_bIsBigEndian && layout.allocated == 16) {
            for (size_t i = 0; i + 1 < data.size(); i += 2)
                std::swap(data[i], data[i + 1]);
        } else if (info.m_bIsBigEndian && layout.allocated == 32) {
            for (size_t i = 0; i + 3 < data.size(); i += 4) {
                std::swap(data[i], data[i + 3]);
                std::swap(data[i + 1], data[i + 2]);
            }
        }
    }

    if (layout.allocated != 8 && layout.allocated != 16) {
        Warn("DICOM file \"%s\": %d bits allocated per sample are not supported", path.c_str(),
                      layout.allocated);
        return result;
    }
    const size_t bytesPerSample = static_cast<size_t>(layout.allocated / 8);
    const size_t components = layout.components == 3 ? 3 : 1;
    if (layout.components != 1 && layout.components != 3) {
        Warn("DICOM file \"%s\": %d samples per pixel are not supported", path.c_str(),
                      layout.components);
        return result;
    }
    const size_t samples = static_cast<size_t>(layout.columns) * static_cast<size_t>(layout.rows) * components;
    const size_t planeBytes = samples * bytesPerSample;
    const size_t frames = static_cast<size_t>(layout.frames);
    if (planeBytes == 0 || data.size() / planeBytes < frames) {
        Warn("DICOM file \"%s\": the pixel data hold %zu bytes, fewer than %zu frames of %zu bytes",
                      path.c_str(), data.size(), frames, planeBytes);
        return result;
    }
    std::vector<uint8_t> plane(data.begin() + static_cast<std::ptrdiff_t>(planeBytes * static_cast<size_t>(z)),
                               data.begin() + static_cast<std::ptrdiff_t>(planeBytes * static_cast<size_t>(z + 1)));
    data.clear();
    data.shrink_to_fit();

    // Separate colour planes become interleaved samples.
    if (components == 3 && layout.planarConfig == 1) {
        std::vector<uint8_t> interleaved(plane.size());
        const size_t pixels = samples / 3;
        for (size_t p = 0; p < pixels; ++p)
            for (size_t c = 0; c < 3; ++c)
                std::memcpy(&interleaved[(p * 3 + c) * bytesPerSample], &plane[(c * pixels + p) * bytesPerSample],
                            bytesPerSample);
        plane.swap(interleaved);
    }

    // Signed samples become offset binary, the same shift for every plane.
    // Signed 12-bit samples (sign-extended in their 16 bits) are shifted by
    // 2048 into 0..4095 instead, which the scaling below expects.
    const bool twelveBits = bytesPerSample == 2 && layout.stored == 12;
    if (layout.isSigned && twelveBits) {
        for (size_t i = 0; i < samples; ++i) {
            uint16_t raw;
            std::memcpy(&raw, &plane[i * 2], 2);
            // The low 12 bits, sign-extended, whatever the bits above hold.
            const int32_t value = int32_t(raw & 0x0FFF) - ((raw & 0x0800) ? 4096 : 0);
            raw = static_cast<uint16_t>(value + 2048);
            std::memcpy(&plane[i * 2], &raw, 2);
        }
        result.m_valueMapping.offset = -2048.0;
    } else if (layout.isSigned) {
        if (bytesPerSample == 1)
            SignedSamples::ToOffsetBinary<int8_t>(plane.data(), samples);
        else
            SignedSamples::ToOffsetBinary<int16_t>(plane.data(), samples);
        result.m_valueMapping.offset =
            -double(bytesPerSample == 1 ? SignedSamples::Shift<int8_t>() : SignedSamples::Shift<int16_t>());
    }

    result.m_width = layout.columns;
    result.m_height = layout.rows;
    result.m_depth = layout.frames;
    result.m_channels = components == 3 ? ProjectIO::ThreeChannels : ProjectIO::SingleChannel;
    result.m_colorchannels = static_cast<uint16_t>(components);
    if (twelveBits) {
        // 12-bit samples fill 8 bits: 4095 x 0.062271 = 254.99, truncated.
        result.m_valueMapping.scale = 1.0 / 0.062271;
        std::vector<uint8_t> narrow(samples);
        for (size_t i = 0; i < samples; ++i) {
            uint16_t v;
            std::memcpy(&v, &plane[i * 2], 2);
            narrow[i] = static_cast<uint8_t>(std::min(static_cast<float>(v) * 0.062271f, 255.0f));
        }
        result.m_pData = std::move(narrow);
        result.m_dataType = ProjectIO::UINT8;
        result.m_bitDepth = 8;
    } else if (bytesPerSample == 2) {
        result.m_pData = std::move(plane);
        result.m_dataType = ProjectIO::UINT16;
        result.m_bitDepth = 16;
    } else {
        result.m_pData = std::move(plane);
        result.m_dataType = ProjectIO::UINT8;
        result.m_bitDepth = 8;
    }
    return result;
}
