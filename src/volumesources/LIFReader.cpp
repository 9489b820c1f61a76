/*
 * Reads the file's XML description once, then serves planes by seeking straight to their samples.
 * OpenFile checks the description, stores geometry, channels and sample type, and leaves the
 * stream just past the XML, where MapImageBlocks starts to walk the memory blocks. That walk fills
 * m_memoryBlocks, the only link between a frame number and a place in the file. ReadBlock looks
 * the frame up there, reads one single-channel plane per channel and combines them. OpenFile has
 * to finish first, because reads depend on the members it sets.
 */
#include "volumesources/LIFReader.h"

#include "projectstore/ProjectTypes.h"
#include "foundation/Assert.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// A file starting with another value is only logged as suspect; the later checks on length,
// version and dimensions decide whether it opens.
constexpr int32_t HeaderTestValue = 112;
// Test value, length, test byte and character count before the XML.
constexpr int64_t XmlOffset = 13;

// Searches the whole tree and gives the first match, so the first image described wins. Without a
// match the node is null; pugixml gives null nodes no children and default attribute values, so
// callers chain on the result and test the values instead.
pugi::xml_node FindLifElement(const pugi::xml_document& document, const char* name)
{
    return document.find_node([name](pugi::xml_node node) {
        return node.type() == pugi::node_element && std::strcmp(node.name(), name) == 0;
    });
}

// Text and comment nodes are passed over. A null node has no children and counts 0, which OpenFile
// refuses as a file without channels.
size_t ElementChildCount(pugi::xml_node node)
{
    size_t count = 0;
    for (pugi::xml_node child : node.children())
        if (child.type() == pugi::node_element)
            ++count;
    return count;
}

// A physical length in metres ("5.12e-004"), parsed without the process
// locale: the files come from machines of any locale.
double ParseLength(const char* text)
{
    // std::from_chars accepts neither leading white space nor a plus sign, so both are stripped
    // first: " +5.12e-004" is parsed as "5.12e-004".
    std::string_view view(text);
    while (!view.empty() && std::isspace(static_cast<unsigned char>(view.front())))
        view.remove_prefix(1);
    if (!view.empty() && view.front() == '+')
        view.remove_prefix(1);
    double value = 0.0;
    // Parsing stops at the first character that cannot belong to the number, so trailing text is
    // ignored. Text without a number, or one out of range, gives 0.
    const auto result = std::from_chars(view.data(), view.data() + view.size(), value);
    return result.ec == std::errc() ? value : 0.0;
}

// Compares the length with the bytes left instead of adding it to the position, so a huge length
// from the file cannot wrap around. In a file of 100 bytes, position 90 with length 10 fits and
// length 11 does not; the negative test has to come before the cast.
bool InsideLifFile(const SB::FileHandle& file, int64_t position, uint64_t length)
{
    const uint64_t fileSize = file.GetSize();
    return position >= 0 && static_cast<uint64_t>(position) <= fileSize &&
           length <= fileSize - static_cast<uint64_t>(position);
}

} // namespace

void LIFReader::Clear()
{
    m_dataType = ProjectIO::UINT8;
    m_channelCount = 0;
    m_frameCount = 1;
    m_size = glm::ivec3(0);
    m_voxelDimensions = glm::vec3(0.0f);
    m_version = 0;
    m_memoryBlocks.clear();
}

