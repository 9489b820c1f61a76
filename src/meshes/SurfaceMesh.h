// SurfaceMesh: one triangle mesh of a project: its geometry as CPU arrays
// (interleaved vertex words, 16- or 32-bit triangle indices), the GL buffers
// that hold the same geometry for drawing, a collision model for picking and
// box tests, its name, tags, box, own transform, display flags, the viewer
// distances the mesh set sorts by, and an optional material texture.
//
// Vertex layout: m_floatsPerVertex 32-bit words per vertex, 4 + 1 (colour
// word) + 2 (texture coordinates):
//   words 0-2  position x, y, z (float)
//   word 3     normal as three signed bytes (component x 127, rounded down),
//              byte 3 the vertex's material index
//   word 4     (with vertex colours) red, green, blue bytes, byte 3 again the
//              material index
//   next two   (with a material) texture coordinates u, v (float)
// The raw vertex array has its own word count (GetRawWordsPerVertex): a
// read-back of positions and normals only keeps 4 words of every vertex
// while the GL buffers keep the drawing stride.
// Indices are 16-bit below 65,535 indices and 32-bit from 65,535 on; a mesh
// read from a stored record keeps the record's index size.
//
// Three constructions: from a stored record (the loader; checked, see
// FromRecord), from a name alone (a new mesh of meshing or of the corrector,
// pending until it is stored), and the carrier of an import with its import
// id text.
//
// MCMesh (meshes/MCMesh.h) is the indexed mesh that marching cubes
// produces and SetGeometry takes.
//
// Ownership: held by std::shared_ptr, shared by the mesh set, the mesh
// manager's jobs and the tools; it owns its arrays, its GL buffers and its
// collision model. Not copyable.
//
// Thread safety: none of its own. Construction, SetGeometry and the
// collision-model build run on worker threads before the mesh is shared;
// Upload, DownloadFromGpu, Draw and CreateMaterialTexture run on the thread
// that owns the GL context; the storing operations on whichever thread owns
// the mesh at the time (a pool worker for a new mesh). The stop flag is read without a lock between the steps of a build.
#pragma once

#include "meshes/MCMesh.h"
#include "meshes/MeshTag.h"

#include "render/GeometryBuffer.h"
#include "render/MeshInterface.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ProjectIO {
class DBAccessor;
struct MeshMaterialRecord;
struct MeshRecord;
}

namespace SB {
class CollisionModel;
class Texture;
}

class SurfaceMesh : public SB::IMesh {
public:
    // Reads a stored record (consumed) on a worker. The record is checked
    // first (4 to 7 words per vertex, index size 2 or 4, arrays that decode
    // to their stated sizes, every index inside the vertex array); a record
    // that fails leaves the mesh without geometry and IsValid false, and a
    // warning names it. The stop flag is tested before each step: once it is
    // set the build ends where it is, without an error.
    SurfaceMesh(ProjectIO::MeshRecord record, std::string name, const std::atomic<bool>& stop);
    // A new mesh of that name, pending until stored; geometry follows.
    explicit SurfaceMesh(std::string name);
    // The carrier of an import; the import id is `second` as 16 hexadecimal
    // digits, '-', then `first` in hexadecimal.
    SurfaceMesh(uint64_t first, const std::string& name, uint64_t second);
    ~SurfaceMesh();

    SurfaceMesh(const SurfaceMesh&) = delete;
    SurfaceMesh& operator=(const SurfaceMesh&) = delete;

    // The stored-record form for the loaders: null, after the warning, when
    // the record fails its checks.
    static std::shared_ptr<SurfaceMesh> FromRecord(ProjectIO::MeshRecord record, std::string name,
                                                   const std::atomic<bool>& stop);

    // --- SB::IMesh, in its order ---
    void Draw(const SB::Shader& shader) override;
    void SetInstanceMatrices(const float*) override {}
    void SetInstanceColors(const float*) override {}
    void SetInstanceCount(int) override {}
    // (Re)creates the GL buffers and uploads the arrays when there are both
    // vertices and indices; with freeRawData the raw arrays are freed in any
    // case (the collision model stays).
    void Upload(bool freeRawData, bool meshFlag) override;
    void UploadInstanceMatrices() override {}
    void UploadInstanceColors() override {}
    SB::CollisionModel* GetCollisionModel() override { return m_collisionModel.get(); }
    bool IsMesh() const override { return true; }

    const SB::GeometryBuffer& GetGeometryBuffer() const { return m_geometryBuffer; }

    void Upload(bool freeRawData) { Upload(freeRawData, false); }

    // False only for a stored record that failed its checks.
    bool IsValid() const { return m_valid; }

