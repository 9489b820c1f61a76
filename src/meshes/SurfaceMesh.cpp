/*
 * Keeps one triangle mesh as interleaved 32-bit vertex words plus one index array, and moves that
 * geometry between stored records, CPU arrays, the GL buffer and a collision model. Geometry
 * enters from a record, a marching cubes mesh, the Set and Allocate calls or a GPU read-back, and
 * lands in the same raw arrays and counts. Collision building, uploading and storing all read
 * those raw arrays, so they must run before ReleaseCpuData; afterwards DownloadFromGpu has to
 * bring the arrays back before the mesh can be stored. The raw stride and the drawing stride are
 * separate fields, and Upload makes them equal again.
 */
#include "meshes/SurfaceMesh.h"

#include "meshes/MeshStorage.h"

#include "collision/CollisionModel.h"
#include "projectstore/KeyFamilies.h"
#include "render/Shader.h"
#include "render/Texture.h"
#include "render/TextureManager.h"
#include "render/VertexAttributes.h"

#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <glm/geometric.hpp>
#include <glm/mat3x3.hpp>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// The GL component types of the vertex words (GL_BYTE, GL_UNSIGNED_BYTE,
// GL_FLOAT), named here as the attribute table takes them.
constexpr uint32_t kSignedByte = 0x1400;
constexpr uint32_t kUnsignedByte = 0x1401;
constexpr uint32_t kFloat = 0x1406;

// With first = 0x2a and second = 0x1f the text is "000000000000001f-2a": the second number is
// padded and leads, the first is not padded.
std::string MakeImportId(uint64_t first, uint64_t second)
{
    // The longest text is 16 + 1 + 16 characters and the terminator, 34 bytes, so 40 is enough.
    char text[40];
    std::snprintf(text, sizeof(text), "%016" PRIx64 "-%" PRIx64, second, first);
    return text;
}

} // namespace

// The name is set before the record is read because the warnings in ReadRecord print it. The
// import id stays empty and the pending flag false for a mesh loaded this way.
SurfaceMesh::SurfaceMesh(ProjectIO::MeshRecord record, std::string name, const std::atomic<bool>& stop)
    : m_name(std::move(name))
{
    ReadRecord(std::move(record), stop);
}

// The import id is copied from the member m_name, since the parameter has already been moved from.
// This relies on m_name being declared before m_importId in the class.
SurfaceMesh::SurfaceMesh(std::string name) : m_name(std::move(name)), m_importId(m_name), m_pending(true) {}

SurfaceMesh::SurfaceMesh(uint64_t first, const std::string& name, uint64_t second)
    : m_name(name), m_importId(MakeImportId(first, second)), m_importFirst(first), m_importSecond(second)
{
}

// Defined here rather than in the header, where SB::CollisionModel is only declared: the
// unique_ptr needs the complete type to delete it.
SurfaceMesh::~SurfaceMesh() = default;

// A non-null result does not prove that the load finished. A build ended by the stop flag keeps
// m_valid true, so the mesh may come back with zeroed vertices, without indices or without a
// collision model; a caller that sets the flag has to discard it.
std::shared_ptr<SurfaceMesh> SurfaceMesh::FromRecord(ProjectIO::MeshRecord record, std::string name,
                                                     const std::atomic<bool>& stop)
{
    auto mesh = std::make_shared<SurfaceMesh>(std::move(record), std::move(name), stop);
    return mesh->IsValid() ? mesh : nullptr;
}