void LIFReader::OpenFile(const std::string& path)
{
    // Each early return below relies on this: the members are set only after the last check, so a
    // refused file leaves the cleared values and not those of a file opened before.
    Clear();
    m_file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!m_file.Valid()) {
        VXLOG_ERROR("ERROR: Could not open specified LIF file");
        Print(LOG_ERROR, "LIF file: %s", path.c_str());
        m_file = SB::FileHandle();
        return;
    }
    int32_t testValue = 0;
    int32_t length = 0;
    if (!m_file.ReadInt(testValue) || !m_file.ReadInt(length)) {
        VXLOG_ERROR("LIF file %s is too short for its header.", path.c_str());
        return;
    }
    if (testValue != HeaderTestValue)
        VXLOG_ERROR("Incorrect test byte read before header of LIF file. Metadata is not guaranteed.");
    // The length covers the test byte, the character count and the XML.
    if (length < 5 || !InsideLifFile(m_file, 8, static_cast<uint64_t>(length))) {
        VXLOG_ERROR("LIF file %s: its header length %d does not fit the file (%zu bytes).", path.c_str(), length,
                    m_file.GetSize());
        return;
    }
    // The length also counts the test byte and the four-byte character count, so a length of 1005
    // means 1000 bytes of XML. The check above keeps the subtraction from going below zero.
    std::vector<char> xml(static_cast<size_t>(length - 5));
    m_file.Seek(static_cast<size_t>(XmlOffset));
    if (!xml.empty() && !m_file.Read(xml.data(), xml.size())) {
        VXLOG_ERROR("LIF file %s: its XML description cannot be read.", path.c_str());
        return;
    }
    // The encoding is detected from the bytes, and pugixml converts the text while loading, so
    // names and values can be compared as plain char strings below.
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed)
        Print(LOG_WARNING, "LIF file %s: its XML description is malformed (%s); reading what was parsed.",
              path.c_str(), parsed.description());

    // A missing element or attribute gives 0 and is refused here, which also catches a description
    // cut off before it. The version later selects the width of the size field in MapImageBlocks.
    const int32_t version = FindLifElement(document, "LMSDataContainerHeader").attribute("Version").as_int(0);
    if (version != 1 && version != 2) {
        VXLOG_ERROR("LIF file %s: unknown file version %d.", path.c_str(), version);
        return;
    }

    const pugi::xml_node channels = FindLifElement(document, "Channels");
    const size_t channelCount = ElementChildCount(channels);
    if (channelCount == 0) {
        VXLOG_ERROR("LIF file %s describes no channels.", path.c_str());
        return;
    }
    // The last child may be text or a comment, so step back to the last element. One exists, since
    // at least one channel was counted.
    pugi::xml_node lastChannel = channels.last_child();
    while (lastChannel && lastChannel.type() != pugi::node_element)
        lastChannel = lastChannel.previous_sibling();
    // The last channel sets the sample type for all channels. A resolution of 8 gives UINT8, 12
    // gives UINT16 and 32 gives UINT32; a missing one counts as 0 and gives UINT8.
    const int resolution = lastChannel.attribute("Resolution").as_int(0);
    const ProjectIO::DataType dataType = resolution <= 8    ? ProjectIO::UINT8
                                         : resolution <= 16 ? ProjectIO::UINT16
                                                            : ProjectIO::UINT32;

    // An axis the description leaves out is one voxel thick.
    glm::ivec3 size(1);
    glm::vec3 voxelDimensions(0.0f);
    int axis = 0;
    // The first three elements give x, y and z in document order; later ones are ignored.
    for (pugi::xml_node dimension : FindLifElement(document, "Dimensions").children()) {
        if (dimension.type() != pugi::node_element)
            continue;
        if (axis == 3)
            break;
        const int32_t elements = dimension.attribute("NumberOfElements").as_int(0);
        // Besides being a useless extent, zero would be the divisor of the voxel size below.
        if (elements <= 0) {
            VXLOG_ERROR("LIF file %s: dimension %d has %d elements.", path.c_str(), axis + 1, elements);
            return;
        }
        // The voxel size is the length of the axis divided by its element count: 5.12e-4 m over
        // 512 elements gives 1e-6 m.
        size[axis] = elements;
        voxelDimensions[axis] =
            static_cast<float>(ParseLength(dimension.attribute("Length").value())) / static_cast<float>(elements);
        ++axis;
    }
    if (axis == 0) {
        VXLOG_ERROR("LIF file %s describes no dimensions.", path.c_str());
        return;
    }
    // A plane must come from the file; this also bounds the zero planes
    // given for frames without data.
    const uint64_t planeBytes = static_cast<uint64_t>(size.x) * static_cast<uint64_t>(size.y) *
                                Raster::GetBytesPerComponent(static_cast<Raster::ComponentKind>(dataType));
    if (planeBytes > m_file.GetSize()) {
        VXLOG_ERROR("LIF file %s: its %d x %d planes are larger than the file.", path.c_str(), size.x, size.y);
        return;
    }

    size_t frames = 0;
    for (pugi::xml_node stamp : FindLifElement(document, "TimeStampList").children()) {
        (void)stamp;
        ++frames;
    }

    // All checks have passed; only from here on does the reader change. m_version has to be set
    // before MapImageBlocks runs.
    m_version = version;
    // ReadBlock can combine at most four planes.
    m_channelCount = static_cast<int32_t>(std::min<size_t>(channelCount, 4));
    m_dataType = dataType;
    m_size = size;
    m_voxelDimensions = voxelDimensions;
    // A description without time stamps still has one frame.
    m_frameCount = static_cast<int32_t>(std::max<size_t>(std::min<size_t>(frames, INT32_MAX), 1));
    // The length counts from byte 8, behind the two leading integers, so this is the first byte
    // after the XML and the start of the first memory block.
    m_file.Seek(static_cast<size_t>(8 + static_cast<int64_t>(length)));
    MapImageBlocks(path);
}

