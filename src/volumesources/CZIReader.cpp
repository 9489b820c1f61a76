/*
 * Turns a CZI file into rasters: opening it stores the file header and takes size, channels, voxel
 * type and spacing from the metadata XML, and each block read then walks the directory for the
 * tiles it needs. Both paths go through the same helpers, which check a byte range against the
 * file size, seek to a segment and classify its identifier. A segment header read leaves the
 * stream at the segment's data, so the read that follows depends on that order. The stored file
 * header links the two stages, since it holds the positions of the metadata and of the directory.
 * Opening must therefore succeed before blocks are read, and block reads share one stream under a
 * mutex.
 */
#include "volumesources/CZIReader.h"

#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SizeArithmetic.h"

#include <glm/glm.hpp>
#include <glm/gtc/type_precision.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

namespace {

// The numbers are internal and never read from the file; GetSegmentKind derives them from the
// identifier text. Callers only compare with the one kind they expect, so a deleted or attachment
// segment is treated there like an unknown one.
enum SegmentKind : int32_t {
    SEGMENT_FILE = 0,
    SEGMENT_DIRECTORY = 1,
    SEGMENT_SUBBLOCK = 2,
    SEGMENT_METADATA = 3,
    SEGMENT_ATTACHMENT = 4,
    SEGMENT_ATTACHMENT_DIRECTORY = 5,
    SEGMENT_DELETED = 6,
    SEGMENT_UNKNOWN = 7,
};

constexpr size_t SegmentHeaderSize = 32;
// Must not exceed the length of m_fileHeader, because OpenFile reads this many bytes straight into
// that array.
constexpr size_t FileHeaderDataSize = 80;
constexpr size_t MetadataHeaderSize = 256;
constexpr size_t DirectoryHeaderSize = 128;
// A directory entry takes this fixed part plus DimensionEntrySize for each dimension, so one with
// 5 dimensions is 32 + 5 * 20 = 132 bytes long.
constexpr size_t EntryFixedSize = 32;
constexpr size_t DimensionEntrySize = 20;
// A sub-block's header part, from the start of its data to its metadata.
constexpr size_t SubBlockHeaderSize = 256;

// Taking the array by reference keeps its length in the type, so sizeof(id) is 16 here and not the
// size of a pointer.
SegmentKind GetSegmentKind(const char (&id)[16])
{
    // Eight bytes are compared, the terminator included, so a longer word that merely begins with
    // DELETED does not match.
    if (std::memcmp(id, "DELETED\0", 8) == 0)
        return SEGMENT_DELETED;
    // The identifier need not be terminated inside its 16 bytes.
    const std::string text(id, strnlen(id, sizeof(id)));
    if (text == "ZISRAWFILE")
        return SEGMENT_FILE;
    if (text == "ZISRAWDIRECTORY")
        return SEGMENT_DIRECTORY;
    if (text == "ZISRAWSUBBLOCK")
        return SEGMENT_SUBBLOCK;
    if (text == "ZISRAWMETADATA")
        return SEGMENT_METADATA;
    if (text == "ZISRAWATTACH")
        return SEGMENT_ATTACHMENT;
    if (text == "ZISRAWATTDIR")
        return SEGMENT_ATTACHMENT_DIRECTORY;
    return SEGMENT_UNKNOWN;
}

// Copying instead of casting the pointer allows fields at unaligned offsets, such as 6 and 18 in a
// directory entry. The bytes keep the host's order, so the value is right on a little-endian host.
// The caller must make sure that sizeof(T) bytes are there.
template <typename T> T ReadLE(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// True when [position, position + length) lies inside the file.
bool InsideCziFile(const SB::FileHandle& file, int64_t position, uint64_t length)
{
    const uint64_t fileSize = file.GetSize();
    // The length is compared with what remains after position, because position + length could
    // wrap. In a file of 1000 bytes, position 990 with length 20 fails as 20 > 10, while position
    // 1000 with length 0 passes. The sign test has to come first, before the cast to unsigned.
    return position >= 0 && static_cast<uint64_t>(position) <= fileSize &&
           length <= fileSize - static_cast<uint64_t>(position);
}

// Reads the segment header at position; false when it does not fit the file.
bool ReadSegmentKind(const SB::FileHandle& file, int64_t position, SegmentKind& kind)
{
    if (!InsideCziFile(file, position, SegmentHeaderSize))
        return false;
    char header[SegmentHeaderSize];
    // On success the stream stands just past the 32 header bytes. OpenFile, ReadMetadata and
    // ReadBlock rely on this and read the segment's data next without seeking.
    file.Seek(static_cast<size_t>(position));
    if (!file.Read(header, sizeof(header)))
        return false;
    char id[16];
    std::memcpy(id, header, sizeof(id));
    kind = GetSegmentKind(id);
    // True says only that the header was read. An unfamiliar identifier also gives true, with
    // SEGMENT_UNKNOWN, so callers have to check kind themselves.
    return true;
}

// Metadata numbers are written in the invariant culture: parse them without
// the process locale.
double ParseDouble(const char* text, double fallback)
{
    std::string_view view(text);
    // std::from_chars accepts neither leading white space nor a plus sign, so both are removed
    // first.
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front())))
        view.remove_prefix(1);
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    double value = fallback;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    // Text after the number is ignored, so "0.5 x" gives 0.5. Empty, non-numeric or out-of-range
    // text gives the fallback.
    return result.ec == std::errc() ? value : fallback;
}

