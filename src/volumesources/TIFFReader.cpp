#include "volumesources/TIFFReader.h"

#include "volumesources/SignedSamples.h"
#include "volumesources/TIFFMetadata.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"

#include <sys/uio.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <limits>
#include <sstream>

struct TIFFReader::Handle {
    TIFF* tiff = nullptr;
    // The page whose directory is loaded; libtiff's own count is not used,
    // as a directory selected by its offset may leave it unknown.
    uint32_t page = 0;
    // The strip buffer, kept for the next plane read through this handle.
    std::unique_ptr<uint8_t[]> strip;
    size_t stripCapacity = 0;
};

namespace {

// Beyond this many files with idle handles the whole pool is closed, which
// bounds the number of open files of a long series.
constexpr size_t kMaxPooledPaths = 100;

// A plane delivers at most four channels; more samples per pixel would only
// size the strip buffers, by every sample, from the header's word alone.
constexpr uint16_t kMaxSamplesPerPixel = 4;

void CloseHandle(TIFFReader::Handle* handle)
{
    if (!handle)
        return;
    if (handle->tiff)
        TIFFClose(handle->tiff);
    delete handle;
}

// Owns a handle until it is given back to the pool or released.
struct HandleGuard {
    TIFFReader::Handle* handle;
    explicit HandleGuard(TIFFReader::Handle* h) : handle(h) {}
    ~HandleGuard() { CloseHandle(handle); }
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    TIFFReader::Handle* Release()
    {
        TIFFReader::Handle* h = handle;
        handle = nullptr;
        return h;
    }
};

// libtiff's own diagnostics go to our log rather than to standard error.
// Its warnings (unknown private tags above all) are common and harmless.
int LibTIFFMessage(int level, TIFF* tiff, const char* module, const char* format, va_list arguments)
{
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, arguments);
    const char* file = tiff ? TIFFFileName(tiff) : (module ? module : "");
    Print(level, "libtiff: %s: %s", file, text);
    return 1;
}
int LibTIFFError(TIFF* tiff, void*, const char* module, const char* format, va_list arguments)
{
    return LibTIFFMessage(LOG_WARNING, tiff, module, format, arguments);
}
int LibTIFFWarning(TIFF* tiff, void*, const char* module, const char* format, va_list arguments)
{
    return LibTIFFMessage(LOG_INFO, tiff, module, format, arguments);
}

// Read through read(), not a memory map ("m"): each mapped file costs a
// page fault per few pages touched and, when unmapped while other threads
// run, a TLB shoot-down across the CPUs; on a virtual machine that made a
// stack of small single-page files read about 30 times slower.
TIFF* OpenTIFFFile(const std::string& path)
{
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, &LibTIFFError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &LibTIFFWarning, nullptr);
    TIFF* tiff = TIFFOpenExt(path.c_str(), "rm", options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

[[noreturn]] void Refuse(const std::string& path, const std::string& message)
{
    Print(LOG_ERROR, "TIFF file %s: %s", path.c_str(), message.c_str());
    TIFFReader::TIFFException<4>().Raise(message);
}

template <typename... Parts>
std::string Text(const Parts&... parts)
{
    std::ostringstream stream;
    (stream << ... << parts);
    return stream.str();
}

// Reads a tag, leaving the destination unchanged when the file lacks it.
template <typename... Destinations>
bool GetTag(TIFF* tiff, uint32_t tag, Destinations*... destinations)
{
    return TIFFGetField(tiff, tag, destinations...) == 1;
}

// The number after the first "key=" in the description: 0 without digits,
// INT_MAX for digits past an int (no file holds that many, so the page
// count check refuses it), -1 when the key is absent. Scanned by hand: a
// description is outside text of any length.
int DescriptionCount(const std::string& description, const char* key)
{
    const size_t at = description.find(key);
    if (at == std::string::npos)
        return -1;
    const char* first = description.data() + at + std::strlen(key);
    const char* end = description.data() + description.size();
    const char* last = first;
    while (last != end && *last >= '0' && *last <= '9')
        ++last;
    if (first == last)
        return 0;
    int value = 0;
    if (std::from_chars(first, last, value).ec != std::errc())
        return std::numeric_limits<int>::max();
    return value;
}

// The most bytes one stored byte can unpack to, for the compressions whose
// streams bound it; 0 for the others, whose planes only the caller's memory
// budget bounds.
uint64_t MaxExpansion(uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64; // two bytes repeat one byte 128 times
    case COMPRESSION_LZW: return 4096;    // a code of at least 9 bits stands for at most 4,096 bytes
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return 1032; // two bits can stand for a match of 258 bytes
    default: return 0;
    }
}

// Refuses the current page when its strips, as far as they lie inside the
// file, cannot hold its pixels: the header's sizes are believed only as far
// as the file can back them, before anything is allocated for the page.
void CheckStrips(TIFF* tiff, const TIFFReader::TIFFDescriptor& d, const std::string& path)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    const uint64_t ratio = MaxExpansion(compression);
    if (ratio == 0)
        return;
    const uint64_t pageBytes = SB::MultiplySizes(TIFFScanlineSize64(tiff), d.height);
    const uint64_t fileBytes = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
    uint64_t present = 0;
    const uint32_t strips = TIFFNumberOfStrips(tiff);
    for (uint32_t strip = 0; strip < strips && SB::MultiplySizes(present, ratio) < pageBytes; ++strip) {
        const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
        if (offset < fileBytes)
            present = SB::AddSizes(present, std::min(TIFFGetStrileByteCount(tiff, strip), fileBytes - offset));
    }
    if (SB::MultiplySizes(present, ratio) < pageBytes)
        Refuse(path, Text("Its strips hold ", present, " bytes, too few for a page of ", d.width, " x ", d.height,
                          " pixels (", pageBytes, " bytes)"));
}