// Goes from block to block by their stated sizes. At the first block that does not fit the file
// the walk stops, and the blocks mapped until then stay usable.
void LIFReader::MapImageBlocks(const std::string& path)
{
    const int64_t fileSize = static_cast<int64_t>(m_file.GetSize());
    int64_t position = static_cast<int64_t>(m_file.Tell());
    int32_t index = 0;
    // Nine bytes before the size field, the size itself (4 bytes in version 1, otherwise 8), a
    // test byte and a four-byte name length: 18 or 22.
    const int64_t fixedSize = m_version == 1 ? 18 : 22;
    while (position < fileSize) {
        if (!InsideLifFile(m_file, position, static_cast<uint64_t>(fixedSize))) {
            VXLOG_ERROR("LIF file %s: truncated memory block header at %lld.", path.c_str(),
                        static_cast<long long>(position));
            return;
        }
        m_file.Seek(static_cast<size_t>(position + 9));
        int64_t memorySize = 0;
        if (m_version == 1) {
            // Read as unsigned, so that a block of 2 GiB or more does not turn negative.
            uint32_t size32 = 0;
            m_file.ReadUInt(size32);
            memorySize = size32;
        } else {
            m_file.ReadInt64(memorySize);
        }
        int8_t testByte = 0;
        int32_t nameLength = 0;
        m_file.ReadByte(testByte);
        m_file.ReadInt(nameLength);
        const int64_t namePosition = position + fixedSize;
        // Name characters take two bytes each. The count is widened before it is doubled, so the
        // product cannot overflow.
        if (nameLength < 0 || !InsideLifFile(m_file, namePosition, static_cast<uint64_t>(nameLength) * 2)) {
            VXLOG_ERROR("LIF file %s: the memory block at %lld has a name of %d characters, past the file's end.",
                        path.c_str(), static_cast<long long>(position), nameLength);
            return;
        }
        const int64_t dataPosition = namePosition + static_cast<int64_t>(nameLength) * 2;
        // The 64-bit size is signed and may be negative in a damaged file; it has to be refused
        // before the cast makes it huge.
        if (memorySize < 0 || !InsideLifFile(m_file, dataPosition, static_cast<uint64_t>(memorySize))) {
            VXLOG_ERROR("LIF file %s: the memory block at %lld claims %lld bytes, past the file's end.",
                        path.c_str(), static_cast<long long>(position), static_cast<long long>(memorySize));
            return;
        }
        // An empty block uses up no index: sizes 0, 500, 0, 500 give frames 0 and 1.
        if (memorySize != 0)
            m_memoryBlocks[index++] = MemoryBlock{dataPosition, memorySize};
        // Moves on by at least the fixed header size, so the loop ends even when blocks hold no
        // data.
        position = dataPosition + memorySize;
    }
}