// A count of the metadata as a 64-bit number: 0 when the text holds none (as
// for a missing element), false when it does not fit in 64 bits.
bool ParseCount(const char* text, int64_t& value)
{
    std::string_view view(text);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front())))
        view.remove_prefix(1);
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    value = 0;
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    // Only a number too large for 64 bits is an error. "512" gives 512, an empty text gives 0 and
    // true, and a number of 30 nines gives false.
    if (result.ec == std::errc::result_out_of_range)
        return false;
    if (result.ec != std::errc())
        value = 0;
    return true;
}

// Searches the whole tree and returns the first element of that name, at whatever depth. Without a
// match the node is null; pugixml lets callers chain on it, and its text reads as "", which is why
// they don't test for a missing element.
pugi::xml_node FindCziElement(const pugi::xml_document& document, const char* name)
{
    return document.find_node([name](pugi::xml_node node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
    });
}

// One dimension entry of a directory entry, as used.
struct Dimension {
    char name[4];
    int32_t start;
    int32_t size;
    int32_t storedSize; // differs from size in the sub-blocks of pyramid levels
};

// The caller guarantees that index is below the entry's dimension count. Index 4, the channel,
// starts at byte 80 of the entries. Bytes 12 to 15 of each one are not used.
Dimension DimensionAt(const std::vector<uint8_t>& entries, size_t index)
{
    const uint8_t* p = entries.data() + index * DimensionEntrySize;
    Dimension dimension;
    std::memcpy(dimension.name, p, 4);
    dimension.start = ReadLE<int32_t>(p + 4);
    dimension.size = ReadLE<int32_t>(p + 8);
    dimension.storedSize = ReadLE<int32_t>(p + 16);
    return dimension;
}

} // namespace

ProjectIO::Channels CZIReader::GetChannelsCount() const
{
    // Capped at four because that is the most ReadBlock can combine into one raster.
    const size_t count = std::min<size_t>(GetIncludedChannels().size(), 4);
    return static_cast<ProjectIO::Channels>(count);
}

bool CZIReader::OpenFile(const std::string& path)
{
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    // The description is cleared before anything can fail, so a reader that is opened again does
    // not keep the size, spacing or channels of the earlier file.
    m_size = glm::ivec3(0);
    m_voxelDimensions = glm::vec3(0.0f);
    SetIncludedChannels({});
    if (!m_file.Valid()) {
        VXLOG_WARNING("WARNING: CZI file %s cannot be opened.", path.c_str());
        m_file = SB::FileHandle();
        return false;
    }

    SegmentKind kind = SEGMENT_UNKNOWN;
    if (!ReadSegmentKind(m_file, 0, kind) || kind != SEGMENT_FILE) {
        VXLOG_WARNING("WARNING: Input file does not start with a ZISRAWFILE segment.");
        return false;
    }
    // Continues where ReadSegmentKind left the stream, at the data of the file segment. The bytes
    // are kept because ReadBlock later takes the directory position from them.
    if (!m_file.Read(reinterpret_cast<char*>(m_fileHeader.data()), FileHeaderDataSize)) {
        VXLOG_WARNING("WARNING: CZI file %s ends inside its file header.", path.c_str());
        return false;
    }
    // Byte 52 holds the directory position and byte 60 the metadata position. Zero counts as
    // absent, since the file's own header segment is at 0. Other values are checked against the
    // file size when they are used.
    if (ReadLE<int64_t>(m_fileHeader.data() + 52) == 0) {
        VXLOG_WARNING("WARNING: Missing subblock position.");
        return false;
    }
    if (ReadLE<int64_t>(m_fileHeader.data() + 60) == 0) {
        VXLOG_WARNING("WARNING: Missing metadata position.");
        return false;
    }
    return ReadMetadata(path);
}