// Refuses the current page, number `page`, when its layout differs from the
// page the reader was opened with, whose sizes the plane and the buffers
// take, or when its strips cannot hold it.
void CheckPage(TIFF* tiff, uint32_t page, const TIFFReader::TIFFDescriptor& d, const std::string& path)
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bits = 1;
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    GetTag(tiff, TIFFTAG_IMAGEWIDTH, &width);
    GetTag(tiff, TIFFTAG_IMAGELENGTH, &height);
    GetTag(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    GetTag(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (width != d.width || height != d.height || bits != d.bitsPerSample || samples != d.samplesPerPixel ||
        TIFFIsTiled(tiff) || (planar == PLANARCONFIG_SEPARATE && samples > 1))
        Refuse(path, Text("Page ", page, " (", width, " x ", height, ", ", samples,
                          " samples of ", bits, " bits) differs from the first page"));
    CheckStrips(tiff, d, path);
}

// The directories of a file as described: the pages of all its time points
// and channels.
uint64_t DirectoryCount(const TIFFReader::TIFFDescriptor& d)
{
    return uint64_t(d.pages) * d.frames * static_cast<uint32_t>(d.channelPerPage ? d.channelsInFile : 1);
}

// The offsets of the first `count` directories, the first one being loaded:
// the chain of next-directory offsets followed as counting the pages did, but
// reading only each directory's entry count and link (a directory read whole
// costs ten times as much). Shorter when a link cannot be read; the pages
// past it are then found by reading directories one after another.
std::vector<uint64_t> DirectoryOffsets(TIFF* tiff, uint64_t count)
{
    const int fd = TIFFFileno(tiff);
    const bool bigEndian = TIFFIsBigEndian(tiff) != 0;
    // An unsigned word of 2, 4 or 8 bytes in the file's byte order.
    auto readWord = [fd, bigEndian](uint64_t at, size_t bytes, uint64_t& value) {
        uint8_t raw[8] = {};
        if (at > uint64_t(INT64_MAX) || ::pread(fd, raw, bytes, static_cast<off_t>(at)) != ssize_t(bytes))
            return false;
        value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value = value << 8 | raw[bigEndian ? i : bytes - 1 - i];
        return true;
    };
    // A count of 2 bytes, entries of 12 and a link of 4; in a BigTIFF 8, 20
    // and 8.
    const bool big = TIFFIsBigTIFF(tiff) != 0;
    const size_t countBytes = big ? 8 : 2;
    const uint64_t entryBytes = big ? 20 : 12;
    const size_t linkBytes = big ? 8 : 4;

    std::vector<uint64_t> offsets;
    offsets.reserve(static_cast<size_t>(std::min<uint64_t>(count, 1u << 20)));
    uint64_t offset = TIFFCurrentDirOffset(tiff);
    uint64_t entries = 0;
    while (offset != 0 && offsets.size() < count) {
        offsets.push_back(offset);
        if (offsets.size() == count || !readWord(offset, countBytes, entries))
            break;
        const uint64_t link = SB::AddSizes(SB::AddSizes(offset, countBytes), SB::MultiplySizes(entries, entryBytes));
        if (!readWord(link, linkBytes, offset))
            break;
    }
    return offsets;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Takes an OME-TIFF's sizes, page order and calibration from its first
// image; refuses a layout whose planes the file does not hold or that the
// reader cannot follow.
void DescribeOME(const TIFFMetadata::OME& ome, TIFFReader::TIFFDescriptor& d, const std::string& path)
{
    if (!ome.unsupported.empty())
        Refuse(path, "OME-TIFF: " + ome.unsupported);
    if (ome.samplesPerPixel != d.samplesPerPixel)
        Refuse(path, Text("Its OME-XML gives ", ome.samplesPerPixel, " samples per pixel, its pages ",
                          d.samplesPerPixel));
    if (ome.samplesPerPixel > 1 && ome.sizeC != ome.samplesPerPixel)
        Refuse(path, Text("Does not support ", ome.sizeC / ome.samplesPerPixel, " pages of ",
                          ome.samplesPerPixel, " channels per plane"));
    const int64_t pages = ome.PageCount();
    if (pages > static_cast<int64_t>(d.pages))
        Refuse(path, Text("Its OME-XML describes ", pages, " pages (", ome.sizeC, " channels x ", ome.sizeZ,
                          " slices x ", ome.sizeT, " time points), but the file holds only ", d.pages,
                          d.pages == 1 ? " page" : " pages", ": it is cut short"));
    if (pages < static_cast<int64_t>(d.pages))
        Print(LOG_WARNING, "TIFF file %s: holds %u pages; the %lld of its first OME image are read", path.c_str(),
              d.pages, static_cast<long long>(pages));
    if (ome.samplesPerPixel == 1 && ome.sizeC > 1) {
        d.channelPerPage = true;
        d.channelCount = d.channelsInFile = static_cast<int32_t>(std::min<int64_t>(ome.sizeC, INT32_MAX));
        d.channelStride = static_cast<uint64_t>(ome.PageOf(1, 0, 0));
    }
    d.pages = static_cast<uint32_t>(ome.sizeZ);
    d.frames = static_cast<uint32_t>(ome.sizeT);
    d.sliceStride = static_cast<uint64_t>(ome.PageOf(0, 1, 0));
    d.frameStride = static_cast<uint64_t>(ome.PageOf(0, 0, 1));
    d.voxelSize = ome.voxelSize;
    d.voxelUnit = ome.unit;
}

TIFFReader::TIFFDescriptor Describe(TIFF* tiff, const std::string& path)
{
    TIFFReader::TIFFDescriptor d;
    GetTag(tiff, TIFFTAG_IMAGEWIDTH, &d.width);
    GetTag(tiff, TIFFTAG_IMAGELENGTH, &d.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &d.rowsPerStrip);
    d.rowsPerStrip = std::min(d.rowsPerStrip, d.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &d.compression);
    d.pages = TIFFNumberOfDirectories(tiff);
    const uint64_t directories = d.pages;
    d.pagesInFile = d.pages;

    if (TIFFIsTiled(tiff))
        Refuse(path, "Sorry, does not support tiled mode. Only strip mode is supported");

    uint16_t bits = 1; // TIFF's default
    GetTag(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    d.bitsPerSample = bits;
    if (bits != 1 && bits != 8 && bits != 16 && bits != 32)
        Refuse(path, Text("Does not support ", bits, " bits per sample"));

    uint16_t samples = 1;
    GetTag(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (samples == 0 || samples > kMaxSamplesPerPixel)
        Refuse(path, Text("Does not support ", samples, " samples per pixel (at most ", kMaxSamplesPerPixel, ")"));
    d.samplesPerPixel = samples;
    if (d.width > uint32_t(INT32_MAX) || d.height > uint32_t(INT32_MAX))
        Refuse(path, Text("Does not support pages of ", d.width, " x ", d.height, " pixels"));

    uint16_t extraCount = 0;
    uint16_t* extraValues = nullptr;
    if (GetTag(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraValues) && extraCount > 0 && extraValues &&
        extraValues[0] > 2)
        Refuse(path, "Unknown alpha type");
    if (extraCount >= samples)
        Refuse(path, Text("Does not support ", extraCount, " extra samples of ", samples));
    d.colourChannels = static_cast<uint16_t>(samples - extraCount);

    // Bilevel samples are widened to 8 bits only for grey images.
    if (bits == 1 && samples != 1)
        Refuse(path, Text("Does not support ", bits, " bits per sample"));

    uint16_t photometric = 0;
    if (!GetTag(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        if (d.colourChannels == 1)
            photometric = PHOTOMETRIC_MINISBLACK;
        else if (d.colourChannels == 3)
            photometric = PHOTOMETRIC_RGB;
        else
            Refuse(path,
                   Text("Missing PHOTOMETRIC tag and does not support ", d.colourChannels, " color channels"));
    }
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
        d.minIsWhite = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        if (samples != 1) {
            Print(LOG_WARNING, "Image is black and white, but number of samples is not one: %d", samples);
            VXLOG_LOCATION();
        }
        break;
    case PHOTOMETRIC_RGB:
        if (d.colourChannels != 3) {
            Print(LOG_WARNING, "Wrong number of channels fro RGB: %d", d.colourChannels);
            VXLOG_LOCATION();
        }
        break;
    case PHOTOMETRIC_PALETTE:
        Print(LOG_WARNING, "Colormap will be ignored");
        VXLOG_LOCATION();
        break;
    case PHOTOMETRIC_SEPARATED:
        Refuse(path, "Sorry, can not handle separated mode");
    default:
        Refuse(path, Text("Does not support ", photometric, " PHOTOMETRIC"));
    }

    uint16_t planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    if (planar == PLANARCONFIG_SEPARATE && samples > 1)
        Refuse(path, "Sorry, can not handle separated mode");

    char* description = nullptr;
    const std::string text =
        TIFFGetFieldDefaulted(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) == 1 && description ? description : "";
    const TIFFMetadata::OME ome = TIFFMetadata::ParseOME(text, FileNameOf(path));
    if (ome.present) {
        DescribeOME(ome, d, path);
    } else if (!text.empty()) {
        const int channels = DescriptionCount(text, "channels=");
        const int slices = DescriptionCount(text, "slices=");
        const int images = DescriptionCount(text, "images=");
        const int frames = DescriptionCount(text, "frames=");
        // Only a description that really counts channels and slices makes a
        // channel-per-page stack; zeros and absent keys leave a plain stack.
        // Each page of such a stack holds one sample per pixel.
        d.channelPerPage = channels >= 1 && slices >= 1 && samples == 1 &&
                           static_cast<int64_t>(images) == static_cast<int64_t>(channels) * slices;
        if (d.channelPerPage) {
            d.pages /= static_cast<uint32_t>(channels);
            d.channelCount = d.channelsInFile = channels;
        }
        // A hyperstack's time points: its pages are channels (absent: one,
        // or the samples of each page) of slices (absent: one) of frames.
        const int64_t perFrame = static_cast<int64_t>(std::max(channels, 1)) * std::max(slices, 1);
        if (frames > 1 && images == perFrame * frames && (channels <= 1 || samples == 1) &&
            d.pages == static_cast<uint32_t>(images)) {
            d.channelPerPage = channels > 1;
            if (d.channelPerPage)
                d.channelCount = d.channelsInFile = channels;
            d.pages = static_cast<uint32_t>(std::max(slices, 1));
            d.frames = static_cast<uint32_t>(frames);
        }
        // A description that counts more images than the file has pages
        // belongs to a file cut short, or to one that stores its images in
        // one block behind a single directory: either way planes would be
        // lost.
        const TIFFMetadata::ImageJ imagej = TIFFMetadata::ParseImageJ(text);
        if (images > 0 && static_cast<uint64_t>(images) > directories)
            Refuse(path, Text("Its description counts ", images, " images, but the file holds only ", directories,
                              directories == 1 ? " page" : " pages",
                              ": it is cut short, or stores its images in one block (not read here)"));
        // ImageJ calibrates only with a unit; a length it leaves out is 1.
        if (imagej.present && !imagej.unit.empty() && imagej.unit != "pixel") {
            float xResolution = 0.0f;
            float yResolution = 0.0f;
            GetTag(tiff, TIFFTAG_XRESOLUTION, &xResolution);
            GetTag(tiff, TIFFTAG_YRESOLUTION, &yResolution);
            const auto lengthOf = [](float pixelsPerUnit) {
                return std::isfinite(pixelsPerUnit) && pixelsPerUnit > 0.0f ? 1.0f / pixelsPerUnit : 1.0f;
            };
            d.voxelSize = glm::vec3(lengthOf(xResolution), lengthOf(yResolution),
                                    imagej.spacing > 0.0 ? float(imagej.spacing) : 1.0f);
            d.voxelUnit = imagej.unit;
        }
    }

    GetTag(tiff, TIFFTAG_ORIENTATION, &d.orientation);

    if (bits == 32) {
        uint16_t format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        if (format == SAMPLEFORMAT_IEEEFP)
            d.dataType = ProjectIO::FLOAT;
        else if (format == SAMPLEFORMAT_UINT)
            d.dataType = ProjectIO::UINT32;
        else
            Refuse(path, Text("Does not support sample format ", format, " with ", bits, " bits per sample"));
    } else {
        uint16_t format = SAMPLEFORMAT_UINT;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        if (format == SAMPLEFORMAT_IEEEFP)
            Refuse(path, Text("Does not support sample format ", format, " with ", bits, " bits per sample"));
        d.isSigned = format == SAMPLEFORMAT_INT && bits != 1;
        d.dataType = bits == 16 ? ProjectIO::UINT16 : ProjectIO::UINT8;
    }

    if (!d.channelPerPage)
        d.channelCount = d.channelsInFile = d.colourChannels;
    if (!ome.present) {
        // Pages step through channels, then slices, then time points.
        const uint64_t planePages = d.channelPerPage ? static_cast<uint64_t>(d.channelsInFile) : 1;
        d.channelStride = d.channelPerPage ? 1 : 0;
        d.sliceStride = planePages;
        d.frameStride = planePages * d.pages;
    }
    CheckStrips(tiff, d, path);
    return d;
}

} // namespace

bool TIFFReader::TIFFDescriptor::SameLayout(const TIFFDescriptor& o) const
{
    return dataType == o.dataType && channelPerPage == o.channelPerPage && minIsWhite == o.minIsWhite &&
           colourChannels == o.colourChannels && samplesPerPixel == o.samplesPerPixel &&
           bitsPerSample == o.bitsPerSample && orientation == o.orientation && width == o.width &&
           height == o.height && pages == o.pages && frames == o.frames && isSigned == o.isSigned &&
           channelStride == o.channelStride && sliceStride == o.sliceStride && frameStride == o.frameStride;
}

bool TIFFReader::TIFFDescriptor::operator==(const TIFFDescriptor& o) const
{
    return SameLayout(o) && channelCount == o.channelCount && channelsInFile == o.channelsInFile;
}

TIFFReader::TIFFReader() = default;

TIFFReader::~TIFFReader()
{
    for (auto& entry : m_pool)
        for (auto& pooled : entry.second.idle)
            CloseHandle(pooled.second);
}

TIFFReader::DescribedHandle TIFFReader::ReadTIFF(const std::string& path)
{
    // Another handle on the file was described already: describing counts
    // the pages by reading every directory's link, which is done once.
    std::optional<TIFFDescriptor> known;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_pool.find(path);
        if (it != m_pool.end() && !it->second.idle.empty()) {
            DescribedHandle pooled = it->second.idle.back();
            it->second.idle.pop_back();
            return pooled;
        }
        if (it != m_pool.end())
            known = it->second.descriptor;
    }
    TIFF* tiff = OpenTIFFFile(path);
    if (!tiff) {
        Print(LOG_ERROR, "TIFF file %s cannot be opened", path.c_str());
        TIFFException<0>().Raise();
    }
    HandleGuard guard(new Handle);
    guard.handle->tiff = tiff;
    if (known)
        return {*known, guard.Release()};
    TIFFDescriptor descriptor = Describe(tiff, path);
    // Describing counted the pages but left the first one loaded. The first
    // handle on a multi-page file learns where all its pages are.
    const uint64_t directories = DirectoryCount(descriptor);
    bool learnt = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        learnt = m_pool[path].pageOffsets.size() >= std::min<uint64_t>(directories, 2);
    }
    std::vector<uint64_t> found;
    if (!learnt) {
        // One link more than the pages counted: a file whose last counted
        // page still links on was cut short (or damaged) inside its chain of
        // pages, and its planes would be lost without a word.
        found = DirectoryOffsets(tiff, descriptor.pagesInFile + 1);
        if (found.size() > descriptor.pagesInFile)
            Refuse(path, Text("The link after page ", descriptor.pagesInFile, " points to a page that cannot be read: the file "
                              "is cut short or damaged"));
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    PathHandles& entry = m_pool[path];
    entry.descriptor = descriptor;
    if (found.size() > entry.pageOffsets.size())
        entry.pageOffsets = std::move(found);
    return {descriptor, guard.Release()};
}

void TIFFReader::ReturnHandle(DescribedHandle handle, const std::string& path)
{
    // The handle of a one-page file has no other plane to read soon: its
    // strip buffer would only be held by the pool.
    if (DirectoryCount(handle.first) <= 1) {
        handle.second->strip.reset();
        handle.second->stripCapacity = 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pool[path].idle.push_back(handle);
    if (m_pool.size() > kMaxPooledPaths) {
        for (auto& entry : m_pool)
            for (auto& pooled : entry.second.idle)
                CloseHandle(pooled.second);
        m_pool.clear();
    }
}

void TIFFReader::SelectPage(Handle& handle, uint32_t page, const std::string& path)
{
    if (handle.page == page)
        return;
    // Start from the nearest page at or before it whose offset is known
    // (with none known, as after the pool was emptied, the first page),
    // unless the handle stands between that page and this one already.
    uint32_t from = 0;
    uint64_t offset = 0;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const std::vector<uint64_t>& offsets = m_pool[path].pageOffsets;
        known = !offsets.empty();
        if (known) {
            from = std::min<uint32_t>(page, static_cast<uint32_t>(offsets.size() - 1));
            offset = offsets[from];
        }
    }
    if (handle.page > page || handle.page < from) {
        const bool loaded = known ? TIFFSetSubDirectory(handle.tiff, offset) : TIFFSetDirectory(handle.tiff, 0);
        if (!loaded)
            Refuse(path, Text("Cannot select page ", from));
        handle.page = from;
    }
    const uint32_t walkedFrom = handle.page + 1;
    std::vector<uint64_t> walked;
    walked.reserve(page - handle.page);
    while (handle.page < page) {
        if (!TIFFReadDirectory(handle.tiff))
            Refuse(path, Text("Cannot select page ", handle.page + 1));
        ++handle.page;
        walked.push_back(TIFFCurrentDirOffset(handle.tiff));
    }
    if (walked.empty())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<uint64_t>& offsets = m_pool[path].pageOffsets;
    // Another read may have learnt some of them meanwhile; the list stays
    // without gaps.
    if (!offsets.empty() && offsets.size() >= walkedFrom)
        for (size_t i = offsets.size() - walkedFrom; i < walked.size(); ++i)
            offsets.push_back(walked[i]);
}

void TIFFReader::OpenFile(const std::string& path)
{
    DescribedHandle described = ReadTIFF(path);
    ReturnHandle(described, path);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_files = {path};
    m_tiff = described.first;
    m_filesAreFrames = true;
    m_includedChannels.clear();
}

void TIFFReader::OpenFiles(const std::vector<std::string>& files, bool timeSeries)
{
    VXASSERT(!files.empty(), "TIFFReader::OpenFiles: no files");
    if (files.empty())
        TIFFException<0>().Raise();
    DescribedHandle described = ReadTIFF(files.front());
    ReturnHandle(described, files.front());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filesAreFrames = timeSeries;
    m_files = files;
    m_tiff = described.first;
    if (m_tiff.pages > 1 || m_tiff.frames > 1 || m_files.size() == 1)
        m_filesAreFrames = true;
    m_includedChannels.clear();
}

Raster TIFFReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    const glm::ivec3 volume = GetSize();
    // Whole planes, or bands of whole rows of one plane.
    const bool band = offset.x == 0 && size.z == 1 && size.x == volume.x && offset.y >= 0 && size.y > 0 &&
                      size.y <= volume.y - offset.y;
    if (!band) {
        VXASSERT(false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    if (offset.z < 0 || offset.z >= volume.z || frame < 0 || frame >= GetFrameCount()) {
        VXASSERT(false, "TIFFReader::ReadBlock: plane %d of frame %d is outside the source (%d planes, %d frames)",
                 offset.z, frame, volume.z, GetFrameCount());
        return Raster();
    }
    return ReadImagePlane(offset.z, frame, static_cast<uint32_t>(offset.y), static_cast<uint32_t>(size.y));
}

bool TIFFReader::ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows,
                                 const RowSpans& spansOfRow)
{
    const glm::ivec3 volume = GetSize();
    if (z < 0 || z >= volume.z || frame < 0 || frame >= GetFrameCount() || firstRow < 0 || rows <= 0 ||
        rows > volume.y - firstRow || !spansOfRow)
        return false;
    PlaneLocation location;
    if (!LocatePlane(z, frame, location))
        return false;
    const TIFFDescriptor& reference = location.reference;
    // Samples stored as delivered: every channel in its order, whole bytes,
    // not signed (those become offset binary), one page per plane.
    const std::vector<int32_t> channels = DeliveredChannels(reference);
    bool identity = !reference.channelPerPage && !reference.isSigned &&
                    static_cast<int>(channels.size()) == reference.samplesPerPixel &&
                    (reference.bitsPerSample == 8 || reference.bitsPerSample == 16 || reference.bitsPerSample == 32);
    for (size_t k = 0; identity && k < channels.size(); ++k)
        identity = channels[k] == static_cast<int32_t>(k);
    if (!identity)
        return false;

    DescribedHandle described = TakePage(location, static_cast<uint32_t>(location.firstPage));
    if (!described.second)
        return false;
    HandleGuard guard(described.second);
    TIFF* tiff = described.second->tiff;
    const TIFFDescriptor& d = described.first;
    CheckPage(tiff, described.second->page, d, location.file);
    auto giveBack = [&] { ReturnHandle({described.first, guard.Release()}, location.file); };

    // Strips stored as the rows are held: no compression, no colour
    // conversion, the bits in their usual order, samples in this machine's
    // byte order, rows without padding.
    uint16_t compression = COMPRESSION_NONE;
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t fillOrder = FILLORDER_MSB2LSB;
    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &fillOrder);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > d.height)
        rowsPerStrip = d.height;
    const uint64_t scanline = static_cast<uint64_t>(TIFFScanlineSize64(tiff));
    const uint64_t rowBytes = uint64_t(d.width) * d.samplesPerPixel * (d.bitsPerSample / 8u);
    if (compression != COMPRESSION_NONE || photometric == PHOTOMETRIC_YCBCR || fillOrder != FILLORDER_MSB2LSB ||
        (TIFFIsByteSwapped(tiff) && d.bitsPerSample > 8) || scanline != rowBytes || rowBytes == 0) {
        giveBack();
        return false;
    }

    // Every row's place in the file and in memory, before a byte is read: a
    // strip too short for its rows, or spans that do not hold a row exactly,
    // leave the rows to the band read (which refuses a short strip).
    const uint64_t fileBytes = TIFFGetSizeProc(tiff)(TIFFClientdata(tiff));
    std::vector<uint64_t> rowOffsets(static_cast<size_t>(rows));
    for (int32_t i = 0; i < rows; ++i) {
        const uint32_t row = static_cast<uint32_t>(firstRow + i);
        const uint32_t stripFirstRow = row / rowsPerStrip * rowsPerStrip;
        const uint32_t stripRows = std::min(d.height - stripFirstRow, rowsPerStrip);
        const tstrip_t strip = TIFFComputeStrip(tiff, row, 0);
        const uint64_t offset = TIFFGetStrileOffset(tiff, strip);
        const uint64_t count = TIFFGetStrileByteCount(tiff, strip);
        const uint64_t at = offset + uint64_t(row - stripFirstRow) * scanline;
        if (count < uint64_t(stripRows) * scanline || offset > fileBytes || at + scanline > fileBytes ||
            at > uint64_t(std::numeric_limits<off_t>::max())) {
            giveBack();
            return false;
        }
        rowOffsets[static_cast<size_t>(i)] = at;
    }
    std::vector<iovec> vectors;
    std::vector<size_t> rowFirstVector(static_cast<size_t>(rows) + 1);
    std::vector<RowSpan> spans;
    for (int32_t i = 0; i < rows; ++i) {
        spans.clear();
        spansOfRow(firstRow + i, spans);
        uint64_t held = 0;
        rowFirstVector[static_cast<size_t>(i)] = vectors.size();
        for (const RowSpan& span : spans) {
            if (span.length == 0)
                continue;
            if (!span.bytes) {
                giveBack();
                return false;
            }
            held += span.length;
            vectors.push_back({span.bytes, span.length});
        }
        if (held != rowBytes) {
            giveBack();
            return false;
        }
    }
    rowFirstVector[static_cast<size_t>(rows)] = vectors.size();

    // Rows that follow one another in the file are read in one call, as
    // many as IOV_MAX spans allow.
    const int fd = TIFFFileno(tiff);
    const size_t maxVectors = static_cast<size_t>(std::max<long>(1, std::min<long>(::sysconf(_SC_IOV_MAX), 1024)));
    int32_t i = 0;
    while (i < rows) {
        const uint64_t start = rowOffsets[static_cast<size_t>(i)];
        int32_t end = i + 1;
        while (end < rows &&
               rowOffsets[static_cast<size_t>(end)] == start + uint64_t(end - i) * scanline &&
               rowFirstVector[static_cast<size_t>(end) + 1] - rowFirstVector[static_cast<size_t>(i)] <= maxVectors)
            ++end;
        iovec* next = vectors.data() + rowFirstVector[static_cast<size_t>(i)];
        size_t left = rowFirstVector[static_cast<size_t>(end)] - rowFirstVector[static_cast<size_t>(i)];
        uint64_t at = start;
        while (left > 0) {
            const ssize_t got = ::preadv(fd, next, static_cast<int>(std::min(left, maxVectors)), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                Refuse(location.file, Text("Cannot read rows ", firstRow + i, " to ", firstRow + end - 1));
            at += static_cast<uint64_t>(got);
            size_t done = static_cast<size_t>(got);
            while (left > 0 && done >= next->iov_len) {
                done -= next->iov_len;
                ++next;
                --left;
            }
            if (done > 0) {
                next->iov_base = static_cast<uint8_t*>(next->iov_base) + done;
                next->iov_len -= done;
            }
        }
        i = end;
    }
    giveBack();
    return true;
}

bool TIFFReader::HasSupportOfRowBandReads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.rowsPerStrip > 0 && uint64_t(m_tiff.rowsPerStrip) * 8 <= m_tiff.height;
}