// Works in the order header checks, layout, decode, vertices, indices, collision model, because
// each step relies on the one before. The record is taken by value, so the arrays built here do
// not depend on the caller's copy.
void SurfaceMesh::ReadRecord(ProjectIO::MeshRecord record, const std::atomic<bool>& stop)
{
    // The stride and the index size come first: they divide the stored sizes.
    if (record.vertexStride < 4 || record.vertexStride > 7 || (record.indexSize != 2 && record.indexSize != 4) ||
        record.vertexBytes < 0 || record.indexBytes < 0) {
        m_valid = false;
        Print(LOG_WARNING, "The stored mesh \"%s\" is not loaded: %d words per vertex and %d-byte indices.",
              m_name.c_str(), record.vertexStride, record.indexSize);
        return;
    }
    m_floatsPerVertex = record.vertexStride;
    m_rawWordsPerVertex = record.vertexStride;
    // For example, 1,200 bytes at 6 words per vertex give 1,200 / 6 / 4 = 50 vertices. Bytes that
    // do not fill a whole vertex are dropped by the division.
    m_vertexCount = record.vertexBytes / m_floatsPerVertex / 4;
    // The stride alone tells the layout: 4 has neither extra, 5 has colours, 6 has a material and
    // 7 has both. So an odd stride means a colour word, and more than 5 means texture coordinates.
    m_hasVertexColors = (m_floatsPerVertex % 2) == 1;
    m_hasMaterial = m_floatsPerVertex > 5;
    SetBoundingBox(record.box.minCorner, record.box.maxCorner);
    const size_t arrayWords = static_cast<size_t>(m_vertexCount) * static_cast<size_t>(m_floatsPerVertex);
    if (stop.load(std::memory_order_relaxed)) {
        // Stopping here leaves zeroed vertices that agree with m_vertexCount, but no indices, so
        // Upload and BuildCollisionModel both pass the mesh over.
        m_vertices.reset(new float[arrayWords]());
        return;
    }
    // Decoded against the stored compressed lengths, with every index
    // checked against the vertex count, before anything of the stated size
    // is allocated.
    Meshes::StoredMesh decoded;
    std::string error;
    if (!Meshes::DecodeMeshRecord(record, decoded, error)) {
        m_valid = false;
        // The count was set from the header before decoding; it goes back to 0 so that it does not
        // promise vertices that were never allocated.
        m_vertexCount = 0;
        Print(LOG_WARNING, "The stored mesh \"%s\" is not loaded: %s.", m_name.c_str(), error.c_str());
        return;
    }
    // Only the words the record does not fill are zeroed.
    const size_t decodedWords = std::min(decoded.vertexWords.size(), arrayWords);
    m_vertices.reset(new float[arrayWords]);
    // Copied as raw bits: the normal and colour words hold packed bytes, not float values, and
    // must arrive unchanged.
    std::memcpy(m_vertices.get(), decoded.vertexWords.data(), decodedWords * 4);
    std::fill(m_vertices.get() + decodedWords, m_vertices.get() + arrayWords, 0.0f);

    if (stop.load(std::memory_order_relaxed))
        return;
    const int32_t count = static_cast<int32_t>(decoded.indices.size());
    // The width follows the record, not the index count. The decoded indices are 32-bit in either
    // case, so they are narrowed one by one here and copied whole in the other branch.
    if (record.indexSize == 2) {
        uint16_t* indices = AllocateIndices16(count);
        for (int32_t i = 0; i < count; ++i)
            indices[i] = static_cast<uint16_t>(decoded.indices[static_cast<size_t>(i)]);
    } else {
        std::memcpy(AllocateIndices32(count), decoded.indices.data(), decoded.indices.size() * 4);
    }

    BuildCollisionModel(stop.load(std::memory_order_relaxed));
}

// Centre and half extent are derived here once, so UpdateViewerDistances need not recompute them
// for each viewer position. A box from 2 to 10 on one axis gives centre 6 and half extent 4.
void SurfaceMesh::SetBoundingBox(const glm::vec3& min, const glm::vec3& max)
{
    m_boxMin = min;
    m_boxMax = max;
    m_boxCentre = 0.5f * (min + max);
    m_boxHalfExtent = 0.5f * (max - min);
}

void SurfaceMesh::UpdateViewerDistances(const glm::vec3& viewer)
{
    const glm::vec3 toCentre = viewer - m_boxCentre;
    m_centreDistanceSq = glm::dot(toCentre, toCentre);
    // Per axis, the distance by which the viewer lies beyond the box face, or 0 between the faces.
    // With centre 6 and half extent 4, a viewer at 13 gives 7 - 4 = 3, and one at 5 gives 1 - 4 =
    // -3, raised to 0.
    const glm::vec3 outside = glm::max(glm::abs(toCentre) - m_boxHalfExtent, glm::vec3(0.0f));
    m_boxDistanceSq = glm::dot(outside, outside);
}

