// Surface extraction: one fragment per label from the cells of a classified
// raster, every vertex keyed by its edge in the grid of the whole volume.
#include "meshes/MarchingCubes.h"
#include "meshes/MarchingCubesTables.h"

#include "foundation/Assert.h"
#include "foundation/Raster.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace MarchingCubes {

namespace {

// Each edge's lower corner (offset from the cell's lowest corner) and axis.
struct EdgeGeometry {
    int dx, dy, dz, axis;
};
constexpr EdgeGeometry kEdgeGeometry[12] = {
    {0, 0, 0, 1}, {0, 1, 0, 0}, {1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 1, 1}, {0, 1, 1, 0},
    {1, 0, 1, 1}, {0, 0, 1, 0}, {0, 0, 0, 2}, {0, 1, 0, 2}, {1, 1, 0, 2}, {1, 0, 0, 2},
};

// What one extraction needs of the global grid, computed once per raster:
// each edge's key distance from the key of the cell's edge 3.
struct EdgeKeyFrame {
    explicit EdgeKeyFrame(const glm::ivec3& gridSize, const glm::ivec3& rangeEnd)
        : grid(gridSize), end(rangeEnd)
    {
        const uint64_t X = static_cast<uint64_t>(gridSize.x), Y = static_cast<uint64_t>(gridSize.y);
        for (int e = 0; e < 12; ++e) {
            const EdgeGeometry& g = kEdgeGeometry[e];
            keyOffset[e] = ((static_cast<uint64_t>(g.dz) * Y + static_cast<uint64_t>(g.dy)) * X +
                            static_cast<uint64_t>(g.dx)) * 3 + static_cast<uint64_t>(g.axis);
        }
    }

    uint64_t CellKey(const glm::ivec3& cell) const
    {
        const uint64_t X = static_cast<uint64_t>(grid.x), Y = static_cast<uint64_t>(grid.y);
        return ((Y * static_cast<uint64_t>(cell.z) + static_cast<uint64_t>(cell.y)) * X +
                static_cast<uint64_t>(cell.x)) * 3;
    }