bool TIFFReader::RereadsRowBandsCheaply() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.compression == COMPRESSION_NONE;
}

std::vector<int32_t> TIFFReader::DeliveredChannels(const TIFFDescriptor& descriptor) const
{
    std::vector<int32_t> channels = m_includedChannels;
    if (channels.empty())
        for (int32_t c = 0; c < descriptor.channelsInFile; ++c)
            channels.push_back(c);
    if (channels.size() > 4)
        channels.resize(4);
    return channels;
}

bool TIFFReader::LocatePlane(int z, int frame, PlaneLocation& plane) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_files.empty()) {
        VXASSERT(false, "TIFFReader::ReadImagePlane: no file is open");
        return false;
    }
    plane.reference = m_tiff;
    plane.file = m_filesAreFrames ? m_files[static_cast<size_t>(frame) / m_tiff.frames]
                                  : m_files[static_cast<size_t>(z) % m_files.size()];
    // The plane's first page in its file.
    plane.firstPage = m_filesAreFrames ? (static_cast<uint64_t>(frame) % m_tiff.frames) * m_tiff.frameStride +
                                             static_cast<uint64_t>(z) * m_tiff.sliceStride
                                       : 0u;
    return true;
}

TIFFReader::DescribedHandle TIFFReader::TakePage(const PlaneLocation& plane, uint32_t page)
{
    // A member of a series that cannot be opened, or that differs from the
    // first file, fails the read with a message naming it: a plane left out
    // would be silent damage.
    DescribedHandle described{TIFFDescriptor{}, nullptr};
    try {
        described = ReadTIFF(plane.file);
    } catch (const TIFFException<0>&) {
        TIFFException<0>().Raise("TIFF file " + plane.file + " cannot be opened");
    }
    HandleGuard guard(described.second);
    const TIFFDescriptor& reference = plane.reference;
    if (!described.first.SameLayout(reference)) {
        const TIFFDescriptor& d = described.first;
        const std::string message =
            Text("TIFF file ", plane.file, " is inconsistent with the first file of its series (", d.width, " x ",
                 d.height, ", ", d.bitsPerSample, " bits, ", d.colourChannels, " channels, ", d.pages * d.frames,
                 " planes instead of ", reference.width, " x ", reference.height, ", ", reference.bitsPerSample,
                 " bits, ", reference.colourChannels, " channels, ", reference.pages * reference.frames, ")");
        Print(LOG_ERROR, "%s", message.c_str());
        TIFFException<4>().Raise(message);
    }
    SelectPage(*described.second, page, plane.file);
    guard.Release();
    return described;
}

