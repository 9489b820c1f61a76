// Seeds of the foundation's formats: zip archives, raster files, settings
// documents, serialised values, and the PVR textures the engine ships.
#include "MakeFuzzSeeds.h"

#include "render/PVRTexture.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/MemoryFile.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"
#include "foundation/ZipWriter.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace FuzzSeeds {

namespace {

// Makes seed inputs for the readers of zip archives, raster files, settings, serialised values and
// PVR textures. Except for PVR, which is assembled byte by byte, the engine's own writers produce
// the data, so the seeds follow its current formats. Archives and serialised values are written to
// memory files and copied out with BytesOf, while rasters go through a scratch folder. All content
// is fixed or computed from constants, so nothing varies by chance from run to run.
SB::FileHandle NewMemoryFile(const std::string& name)
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), name);
}

Bytes BytesOf(const SB::FileHandle& file)
{
    const char* p = file.GetPointerConst();
    // A file without a buffer gives an empty result instead of a copy from a null pointer.
    return p ? Bytes(p, p + file.GetSize()) : Bytes();
}

SB::FileHandle Content(const std::string& text)
{
    // In the calls here a temporary text lives until the end of the whole statement and so
    // outlasts the handle made from it. Keep to that when adding calls.
    return SB::FileHandle(new SB::MemoryFile(text.data(), text.size()), "content");
}

// A raster whose bytes follow a pattern: compressible or not.
Raster PatternRaster(Raster::DataType type, const glm::ivec3& size, bool noisy)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    uint32_t state = 12345;
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i) {
        state = state * 1103515245u + 12345u;
        // Noisy bytes are bits 16 to 23 of a generator that wraps at 32 bits, since its low bits
        // repeat after short periods. Otherwise each value fills seven bytes: 0 to 6 hold 0, 7 to
        // 13 hold 1, which compresses well.
        raster.GetData()[i] = static_cast<uint8_t>(noisy ? state >> 16 : i / 7);
    }
    return raster;
}

void ZipSeeds(Output& out)
{
    const std::string text = "The quick brown fox jumps over the lazy dog. The quick brown fox again.\n";
    {
        SB::FileHandle archive = NewMemoryFile("plain.zip");
        {
            // The inner block destroys the writer before BytesOf reads the archive, so whatever it
            // writes on destruction is included.
            SB::ZipWriter writer(archive);
            writer.AddFile("a.txt", Content(text), 0);
            writer.AddDirectory("d/");
            writer.AddFile("d/b.txt", Content(text + text), 8);
            writer.AddFile("d/c.bin", Content(std::string(300, 'z') + text), 30);
            writer.AddFile("empty", Content(std::string()), 30);
        }
        out.Seed("zip", "methods.zip", BytesOf(archive));
    }
    {
        SB::FileHandle archive = NewMemoryFile("scrambled.zip");
        {
            SB::ZipWriter writer(archive, "fuzz");
            writer.AddDirectory("d/", true);
            writer.AddFile("d/b.txt", Content(text), 0, true);
            writer.AddFile("d/e.txt", Content(text + text), 8, true);
        }
        out.Seed("zip", "scrambled.zip", BytesOf(archive));
    }
}

void RasterFileSeeds(Output& out)
{
    const std::filesystem::path folder = out.Scratch("raster");
    const std::pair<const char*, Raster> rasters[] = {
        {"r8.raster", PatternRaster(Raster::R8, glm::ivec3(5, 3, 2), false)},
        {"rgb16.raster", PatternRaster(Raster::RGB16, glm::ivec3(3, 2, 2), true)},
        {"rf.raster", PatternRaster(Raster::RF, glm::ivec3(4, 4, 1), false)},
    };
    for (const auto& [name, raster] : rasters) {
        const std::filesystem::path path = folder / name;
        if (!raster.Export(path.string()))
            out.Fail("Raster::Export failed for " + path.string());
        out.Seed("raster_file", name, ReadFileBytes(path));
    }
}

void SettingsSeeds(Output& out)
{
    // Each setter is used once, so the document holds a value of every type stored here. The
    // matrix has 2 on its diagonal and 0 elsewhere.
    VariableConfigurations store;
    store.SetBoolVariable("demoMode", true);
    store.SetIntVariable("maxLevel", 3);
    store.SetFloatVariable("fov", 72.5f);
    store.SetVec2Variable("window", glm::vec2(1280.0f, 720.0f));
    store.SetVec3Variable("voxelSize", glm::vec3(0.5f, 0.5f, 2.0f));
    store.SetVec4Variable("colour", glm::vec4(1.0f, 0.5f, 0.25f, 1.0f));
    store.SetStringVariable("swcTypes", "soma,axon,dendrite");
    store.SetMat4Variable("transform", glm::mat4(2.0f));
    out.Seed("settings_xml", "config.xml", store.ToXml());
}