// --- Arrays ------------------------------------------------------------------

void SurfaceMesh::SetVertices(std::vector<float>& vertices, int32_t wordsPerVertex)
{
    m_floatsPerVertex = wordsPerVertex;
    m_rawWordsPerVertex = wordsPerVertex;
    // The zero test avoids a division by zero. A partial vertex at the end is not counted: 26
    // words at 6 per vertex make 4 vertices.
    m_vertexCount = wordsPerVertex > 0 ? static_cast<int32_t>(vertices.size() / static_cast<size_t>(wordsPerVertex)) : 0;
    m_vertices.reset(new float[vertices.size()]);
    std::copy(vertices.begin(), vertices.end(), m_vertices.get());
    // Swapping with an empty temporary also gives back the caller's memory, which clear() would
    // not do.
    std::vector<float>().swap(vertices);
}

// Changes the raw stride but not m_floatsPerVertex, so buffers already uploaded can still be drawn
// with their own stride until the next Upload.
float* SurfaceMesh::AllocateVertices(int32_t count)
{
    m_vertexCount = count;
    m_rawWordsPerVertex = 4;
    // A negative count would become a huge size_t; it is clamped to an array of length 0, which is
    // still a non-null pointer.
    m_vertices.reset(new float[static_cast<size_t>(std::max(count, 0)) * 4]());
    return m_vertices.get();
}

// At most one index array may exist. Upload and BuildCollisionModel take the 16-bit array whenever
// it is there, so an old one left behind would be used instead of new 32-bit indices. m_indexCount
// is not touched; the allocators set it.
void SurfaceMesh::FreeIndexArrays()
{
    m_indices16.reset();
    m_indices32.reset();
}

void SurfaceMesh::SetIndices32(std::vector<uint32_t>& indices)
{
    std::copy(indices.begin(), indices.end(), AllocateIndices32(static_cast<int32_t>(indices.size())));
    std::vector<uint32_t>().swap(indices);
}

void SurfaceMesh::SetIndices16(std::vector<uint16_t>& indices)
{
    std::copy(indices.begin(), indices.end(), AllocateIndices16(static_cast<int32_t>(indices.size())));
    std::vector<uint16_t>().swap(indices);
}

// The mesh keeps ownership. The returned pointer is dead after the next index allocation of either
// width or after ReleaseCpuData.
uint32_t* SurfaceMesh::AllocateIndices32(int32_t count)
{
    FreeIndexArrays();
    m_indexCount = count;
    m_indices32.reset(new uint32_t[static_cast<size_t>(std::max(count, 0))]());
    return m_indices32.get();
}

uint16_t* SurfaceMesh::AllocateIndices16(int32_t count)
{
    FreeIndexArrays();
    m_indexCount = count;
    m_indices16.reset(new uint16_t[static_cast<size_t>(std::max(count, 0))]());
    return m_indices16.get();
}

void SurfaceMesh::SetGeometry(const MCMesh& mesh, const std::atomic<bool>& stop)
{
    ReleaseCpuData();
    // The smaller of the stated count and the real size is taken, so unused entries at the end of
    // a vector are left out and a count that is too large does not read past it. 100 triangles use
    // at most 300 indices.
    const size_t vertexCount = std::min<size_t>(mesh.vertices.size(), static_cast<size_t>(mesh.vertexCount));
    const size_t indexCount = std::min<size_t>(mesh.indices.size(), static_cast<size_t>(mesh.triangleCount) * 3);
    // AllocateVertices provides 16 bytes per vertex, so MCVertex must stay exactly four words; a
    // larger struct would make this copy run past the array.
    std::memcpy(AllocateVertices(static_cast<int32_t>(vertexCount)), mesh.vertices.data(),
                vertexCount * sizeof(MCVertex));
    // Uses the record's own rule for the width, so the mesh in memory and its stored form agree.
    if (ProjectIO::MeshRecord::IndexSizeFor(indexCount) == 4) {
        uint32_t* indices = AllocateIndices32(static_cast<int32_t>(indexCount));
        for (size_t i = 0; i < indexCount; ++i)
            indices[i] = static_cast<uint32_t>(mesh.indices[i]);
    } else {
        uint16_t* indices = AllocateIndices16(static_cast<int32_t>(indexCount));
        for (size_t i = 0; i < indexCount; ++i)
            indices[i] = static_cast<uint16_t>(mesh.indices[i]);
    }
    SetBoundingBox(mesh.boundsMin, mesh.boundsMax);
    BuildCollisionModel(stop.load(std::memory_order_relaxed));
}