    glm::ivec3 grid;
    glm::ivec3 end; // the range end in global voxels
    uint64_t keyOffset[12];
};

void EmitCell(FragmentVertices& vertexMap, FragmentTriangles& triangleList, int caseIndex, const glm::ivec3& cell,
              const EdgeKeyFrame& frame)
{
    const unsigned mask = MarchingCubesTables::kEdgeTable[caseIndex];
    if (mask == 0)
        return;
    const uint64_t cellKey = frame.CellKey(cell);
    auto add = [&](int e) {
        if (((mask >> e) & 1u) == 0)
            return;
        const EdgeGeometry& g = kEdgeGeometry[e];
        FragmentVertex vertex;
        vertex.key = cellKey + frame.keyOffset[e];
        vertex.position[0] = static_cast<float>(cell.x + g.dx) + (g.axis == 0 ? 1.0f : 0.5f);
        vertex.position[1] = static_cast<float>(cell.y + g.dy) + (g.axis == 1 ? 1.0f : 0.5f);
        vertex.position[2] = static_cast<float>(cell.z + g.dz) + (g.axis == 2 ? 1.0f : 0.5f);
        vertexMap.push_back(vertex);
    };
    // A cell owns the edges at its lowest corner; on the range's last layers
    // also those on its far faces, so that every edge is created once.
    add(3);
    add(0);
    add(8);
    const bool lastX = cell.x == frame.end.x - 1, lastY = cell.y == frame.end.y - 1,
               lastZ = cell.z == frame.end.z - 1;
    if (lastX) {
        add(2);
        add(11);
    }
    if (lastY) {
        add(1);
        add(9);
    }
    if (lastZ) {
        add(4);
        add(7);
    }
    if (lastX && lastY)
        add(10);
    if (lastX && lastZ)
        add(6);
    if (lastY && lastZ)
        add(5);

    const int8_t* row = MarchingCubesTables::kTriangleTable[caseIndex];
    for (int i = 0; row[i] != -1; ++i)
        triangleList.push_back(cellKey + frame.keyOffset[row[i]]);
}

// Sorts the vertices of one fragment by key; an edge is created once per
// extraction, so a repeated key only comes from a caller emitting a cell twice.
void SortVertices(FragmentVertices& vertices)
{
    auto byKey = [](const FragmentVertex& a, const FragmentVertex& b) { return a.key < b.key; };
    if (!std::is_sorted(vertices.begin(), vertices.end(), byKey))
        std::stable_sort(vertices.begin(), vertices.end(), byKey);
    vertices.erase(std::unique(vertices.begin(), vertices.end(),
                               [](const FragmentVertex& a, const FragmentVertex& b) { return a.key == b.key; }),
                   vertices.end());
}

struct LabelFragment {
    FragmentVertices vertices;
    FragmentTriangles triangles;
};

// Whether the cells of the range and the corners they read lie in the raster.
bool RangeFits(const Raster& raster, const CellRange& range, uint32_t bytesNeeded, const char* caller)
{
    const glm::ivec3 size = raster.GetSize();
    const bool fits = range[0] >= 0 && range[1] >= 0 && range[2] >= 0 && range[3] < size.x &&
                      range[4] < size.y && range[5] < size.z && raster.GetData() != nullptr &&
                      raster.GetBytesPerVoxel() >= bytesNeeded;
    VXASSERT(fits, "%s: range (%d, %d, %d)-(%d, %d, %d) does not fit a raster of %d x %d x %d", caller, range[0],
             range[1], range[2], range[3], range[4], range[5], size.x, size.y, size.z);
    return fits;
}

// Walks the cells x fastest, reading each corner once per row pair, and
// emits every cell into the fragment of each listed label among its corners.
// valueAt(row, x) gives a voxel's label; slotOf(label) its fragment or -1.
template <typename ValueAt, typename SlotOf>
void ScanCells(const Raster& raster, const CellRange& range, const glm::ivec3& offset, const glm::ivec3& gridSize,
               std::vector<LabelFragment>& fragments, ValueAt valueAt, SlotOf slotOf)
{
    const uint64_t rowPitch = raster.GetScanLineSizeAligned();
    const uint64_t slicePitch = rowPitch * static_cast<uint64_t>(raster.GetSize().y);
    const uint8_t* data = raster.GetData();
    const EdgeKeyFrame frame(gridSize, glm::ivec3(range[3], range[4], range[5]) + offset);
    const uint64_t bpv = raster.GetBytesPerVoxel();
    // The corners a row of cells reads: voxels x0 .. x1 of four rows.
    const uint64_t rowStart = static_cast<uint64_t>(range[0]) * bpv;
    const uint64_t rowBytes = static_cast<uint64_t>(range[3] - range[0] + 1) * bpv;

    for (int z = range[2]; z < range[5]; ++z) {
        for (int y = range[1]; y < range[4]; ++y) {
            const uint8_t* r00 = data + static_cast<uint64_t>(z) * slicePitch + static_cast<uint64_t>(y) * rowPitch;
            const uint8_t* r10 = r00 + rowPitch;
            const uint8_t* r01 = r00 + slicePitch;
            const uint8_t* r11 = r01 + rowPitch;
            // Most rows of a label volume lie wholly inside or outside: four
            // equal rows of one repeated voxel emit nothing.
            if (std::memcmp(r00 + rowStart, r00 + rowStart + bpv, rowBytes - bpv) == 0 &&
                std::memcmp(r00 + rowStart, r10 + rowStart, rowBytes) == 0 &&
                std::memcmp(r00 + rowStart, r01 + rowStart, rowBytes) == 0 &&
                std::memcmp(r00 + rowStart, r11 + rowStart, rowBytes) == 0)
                continue;
            uint16_t a0 = valueAt(r00, range[0]), a1 = valueAt(r10, range[0]);
            uint16_t a4 = valueAt(r01, range[0]), a5 = valueAt(r11, range[0]);
            for (int x = range[0]; x < range[3]; ++x) {
                const uint16_t b3 = valueAt(r00, x + 1), b2 = valueAt(r10, x + 1);
                const uint16_t b7 = valueAt(r01, x + 1), b6 = valueAt(r11, x + 1);
                const uint16_t corners[8] = {a0, a1, b2, b3, a4, a5, b6, b7};
                a0 = b3;
                a1 = b2;
                a4 = b7;
                a5 = b6;
                if (((corners[0] ^ corners[1]) | (corners[0] ^ corners[2]) | (corners[0] ^ corners[3]) |
                     (corners[0] ^ corners[4]) | (corners[0] ^ corners[5]) | (corners[0] ^ corners[6]) |
                     (corners[0] ^ corners[7])) == 0)
                    continue; // every label is wholly in or out of this cell
                const glm::ivec3 cell(x + offset.x, y + offset.y, z + offset.z);
                for (int i = 0; i < 8; ++i) {
                    const uint16_t label = corners[i];
                    bool seen = false;
                    for (int j = 0; j < i && !seen; ++j)
                        seen = corners[j] == label;
                    const int slot = seen ? -1 : slotOf(label);
                    if (slot < 0)
                        continue;
                    int caseIndex = 0;
                    for (int j = 0; j < 8; ++j)
                        caseIndex |= corners[j] == label ? (1 << j) : 0;
                    LabelFragment& fragment = fragments[static_cast<size_t>(slot)];
                    EmitCell(fragment.vertices, fragment.triangles, caseIndex, cell, frame);
                }
            }
        }
    }
}

} // namespace

uint64_t EdgeKey(const glm::ivec3& corner, int axis, const glm::ivec3& gridSize)
{
    const uint64_t X = static_cast<uint64_t>(gridSize.x), Y = static_cast<uint64_t>(gridSize.y);
    return ((Y * static_cast<uint64_t>(corner.z) + static_cast<uint64_t>(corner.y)) * X +
            static_cast<uint64_t>(corner.x)) * 3 + static_cast<uint64_t>(axis);
}