    std::string GetName() const { return m_name; }
    const std::string& GetImportId() const { return m_importId; }
    std::pair<uint64_t, uint64_t> GetImportNumbers() const { return {m_importFirst, m_importSecond}; }

    std::pair<glm::vec3, glm::vec3> GetBoundingBox() const { return {m_boxMin, m_boxMax}; }
    void SetBoundingBox(const glm::vec3& min, const glm::vec3& max);
    glm::vec3 GetBoxCentre() const { return m_boxCentre; }
    glm::vec3 GetBoxHalfExtent() const { return m_boxHalfExtent; }

    glm::mat4 GetTransform() const { return m_transform; }
    void SetTransform(const glm::mat4& transform) { m_transform = transform; }
    bool GetIsInRoi() const { return m_isInRoi; }
    void SetIsInRoi(bool inRoi) { m_isInRoi = inRoi; }
    bool GetIsHighlighted() const { return m_isHighlighted; }
    void SetIsHighlighted(bool highlighted) { m_isHighlighted = highlighted; }
    // The new (unsaved) flag. A save job and a discard each take it under
    // the mesh manager's lock (MeshManager::TakePendingFlags); the draw
    // order reads it on the application thread meanwhile.
    bool GetPending() const { return m_pending.load(std::memory_order_relaxed); }
    void SetPending(bool pending) { m_pending.store(pending, std::memory_order_relaxed); }

    bool HasVertexColors() const { return m_hasVertexColors; }
    bool HasMaterial() const { return m_hasMaterial; }
    void SetHasMaterial(bool hasMaterial) { m_hasMaterial = hasMaterial; }
    // The drawing stride in words, and the words per vertex of the raw array.
    int32_t GetFloatsPerVertex() const { return m_floatsPerVertex; }
    int32_t GetRawWordsPerVertex() const { return m_rawWordsPerVertex; }
    int32_t GetVertexCount() const { return m_vertexCount; }
    int32_t GetIndexCount() const { return m_indexCount; }

    // Display colour (0 to 1), opacity and stored tag names: the mesh set
    // writes them from the mesh manager when the mesh is added.
    glm::vec3 GetColour() const { return m_colour; }
    void SetColour(const glm::vec3& colour) { m_colour = colour; }
    float GetOpacity() const { return m_opacity; }
    void SetOpacity(float opacity) { m_opacity = opacity; }
    const std::vector<std::string>& GetTagNames() const { return m_tagNames; }
    void SetTagNames(std::vector<std::string> names) { m_tagNames = std::move(names); }
    std::vector<std::shared_ptr<MeshTag>> GetTagRecords() const { return m_tagRecords; }
    void SetTagRecords(std::vector<std::shared_ptr<MeshTag>> records) { m_tagRecords = std::move(records); }
    // Whether the tag records hold this very record (a null tag matches none).
    bool HasTagRecord(const MeshTag* tag) const
    {
        if (!tag)
            return false;
        for (const std::shared_ptr<MeshTag>& record : m_tagRecords)
            if (record.get() == tag)
                return true;
        return false;
    }

    // Squared distances from the viewer to the box centre (the order of
    // opaque meshes) and to the box (transparent ones; 0 inside it).
    float GetCenterDistanceSq() const { return m_centreDistanceSq; }
    float GetBoxDistanceSq() const { return m_boxDistanceSq; }
    void UpdateViewerDistances(const glm::vec3& viewer);

    // --- Arrays ---
    // Null when absent (never set, or freed by an upload).
    const float* GetVertices() const { return m_vertices.get(); }
    const uint16_t* GetIndices16() const { return m_indices16.get(); }
    const uint32_t* GetIndices32() const { return m_indices32.get(); }
    // Takes the words (the vector is left empty): size / words vertices.
    void SetVertices(std::vector<float>& vertices, int32_t wordsPerVertex);
    // A zeroed array of count vertices of four words (whatever
    // m_floatsPerVertex says), for the caller to fill.
    float* AllocateVertices(int32_t count);
    // Take the indices (the vector is left empty).
    void SetIndices32(std::vector<uint32_t>& indices);
    void SetIndices16(std::vector<uint16_t>& indices);
    // Zeroed index arrays of count entries, for the caller to fill.
    uint32_t* AllocateIndices32(int32_t count);
    uint16_t* AllocateIndices16(int32_t count);
    // The geometry of a generated mesh: its four-word vertices, the low bits
    // of its indices (32-bit from 65,535 indices on, as stored records), its
    // bounds, then the
    // collision model unless `stop` is set. The words per vertex stay 4.
    void SetGeometry(const MCMesh& mesh, const std::atomic<bool>& stop);
    // Frees the three raw arrays.
    void ReleaseCpuData();