bool CZIReader::ReadMetadata(const std::string& path)
{
    const int64_t position = ReadLE<int64_t>(m_fileHeader.data() + 60);
    SegmentKind kind = SEGMENT_UNKNOWN;
    // The second test covers the fixed metadata part as well, so the read below stays inside the
    // file. It moves nothing in the stream, which remains just past the segment header.
    if (!ReadSegmentKind(m_file, position, kind) || !InsideCziFile(m_file, position, SegmentHeaderSize + MetadataHeaderSize)) {
        VXLOG_WARNING("WARNING: CZI file %s: the metadata segment at %lld lies outside the file.", path.c_str(),
                      static_cast<long long>(position));
        return false;
    }
    // A wrong identifier is only reported; reading goes on, and the size checks below still apply.
    if (kind != SEGMENT_METADATA)
        std::fputs("WARNING: wrong metadata position.", stdout);
    uint8_t part[MetadataHeaderSize];
    if (!m_file.Read(reinterpret_cast<char*>(part), sizeof(part)))
        return false;
    const int32_t xmlSize = ReadLE<int32_t>(part);
    const int64_t xmlPosition = position + static_cast<int64_t>(SegmentHeaderSize + MetadataHeaderSize);
    // The sign is tested before the cast, as a negative size would become a huge unsigned one. The
    // range check also comes before the allocation, which keeps the buffer no larger than the
    // file.
    if (xmlSize < 0 || !InsideCziFile(m_file, xmlPosition, static_cast<uint64_t>(xmlSize))) {
        VXLOG_WARNING("WARNING: CZI file %s: its metadata size %d runs past the end of the file.", path.c_str(),
                      xmlSize);
        return false;
    }
    std::vector<char> xml(static_cast<size_t>(xmlSize));
    if (xmlSize > 0 && !m_file.Read(xml.data(), xml.size())) {
        VXLOG_WARNING("WARNING: CZI file %s: its metadata cannot be read.", path.c_str());
        return false;
    }
    auto document = std::make_shared<pugi::xml_document>();
    document->load_buffer(xml.data(), xml.size());

    // Sizes are read in 64 bits and refused beyond 32: a number cut to fit
    // would stand for a size the file never gave.
    const char* sizeNames[4] = {"SizeX", "SizeY", "SizeZ", "SizeC"};
    int64_t sizes[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        const char* text = FindCziElement(*document, sizeNames[i]).text().get();
        // A missing element passes as 0. A SizeX of 3000000000 fits in 64 bits but exceeds
        // INT32_MAX, so the file is refused; cut to 32 bits it would have become negative.
        if (!ParseCount(text, sizes[i]) || sizes[i] > INT32_MAX || sizes[i] < INT32_MIN) {
            VXLOG_ERROR("CZI file %s: its %s of %.40s is out of range.", path.c_str(), sizeNames[i], text);
            return false;
        }
    }
    const glm::ivec3 size(static_cast<int>(sizes[0]), static_cast<int>(sizes[1]), static_cast<int>(sizes[2]));
    if (size.x < 0 || size.y < 0 || size.z < 0) {
        VXLOG_WARNING("WARNING: CZI file %s: negative image size %d x %d x %d.", path.c_str(), size.x, size.y,
                      size.z);
        return false;
    }
    // A missing, zero or negative SizeC counts as one channel.
    m_channelCount = std::max(static_cast<int>(sizes[3]), 1);
    m_channelNames.clear();
    for (pugi::xml_node channel : FindCziElement(*document, "Channels").children())
        if (channel.type() == pugi::node_element)
            m_channelNames.push_back(channel.attribute("Name").value());

    std::vector<int32_t> included;
    // Starts with the first channels in file order, at most four: a file with 6 channels includes
    // 0, 1, 2 and 3.
    for (int32_t c = 0; c < std::min(m_channelCount, 4); ++c)
        included.push_back(c);
    SetIncludedChannels(included);

    m_frameCount = FindCziElement(*document, "TimeSeries").text().as_bool(false) ? 2 : 1;
    // The element's presence alone decides; its content is not looked at.
    m_tiled = static_cast<bool>(FindCziElement(*document, "TileAcquisitionMode"));
    const char* axes[3] = {"X", "Y", "Z"};
    for (int axis = 0; axis < 3; ++axis) {
        // There is one Distance element per axis, told apart by its Id attribute, so a search by
        // name alone would find the same one three times.
        pugi::xml_node distance = document->find_node([&](pugi::xml_node node) {
            return node.type() == pugi::node_element && std::strcmp(node.name(), "Distance") == 0 &&
                   std::strcmp(node.attribute("Id").value(), axes[axis]) == 0;
        });
        // The number is in the first child of Distance. If the element or its text is missing, the
        // null nodes lead to "" and the axis gets 0.
        const double metres = ParseDouble(distance.first_child().text().get(), 0.0);
        m_voxelDimensions[axis] = static_cast<float>(metres * 10000000.0);
    }
    const std::string pixelType = FindCziElement(*document, "PixelType").text().get();
    // Any other pixel type, or none at all, is treated as 8-bit samples.
    m_dataType = pixelType == "Gray16"   ? ProjectIO::UINT16
                 : pixelType == "Gray32" ? ProjectIO::UINT32
                                         : ProjectIO::UINT8;
    // Set last, after every check that can fail, so a refused file keeps the size 0 that OpenFile
    // gave it.
    m_size = size;
    return true;
}