Raster TIFFReader::ReadImagePlane(int z, int frame, uint32_t firstRow, uint32_t rows)
{
    PlaneLocation location;
    if (!LocatePlane(z, frame, location))
        return Raster();
    const TIFFDescriptor& reference = location.reference;
    const std::string& planeFile = location.file;
    const uint64_t firstPage = location.firstPage;

    const std::vector<int32_t> channels = DeliveredChannels(reference);
    for (int32_t c : channels)
        if (c < 0 || c >= reference.channelsInFile) {
            VXASSERT(false, "TIFFReader::ReadImagePlane: channel %d is not one of the %d channels of %s", c,
                     reference.channelsInFile, planeFile.c_str());
            return Raster();
        }

    const glm::ivec3 planeSize(static_cast<int>(reference.width), static_cast<int>(rows), 1);
    auto takePage = [&](uint32_t page) { return TakePage(location, page); };

    if (reference.channelPerPage) {
        std::vector<Raster> planes;
        const Raster::DataType single = ProjectIO::DataTypeAndChannelToRasterType(reference.dataType,
                                                                                   ProjectIO::SingleChannel);
        for (int32_t c : channels) {
            const uint32_t page = static_cast<uint32_t>(firstPage + static_cast<uint64_t>(c) * reference.channelStride);
            DescribedHandle described = takePage(page);
            if (!described.second)
                return Raster();
            HandleGuard guard(described.second);
            // Read writes every row of the plane whole.
            Raster plane = Raster::ConstructUninitialised(single, planeSize);
            if (!plane.Valid()) {
                Print(LOG_ERROR, "TIFF file %s: no memory for a plane of %d x %d", planeFile.c_str(), planeSize.x,
                      planeSize.y);
                return Raster();
            }
            Read(plane, described, {0}, planeFile, firstRow);
            ReturnHandle({described.first, guard.Release()}, planeFile);
            planes.push_back(plane);
        }
        Raster plane;
        switch (planes.size()) {
        case 1: plane = planes[0]; break;
        case 2: plane = Raster::Combine(planes[0], planes[1]); break;
        case 3: plane = Raster::Combine(planes[0], planes[1], planes[2]); break;
        case 4: plane = Raster::Combine(planes[0], planes[1], planes[2], planes[3]); break;
        default: return Raster();
        }
        if (reference.isSigned)
            ToOffsetBinary(plane);
        return plane;
    }

    DescribedHandle described = takePage(static_cast<uint32_t>(firstPage));
    if (!described.second)
        return Raster();
    HandleGuard guard(described.second);
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(
        reference.dataType, static_cast<ProjectIO::Channels>(channels.size()));
    // Read writes every row of the plane whole.
    Raster plane = Raster::ConstructUninitialised(type, planeSize);
    if (!plane.Valid()) {
        Print(LOG_ERROR, "TIFF file %s: no memory for a plane of %d x %d", planeFile.c_str(), planeSize.x,
              planeSize.y);
        return Raster();
    }
    Read(plane, described, channels, planeFile, firstRow);
    ReturnHandle({described.first, guard.Release()}, planeFile);
    if (reference.isSigned)
        ToOffsetBinary(plane);
    return plane;
}