// The counts are kept on purpose of later checks: a positive count without an array is how
// WriteToProject tells geometry that was freed from a mesh that is empty.
void SurfaceMesh::ReleaseCpuData()
{
    FreeIndexArrays();
    m_vertices.reset();
}

// --- Storing -------------------------------------------------------------------

bool SurfaceMesh::DownloadFromGpu(bool positionsAndNormalsOnly)
{
    const int32_t bufferWords = m_geometryBuffer.GetStride() / 4;
    const int32_t vertexCount = m_geometryBuffer.GetVertexCount();
    const int32_t indexCount = m_geometryBuffer.GetIndexCount();
    if (bufferWords < 4 || vertexCount < 0 || indexCount < 0) {
        Print(LOG_WARNING, "The mesh \"%s\" has no geometry on the GPU to read back.", m_name.c_str());
        return false;
    }
    // Four words are the position and the packed normal, the part that every layout shares.
    const int32_t kept = positionsAndNormalsOnly ? 4 : bufferWords;
    const size_t count = static_cast<size_t>(vertexCount);
    std::unique_ptr<float[]> vertices(new float[count * static_cast<size_t>(kept)]());
    if (kept < bufferWords) {
        // The buffer is read at its full stride and then thinned out. With 7 words in the buffer
        // and 4 kept, vertex 2 moves from word 14 to word 8.
        std::vector<float> all(count * static_cast<size_t>(bufferWords));
        m_geometryBuffer.ReadVertices(all.data(), vertexCount, bufferWords);
        for (size_t v = 0; v < count; ++v)
            std::copy_n(all.data() + v * static_cast<size_t>(bufferWords), kept,
                        vertices.get() + v * static_cast<size_t>(kept));
    } else {
        m_geometryBuffer.ReadVertices(vertices.get(), vertexCount, bufferWords);
    }
    m_vertices = std::move(vertices);
    m_vertexCount = vertexCount;
    // The two strides may differ from here on: the raw arrays hold the kept words, while Draw
    // still needs the full stride of the GL buffer.
    m_rawWordsPerVertex = kept;
    m_floatsPerVertex = bufferWords;

    // The buffer's own index width: a stored mesh may hold 32-bit indices
    // below 65,535 of them.
    const bool wide = m_geometryBuffer.GetIndexType() == 0x1405 /* GL_UNSIGNED_INT */;
    if (wide)
        m_geometryBuffer.ReadIndices(AllocateIndices32(indexCount), indexCount);
    else
        m_geometryBuffer.ReadIndices(AllocateIndices16(indexCount), indexCount);
    return true;
}

