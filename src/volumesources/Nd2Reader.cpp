/*
 * Opens an ND2 file through the vendor table, takes its plane layout, voxel size and loop
 * structure, and copies boxes of samples out of whole decoded planes. OpenFile has to run first:
 * it fills the fields that the getters, SequenceIndex and ReadBlock work from. A nonzero m_file
 * marks an open file, and ReadBlock returns its empty raster without one. Opening, reading and
 * destruction take the same mutex, while the getters read the fields without it.
 */
#include "volumesources/Nd2Reader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/JsonParse.h"
#include "foundation/Log.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sstream>

namespace {

// Parses a text the library handed out and frees it; null or broken JSON
// gives a null value.
Json::Value TakeJson(const Nd2Sdk::Functions& library, char* text)
{
    // The text belongs to the library, so it goes back through FileFreeString, and only after
    // parsing has finished with it. The parser's result is not checked here; callers test the
    // shape of the value instead.
    Json::Value value;
    if (!text)
        return value;
    SB::ParseJson(text, value);
    library.FileFreeString(text);
    return value;
}

// The fallback also covers a member of the wrong type, such as a text or a fraction, so asInt is
// called only on a value that fits an int.
int32_t IntMember(const Json::Value& object, const char* key, int32_t fallback)
{
    if (!object.isObject() || !object.isMember(key) || !object[key].isInt())
        return fallback;
    return object[key].asInt();
}

} // namespace

Nd2Reader::Nd2Reader() = default;

Nd2Reader::~Nd2Reader()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Close();
}

// Expects the caller to hold m_mutex and must not lock it itself, since std::mutex is not
// recursive. Clearing m_file makes a second call harmless.
void Nd2Reader::Close()
{
    if (m_file != 0 && m_library)
        m_library->FileClose(m_file);
    m_file = 0;
}

void Nd2Reader::OpenFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Has to come before m_library is replaced: the old handle must be closed through the table it
    // was opened with.
    Close();
    m_path = path;
    m_lastError.clear();
    m_library = Nd2Sdk::GetFunctions();
    if (!m_library) {
        m_lastError = Nd2Sdk::UnavailableReason();
        Print(LOG_ERROR, "Nd2Reader: cannot read \"%s\": %s", path.c_str(), m_lastError.c_str());
        return;
    }
    m_file = m_library->FileOpenForReadUtf8(path.c_str());
    if (m_file == 0) {
        m_lastError = "the ND2 library cannot open the file";
        Print(LOG_ERROR, "Nd2Reader: cannot read \"%s\": %s", path.c_str(), m_lastError.c_str());
        return;
    }

    const Json::Value attributes = TakeJson(*m_library, m_library->FileGetAttributes(m_file));
    // A missing width or height becomes 0 and is rejected below, whereas a missing component count
    // is taken as one component per pixel.
    m_width = IntMember(attributes, "widthPx", 0);
    m_height = IntMember(attributes, "heightPx", 0);
    m_bitsPerComponent = IntMember(attributes, "bitsPerComponentInMemory", 0);
    m_componentCount = IntMember(attributes, "componentCount", 1);
    // Loops absent from this file must not keep the previous file's values.
    m_zCount = 1;
    m_frameCount = 1;
    m_timeLoopOuter = true;
    if (m_width <= 0 || m_height <= 0 || m_componentCount <= 0) {
        m_lastError = "the file's attributes give no usable plane size";
        Print(LOG_ERROR, "Nd2Reader: cannot read \"%s\": %s", path.c_str(), m_lastError.c_str());
        // Besides releasing the handle, this sets m_file to 0, so LastOpenFileSucceeded reports
        // the failure.
        Close();
        return;
    }

    const Json::Value metadata = TakeJson(*m_library, m_library->FileGetMetadata(m_file));
    if (metadata.isObject() && metadata["channels"].isArray() && !metadata["channels"].empty()) {
        const Json::Value& volume = metadata["channels"][0]["volume"];
        const Json::Value& calibration = volume.isObject() ? volume["axesCalibration"] : Json::Value::nullSingleton();
        if (calibration.isArray() && calibration.size() >= 3 && calibration[0].isNumeric() &&
            calibration[1].isNumeric() && calibration[2].isNumeric())
            m_voxelDimensions = glm::vec3(calibration[0].asFloat(), calibration[1].asFloat(), calibration[2].asFloat());
    }

    const uint32_t coordinates = m_library->FileGetCoordSize(m_file);
    bool zStackSeen = false;
    for (uint32_t i = 0; i < coordinates; ++i) {
        char type[128] = {};
        const uint32_t count = m_library->FileGetCoordInfo(m_file, i, type, sizeof(type));
        // Guarantees a terminator for strcmp even if the library fills the whole buffer.
        type[sizeof(type) - 1] = '\0';
        // A loop reporting 0 positions counts as 1, which keeps the strides in SequenceIndex from
        // becoming 0; the upper bound keeps the cast from turning negative.
        const int32_t positions = static_cast<int32_t>(std::min<uint32_t>(std::max<uint32_t>(count, 1), INT32_MAX));
        if (std::strcmp(type, "TimeLoop") == 0) {
            m_frameCount = positions;
            // Loops are taken as listed from outermost to innermost, so time is the outer loop
            // unless a z-stack came before it.
            m_timeLoopOuter = !zStackSeen;
        } else if (std::strcmp(type, "ZStackLoop") == 0) {
            m_zCount = positions;
            zStackSeen = true;
        }
    }
}