void TIFFReader::Read(Raster& raster, const DescribedHandle& described, const std::vector<int32_t>& channels,
                      const std::string& path, uint32_t firstRow)
{
    TIFF* tiff = described.second->tiff;
    const TIFFDescriptor& d = described.first;
    CheckPage(tiff, described.second->page, d, path);
    const uint32_t height = d.height;
    const size_t width = d.width;

    uint32_t rowsPerStrip = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    if (rowsPerStrip == 0 || rowsPerStrip > height)
        rowsPerStrip = height;

    const size_t rowBytes = static_cast<size_t>(raster.GetBytesPerVoxel()) * width;
    const tmsize_t scanline = TIFFScanlineSize(tiff);
    const tmsize_t stripSize = TIFFStripSize(tiff);
    if (scanline <= 0 || stripSize <= 0)
        Refuse(path, "Cannot size the strips");
    size_t bufferSize = std::max(static_cast<size_t>(stripSize), rowBytes * rowsPerStrip);
    bufferSize = (bufferSize + 15) & ~size_t(15);
    // Kept by the handle for its next plane, and not cleared: only bytes a
    // strip's decoding wrote are copied out.
    Handle& handle = *described.second;
    if (handle.stripCapacity < bufferSize) {
        handle.strip.reset();
        handle.strip.reset(new uint8_t[bufferSize]);
        handle.stripCapacity = bufferSize;
    }
    uint8_t* const buffer = handle.strip.get();

    uint16_t subsamplingHorizontal = 1;
    uint16_t subsamplingVertical = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_YCBCRSUBSAMPLING, &subsamplingHorizontal, &subsamplingVertical);
    if (subsamplingVertical == 0)
        Refuse(path, "subsamplingver == 0");

    const size_t sampleBytes = d.bitsPerSample == 1 ? 1 : d.bitsPerSample / 8;
    bool identity = static_cast<int>(channels.size()) == d.samplesPerPixel;
    for (size_t k = 0; identity && k < channels.size(); ++k)
        identity = channels[k] == static_cast<int32_t>(k);
    // The samples of one pixel in the scanline; a channel-per-page page has one.
    const size_t scanlineStride = d.channelPerPage ? 1 : d.samplesPerPixel;
    const size_t rasterStride = channels.size();

    // Rows that the file stores exactly as the raster holds them (same
    // bytes, no row padding, no subsampled colour) are decoded straight into
    // the raster, strip by strip, where a strip lies wholly among the rows
    // asked for.
    uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool sameRows = d.bitsPerSample != 1 && (d.channelPerPage || identity) &&
                          photometric != PHOTOMETRIC_YCBCR && static_cast<size_t>(scanline) == rowBytes &&
                          raster.GetScanLineSizeAligned() == rowBytes;

    // From the strip holding the first row asked for to the one holding the
    // last.
    const uint32_t endRow = std::min(height, firstRow + static_cast<uint32_t>(raster.GetSize().y));
    uint32_t row = firstRow / rowsPerStrip * rowsPerStrip;
    while (row < endRow) {
        const uint32_t rows = std::min(height - row, rowsPerStrip);
        const tstrip_t strip = TIFFComputeStrip(tiff, row, 0);
        if (sameRows && row >= firstRow && row + rows <= endRow) {
            const tmsize_t wanted = scanline * static_cast<tmsize_t>(rows);
            const tmsize_t decoded =
                TIFFReadEncodedStrip(tiff, strip, raster.GetScanLinePtr(static_cast<int>(row - firstRow), 0), wanted);
            if (decoded < 0)
                Refuse(path, Text("Cannot read strip ", strip));
            if (decoded < wanted)
                Refuse(path, Text("Strip ", strip, " holds ", decoded, " bytes, too few for its ", rows, " rows"));
            row += rows;
            continue;
        }
        const uint32_t askedRows = (rows + subsamplingVertical - 1) / subsamplingVertical * subsamplingVertical;
        const tmsize_t asked = std::min<tmsize_t>(scanline * static_cast<tmsize_t>(askedRows),
                                                  static_cast<tmsize_t>(bufferSize));
        const tmsize_t decoded = TIFFReadEncodedStrip(tiff, strip, buffer, asked);
        if (decoded < 0)
            Refuse(path, Text("Cannot read strip ", strip));
        if (decoded < scanline * static_cast<tmsize_t>(rows))
            Refuse(path, Text("Strip ", strip, " holds ", decoded, " bytes, too few for its ", rows, " rows"));
        const uint32_t from = std::max(row, firstRow) - row;
        const uint32_t to = std::min(row + rows, endRow) - row;
        for (uint32_t r = from; r < to; ++r) {
            const uint8_t* source = buffer + static_cast<size_t>(r) * static_cast<size_t>(scanline);
            uint8_t* target = raster.GetScanLinePtr(static_cast<int>(row + r - firstRow), 0);
            if (d.bitsPerSample == 1) {
                for (size_t j = 0; j < width; ++j)
                    target[j] = (source[j >> 3] & (0x80 >> (j & 7))) ? 255 : 0;
            } else if (d.channelPerPage || identity) {
                std::memcpy(target, source, rowBytes);
            } else {
                for (size_t j = 0; j < width; ++j)
                    for (size_t k = 0; k < rasterStride; ++k)
                        std::memcpy(target + (j * rasterStride + k) * sampleBytes,
                                    source + (j * scanlineStride + static_cast<size_t>(channels[k])) * sampleBytes,
                                    sampleBytes);
            }
        }
        row += rows;
    }
    raster.ClearRowPadding();
}