// A transform changes m_vertices in place, so a second call on the same arrays with the same
// transform would apply it twice.
bool SurfaceMesh::WriteToProject(ProjectIO::DBAccessor& db, const std::pair<glm::vec3, glm::vec3>& box,
                                 const glm::vec3& colour, const glm::mat4& transform)
{
    const bool hasIndices = m_indices16 || m_indices32;
    // Counts of 0 pass without arrays; only geometry that is counted but not present is refused,
    // before anything is written.
    if ((m_vertexCount > 0 && !m_vertices) || (m_indexCount > 0 && !hasIndices)) {
        Print(LOG_ERROR, "Cannot store the mesh \"%s\": its geometry is not in memory.", m_name.c_str());
        return false;
    }
    ProjectIO::MeshRecord record;
    record.box.minCorner = box.first;
    record.box.maxCorner = box.second;

    const size_t stride = static_cast<size_t>(m_rawWordsPerVertex);
    const size_t count = static_cast<size_t>(std::max(m_vertexCount, 0));
    if (transform != glm::mat4(1.0f)) {
        // The upper 3 x 3 part leaves out the translation, which must move positions but not
        // directions.
        const glm::mat3 linear(transform);
        glm::vec3 min(std::numeric_limits<float>::max());
        glm::vec3 max(-std::numeric_limits<float>::max());
        for (size_t v = 0; v < count; ++v) {
            float* vertex = m_vertices.get() + v * stride;
            const glm::vec3 p = glm::vec3(transform * glm::vec4(vertex[0], vertex[1], vertex[2], 1.0f));
            std::copy_n(&p.x, 3, vertex);
            min = glm::min(min, p);
            max = glm::max(max, p);

            int8_t bytes[4];
            // The normal word is four packed bytes, so it is copied out rather than read as a
            // float. Only the first three bytes are changed below; byte 3, the material index,
            // goes back as it was.
            std::memcpy(bytes, &vertex[3], 4);
            glm::vec3 n = linear * glm::vec3(bytes[0], bytes[1], bytes[2]);
            // A vertex without a normal (0, 0, 0) keeps none.
            const float length = glm::length(n);
            // Scaling back to length 127 keeps the result within a signed byte. A normal (0, 0,
            // 127) under a scale of 2 becomes (0, 0, 254) and returns to (0, 0, 127).
            n = length > 0.0f && std::isfinite(length) ? n / length * 127.0f : glm::vec3(0.0f);
            for (int axis = 0; axis < 3; ++axis)
                bytes[axis] = static_cast<int8_t>(std::clamp(n[axis], -127.0f, 127.0f));
            std::memcpy(&vertex[3], bytes, 4);
        }
        record.box.minCorner = min;
        record.box.maxCorner = max;
    }

    if (!Meshes::PackMeshArrays(m_vertices.get(), count, m_rawWordsPerVertex, m_indices16.get(), m_indices32.get(),
                                static_cast<size_t>(std::max(m_indexCount, 0)), record))
        return false;
    // The size record counts triangles, not indices: 300 indices are stored as 100.
    const ProjectIO::MeshSizeRecord size{m_vertexCount, m_indexCount / 3};
    return Meshes::StoreMeshRecords(db, m_name, record, size, &colour);
}

bool SurfaceMesh::SaveToProject(ProjectIO::DBAccessor& db, const glm::vec3& colour, const glm::mat4& transform)
{
    const bool stored = WriteToProject(db, {m_boxMin, m_boxMax}, colour, transform);
    // The arrays are freed whether or not the write succeeded, so another attempt needs
    // DownloadFromGpu first. After a baked transform they are kept, because buffers uploaded
    // earlier still hold the geometry from before it.
    if (transform == glm::mat4(1.0f))
        ReleaseCpuData();
    return stored;
}

// --- Queries -------------------------------------------------------------------

void SurfaceMesh::BuildCollisionModel(bool skip)
{
    if (skip || !m_vertices || (!m_indices16 && !m_indices32))
        return;
    // The model takes bare positions, so the three leading words are picked out of each vertex.
    // With 6 words per vertex, vertex 2 is read from word 12 and written to word 6.
    std::vector<float> positions(static_cast<size_t>(m_vertexCount) * 3);
    const size_t stride = static_cast<size_t>(m_rawWordsPerVertex);
    for (size_t v = 0; v < static_cast<size_t>(m_vertexCount); ++v)
        std::copy_n(m_vertices.get() + v * stride, 3, positions.data() + v * 3);
    auto model = std::make_unique<SB::CollisionModel>();
    const size_t indexCount = static_cast<size_t>(m_indexCount);
    // 16-bit indices stay 16-bit in the model: a loaded project keeps every
    // mesh's model, and these are most of its meshes.
    if (m_indices16) {
        std::vector<uint16_t> indices(m_indices16.get(), m_indices16.get() + indexCount);
        model->Build(positions, indices);
    } else {
        std::vector<int32_t> indices(indexCount);
        for (size_t i = 0; i < indexCount; ++i)
            indices[i] = static_cast<int32_t>(m_indices32[i]);
        model->Build(positions, indices);
    }
    // The old model is replaced after the new one is complete; an early return above leaves the
    // old one in place.
    m_collisionModel = std::move(model);
}