template <typename T>
void SerialisedSeed(Output& out, uint8_t selector, const std::string& name, const T& value)
{
    SB::FileHandle file = NewMemoryFile(name);
    SB::WriteToFile(file, value);
    // The value is serialised first and the selector put in front afterwards, so the bytes behind
    // it are exactly what WriteToFile produced. The serialisation target must read selector and
    // type as the same pair.
    Bytes bytes = BytesOf(file);
    bytes.insert(bytes.begin(), selector);
    out.Seed("serialisation", name, bytes);
}

void SerialisationSeeds(Output& out)
{
    SerialisedSeed(out, 0, "raster", PatternRaster(Raster::RG8, glm::ivec3(3, 2, 2), false));
    SerialisedSeed(out, 1, "string", std::string("a stored name"));
    // The values include edge cases: a negative number and one too big for 16 bits here, then an
    // empty string, an empty vector and a default-constructed Raster in the seeds below.
    SerialisedSeed(out, 2, "ints", std::vector<int32_t>{1, -2, 300000});
    SerialisedSeed(out, 3, "strings", std::vector<std::string>{"one", "", "three"});
    SerialisedSeed(out, 4, "map", std::map<std::string, std::vector<float>>{{"a", {1.5f}}, {"b", {}}});
    SerialisedSeed(out, 5, "pair",
                   std::make_pair(glm::mat4(1.0f), std::vector<glm::vec3>{glm::vec3(1, 2, 3), glm::vec3(-1)}));
    SerialisedSeed(out, 6, "rasters",
                   std::vector<Raster>{PatternRaster(Raster::R16, glm::ivec3(2, 2, 1), true), Raster()});
    SerialisedSeed(out, 7, "file", Content("an embedded file"));
}

// A PVR file as the engine ships them: the header, metadata bytes, then every
// level's faces.
Bytes PVR(uint32_t low, uint32_t high, uint32_t width, uint32_t height, uint32_t levels, uint32_t faces,
          uint32_t metadata)
{
    // Height comes before width in the header. The 13 fields take 52 bytes and are written low
    // byte first whatever the host's byte order.
    const uint32_t fields[13] = {PVRHeader::kVersion, 0, low, high, 0, 0, height, width, 1, 1, faces, levels,
                                 metadata};
    Bytes bytes;
    for (uint32_t field : fields)
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<uint8_t>(field >> shift));
    bytes.insert(bytes.end(), metadata, 'm');
    for (uint32_t level = 0; level < levels; ++level) {
        // Sides halve per level but never drop below 1: 16 x 8 with five levels gives 16 x 8, 8 x
        // 4, 4 x 2, 2 x 1 and 1 x 1.
        const uint64_t size =
            PVRLevelSize(low, high, std::max(width >> level, 1u), std::max(height >> level, 1u));
        for (uint32_t face = 0; face < faces; ++face)
            for (uint64_t i = 0; i < size; ++i)
                bytes.push_back(static_cast<uint8_t>(i * 13 + level * 61 + face * 29 + 1));
    }
    return bytes;
}

void PVRSeeds(Output& out)
{
    constexpr uint32_t kRGBA8Low = 0x61626772;   // channel names "rgba"
    constexpr uint32_t kRGBA8High = 0x08080808; // 8 bits each
    // Between them the three files cover metadata, six faces, and an uncompressed format whose
    // sides are not multiples of four.
    out.Seed("pvr", "dxt1.pvr", PVR(PVRHeader::kFormatDXT1, 0, 16, 8, 5, 1, 12));
    out.Seed("pvr", "dxt5-cube.pvr", PVR(PVRHeader::kFormatDXT5, 0, 8, 8, 4, 6, 0));
    out.Seed("pvr", "rgba8.pvr", PVR(kRGBA8Low, kRGBA8High, 3, 2, 2, 1, 0));
}

} // namespace

void WriteFoundationSeeds(Output& out)
{
    ZipSeeds(out);
    RasterFileSeeds(out);
    SettingsSeeds(out);
    SerialisationSeeds(out);
    PVRSeeds(out);
}

} // namespace FuzzSeeds
