/*
 * Presents a list of picture files as one volume, leaving the decoding to hooks that a derived
 * class supplies. Opening describes the first file, checks its plane against the memory limit and
 * starts a decode, and publishes the layout only when all three succeed, so a width of 0 marks a
 * reader with nothing to give. A block read then goes through the plane-shape test and the memory
 * test to the decoding hook. A refused request yields an invalid Raster, while a failed decode
 * throws.
 */
#include "volumesources/ImageSeriesReader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"
#include "foundation/SystemInfo.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The whole-plane request that readers of 2-D pictures serve.
bool IsWholePlane(const glm::ivec3& offset, const glm::ivec3& size, const glm::ivec3& volume)
{
    // There is no upper bound on offset.z, since GetPlaneFile wraps it: with 4 files, plane 5
    // reads file 1.
    return offset.x == 0 && offset.y == 0 && offset.z >= 0 && size.z == 1 && size.x == volume.x &&
           size.y == volume.y;
}

} // namespace

ImageSeriesReader::ImageSeriesReader(const char* format, const char* readerName, const char* arbitraryReadMessage)
    : m_format(format), m_readerName(readerName), m_arbitraryReadMessage(arbitraryReadMessage),
      m_memoryLimit(GetSystemMemoryStatus().totalPhys)
{
    // A total of 0 means the memory size is unknown. The saturation value then works as no limit,
    // because even a saturated need compares as not greater.
    if (m_memoryLimit == 0)
        m_memoryLimit = SB::kSizeOverflow;
}

bool ImageSeriesReader::PlaneFitsMemoryLimit(const PlaneLayout& layout, const std::string& path) const
{
    // The header's sizes alone decide: nothing is allocated before this.
    const uint64_t bytesPerVoxel = Raster::GetBytesPerVoxel(
        ProjectIO::DataTypeAndChannelToRasterType(layout.dataType, layout.channelCount));
    // Rounds up to a multiple of 4, in 64 bits so that adding 3 cannot wrap. A one-byte plane of
    // 1001 x 1000 counts 1004 x 1000 bytes, and twice that, 2008000, is needed.
    const uint64_t paddedWidth = (uint64_t(layout.width) + 3) & ~uint64_t(3);
    const uint64_t planeBytes = SB::MultiplySizes(bytesPerVoxel, paddedWidth, layout.height);
    const uint64_t needed = SB::MultiplySizes(2, planeBytes);
    // Both sides are later cast to int, where a larger value would turn negative.
    const bool fits = layout.width <= uint32_t(INT32_MAX) && layout.height <= uint32_t(INT32_MAX) &&
                      needed <= m_memoryLimit;
    if (!fits)
        VXLOG_ERROR("%s file %s: reading a plane of %u x %u voxels takes %llu bytes, more than the memory limit of "
                    "%llu bytes",
                    m_format, path.c_str(), layout.width, layout.height, static_cast<unsigned long long>(needed),
                    static_cast<unsigned long long>(m_memoryLimit));
    return fits;
}

ImageSeriesReader::FilePtr ImageSeriesReader::OpenFile(const std::string& path, std::string& error)
{
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file)
        error = std::string("cannot open the file: ") + std::strerror(errno);
    return file;
}

bool ImageSeriesReader::OpenFiles(const std::vector<std::string>& paths)
{
    // The old state is dropped before any check, so a failed open cannot go on serving planes of
    // the previous series. The new list stays, which makes GetSize report (0, 0, number of files)
    // after a failure.
    m_files = paths;
    m_layout = PlaneLayout();
    m_lastError.clear();
    VXASSERT(!paths.empty(), "%s::OpenFiles: the list of files is empty", m_readerName);
    if (paths.empty()) {
        m_lastError = "no files given";
        return false;
    }
    // Filled locally, so that a failure in a later step leaves m_layout at width 0.
    PlaneLayout layout;
    if (!DoDescribeFirstFile(paths.front(), layout, m_lastError)) {
        VXLOG_ERROR("%s file %s cannot be read: %s", m_format, paths.front().c_str(), m_lastError.c_str());
        return false;
    }
    // Has to come before the decode starts, so that an oversized picture is turned away on its
    // stated size alone.
    if (!PlaneFitsMemoryLimit(layout, paths.front())) {
        m_lastError = "reading a plane would take more than the memory limit";
        return false;
    }
    if (!DoStartDecode(paths.front(), m_lastError)) {
        VXLOG_ERROR("%s file %s cannot be read: %s", m_format, paths.front().c_str(), m_lastError.c_str());
        return false;
    }
    m_layout = layout;
    return true;
}

glm::ivec3 ImageSeriesReader::GetSize() const
{
    return glm::ivec3(static_cast<int>(m_layout.width), static_cast<int>(m_layout.height),
                      static_cast<int>(m_files.size()));
}

Raster ImageSeriesReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t /*frame*/)
{
    if (!IsWholePlane(offset, size, GetSize())) {
        VXASSERT(false, "%s", m_arbitraryReadMessage);
        return Raster();
    }
    VXASSERT(!m_files.empty() && m_layout.width > 0, "%s::ReadBlock: no readable files are open", m_readerName);
    // After a failed open, a request of size (0, 0, 1) passes the shape test and is stopped here.
    // An empty list would also make GetPlaneFile take a remainder by zero.
    if (m_files.empty() || m_layout.width == 0)
        return Raster();
    return ReadImagePlane(offset.z);
}

Raster ImageSeriesReader::AllocatePlane() const
{
    const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(m_layout.dataType, m_layout.channelCount);
    return Raster::ConstructEmpty(type,
                                  glm::ivec3(static_cast<int>(m_layout.width), static_cast<int>(m_layout.height), 1));
}

void ImageSeriesReader::FailRead(const std::string& path, const std::string& error) const
{
    const std::string message = std::string(m_format) + " file " + path + " cannot be read: " + error;
    VXLOG_WARNING("%s", message.c_str());
    throw std::runtime_error(message);
}

Raster ImageSeriesReader::ReadImagePlane(int32_t z) const
{
    const std::string& path = GetPlaneFile(z);
    // Checked again for each plane, as SetMemoryLimit may have lowered the limit since the files
    // were opened. This refusal returns an invalid Raster and does not throw.
    if (!PlaneFitsMemoryLimit(m_layout, path))
        return Raster();
    Raster plane;
    std::string error;
    // A plane left empty would be silent damage: the read fails, naming
    // the file.
    if (!DoReadPlane(path, plane, error))
        FailRead(path, error);
    return plane;
}