void TIFFReader::ToOffsetBinary(Raster& plane)
{
    const glm::ivec3 size = plane.GetSize();
    const size_t samples = static_cast<size_t>(size.x) * Raster::GetChannelCount(plane.GetDataType());
    const bool wide = Raster::GetComponentKind(plane.GetDataType()) == Raster::KIND_UINT16;
    for (int y = 0; y < size.y; ++y) {
        if (wide)
            SignedSamples::ToOffsetBinary<int16_t>(plane.GetScanLinePtr(y, 0), samples);
        else
            SignedSamples::ToOffsetBinary<int8_t>(plane.GetScanLinePtr(y, 0), samples);
    }
}

IReader::ValueMapping TIFFReader::GetValueMapping() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_tiff.isSigned)
        return ValueMapping();
    return {1.0, m_tiff.dataType == ProjectIO::UINT16 ? -double(SignedSamples::Shift<int16_t>())
                                                      : -double(SignedSamples::Shift<int8_t>())};
}

glm::ivec3 TIFFReader::GetSize() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const int depth = m_filesAreFrames ? static_cast<int>(m_tiff.pages) : static_cast<int>(m_files.size());
    return glm::ivec3(static_cast<int>(m_tiff.width), static_cast<int>(m_tiff.height), depth);
}