// m_transform is not applied, so the ray must be given in the coordinates of the vertices. A miss
// returns the constant, whatever the model left in `distance`.
float SurfaceMesh::RayCast(const glm::vec3& origin, const glm::vec3& direction)
{
    float distance = std::numeric_limits<float>::max();
    if (m_collisionModel && m_collisionModel->RayCast(origin, direction, distance))
        return distance;
    return std::numeric_limits<float>::max();
}

bool SurfaceMesh::MissesBox(const glm::vec3& cornerA, const glm::vec3& cornerB)
{
    // Without a model, for example after a stopped build, the mesh counts as missed, so a box test
    // does not pick it.
    return !m_collisionModel || m_collisionModel->MissesBox(cornerA, cornerB);
}

// --- Material ----------------------------------------------------------------------

void SurfaceMesh::CopyMaterialFrom(std::shared_ptr<SurfaceMesh> other)
{
    if (!other)
        return;
    // The vertex stride is not copied. Draw derives attribute offsets from these flags, so both
    // meshes need the same vertex layout.
    m_materialCount = other->m_materialCount;
    m_materialTexture = other->m_materialTexture;
    m_hasVertexColors = other->m_hasVertexColors;
    m_hasMaterial = other->m_hasMaterial;
}

void SurfaceMesh::CreateMaterialTexture(const ProjectIO::MeshMaterialRecord& record)
{
    // The old texture and count go first, so the early returns for an empty or damaged record
    // leave nothing stale behind. The material flag is cleared on failure but never set here.
    m_materialTexture.reset();
    m_materialCount = 0.0f;
    // The stored block is checked before anything is read from it: its head
    // against its bytes, the decoded size against the head, and the pixel
    // bytes the record's sizes need against what was decoded.
    std::string pixels;
    if (record.texture.bytes.empty() || !ProjectIO::UnpackTextureBlock(record.texture, pixels)) {
        Print(LOG_INFO, "texture image not found, rendering without material");
        m_hasMaterial = false;
        return;
    }
    Print(LOG_INFO, "creating texture image for %s", m_name.c_str());
    int32_t compressedSize = -1;
    // The first four bytes of the block are its head. It is read after the block has been
    // accepted, and here its sign only chooses the log line.
    std::memcpy(&compressedSize, record.texture.bytes.data(), sizeof(compressedSize));
    Print(LOG_INFO, compressedSize < 0 ? "texture image loaded" : "texture image decompressed");

    const bool drawable = record.dataType == Raster::RGB8 || record.dataType == Raster::RGB16 ||
                          record.dataType == Raster::RGBA8 || record.dataType == Raster::RGBA16;
    if (!drawable) {
        m_materialTexture = TextureManager::GetInstance().GetTexture("noise.pvr", 0);
        m_materialCount = 1.0f;
        return;
    }
    // Rows padded to 4 bytes, as the stack was stored.
    const uint64_t pixelBytes = Raster::GetBytesPerVoxel(static_cast<Raster::DataType>(record.dataType));
    // At 3 bytes per pixel, a row 5 wide has 15 bytes and is padded to (15 + 3) / 4 * 4 = 16. With
    // height 10 and depth 4 the stack then needs 640 bytes. The sum is done in 64 bits because the
    // product of the sizes easily passes 32.
    const uint64_t rowBytes = (static_cast<uint64_t>(std::max(record.width, 0)) * pixelBytes + 3) / 4 * 4;
    const uint64_t needed = rowBytes * static_cast<uint64_t>(std::max(record.height, 0)) *
                            static_cast<uint64_t>(std::max(record.depth, 0));
    // The sizes are tested on their own because a zero or negative one makes `needed` 0, which any
    // block would satisfy. More bytes than needed are accepted.
    if (record.width <= 0 || record.height <= 0 || record.depth <= 0 || needed > pixels.size()) {
        Print(LOG_WARNING, "The material stack of %s (%d x %d x %d) does not match its %zu bytes.", m_name.c_str(),
              record.width, record.height, record.depth, pixels.size());
        Print(LOG_INFO, "texture image not found, rendering without material");
        m_hasMaterial = false;
        return;
    }
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->UploadColour3D(0, glm::ivec3(record.width, record.height, record.depth),
                            record.dataType == Raster::RGBA8 || record.dataType == Raster::RGBA16,
                            record.dataType == Raster::RGB16 || record.dataType == Raster::RGBA16, pixels.data());
    m_materialTexture = std::move(texture);
    m_materialCount = static_cast<float>(record.depth);
    Print(LOG_INFO, "texture created");
}