// The inner loop has stride 1 and the outer one strides over the inner loop's length. With 10
// slices and 5 frames, slice 3 of frame 2 is 3 + 2 * 10 = 23 when time is outer, and 3 * 5 + 2 =
// 17 when z is outer. The arguments are not range-checked here; ReadBlock does that before
// calling.
uint32_t Nd2Reader::SequenceIndex(int32_t z, int32_t frame) const
{
    const int64_t zStride = m_timeLoopOuter ? 1 : m_frameCount;
    const int64_t frameStride = m_timeLoopOuter ? m_zCount : 1;
    return static_cast<uint32_t>(z * zStride + frame * frameStride);
}

Raster Nd2Reader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const ProjectIO::Channels channels = GetChannelsCount();
    Raster raster =
        Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(GetDataType(), channels), size);
    if (m_file == 0 || frame < 0 || frame >= m_frameCount)
        return raster;

    // The picture holds every component of a pixel at the library's sample
    // width; the raster keeps the first `channels` of them.
    const size_t rasterBytesPerVoxel = raster.GetBytesPerVoxel();
    const size_t componentBytes = rasterBytesPerVoxel / static_cast<size_t>(channels);
    // Bits are rounded up to whole bytes: 12 bits give 2, which matches UINT16, while 24 bits give
    // 3, do not match and are refused, because the row copies below would misplace samples.
    const size_t pictureComponentBytes = static_cast<size_t>(std::max(m_bitsPerComponent, 1) + 7) / 8;
    if (pictureComponentBytes != componentBytes) {
        Print(LOG_ERROR, "Nd2Reader: \"%s\": %d bits per sample are not supported", m_path.c_str(),
              m_bitsPerComponent);
        return raster;
    }
    const size_t pictureBytesPerPixel = pictureComponentBytes * static_cast<size_t>(m_componentCount);
    // Plane rows are padded to a multiple of 4 bytes: 101 pixels of three 2-byte components take
    // 606 bytes, so the next row starts at 608.
    const size_t pictureRowBytes = (pictureBytesPerPixel * static_cast<size_t>(m_width) + 3) & ~size_t(3);

    // Only the part of the box inside the planes is copied; the rest stays zero.
    const int32_t x0 = std::max(offset.x, 0);
    const int32_t x1 = std::min(offset.x + size.x, m_width);
    const int32_t y0 = std::max(offset.y, 0);
    const int32_t y1 = std::min(offset.y + size.y, m_height);
    if (x0 >= x1 || y0 >= y1)
        return raster;

    Nd2Sdk::Picture picture;
    m_library->InitPicture(&picture, static_cast<uint32_t>(m_width), static_cast<uint32_t>(m_height),
                           static_cast<uint32_t>(m_bitsPerComponent), static_cast<uint32_t>(m_componentCount));
    for (int32_t s = 0; s < size.z; ++s) {
        const int32_t z = offset.z + s;
        if (z < 0 || z >= m_zCount)
            continue;
        if (m_library->FileGetImageData(m_file, SequenceIndex(z, frame), &picture) != Nd2Sdk::Ok ||
            !picture.imageData) {
            Print(LOG_ERROR, "Nd2Reader: \"%s\": plane %d of frame %d cannot be read", m_path.c_str(), z, frame);
            // An unreadable plane costs only its own slice; the loop goes on, and DestroyPicture
            // after it still runs.
            continue;
        }
        const uint8_t* plane = static_cast<const uint8_t*>(picture.imageData);
        for (int32_t y = y0; y < y1; ++y) {
            const uint8_t* source = plane + static_cast<size_t>(y) * pictureRowBytes;
            uint8_t* target = raster.GetScanLinePtr(y - offset.y, s) + static_cast<size_t>(x0 - offset.x) *
                                                                        rasterBytesPerVoxel;
            // When the raster keeps every component the row is one contiguous copy; otherwise the
            // loop below steps over the surplus components pixel by pixel.
            if (pictureBytesPerPixel == rasterBytesPerVoxel) {
                std::memcpy(target, source + static_cast<size_t>(x0) * pictureBytesPerPixel,
                            static_cast<size_t>(x1 - x0) * rasterBytesPerVoxel);
                continue;
            }
            for (int32_t x = x0; x < x1; ++x)
                std::memcpy(target + static_cast<size_t>(x - x0) * rasterBytesPerVoxel,
                            source + static_cast<size_t>(x) * pictureBytesPerPixel, rasterBytesPerVoxel);
        }
    }
    m_library->DestroyPicture(&picture);
    return raster;
}

glm::ivec3 Nd2Reader::GetSize() const
{
    return glm::ivec3(m_width, m_height, m_zCount);
}

int32_t Nd2Reader::GetFrameCount() const
{
    return m_frameCount;
}

glm::vec3 Nd2Reader::GetVoxelDimensions()
{
    return m_voxelDimensions;
}

ProjectIO::DataType Nd2Reader::GetDataType() const
{
    // Sample widths other than 8 and 32 map to UINT16, including ones that do not fit it;
    // ReadBlock catches those by comparing byte widths.
    switch (m_bitsPerComponent) {
    case 8:
        return ProjectIO::UINT8;
    case 32:
        return ProjectIO::FLOAT;
    default:
        return ProjectIO::UINT16;
    }
}

ProjectIO::Channels Nd2Reader::GetChannelsCount() const
{
    // A pixel of five or more components is served as a single channel, its first component,
    // rather than cut to four.
    if (m_componentCount >= 2 && m_componentCount <= 4)
        return static_cast<ProjectIO::Channels>(m_componentCount);
    return ProjectIO::SingleChannel;
}