Raster LIFReader::ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame)
{
    if (offset.x != 0 || offset.y != 0 || offset.z < 0 || offset.z >= m_size.z || size.x != m_size.x ||
        size.y != m_size.y || size.z != 1) {
        VXASSERT(false, "Reading arbitrary block from tiff not supported");
        return Raster();
    }
    VXASSERT(m_channelCount > 0, "LIFReader::ReadBlock: no readable LIF file is open");
    if (m_channelCount <= 0)
        return Raster();

    std::lock_guard<std::mutex> lock(m_fileMutex);
    const uint64_t sampleBytes = Raster::GetBytesPerComponent(static_cast<Raster::ComponentKind>(m_dataType));
    // Rows are packed without padding in the file, while raster rows may be padded.
    const uint64_t rowBytes = static_cast<uint64_t>(m_size.x) * sampleBytes;
    const uint64_t planeBytes = rowBytes * static_cast<uint64_t>(m_size.y);
    const Raster::DataType channelType =
        ProjectIO::DataTypeAndChannelToRasterType(m_dataType, ProjectIO::SingleChannel);
    const auto block = m_memoryBlocks.find(frame);

    std::vector<Raster> planes;
    std::vector<char> bytes;
    for (int32_t channel = 0; channel < m_channelCount; ++channel) {
        Raster plane = Raster::ConstructEmpty(channelType, size);
        // Stored before it is filled: the samples read into plane below have to reach this entry
        // through shared pixels.
        planes.push_back(plane);
        if (block == m_memoryBlocks.end() || !plane.Valid())
            continue;
        // With 2 channels, channel 1 of slice 3 starts after 3 * 2 + 1 = 7 planes.
        const uint64_t start =
            (static_cast<uint64_t>(offset.z) * static_cast<uint64_t>(m_channelCount) + channel) * planeBytes;
        // With planes of 100 bytes in a block of 700, a start of 600 fits; a start of 700 passes
        // the first test but leaves 0 bytes and fails the second. Subtracting after the first test
        // cannot wrap.
        if (start > static_cast<uint64_t>(block->second.size) ||
            planeBytes > static_cast<uint64_t>(block->second.size) - start) {
            VXLOG_ERROR("LIF file %s: plane %d of channel %d lies outside memory block %d (%lld bytes).",
                        SB::PathToUtf8(m_file.GetPath()).c_str(), offset.z, channel, frame,
                        static_cast<long long>(block->second.size));
            continue;
        }
        m_file.Seek(static_cast<size_t>(block->second.position + static_cast<int64_t>(start)));
        bool read = true;
        // Without padding the plane is read in one go. Otherwise it goes through a buffer and is
        // copied row by row, or the rows would shift against each other.
        if (plane.GetScanLineSizeAligned() == rowBytes) {
            read = m_file.Read(reinterpret_cast<char*>(plane.GetData()), static_cast<size_t>(planeBytes));
        } else {
            bytes.resize(static_cast<size_t>(planeBytes));
            read = m_file.Read(bytes.data(), bytes.size());
            for (int y = 0; read && y < m_size.y; ++y)
                std::memcpy(plane.GetScanLinePtr(y, 0), bytes.data() + static_cast<size_t>(rowBytes) * y,
                            static_cast<size_t>(rowBytes));
        }
        if (!read) {
            VXLOG_ERROR("LIF file %s: plane %d of channel %d cannot be read.", SB::PathToUtf8(m_file.GetPath()).c_str(),
                        offset.z, channel);
            // A failed read may have filled part of the plane, so a fresh one takes its place.
            planes.back() = Raster::ConstructEmpty(channelType, size);
        }
    }

    // The count is 1 to 4 here, so the default case is four channels.
    switch (m_channelCount) {
    case 1:
        return planes[0];
    case 2:
        return Raster::Combine(planes[0], planes[1]);
    case 3:
        return Raster::Combine(planes[0], planes[1], planes[2]);
    default:
        return Raster::Combine(planes[0], planes[1], planes[2], planes[3]);
    }
}