int32_t TIFFReader::GetFrameCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_filesAreFrames)
        return 1;
    return std::max<int32_t>(1, static_cast<int32_t>(m_files.size() * m_tiff.frames));
}

ProjectIO::DataType TIFFReader::GetDataType() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.dataType;
}

ProjectIO::Channels TIFFReader::GetChannelsCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<ProjectIO::Channels>(std::clamp(m_tiff.channelCount, 1, 4));
}

glm::vec3 TIFFReader::GetVoxelDimensions()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.voxelSize == glm::vec3(0.0f) ? glm::vec3(1.0f) : m_tiff.voxelSize;
}

std::string TIFFReader::GetVoxelUnit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.voxelUnit;
}

int32_t TIFFReader::GetChannelsInFile() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tiff.channelsInFile;
}

std::vector<std::string> TIFFReader::GetChannelNames()
{
    std::vector<std::string> names;
    for (int32_t i = 1; i <= m_tiff.channelCount; ++i)
        names.push_back("Channel " + std::to_string(i));
    return names;
}

void TIFFReader::SetIncludedChannels(const std::vector<int32_t>& channels)
{
    IReader::SetIncludedChannels(channels);
    m_tiff.channelCount = channels.empty() ? m_tiff.channelsInFile : static_cast<int32_t>(channels.size());
}
