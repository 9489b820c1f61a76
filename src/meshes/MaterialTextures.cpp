/*
 * Turns a mesh's material images into one stacked raster and saves it as the mesh's material
 * record. Saving runs in two rounds: the first opens the readers, which settles the slice size and
 * finds the first readable image, and the second decodes the pixels into the stack. That first
 * image also fixes the pixel type, and the conversion function brings the others to it. The
 * database is touched last, so a failure while reading, stacking or packing leaves an existing
 * record as it was.
 */
#include "meshes/MaterialTextures.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "volumesources/JPEGReader.h"
#include "volumesources/PNGReader.h"

#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace Meshes {

namespace {

// Keeps the leading dot and drops trailing blanks, so "wood.PNG " gives ".png". Only A to Z are
// lowered, which makes the result independent of the locale.
std::string LoweredExtension(const std::string& path)
{
    std::string extension = SB::PathToUtf8(SB::PathFromUtf8(path).extension());
    while (!extension.empty() && (extension.back() == ' ' || extension.back() == '\t'))
        extension.pop_back();
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Limits conversion to 1 to 4 channels of unsigned 8 or 16 bits. ConvertPixels relies on this for
// its four-entry pixel buffer and its choice between one and two bytes.
bool Convertible(int32_t type)
{
    const uint32_t channels = Raster::GetChannelCount(static_cast<Raster::DataType>(type));
    const Raster::ComponentKind kind = Raster::GetComponentKind(static_cast<Raster::DataType>(type));
    return channels >= 1 && channels <= 4 && (kind == Raster::KIND_UINT8 || kind == Raster::KIND_UINT16);
}

} // namespace

// Each pixel is widened to 16 bits, its channels are rearranged, and the result is narrowed if the
// target is 8-bit. One path thus serves all pairs of types.
Raster ConvertPixels(const Raster& source, int32_t type)
{
    const auto fromType = source.GetDataType();
    const auto toType = static_cast<Raster::DataType>(type);
    if (!source.Valid() || !Convertible(fromType) || !Convertible(toType))
        return Raster();
    const uint32_t fromChannels = Raster::GetChannelCount(fromType);
    const uint32_t toChannels = Raster::GetChannelCount(toType);
    const bool fromWide = Raster::GetComponentKind(fromType) == Raster::KIND_UINT16;
    const bool toWide = Raster::GetComponentKind(toType) == Raster::KIND_UINT16;
    // Grey with alpha has its alpha second, colour with alpha fourth.
    const int fromAlpha = fromChannels == 2 ? 1 : fromChannels == 4 ? 3 : -1;
    const int toAlpha = toChannels == 2 ? 1 : toChannels == 4 ? 3 : -1;
    const glm::ivec3 size = source.GetSize();
    Raster result = Raster::ConstructEmpty(toType, size);
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            const uint8_t* in = source.GetScanLinePtr(y, z);
            uint8_t* out = result.GetScanLinePtr(y, z);
            for (int x = 0; x < size.x; ++x) {
                uint16_t value[4];
                for (uint32_t c = 0; c < fromChannels; ++c) {
                    // Byte offset within the row: x = 2, c = 1 of a 16-bit RGB row is (2 * 3 + 1)
                    // * 2 = 14. The 16-bit values are copied with memcpy, which needs no alignment
                    // of the row pointer.
                    const size_t at = (static_cast<size_t>(x) * fromChannels + c) * (fromWide ? 2 : 1);
                    uint16_t v;
                    if (fromWide)
                        std::memcpy(&v, in + at, 2);
                    else
                        v = static_cast<uint16_t>(in[at] * 257);
                    value[c] = v;
                }
                // A source without alpha counts as opaque; 0xFFFF narrows to 255 in an 8-bit
                // target.
                const uint16_t alpha = fromAlpha >= 0 ? value[fromAlpha] : 0xFFFF;
                const bool fromColour = fromChannels >= 3;
                for (uint32_t c = 0; c < toChannels; ++c) {
                    uint16_t v;
                    // A grey source feeds its one value to each colour channel. A colour source
                    // has at least three channels, so value[c] is filled for any target channel
                    // that is not alpha, and a grey target takes c = 0.
                    if (static_cast<int>(c) == toAlpha)
                        v = alpha;
                    else
                        v = fromColour ? value[c] : value[0];
                    // Widening by 257 and keeping the high byte gives 8-bit values back exactly:
                    // 200 becomes 51400, and 51400 >> 8 is 200.
                    const size_t at = (static_cast<size_t>(x) * toChannels + c) * (toWide ? 2 : 1);
                    if (toWide)
                        std::memcpy(out + at, &v, 2);
                    else
                        out[at] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
    return result;
}

bool SaveMaterialTextures(const std::string& meshName, const std::vector<std::string>& imageFiles,
                          ProjectIO::DBAccessor& db)
{
    if (imageFiles.empty()) {
        Print(LOG_WARNING, "Image files not found, aborting");
        return false;
    }
    // Slot i belongs to material i and stays null for an empty or unreadable entry. The slices
    // therefore keep the materials' order even when images are left out.
    std::vector<std::unique_ptr<IReader>> readers(imageFiles.size());
    int maxWidth = 1, maxHeight = 1;
    int first = -1;
    for (size_t i = 0; i < imageFiles.size(); ++i) {
        const std::string& file = imageFiles[i];
        if (file.empty())
            continue;
        const std::string extension = LoweredExtension(file);
        std::unique_ptr<IReader> reader;
        // The extension alone chooses the decoder; the file's contents are not probed.
        if (extension == ".png") {
            auto png = std::make_unique<PNGReader>();
            if (png->OpenFiles({file}))
                reader = std::move(png);
        } else if (extension == ".jpg" || extension == ".jpeg") {
            auto jpeg = std::make_unique<JPEGReader>();
            if (jpeg->OpenFiles({file}))
                reader = std::move(jpeg);
        } else {
            // Not an image this store takes: nothing is stored.
            return false;
        }
        // A file that its decoder cannot open costs only its own slice, whereas an extension of
        // another kind ends the whole call above.
        if (!reader) {
            Print(LOG_WARNING, "Material image %s cannot be read", file.c_str());
            continue;
        }
        Print(LOG_INFO, "Image file %s decoded", SB::PathToUtf8(SB::PathFromUtf8(file).filename()).c_str());
        const glm::ivec3 size = reader->GetSize();
        maxWidth = std::max(maxWidth, size.x);
        maxHeight = std::max(maxHeight, size.y);
        if (first < 0)
            first = static_cast<int>(i);
        readers[i] = std::move(reader);
    }
    if (first < 0) {
        Print(LOG_WARNING, "Image files not found, aborting");
        return false;
    }

    auto readWhole = [](IReader& reader) {
        const glm::ivec3 size = reader.GetSize();
        return reader.ReadBlock(glm::ivec3(0), glm::ivec3(size.x, size.y, 1), 0, 0);
    };
    // Decoded ahead of the others because its type is needed to allocate the stack. If it opens
    // but does not decode, the call ends here.
    Raster firstImage = readWhole(*readers[first]);
    if (!firstImage.Valid()) {
        Print(LOG_WARNING, "Image files not found, aborting");
        return false;
    }
    const Raster::DataType type = firstImage.GetDataType();
    Raster stack;
    // A single image keeps its own width; the rounding to a multiple of 4 applies only to a real
    // stack.
    if (imageFiles.size() == 1) {
        stack = firstImage;
    } else {
        // Integer division after adding 3 rounds up: 1021 becomes 1024 / 4 * 4 = 1024, and 1024
        // stays 1024.
        const int width = (maxWidth + 3) / 4 * 4;
        stack = Raster::ConstructEmpty(type, glm::ivec3(width, maxHeight, static_cast<int>(imageFiles.size())));
        for (size_t i = 0; i < readers.size(); ++i) {
            if (!readers[i])
                continue;
            // The first image is already in memory and is not read twice.
            Raster image = static_cast<int>(i) == first ? firstImage : readWhole(*readers[i]);
            // ConvertPixels returns an invalid raster for types it does not handle, so the check
            // below catches both a failed decode and a failed conversion.
            if (image.Valid() && image.GetDataType() != type)
                image = ConvertPixels(image, type);
            if (!image.Valid()) {
                Print(LOG_WARNING, "Material image %s cannot be placed; its slice stays empty", imageFiles[i].c_str());
                continue;
            }
            stack.PlaceResized(image, glm::ivec3(0, 0, static_cast<int>(i)), glm::ivec3(width, maxHeight, 1));
        }
    }
    Print(LOG_INFO, "material texture images combined");

    ProjectIO::MeshMaterialRecord record;
    record.dataType = type;
    // Taken from the stack and not from the maxima above, because a lone image has not been
    // rounded.
    record.width = stack.GetSize().x;
    record.height = stack.GetSize().y;
    record.depth = stack.GetSize().z;
    // Packing comes before the delete below, so a failure here does not cost the mesh its old
    // record.
    if (!ProjectIO::PackTextureBlock(stack.GetData(), stack.GetDataSize(), record.texture))
        return false;
    int32_t compressedSize = -1;
    // The packed block begins with its compressed size as a 32-bit integer, negative when the
    // pixels are stored uncompressed. It is read here only to choose the log message.
    std::memcpy(&compressedSize, record.texture.bytes.data(), sizeof(compressedSize));
    Print(LOG_INFO, compressedSize >= 0 ? "Material texture compressed" : "Compression not required");

    const std::string recordKey = ProjectIO::MeshKey(ProjectIO::Keys::kMeshMaterials, meshName);
    std::string key;
    // The old record is removed under the plain key, while the new one is written under the key
    // that ExperimentKey fills in. Both steps must succeed before anything is put.
    if (!db.Delete(recordKey) || !db.ExperimentKey(recordKey, key)) {
        Print(LOG_ERROR, "Could not store the material textures of %s.", meshName.c_str());
        return false;
    }
    db.PutRecord(key, record);
    Print(LOG_INFO, "All materials saved in project data.");
    return true;
}

} // namespace Meshes