glm::vec3 EdgeVertexPosition(const glm::ivec3& corner, int axis)
{
    glm::vec3 position = glm::vec3(corner) + 0.5f;
    position[axis] += 0.5f;
    return position;
}

void EmitCellTriangles(FragmentVertices& vertexMap, FragmentTriangles& triangleList, int caseIndex,
                       const glm::ivec3& cell, const glm::ivec3& gridSize, const glm::ivec3& globalRangeEnd)
{
    if (caseIndex < 0 || caseIndex > 255) {
        VXASSERT(false, "MarchingCubes::EmitCellTriangles: case %d outside 0..255", caseIndex);
        return;
    }
    EmitCell(vertexMap, triangleList, caseIndex, cell, EdgeKeyFrame(gridSize, globalRangeEnd));
}

void ExtractRasterSurface(const Raster& raster, const CellRange& cellRange, const glm::ivec3& rasterOffset,
                          const glm::ivec3& gridSize, MeshFragmentStore& store, int channelByteOffset,
                          int valueBytes)
{
    if (cellRange[0] >= cellRange[3] || cellRange[1] >= cellRange[4] || cellRange[2] >= cellRange[5])
        return;
    if (valueBytes != 1 && valueBytes != 2) {
        VXASSERT(false, "MarchingCubes::ExtractRasterSurface: values of %d bytes", valueBytes);
        return;
    }
    if (channelByteOffset < 0 ||
        !RangeFits(raster, cellRange, static_cast<uint32_t>(channelByteOffset + valueBytes),
                   "MarchingCubes::ExtractRasterSurface"))
        return;
    const uint64_t bpv = raster.GetBytesPerVoxel();
    std::vector<LabelFragment> fragments(1);
    const auto slotOf = [](uint16_t label) { return label == 1 ? 0 : -1; };
    if (valueBytes == 2)
        ScanCells(
            raster, cellRange, rasterOffset, gridSize, fragments,
            [bpv, channelByteOffset](const uint8_t* row, int x) -> uint16_t {
                const uint8_t* value = row + static_cast<uint64_t>(x) * bpv + static_cast<uint64_t>(channelByteOffset);
                return (value[0] | value[1]) != 0 ? 1 : 0;
            },
            slotOf);
    else
        ScanCells(
            raster, cellRange, rasterOffset, gridSize, fragments,
            [bpv, channelByteOffset](const uint8_t* row, int x) -> uint16_t {
                return row[static_cast<uint64_t>(x) * bpv + static_cast<uint64_t>(channelByteOffset)] != 0 ? 1 : 0;
            },
            slotOf);
    LabelFragment& fragment = fragments[0];
    if (fragment.triangles.empty())
        return;
    SortVertices(fragment.vertices);
    store.Add(std::move(fragment.vertices), std::move(fragment.triangles), 1);
}

void ExtractRasterSurfacesByID(const Raster& raster, const CellRange& cellRange,
                               const std::vector<uint16_t>& labelIds, const glm::ivec3& rasterOffset,
                               const glm::ivec3& gridSize, MeshFragmentStore& store)
{
    if (labelIds.empty() || cellRange[0] >= cellRange[3] || cellRange[1] >= cellRange[4] ||
        cellRange[2] >= cellRange[5])
        return;
    if (!RangeFits(raster, cellRange, 2, "MarchingCubes::ExtractRasterSurfacesByID"))
        return;
    // One fragment per distinct id; the raster is scanned once for all.
    std::vector<int32_t> slotOf(65536, -1);
    std::vector<uint16_t> distinct;
    for (uint16_t id : labelIds)
        if (id != 0 && slotOf[id] < 0) {
            slotOf[id] = static_cast<int32_t>(distinct.size());
            distinct.push_back(id);
        }
    std::vector<LabelFragment> fragments(distinct.size());
    ScanCells(
        raster, cellRange, rasterOffset, gridSize, fragments,
        [](const uint8_t* row, int x) -> uint16_t {
            uint16_t value;
            std::memcpy(&value, row + 2 * static_cast<uint64_t>(x), sizeof(value));
            return value;
        },
        [&slotOf](uint16_t label) { return slotOf[label]; });

    // Filed in list order; an id listed twice files its fragment twice.
    std::vector<int> remaining(distinct.size(), 0);
    for (uint16_t id : labelIds)
        if (id != 0)
            ++remaining[static_cast<size_t>(slotOf[id])];
    for (uint16_t id : labelIds) {
        if (id == 0)
            continue;
        const size_t slot = static_cast<size_t>(slotOf[id]);
        LabelFragment& fragment = fragments[slot];
        if (fragment.triangles.empty())
            continue;
        SortVertices(fragment.vertices);
        if (--remaining[slot] == 0)
            store.Add(std::move(fragment.vertices), std::move(fragment.triangles), id);
        else
            store.Add(fragment.vertices, fragment.triangles, id);
    }
}

} // namespace MarchingCubes