    // --- Storing ---
    // Fills the raw arrays from the GL buffers: every word of each vertex,
    // or with `positionsAndNormalsOnly` the first four; the indices at the
    // width the buffer holds them (32-bit from 65,535 on). False, logged,
    // when nothing was uploaded.
    bool DownloadFromGpu(bool positionsAndNormalsOnly);
    // Writes "meshes::", "meshBoundingBoxes::" (each deleted first),
    // "meshMeta::" and "meshColors::" (`colour` on a 0 to 255 scale) of the
    // mesh's name with `box`. A transform that is not exactly the identity is
    // first baked into the raw arrays (positions, normals; a zero normal
    // stays zero) and the baked box is stored instead; the mesh's own box is
    // kept. False, logged, when the raw arrays are missing, the name is too
    // long or a write failed.
    bool WriteToProject(ProjectIO::DBAccessor& db, const std::pair<glm::vec3, glm::vec3>& box,
                        const glm::vec3& colour, const glm::mat4& transform);
    // WriteToProject with the mesh's own box; with the identity the raw
    // arrays are freed afterwards, otherwise they keep the baked geometry.
    bool SaveToProject(ProjectIO::DBAccessor& db, const glm::vec3& colour, const glm::mat4& transform);

    // --- Queries ---
    // Builds a new collision model from the positions and indices and
    // replaces the old one; nothing when `skip`, or without whole triangles.
    void BuildCollisionModel(bool skip);
    // Distance along the ray to the nearest hit; the largest finite float
    // when nothing is hit (or there is no collision model).
    float RayCast(const glm::vec3& origin, const glm::vec3& direction);
    // True when no triangle touches the box spanned by the two corners.
    bool MissesBox(const glm::vec3& cornerA, const glm::vec3& cornerB);

    // --- Material ---
    // Takes the material count, the texture (shared), and the colour and
    // material flags of `other`.
    void CopyMaterialFrom(std::shared_ptr<SurfaceMesh> other);
    // Builds the 3-D material texture (linear filtering, one slice per
    // material) from a stored material stack; on the GL thread. An RGB or
    // RGBA stack of 8 or 16 bits is uploaded; another type takes the
    // "noise.pvr" texture with one slice. An empty or damaged record (its
    // block, or sizes that need more bytes than it decodes to) leaves no
    // texture and clears the material flag.
    void CreateMaterialTexture(const ProjectIO::MeshMaterialRecord& record);
    std::shared_ptr<SB::Texture> GetMaterialTexture() const { return m_materialTexture; }
    void SetMaterialTexture(std::shared_ptr<SB::Texture> texture, float materialCount);
    float GetMaterialCount() const { return m_materialCount; }

    // The texture unit Draw binds the material texture on.
    static constexpr int kMaterialTextureUnit = 10;

private:
    void FreeIndexArrays();
    void ReadRecord(ProjectIO::MeshRecord record, const std::atomic<bool>& stop);

    glm::vec3 m_colour{0.0f};
    std::vector<std::string> m_tagNames;
    float m_opacity = 0.0f;
    std::unique_ptr<SB::CollisionModel> m_collisionModel;
    SB::GeometryBuffer m_geometryBuffer;
    std::string m_name;
    std::string m_importId;
    uint64_t m_importFirst = 0;
    uint64_t m_importSecond = 0;
    std::shared_ptr<SB::Texture> m_materialTexture;
    std::unique_ptr<float[]> m_vertices;
    std::unique_ptr<uint32_t[]> m_indices32;
    std::unique_ptr<uint16_t[]> m_indices16;
    int32_t m_vertexCount = 0;
    int32_t m_indexCount = 0;
    int32_t m_floatsPerVertex = 4;
    int32_t m_rawWordsPerVertex = 4; // of m_vertices
    glm::vec3 m_boxMin{0.0f};
    glm::vec3 m_boxMax{0.0f};
    glm::vec3 m_boxCentre{0.0f};
    glm::vec3 m_boxHalfExtent{0.0f};
    glm::mat4 m_transform{1.0f};
    bool m_isInRoi = true;
    std::atomic<bool> m_pending{false};
    bool m_isHighlighted = false;
    bool m_hasVertexColors = false;
    bool m_hasMaterial = false;
    float m_centreDistanceSq = 0.0f;
    float m_boxDistanceSq = 0.0f;
    float m_materialCount = 0.0f;
    std::vector<std::shared_ptr<MeshTag>> m_tagRecords;
    bool m_valid = true;
};