Raster CZIReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    const std::vector<int32_t> included = GetIncludedChannels();
    const auto channelType = static_cast<Raster::DataType>(m_dataType);
    const uint32_t bytesPerVoxel = Raster::GetBytesPerVoxel(channelType);
    // One raster per distinct channel, made before the file is touched, so areas without a tile
    // stay as constructed. A channel listed twice shares one raster here and is still combined
    // twice at the end.
    std::map<int32_t, Raster> channels;
    for (int32_t channel : included)
        channels[channel] = Raster::ConstructEmpty(channelType, size);

    if (m_file.Valid()) {
        const std::string path = SB::PathToUtf8(m_file.GetPath());
        // Held for the whole walk: each read depends on the seek or read before it, so another
        // thread moving the stream in between would mix up entries and tiles.
        std::lock_guard<std::mutex> lock(m_fileMutex);
        const int64_t directoryPosition = ReadLE<int64_t>(m_fileHeader.data() + 52);
        SegmentKind kind = SEGMENT_UNKNOWN;
        uint8_t directoryPart[DirectoryHeaderSize];
        if (!ReadSegmentKind(m_file, directoryPosition, kind) ||
            !m_file.Read(reinterpret_cast<char*>(directoryPart), sizeof(directoryPart))) {
            VXLOG_ERROR("CZI file %s: the directory segment at %lld lies outside the file.", path.c_str(),
                        static_cast<long long>(directoryPosition));
            // Without a directory no tile can be found, so the whole read fails. A damaged tile
            // further down costs only its own area.
            return Raster();
        }
        if (kind != SEGMENT_DIRECTORY)
            std::fputs("WARNING: Incorrect directory segment ID.", stdout);
        const uint32_t entryCount = ReadLE<uint32_t>(directoryPart);
        int64_t entryPosition = directoryPosition + static_cast<int64_t>(SegmentHeaderSize + DirectoryHeaderSize);
        bool compressedSeen = false;
        for (uint32_t entry = 0; entry < entryCount; ++entry) {
            // A lying count ends at the file's end, never beyond it.
            uint8_t fixed[EntryFixedSize];
            if (!InsideCziFile(m_file, entryPosition, EntryFixedSize)) {
                VXLOG_ERROR("CZI file %s: its directory claims %u entries but ends after %u.", path.c_str(),
                            entryCount, entry);
                // Entries differ in length, so once one is unreadable the next cannot be located.
                // The walk ends, and the tiles placed so far are kept.
                break;
            }
            m_file.Seek(static_cast<size_t>(entryPosition));
            m_file.Read(reinterpret_cast<char*>(fixed), sizeof(fixed));
            const int32_t dimensionCount = ReadLE<int32_t>(fixed + 28);
            // A negative count must be caught before the cast to unsigned. The bound also limits
            // the allocation below to bytes that the file really has.
            if (dimensionCount < 0 ||
                !InsideCziFile(m_file, entryPosition + static_cast<int64_t>(EntryFixedSize),
                        static_cast<uint64_t>(dimensionCount) * DimensionEntrySize)) {
                VXLOG_ERROR("CZI file %s: directory entry %u claims %d dimensions, past the end of the file.",
                            path.c_str(), entry, dimensionCount);
                break;
            }
            // Worked out from this entry's start, not from the stream, because reading a tile
            // moves the stream elsewhere. An entry at 1000 with 5 dimensions puts the next one at
            // 1132.
            const int64_t nextEntry =
                entryPosition + static_cast<int64_t>(EntryFixedSize + dimensionCount * DimensionEntrySize);
            if (dimensionCount == 0) {
                entryPosition = nextEntry;
                continue;
            }
            // The sub-block repeats these entries; the directory's copy is used
            // because it has no 10-entry limit.
            std::vector<uint8_t> dimensions(static_cast<size_t>(dimensionCount) * DimensionEntrySize);
            // The stream stands just after the entry's fixed part, where its dimensions begin.
            m_file.Read(reinterpret_cast<char*>(dimensions.data()), dimensions.size());
            entryPosition = nextEntry;
            if (dimensionCount < 5)
                continue; // no channel to place it in

            // The fifth dimension's start is the channel index. Skipping channels that were not
            // asked for also ensures that channels[channel] below finds an existing raster.
            const int32_t channel = DimensionAt(dimensions, 4).start;
            if (channels.find(channel) == channels.end())
                continue;
            bool otherFrame = false;
            for (int32_t d = 0; d < dimensionCount; ++d) {
                const Dimension dimension = DimensionAt(dimensions, static_cast<size_t>(d));
                // The time dimension is looked up by name, as it may be at any position. The
                // second byte is tested so that only the exact name "T" counts.
                if (dimension.name[0] == 'T' && dimension.name[1] == '\0' && dimension.start != frame)
                    otherFrame = true;
            }
            if (otherFrame)
                continue;

            // In 64 bits the sum of two 32-bit values, tile start plus size, cannot overflow.
            glm::i64vec3 tileStart, tileSize;
            bool pyramidLevel = false;
            for (int axis = 0; axis < 3; ++axis) {
                const Dimension dimension = DimensionAt(dimensions, static_cast<size_t>(axis));
                tileStart[axis] = dimension.start;
                tileSize[axis] = dimension.size;
                pyramidLevel = pyramidLevel || dimension.storedSize != dimension.size;
            }
            // A reduced copy of full-resolution tiles that the file holds too.
            if (pyramidLevel)
                continue;
            if (tileSize.x <= 0 || tileSize.y <= 0 || tileSize.z <= 0)
                continue;
            // The overlap of tile and block in image coordinates, with end exclusive. For a block
            // at x = 100 with width 64 and a tile at x = 80 with width 50, start is 100 and end is
            // 130.
            const glm::i64vec3 start = glm::max(tileStart, glm::i64vec3(offset));
            const glm::i64vec3 end = glm::min(tileStart + tileSize, glm::i64vec3(offset) + glm::i64vec3(size));
            if (start.x >= end.x || start.y >= end.y || start.z >= end.z)
                continue; // touches the block at most

            const int32_t compression = ReadLE<int32_t>(fixed + 18);
            // Tested after the overlap, so a compressed tile is reported only if this block needs
            // it, and once per call, not once per tile.
            if (compression != 0) {
                if (!compressedSeen)
                    VXLOG_ERROR("CZI file %s: compressed tiles (compression %d) are not supported; their area "
                                "stays empty.",
                                path.c_str(), compression);
                compressedSeen = true;
                continue;
            }

            const int64_t subBlockPosition = ReadLE<int64_t>(fixed + 6);
            uint8_t subBlockHeader[16];
            // The order matters: the first call seeks and reads the segment header, the second
            // only checks a range, and the last reads the 16 bytes that follow the header.
            if (!ReadSegmentKind(m_file, subBlockPosition, kind) ||
                !InsideCziFile(m_file, subBlockPosition + static_cast<int64_t>(SegmentHeaderSize), SubBlockHeaderSize) ||
                !m_file.Read(reinterpret_cast<char*>(subBlockHeader), sizeof(subBlockHeader))) {
                VXLOG_ERROR("CZI file %s: the sub-block at %lld lies outside the file.", path.c_str(),
                            static_cast<long long>(subBlockPosition));
                continue;
            }
            if (kind != SEGMENT_SUBBLOCK)
                std::fputs("WARNING: Incorrect sub-block segment ID.", stdout);
            const int32_t metadataSize = ReadLE<int32_t>(subBlockHeader);
            const int64_t dataSize = ReadLE<int64_t>(subBlockHeader + 8);
            if (dataSize == 0)
                continue;
            // The product saturates instead of wrapping, so an absurd tile size fails the
            // comparison with dataSize below and cannot pass as a small number.
            const uint64_t tileBytes =
                SB::MultiplySizes(static_cast<uint64_t>(tileSize.x), static_cast<uint64_t>(tileSize.y),
                                  static_cast<uint64_t>(tileSize.z), bytesPerVoxel);
            // The pixels follow the segment header, the fixed header part and the sub-block's own
            // metadata. With 100 bytes of metadata they start 32 + 256 + 100 = 388 bytes after the
            // sub-block.
            const int64_t dataPosition =
                subBlockPosition + static_cast<int64_t>(SegmentHeaderSize + SubBlockHeaderSize) + metadataSize;
            // The signs are tested before dataSize is cast to unsigned. Data longer than the tile
            // is accepted, and only the first tileBytes of it are read.
            if (metadataSize < 0 || dataSize < 0 || static_cast<uint64_t>(dataSize) < tileBytes ||
                !InsideCziFile(m_file, dataPosition, static_cast<uint64_t>(dataSize))) {
                VXLOG_ERROR("CZI file %s: the sub-block at %lld (metadata %d bytes, data %lld bytes) does not hold "
                            "its %lld x %lld x %lld tile inside the file.",
                            path.c_str(), static_cast<long long>(subBlockPosition), metadataSize,
                            static_cast<long long>(dataSize), static_cast<long long>(tileSize.x),
                            static_cast<long long>(tileSize.y), static_cast<long long>(tileSize.z));
                continue;
            }

            // The tile's bytes are within the file, so its raster is no larger
            // than the file.
            Raster tile = Raster::ConstructEmpty(channelType, glm::ivec3(tileSize));
            std::vector<char> bytes(static_cast<size_t>(tileBytes));
            m_file.Seek(static_cast<size_t>(dataPosition));
            if (!tile.Valid() || !m_file.Read(bytes.data(), bytes.size())) {
                VXLOG_ERROR("CZI file %s: the tile of the sub-block at %lld cannot be read.", path.c_str(),
                            static_cast<long long>(subBlockPosition));
                continue;
            }
            const size_t rowBytes = static_cast<size_t>(tileSize.x) * bytesPerVoxel;
            const char* source = bytes.data();
            // The first stored row goes to the highest y. In a tile of three rows and one plane,
            // the rows land at y = 2, 1 and 0. The source pointer just moves on by one packed row
            // at a time.
            for (int64_t y = tileSize.y - 1; y >= 0; --y)
                for (int64_t z = 0; z < tileSize.z; ++z) {
                    std::memcpy(tile.GetScanLinePtr(static_cast<int>(y), static_cast<int>(z)), source, rowBytes);
                    source += rowBytes;
                }
            // The crop is relative to the tile and the target relative to the block. In the
            // example above, 30 columns from tile column 20 go to block column 0.
            channels[channel].Place(tile.Crop(glm::ivec3(start - tileStart), glm::ivec3(end - start)),
                                    glm::ivec3(start - glm::i64vec3(offset)));
        }
    }

    // Channels are combined in the order of the included list, not in the map's ascending order.
    // The lock is already released here, since the rasters belong to this call alone.
    switch (included.size()) {
    case 1:
        return channels[included[0]];
    case 2:
        return Raster::Combine(channels[included[0]], channels[included[1]]);
    case 3:
        return Raster::Combine(channels[included[0]], channels[included[1]], channels[included[2]]);
    case 4:
        return Raster::Combine(channels[included[0]], channels[included[1]], channels[included[2]],
                               channels[included[3]]);
    default:
        return Raster();
    }
}