void SurfaceMesh::SetMaterialTexture(std::shared_ptr<SB::Texture> texture, float materialCount)
{
    m_materialTexture = std::move(texture);
    m_materialCount = materialCount;
}

// --- GL ------------------------------------------------------------------------------

void SurfaceMesh::Upload(bool freeRawData, bool /*meshFlag*/)
{
    // Counts outlive freed arrays, so the pointers are tested too. Calling this again after the
    // arrays were freed leaves the buffer as it was uploaded.
    if (m_vertexCount != 0 && m_indexCount != 0 && m_vertices && (m_indices16 || m_indices32)) {
        m_geometryBuffer.Create();
        const void* indices = m_indices16 ? static_cast<const void*>(m_indices16.get()) : m_indices32.get();
        // The buffer takes the raw array's layout, which is then the one drawn.
        m_floatsPerVertex = m_rawWordsPerVertex;
        m_geometryBuffer.Upload(m_vertices.get(), m_vertexCount, m_floatsPerVertex * 4, indices, m_indexCount,
                                m_indices16 ? 2 : 4);
        m_geometryBuffer.Unbind();
    }
    if (freeRawData)
        ReleaseCpuData();
}

void SurfaceMesh::Draw(const SB::Shader& shader)
{
    const SB::Shader::UniformInfo materialCount = shader.GetUniform("u_mtlCount");
    if (materialCount.location != -1)
        SB::SetUniform(materialCount, m_materialCount);

    // Bound before the attributes are set up, since their offsets refer to the bound vertex
    // buffer.
    m_geometryBuffer.Bind();
    const bool textured = m_hasMaterial && m_materialTexture;
    if (textured)
        m_materialTexture->Bind3D(kMaterialTextureUnit);

    const int pos = shader.a_pos.location;
    const int normal = shader.a_normal.location;
    // A location of -1 marks an attribute that the mesh does not carry or the shader does not use;
    // the same four values are passed again when the attributes are disabled.
    const int colour = m_hasVertexColors ? shader.a_color.location : -1;
    const int uv = m_hasMaterial ? shader.a_uv.location : -1;
    const size_t stride = static_cast<size_t>(m_floatsPerVertex) * 4;
    // With a material but no colour word the normal is read with its
    // material byte; otherwise as three bytes.
    const int32_t normalComponents = (m_hasMaterial && !m_hasVertexColors) ? 4 : 3;
    // Position and normal take 16 bytes and the colour word 4 more. The 8 bytes of texture
    // coordinates then end the vertex exactly: 16 + 8 = 24 for 6 words, 20 + 8 = 28 for 7.
    const size_t uvOffset = m_hasVertexColors ? 20 : 16;
    SB::EnableVertexAttributes({{pos, 3, kFloat, 0},
                                {normal, normalComponents, kSignedByte, 12},
                                {colour, 3, kUnsignedByte, 16},
                                {uv, 2, kFloat, uvOffset}},
                               stride);

    m_geometryBuffer.Draw();

    if (textured)
        m_materialTexture->Unbind3D();
    SB::DisableVertexAttributes({pos, normal, colour, uv});
    m_geometryBuffer.Unbind();
}
