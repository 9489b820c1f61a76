// Seeds of the project store's formats: block files and database archives
// of projects written through the store, stored records of every key
// family, octree mask files, and MouseLight descriptions.
#include "MakeFuzzSeeds.h"
#include "SeedDatabase.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/BlockIndex.h"
#include "projectstore/BlockRecord.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/RoiMetaRecord.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "foundation/Serialisation.h"

#include <json/json.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace FuzzSeeds {

namespace {

// Fills a block from its byte index and seed, modulo 256: byte 40 with seed 1 is 280 + 131 + 1 =
// 412, stored as 156. As 131 is odd, seeds 0 to 255 all give different blocks.
Raster PatternBlock(Raster::DataType type, const glm::ivec3& size, uint32_t seed)
{
    Raster block = Raster::ConstructEmpty(type, size);
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
        block.GetData()[i] = static_cast<uint8_t>((i * 7 + seed * 131 + (i >> 5)) & 0xFF);
    return block;
}

// Writes a finished project and returns its folder; the handle is closed, so
// its database is packed into the ".vxm" beside the block file.
fs::path WriteProject(Output& out, const std::string& name, ProjectIO::DataType type, ProjectIO::Channels channels,
                      const glm::ivec3& blockSize, int frames, int height,
                      void (*annotate)(ProjectIO::DBAccessor&) = nullptr)
{
    const fs::path folder = out.Scratch("project-" + name);
    {
        // The inner scope closes the project before the folder is returned, as callers read its
        // files straight away.
        ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
        project.Init(type, channels, blockSize, frames, height);
        const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(type, channels);
        // Every node of every frame gets a block, so none is absent from the finished file.
        const int nodes = static_cast<int>(BlockFile::NodesPerFrame(BlockFile::kTreeArity, height));
        for (int frame = 0; frame < frames; ++frame)
            for (int node = 0; node < nodes; ++node)
                project.AddBlock(PatternBlock(rasterType, blockSize, uint32_t(node + 17 * frame)), frame, node,
                                 MemoryReservation(), false);
        // All blocks are waited for before the conversion is finished, and annotations are added
        // only after that.
        project.Wait();
        project.FinilizeConversion();
        if (annotate) {
            ProjectIO::DBAccessor db = project.GetDBAccessor();
            annotate(db);
        }
        // Checked last, to cover the steps above. A failure is reported but the folder is still
        // returned.
        if (project.GetStatus() != ProjectIO::PS_CONVERSION_DONE)
            out.Fail("the seed project " + name + " could not be written");
    }
    return folder;
}

// Has the plain function type that WriteProject takes for its annotate step.
void Annotate(ProjectIO::DBAccessor& db)
{
    StoreAnnotations(db);
}

void ProjectSeeds(Output& out)
{
    const fs::path small = WriteProject(out, "small", ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 1);
    // The store puts its files in a subfolder named after the project, so the name appears twice
    // in the path.
    out.Seed("block_file", "small.vxg", ReadFileBytes(small / "small" / "small.vxg"));
    // Height 0 with two frames, and a block with three different sides: 6 x 4 x 2 voxels of two
    // 16-bit channels are 192 bytes.
    const fs::path wide =
        WriteProject(out, "wide", ProjectIO::UINT16, ProjectIO::TwoChannels, glm::ivec3(6, 4, 2), 2, 0);
    out.Seed("block_file", "two-frames.vxg", ReadFileBytes(wide / "wide" / "wide.vxg"));

    // The database archives: a new project's, and one holding annotations.
    out.Seed("vxm_restore", "new.vxm", ReadFileBytes(small / "small" / "small.vxm"));
    const fs::path annotated =
        WriteProject(out, "sample", ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(8), 1, 0, &Annotate);
    out.Seed("vxm_restore", "annotated.vxm", ReadFileBytes(annotated / "sample" / "sample.vxm"));
}

// Encodes a record as the database would and puts the selector in front. Each selector belongs to
// one record type, so a mismatched pair would have the bytes read as another type.
template <typename T>
void RecordSeed(Output& out, uint8_t selector, const std::string& name, const T& record)
{
    const std::string bytes = ProjectIO::DBAccessor::EncodeValue(record);
    Bytes seed(bytes.begin(), bytes.end());
    seed.insert(seed.begin(), selector);
    out.Seed("key_families", name, seed);
}

void KeyFamilySeeds(Output& out)
{
    using namespace ProjectIO;
    RecordSeed(out, 0, "counting-point", CountingPointRecord{{1.5f, -2.0f, 3.0f}, 3, 12});
    ProofSessionRecord session;
    // Agrees with the three entries of proofedRegions.
    session.regionsProofed = 3;
    session.proofedRegions = {1, 4, 7};
    session.regionOrigins = {glm::vec3(0.0f), glm::vec3(10.0f)};
    session.regionTimes = {{1, 2.5f}};
    session.regionCounts = {{1, 4}, {4, 9}};
    RecordSeed(out, 1, "proof-session", session);
    RecordSeed(out, 2, "distance-anchor", DistanceAnchorRecord{{1, 2, 0}, 4, 6});
    RecordSeed(out, 3, "angle", AngleRecord{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 90.0f});
    RecordSeed(out, 8, "onion-series", OnionSeriesRecord{{240, 0, 15}, {{2, {0, 0, 0}}, {0, {1, 2, 3}}}});
    RecordSeed(out, 9, "trace", TraceRecord{"Red", {{3, {1, 2, 3}}, {1, {0, 0, 0}}}});
    RecordSeed(out, 10, "skeleton-vertex", SkeletonVertexRecord{7, 1.0, 2.0, 3.0, 0.5f, 1, 2});
    RecordSeed(out, 11, "skeleton-edge", SkeletonEdgeRecord{7, 8});

    // A mesh of one triangle with its compressed arrays, and a textured
    // material.
    MeshRecord mesh;
    // Three vertices of four floats each, which is what the stride of 4 counts; the fourth float
    // is 0.
    const std::vector<float> vertices = {0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0};
    const std::vector<uint16_t> indices = {0, 1, 2};
    CompressMeshArray(vertices.data(), vertices.size() * sizeof(float), mesh.vertexData);
    // The size before compression: 12 floats are 48 bytes. Likewise the three 16-bit indices below
    // are 6 bytes.
    mesh.vertexBytes = static_cast<int32_t>(vertices.size() * sizeof(float));
    mesh.vertexStride = 4;
    CompressMeshArray(indices.data(), indices.size() * sizeof(uint16_t), mesh.indexData);
    mesh.indexBytes = static_cast<int32_t>(indices.size() * sizeof(uint16_t));
    mesh.indexSize = 2;
    RecordSeed(out, 15, "mesh", mesh);
    MeshMaterialRecord material;
    material.dataType = Raster::RGBA8;
    material.width = 4;
    material.height = 4;
    material.depth = 1;
    // Matches the material's dimensions: 4 x 4 x 1 texels of 4 bytes are 64.
    const std::vector<uint8_t> pixels(64, 0x80);
    PackTextureBlock(pixels.data(), pixels.size(), material.texture);
    material.points = {glm::vec3(1.0f)};
    RecordSeed(out, 16, "material", material);

    MultivariateDataRecord table;
    table.name = "cells";
    // One type per column, in column order. Each column fills only the value list of its type: 0
    // floats, 1 integers, 2 strings, the last with a number for each distinct text.
    table.types = {0, 1, 2};
    table.columns.resize(3);
    table.columns[0].name = "volume";
    table.columns[0].floatValues = {1.5f, 2.5f};
    table.columns[1].name = "count";
    table.columns[1].intValues = {3, 4};
    table.columns[2].name = "kind";
    table.columns[2].stringValues = {"a", "b"};
    table.columns[2].categories = {{"a", 0}, {"b", 1}};
    RecordSeed(out, 17, "multivariate", table);
    RecordSeed(out, 18, "roi", RoiMetaRecord{3, glm::vec3(0.0f), glm::vec3(4.0f, 5.0f, 6.0f)});
}

// A mask file as the volume renderer writes it, through the block file's
// record and index writers: blocks of 8 x 4 x 4 16-bit ids for nodes 0 and
// 3 of a tree of height 2, then the index.
void MaskFileSeeds(Output& out)
{
    const fs::path path = out.Scratch("mask") / "volume.vxk";
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE_UPDATE, SB::Location::WorkingDir);
        FileSignature signature;
        signature.magicInt = IO_MAGIC_INT_MASK;
        signature.version = 2;
        ProjectHeader header;
        header.blockSize = glm::ivec3(8, 4, 4);
        header.frameCount = 1;
        header.pyramidHeight = 2;
        header.channelCount = 1;
        header.dataType = 1;
        SB::WriteToFile(file, signature);
        SB::WriteToFile(file, header);
        BlockIndex index;
        // Frame count and height repeat those of the header, and must be changed with them.
        index.Reserve(8, 1, 2);
        uint64_t position = IO_RECORDS_START;
        for (int node : {0, 3}) {
            BlockRecord record;
            // The payload length in bytes: 8 x 4 x 4 ids of two bytes are 256. The ids buffer and
            // the step of position rely on the same number.
            record.header.size = 256;
            record.header.pyramidPath = node;
            record.header.reserved = 2;
            std::vector<uint8_t> ids(256, 0);
            // Only the even bytes are set, the low halves of little-endian ids, so the ids stay
            // between 0 and 4: the one at byte 8 is 8 % 5 = 3.
            for (size_t i = 0; i < ids.size(); i += 2)
                ids[i] = static_cast<uint8_t>(i % 5);
            record.payload = std::make_shared<const BlockRecord::Bytes>(ids.begin(), ids.end());
            file.Seek(position);
            if (!record.Write(file))
                out.Fail("the mask record could not be written");
            // Only nodes 0 and 3 get an offset here; the other entries stay as Reserve left them.
            index.offsets[static_cast<size_t>(node)] = position;
            // Steps over the record's framing as well as its payload, so the next record, or the
            // index after the last one, follows without a gap.
            position += BlockRecordHeader::kFramingSize + 256;
        }
        // The index holds its own position, so this is set before it is written.
        index.indexOffset = position;
        file.Seek(position);
        SB::WriteToFile(file, index);
        // The file is flushed and its scope ended before the bytes are read back.
        file.Flush();
    }
    out.Seed("mask_file", "volume.vxk", ReadFileBytes(path));
}

void MouselightSeeds(Output& out)
{
    Json::Value description;
    // The first append turns each empty member into an array, and the loop gives it x, y and z in
    // turn. The origin becomes 0, 100, 200, and only z has the coarser 1.5 voxel.
    for (int axis = 0; axis < 3; ++axis) {
        description["voxelsize_used_um"].append(axis == 2 ? 1.5 : 0.25);
        description["origin_um"].append(100.0 * axis);
        description["swc_offset_um"].append(0.0);
    }
    description["levels"] = 1;
    description["block_filename"] = "default.raster";
    Json::StreamWriterBuilder writer;
    out.Seed("mouselight", "transform.json", Json::writeString(writer, description));
    // Changes the same object, so the second seed keeps the arrays and block name of the first.
    description["swc"] = "neuron.swc";
    description["levels"] = 0;
    out.Seed("mouselight", "root-only.json", Json::writeString(writer, description));
}

} // namespace

// Each group makes its own files and records, so none relies on another having run.
void WriteStoreSeeds(Output& out)
{
    ProjectSeeds(out);
    KeyFamilySeeds(out);
    MaskFileSeeds(out);
    MouselightSeeds(out);
}

} // namespace FuzzSeeds
