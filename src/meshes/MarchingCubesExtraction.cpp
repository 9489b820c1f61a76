// Surface extraction: one fragment per label from the cells of a classified
// raster, every vertex keyed by its edge in the grid of the whole volume and
// every triangle naming its fragment's vertices by number.
#include "meshes/MarchingCubes.h"
#include "meshes/MarchingCubesTables.h"

#include "foundation/Assert.h"
#include "foundation/Raster.h"
#include "foundation/UninitialisedAllocator.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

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
// The cell corner at each edge's lower end, in the numbering of the cases
// (corner 0 at the cell's origin, 1 +y, 2 +x+y, 3 +x, 4..7 the same at +z).
constexpr int kEdgeLowerCorner[12] = {0, 1, 3, 0, 4, 5, 7, 4, 0, 1, 2, 3};

// A triangle names its fragment's vertices by 32-bit numbers.
constexpr uint32_t kMaxFragmentVertices = 0xFFFFFFFFu;

// How far an array's storage, at `data`, has its pages faulted in: its
// first `entries` entries.
struct FaultedRoom {
    const void* data = nullptr;
    size_t entries = 0;
};

struct LabelFragment {
    FragmentVertices vertices;
    FragmentTriangles triangles;
    FaultedRoom verticesRoom, trianglesRoom;
};

// A fragment's arrays take their fresh pages ahead of the scan's writes, at
// least kFaultAheadBytes at a time: faulting in many pages in one call costs
// about half as much as a fault on the first write into each (a virtual
// machine's guest pays dearly for every fault it takes), and a dense mask
// writes hundreds of megabytes of fragments.
constexpr size_t kFaultAheadBytes = size_t(128) << 10;

// Faults in the pages of the array's room up to `entries` entries (and some
// way beyond, within its capacity), unless already done.
template <typename Array>
void FaultInRoom(const Array& array, size_t entries, FaultedRoom& room)
{
    if (room.data != array.data()) {
        room.data = array.data();
        room.entries = 0;
    }
    if (entries <= room.entries)
        return;
    constexpr size_t kEntry = sizeof(typename Array::value_type);
    const size_t end = std::min(array.capacity(), std::max(entries, room.entries + kFaultAheadBytes / kEntry));
    if (end > room.entries)
        SB::PrefaultBytes(const_cast<typename Array::value_type*>(array.data()) + room.entries,
                          (end - room.entries) * kEntry);
    room.entries = std::max(room.entries, end);
}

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

// The first and last byte (as [first, last], first > last when none) of a
// row's n bytes at which the row differs from the next voxel's bytes (`bpv`
// on; among the first n - bpv only) or from rowY's or rowZ's (pass the row
// itself for a neighbour that is not compared). One pass of 8-byte words.
void RowDifferences(const uint8_t* row, const uint8_t* rowY, const uint8_t* rowZ, size_t n, size_t bpv,
                    size_t& first, size_t& last)
{
    first = ~size_t(0);
    last = 0;
    size_t i = 0;
    for (; i + 8 + bpv <= n; i += 8) {
        uint64_t a, next, y, z;
        std::memcpy(&a, row + i, 8);
        std::memcpy(&next, row + i + bpv, 8);
        std::memcpy(&y, rowY + i, 8);
        std::memcpy(&z, rowZ + i, 8);
        const uint64_t differ = (a ^ next) | (a ^ y) | (a ^ z);
        if (differ == 0)
            continue;
        // Bytes are in memory order from the low end.
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "a word's first byte is its lowest");
        if (first > last)
            first = i + static_cast<size_t>(__builtin_ctzll(differ)) / 8;
        last = i + static_cast<size_t>(63 - __builtin_clzll(differ)) / 8;
    }
    for (; i < n; ++i)
        if ((i + bpv < n && row[i] != row[i + bpv]) || row[i] != rowY[i] || row[i] != rowZ[i]) {
            if (first > last)
                first = i;
            last = i;
        }
}

// For the binary scan: per case, where each of its triangles' corners finds
// its vertex number from the cell's place in the lower plane of numbers, by
// the parity of the layer, and how many corners its triangles have; for
// planes of planeSize numbers and rows of cornersX corners.
struct BinaryCases {
    size_t planeSize = 0;
    int cornersX = 0;
    ptrdiff_t offsets[2][256][16];
    uint8_t corners[256];
};

// The extraction of one raster in two passes per layer of cells, flying-edges
// fashion. The edge pass walks the corners of a plane (z, y, x, then the
// axis: ascending edge key) and gives every edge whose ends differ a vertex in
// the fragment of each listed label at one of its ends, remembering its
// number by the edge's place in the plane. The cell pass then writes each
// cell's triangles as those numbers, read by position: no edge is looked up
// by its key. The edges are those of the closed corner box of the range, so
// blocks that share a face both hold its edges, and the assembly welds them
// by key.
//
// Each row is trimmed first, as flying edges does: only the stretch between
// the first and the last voxel whose bytes differ from a neighbour's is
// visited (bytes that differ may still be the same label, so the stretch is
// never too short).
//
// valueAt(row, x) gives a voxel's label; slotOf(label) its fragment or -1.
// kBinary: every label is 0 or 1, and only 1 has a fragment. The binary scan
// does not trim rows: it takes each row of corners once as bits (RowBits),
// and finds the edges whose ends differ and the cells whose corners differ
// a word of 64 corners at a time, visiting only those. kByteMask: valueAt
// tells whether a voxel's one byte is non-zero, which RowBits then reads
// eight voxels at a time.
template <typename ValueAt, typename SlotOf, bool kBinary, bool kByteMask = false>
class RasterScan {
public:
    RasterScan(const Raster& raster, const CellRange& range, const glm::ivec3& offset, const glm::ivec3& gridSize,
               std::vector<LabelFragment>& fragments, ValueAt valueAt, SlotOf slotOf)
        : m_range(range), m_offset(offset), m_grid(gridSize), m_fragments(fragments), m_valueAt(valueAt),
          m_slotOf(slotOf)
    {
        m_rowPitch = raster.GetScanLineSizeAligned();
        m_slicePitch = m_rowPitch * static_cast<uint64_t>(raster.GetSize().y);
        m_data = raster.GetData();
        m_bpv = raster.GetBytesPerVoxel();
        m_rowStart = static_cast<uint64_t>(range[0]) * m_bpv;
        m_rowBytes = static_cast<uint64_t>(range[3] - range[0] + 1) * m_bpv;
        m_cornersX = range[3] - range[0] + 1;
        m_cornersY = static_cast<size_t>(range[4] - range[1] + 1);
        m_planeSize = static_cast<size_t>(m_cornersX) * m_cornersY * 6;
        if constexpr (kBinary)
            m_words = (static_cast<size_t>(m_cornersX) + 63) / 64;
        else
            m_stretches.resize(2 * m_cornersY);
        // A worker extracts block after block: its planes are kept for the
        // next, and only numbers written by the edge pass are ever read.
        thread_local std::unique_ptr<uint32_t[]> planes;
        thread_local size_t planesSize = 0;
        if (planesSize < 2 * m_planeSize) {
            planes.reset(new uint32_t[2 * m_planeSize]);
            planesSize = 2 * m_planeSize;
        }
        m_numbers = planes.get();
        for (int e = 0; e < 12; ++e) {
            const EdgeGeometry& g = kEdgeGeometry[e];
            m_edgeSlot[e] = static_cast<size_t>((g.dy * m_cornersX + g.dx) * 3 + g.axis) * 2;
        }
        if constexpr (kBinary)
            PrepareBinaryCases();
    }

    // False when a fragment would hold more vertices than its triangles can
    // number (32 bits); the fragments are then incomplete.
    bool Run()
    {
        if constexpr (kBinary)
            FillBits(m_range[2]);
        EdgePass(m_range[2]);
        for (int z = m_range[2]; z < m_range[5] && !m_tooMany; ++z) {
            EdgePass(z + 1);
            if (!m_tooMany)
                CellPass(z);
        }
        return !m_tooMany;
    }

private:
    const uint8_t* Row(int y, int z) const
    {
        return m_data + static_cast<uint64_t>(z) * m_slicePitch + static_cast<uint64_t>(y) * m_rowPitch;
    }

    uint32_t* Plane(int z) { return m_numbers + static_cast<size_t>(z & 1) * m_planeSize; }

    // The stretch of each row of corner plane z (by its parity) that the
    // edge pass visited, in voxels of the range: first > last when none.
    struct Stretch {
        size_t first, last;
    };
    Stretch* Stretches(int z) { return m_stretches.data() + static_cast<size_t>(z & 1) * m_cornersY; }

    // The binary scan's corners of row y of corner plane z as bits, a bit
    // per corner of the range from its x0 (bit i of word i / 64), zero past
    // the last; three planes by z modulo 3, as the edge pass of plane z + 1
    // fills plane z + 2 while the cell pass of layer z still reads z.
    uint64_t* Bits(int y, int z)
    {
        return m_bits + (static_cast<size_t>(z % 3) * m_cornersY + static_cast<size_t>(y - m_range[1])) * m_words;
    }

    void FillBits(int z)
    {
        for (int y = m_range[1]; y <= m_range[4]; ++y)
            RowBits(Row(y, z), Bits(y, z));
    }

    void RowBits(const uint8_t* row, uint64_t* bits) const
    {
        const int x0 = m_range[0];
        const size_t count = static_cast<size_t>(m_cornersX);
        size_t i = 0;
        for (size_t word = 0; word < m_words; ++word) {
            const size_t end = std::min(count, i + 64);
            uint64_t out = 0;
            if constexpr (kByteMask) {
                // Each byte's high bit set when it is non-zero, then the
                // eight high bits gathered into one byte, the first voxel
                // lowest.
                for (; i + 8 <= end; i += 8) {
                    uint64_t v;
                    std::memcpy(&v, row + x0 + i, 8);
                    const uint64_t high =
                        (((v & 0x7F7F7F7F7F7F7F7Full) + 0x7F7F7F7F7F7F7F7Full) | v) & 0x8080808080808080ull;
                    out |= (((high >> 7) * 0x0102040810204080ull) >> 56) << (i % 64);
                }
                for (; i < end; ++i)
                    out |= static_cast<uint64_t>(row[static_cast<size_t>(x0) + i] != 0) << (i % 64);
            } else {
                for (; i < end; ++i)
                    out |= static_cast<uint64_t>(m_valueAt(row, x0 + static_cast<int>(i)) & 1) << (i % 64);
            }
            bits[word] = out;
        }
    }

    // Bits i .. i + 63 of a row of bits (zeros past its end), i a multiple
    // of 64, each moved down by one: bit j tells corner i + j + 1.
    uint64_t NextBits(const uint64_t* bits, size_t word) const
    {
        return (bits[word] >> 1) | (word + 1 < m_words ? bits[word + 1] << 63 : 0);
    }

    // Corners x and x + 1 (from the range's x0) of a row of bits as bits 0
    // and 1.
    uint32_t TwoBits(const uint64_t* bits, size_t x) const
    {
        const size_t word = x / 64, bit = x % 64;
        uint64_t two = bits[word] >> bit;
        if (bit == 63 && word + 1 < m_words)
            two |= bits[word + 1] << 1;
        return static_cast<uint32_t>(two & 3);
    }

    // The bits of a word that stand for corners of the range before its last
    // one: those with an x-edge, and the cells of a row.
    uint64_t BeforeLast(size_t word) const
    {
        const size_t last = static_cast<size_t>(m_cornersX) - 1; // corners before it: bits 0 .. last - 1
        if (last >= 64 * (word + 1))
            return ~0ull;
        if (last <= 64 * word)
            return 0;
        return (uint64_t(1) << (last - 64 * word)) - 1;
    }

    // Files the vertex of the edge `key` in the fragments of its two ends'
    // labels; numbers[0] names it in the fragment of the lower end's label,
    // numbers[1] in the upper end's.
    void AddEdge(uint16_t lower, uint16_t upper, uint64_t key, uint32_t* numbers)
    {
        const uint16_t labels[2] = {lower, upper};
        for (int side = 0; side < 2; ++side) {
            const int slot = m_slotOf(labels[side]);
            if (slot < 0)
                continue;
            LabelFragment& fragment = m_fragments[static_cast<size_t>(slot)];
            FragmentVertices& vertices = fragment.vertices;
            if (vertices.size() >= kMaxFragmentVertices) {
                m_tooMany = true;
                return;
            }
            numbers[side] = static_cast<uint32_t>(vertices.size());
            FaultInRoom(vertices, vertices.size() + 1, fragment.verticesRoom);
            vertices.push_back(key);
        }
    }

    // The binary scan's edge pass: for each row, the corners where an edge
    // along x, y or z leaves for a corner of the other side, found a word at
    // a time; each such edge's vertex goes to the inside fragment, numbered
    // in ascending key order, its number at the inside end's side. A row's
    // vertices are gathered, then filed in one go.
    void BinaryEdgePass(int z)
    {
        if (z < m_range[5])
            FillBits(z + 1);
        const uint64_t X = static_cast<uint64_t>(m_grid.x), Y = static_cast<uint64_t>(m_grid.y);
        uint32_t* plane = Plane(z);
        FragmentVertices& vertices = m_fragments[0].vertices;
        for (int y = m_range[1]; y <= m_range[4]; ++y) {
            const uint64_t* bits = Bits(y, z);
            const uint64_t* bitsY = y < m_range[4] ? Bits(y + 1, z) : nullptr;
            const uint64_t* bitsZ = z < m_range[5] ? Bits(y, z + 1) : nullptr;
            const uint64_t rowKey = ((Y * static_cast<uint64_t>(z + m_offset.z) + static_cast<uint64_t>(y + m_offset.y)) * X +
                                     static_cast<uint64_t>(m_range[0] + m_offset.x)) * 3;
            uint32_t* rowNumbers = plane + static_cast<size_t>((y - m_range[1]) * m_cornersX) * 6;
            uint64_t* out = m_rowVertices.data();
            uint32_t number = static_cast<uint32_t>(vertices.size());
            for (size_t word = 0; word < m_words; ++word) {
                const uint64_t here = bits[word];
                const uint64_t alongX = (here ^ NextBits(bits, word)) & BeforeLast(word);
                const uint64_t alongY = bitsY ? here ^ bitsY[word] : 0;
                const uint64_t alongZ = bitsZ ? here ^ bitsZ[word] : 0;
                for (uint64_t any = alongX | alongY | alongZ; any != 0; any &= any - 1) {
                    const int bit = __builtin_ctzll(any);
                    const uint64_t mask = uint64_t(1) << bit;
                    const size_t x = 64 * word + static_cast<size_t>(bit);
                    const uint64_t key = rowKey + 3 * static_cast<uint64_t>(x);
                    uint32_t* numbers = rowNumbers + x * 6 + ((here & mask) ? 0 : 1);
                    if (alongX & mask) {
                        *out++ = key;
                        numbers[0] = number++;
                    }
                    if (alongY & mask) {
                        *out++ = key + 1;
                        numbers[2] = number++;
                    }
                    if (alongZ & mask) {
                        *out++ = key + 2;
                        numbers[4] = number++;
                    }
                }
            }
            const size_t added = static_cast<size_t>(out - m_rowVertices.data());
            if (added == 0)
                continue;
            if (vertices.size() + added > kMaxFragmentVertices) {
                m_tooMany = true;
                return;
            }
            FaultInRoom(vertices, vertices.size() + added, m_fragments[0].verticesRoom);
            vertices.insert(vertices.end(), m_rowVertices.data(), out);
        }
    }

    // The binary scan's cell pass: for each row of cells, those whose eight
    // corners are not all alike, found a word at a time; each writes its
    // case's triangles as the numbers its edges were given. A row's
    // triangles are gathered, then filed in one go.
    void BinaryCellPass(int z)
    {
        const uint32_t* lowerPlane = Plane(z);
        FragmentTriangles& triangles = m_fragments[0].triangles;
        for (int y = m_range[1]; y < m_range[4]; ++y) {
            const uint64_t* a = Bits(y, z);
            const uint64_t* b = Bits(y + 1, z);
            const uint64_t* c = Bits(y, z + 1);
            const uint64_t* d = Bits(y + 1, z + 1);
            const uint32_t* rowCells = lowerPlane + static_cast<size_t>((y - m_range[1]) * m_cornersX) * 6;
            uint32_t* rowEnd = m_rowTriangles.data();
            for (size_t word = 0; word < m_words; ++word) {
                // A cell is alike when its corners at x and x + 1 are all
                // inside, or all outside.
                const uint64_t all = a[word] & b[word] & c[word] & d[word];
                const uint64_t any = a[word] | b[word] | c[word] | d[word];
                const uint64_t allNext = NextBits(a, word) & NextBits(b, word) & NextBits(c, word) & NextBits(d, word);
                const uint64_t anyNext = NextBits(a, word) | NextBits(b, word) | NextBits(c, word) | NextBits(d, word);
                uint64_t mixed = ~((all & allNext) | ~(any | anyNext)) & BeforeLast(word);
                for (; mixed != 0; mixed &= mixed - 1) {
                    const size_t x = 64 * word + static_cast<size_t>(__builtin_ctzll(mixed));
                    // Corner numbering of the cases: 0 at the cell's origin,
                    // 1 +y, 2 +x+y, 3 +x, 4..7 the same at +z.
                    const uint32_t ta = TwoBits(a, x), tb = TwoBits(b, x), tc = TwoBits(c, x), td = TwoBits(d, x);
                    const uint32_t caseIndex = (ta & 1) | (tb & 1) << 1 | (tb >> 1) << 2 | (ta >> 1) << 3 |
                                               (tc & 1) << 4 | (td & 1) << 5 | (td >> 1) << 6 | (tc >> 1) << 7;
                    const ptrdiff_t* offsets = m_cases->offsets[z & 1][caseIndex];
                    const uint32_t* cell = rowCells + x * 6;
                    for (int k = 0, n = m_cases->corners[caseIndex]; k < n; ++k)
                        rowEnd[k] = cell[offsets[k]];
                    rowEnd += m_cases->corners[caseIndex];
                }
            }
            if (rowEnd == m_rowTriangles.data())
                continue;
            FaultInRoom(triangles, triangles.size() + static_cast<size_t>(rowEnd - m_rowTriangles.data()),
                        m_fragments[0].trianglesRoom);
            triangles.insert(triangles.end(), m_rowTriangles.data(), rowEnd);
        }
    }

    // The vertices of the edges from corner plane z inside the corner box.
    void EdgePass(int z)
    {
        if constexpr (kBinary) {
            BinaryEdgePass(z);
            return;
        }
        const int x0 = m_range[0], x1 = m_range[3];
        const uint64_t X = static_cast<uint64_t>(m_grid.x), Y = static_cast<uint64_t>(m_grid.y);
        uint32_t* plane = Plane(z);
        for (int y = m_range[1]; y <= m_range[4]; ++y) {
            const uint8_t* row = Row(y, z);
            const uint8_t* rowY = y < m_range[4] ? Row(y + 1, z) : nullptr;
            const uint8_t* rowZ = z < m_range[5] ? Row(y, z + 1) : nullptr;
            // Edges leave only the corners whose bytes differ from those
            // of a neighbour; most rows of a label volume have none.
            size_t first = 0, last = 0;
            RowDifferences(row + m_rowStart, (rowY ? rowY : row) + m_rowStart, (rowZ ? rowZ : row) + m_rowStart,
                           m_rowBytes, m_bpv, first, last);
            if (first <= last) {
                first /= m_bpv;
                last /= m_bpv;
            }
            Stretches(z)[static_cast<size_t>(y - m_range[1])] = {first, last};
            if (first > last)
                continue;
            const int xFirst = x0 + static_cast<int>(first), xLast = x0 + static_cast<int>(last);
            const glm::ivec3 global(xFirst + m_offset.x, y + m_offset.y, z + m_offset.z);
            uint64_t key = ((Y * static_cast<uint64_t>(global.z) + static_cast<uint64_t>(global.y)) * X +
                            static_cast<uint64_t>(global.x)) * 3;
            uint32_t* numbers = plane + (static_cast<size_t>((y - m_range[1]) * m_cornersX) + first) * 6;
            uint16_t value = m_valueAt(row, xFirst);
            for (int x = xFirst; x <= xLast; ++x, key += 3, numbers += 6) {
                const uint16_t next = x < x1 ? m_valueAt(row, x + 1) : value;
                if (next != value)
                    AddEdge(value, next, key, numbers);
                if (rowY) {
                    const uint16_t above = m_valueAt(rowY, x);
                    if (above != value)
                        AddEdge(value, above, key + 1, numbers + 2);
                }
                if (rowZ) {
                    const uint16_t beyond = m_valueAt(rowZ, x);
                    if (beyond != value)
                        AddEdge(value, beyond, key + 2, numbers + 4);
                }
                value = next;
            }
        }
    }

    // The triangles of the cells of layer z, for every listed label among
    // each cell's corners.
    void CellPass(int z)
    {
        if constexpr (kBinary) {
            BinaryCellPass(z);
            return;
        }
        const uint32_t* lowerPlane = Plane(z);
        const uint32_t* upperPlane = Plane(z + 1);
        for (int y = m_range[1]; y < m_range[4]; ++y) {
            const uint8_t* r00 = Row(y, z);
            const uint8_t* r10 = r00 + m_rowPitch;
            const uint8_t* r01 = r00 + m_slicePitch;
            const uint8_t* r11 = r01 + m_rowPitch;
            // A cell whose corners are not all alike has an edge of its own
            // whose ends differ, and that edge leaves one of the cell's
            // corners at x or x + 1 in one of its four corner rows: only the
            // cells up to one before the stretches the edge passes found in
            // those rows can hold a surface.
            size_t first = ~size_t(0), last = 0;
            const size_t row = static_cast<size_t>(y - m_range[1]);
            for (const Stretch* stretches : {Stretches(z), Stretches(z + 1)})
                for (size_t r = row; r <= row + 1; ++r) {
                    first = std::min(first, stretches[r].first);
                    last = std::max(last, stretches[r].last);
                }
            if (first > last)
                continue;
            const int xFirst = m_range[0] + static_cast<int>(first == 0 ? 0 : first - 1);
            const int xEnd = std::min(m_range[3], m_range[0] + static_cast<int>(last) + 1);
            const size_t rowSlot = static_cast<size_t>((y - m_range[1]) * m_cornersX) * 6;
            uint16_t a0 = m_valueAt(r00, xFirst), a1 = m_valueAt(r10, xFirst);
            uint16_t a4 = m_valueAt(r01, xFirst), a5 = m_valueAt(r11, xFirst);
            for (int x = xFirst; x < xEnd; ++x) {
                const uint16_t b3 = m_valueAt(r00, x + 1), b2 = m_valueAt(r10, x + 1);
                const uint16_t b7 = m_valueAt(r01, x + 1), b6 = m_valueAt(r11, x + 1);
                const uint16_t corners[8] = {a0, a1, b2, b3, a4, a5, b6, b7};
                a0 = b3;
                a1 = b2;
                a4 = b7;
                a5 = b6;
                const size_t cellSlot = rowSlot + static_cast<size_t>(x - m_range[0]) * 6;
                if (((corners[0] ^ corners[1]) | (corners[0] ^ corners[2]) | (corners[0] ^ corners[3]) |
                     (corners[0] ^ corners[4]) | (corners[0] ^ corners[5]) | (corners[0] ^ corners[6]) |
                     (corners[0] ^ corners[7])) == 0)
                    continue; // every label is wholly in or out of this cell
                for (int i = 0; i < 8; ++i) {
                    const uint16_t label = corners[i];
                    bool seen = false;
                    for (int j = 0; j < i && !seen; ++j)
                        seen = corners[j] == label;
                    const int slot = seen ? -1 : m_slotOf(label);
                    if (slot < 0)
                        continue;
                    int caseIndex = 0;
                    for (int j = 0; j < 8; ++j)
                        caseIndex |= corners[j] == label ? (1 << j) : 0;
                    EmitTriangles(caseIndex, label, corners, cellSlot, slot, lowerPlane, upperPlane);
                }
            }
        }
    }

    // For the binary scan: the case tables (the upper plane of numbers lies
    // a plane after the lower one for an even layer z, a plane before it for
    // an odd one), the corner bits, and room for a row's triangles and
    // vertices.
    void PrepareBinaryCases()
    {
        // A worker's tables are kept for its next raster of the same row
        // and plane sizes.
        thread_local std::unique_ptr<BinaryCases> kept;
        if (!kept)
            kept = std::make_unique<BinaryCases>();
        m_cases = kept.get();
        thread_local std::vector<uint64_t> bits;
        bits.resize(3 * m_cornersY * m_words);
        m_bits = bits.data();
        m_rowTriangles.resize(static_cast<size_t>(m_range[3] - m_range[0]) * 15);
        m_rowVertices.resize(3 * static_cast<size_t>(m_cornersX));
        if (kept->planeSize == m_planeSize && kept->cornersX == m_cornersX)
            return;
        kept->planeSize = m_planeSize;
        kept->cornersX = m_cornersX;
        const ptrdiff_t plane = static_cast<ptrdiff_t>(m_planeSize);
        for (int caseIndex = 0; caseIndex < 256; ++caseIndex) {
            const int8_t* edges = MarchingCubesTables::kTriangleTable[caseIndex];
            int k = 0;
            for (; edges[k] != -1; ++k) {
                const int e = edges[k];
                // The edge's number in the inside label's fragment is the
                // first of its pair when its lower end is inside.
                const ptrdiff_t side = (caseIndex >> kEdgeLowerCorner[e]) & 1 ? 0 : 1;
                const ptrdiff_t slot = static_cast<ptrdiff_t>(m_edgeSlot[e]) + side;
                const bool upper = kEdgeGeometry[e].dz != 0;
                kept->offsets[0][caseIndex][k] = slot + (upper ? plane : 0);
                kept->offsets[1][caseIndex][k] = slot - (upper ? plane : 0);
            }
            kept->corners[caseIndex] = static_cast<uint8_t>(k);
        }
    }

    // The triangles of one cell's case for one label, as the numbers its
    // edges were given in the label's fragment.
    void EmitTriangles(int caseIndex, uint16_t label, const uint16_t* corners, size_t cellSlot, int slot,
                       const uint32_t* lowerPlane, const uint32_t* upperPlane)
    {
        LabelFragment& fragment = m_fragments[static_cast<size_t>(slot)];
        FragmentTriangles& triangles = fragment.triangles;
        FaultInRoom(triangles, triangles.size() + 15, fragment.trianglesRoom);
        const int8_t* edges = MarchingCubesTables::kTriangleTable[caseIndex];
        for (int k = 0; edges[k] != -1; ++k) {
            const int e = edges[k];
            const uint32_t* plane = kEdgeGeometry[e].dz == 0 ? lowerPlane : upperPlane;
            const size_t side = corners[kEdgeLowerCorner[e]] == label ? 0 : 1;
            triangles.push_back(plane[cellSlot + m_edgeSlot[e] + side]);
        }
    }

    const CellRange m_range;
    const glm::ivec3 m_offset;
    const glm::ivec3 m_grid;
    std::vector<LabelFragment>& m_fragments;
    ValueAt m_valueAt;
    SlotOf m_slotOf;
    const uint8_t* m_data = nullptr;
    uint64_t m_rowPitch = 0, m_slicePitch = 0, m_bpv = 0, m_rowStart = 0, m_rowBytes = 0;
    int m_cornersX = 0;
    // Two corner planes of vertex numbers, by z parity: per corner (y, x) and
    // axis, the edge's number in the fragments of its lower and upper ends.
    size_t m_planeSize = 0;
    uint32_t* m_numbers = nullptr;
    size_t m_cornersY = 0;
    std::vector<Stretch> m_stretches;
    // Each cell edge's place in a plane, from its cell's lowest corner.
    size_t m_edgeSlot[12] = {};
    // The binary scan's case tables (by the parity of the layer; see
    // PrepareBinaryCases), corner bits (see Bits) and row of triangles.
    const BinaryCases* m_cases = nullptr;
    size_t m_words = 0;
    uint64_t* m_bits = nullptr;
    std::vector<uint32_t> m_rowTriangles;
    std::vector<uint64_t> m_rowVertices;
    bool m_tooMany = false;
};

// The fragments a worker builds, kept from raster to raster. Before each
// raster every fragment's arrays are given room for the most its range can
// hold (the fragments' arrays of one kind up to kMaxRoomBytes together, so
// many labels do not take many times the room), so no array grows by copying;
// pages the scan does not write are never touched. A finished fragment of
// at least kHandOverBytes of triangles hands its arrays to the store as they
// are (no copy; the worker takes new room for the next raster, an emptied
// array of the store's previous run when it keeps one large enough, whose
// pages are already faulted in); a smaller one is filed as a copy of its
// size (see CopyIntoSpare) and the worker keeps its arrays.
constexpr size_t kMaxRoomBytes = size_t(64) << 20;
constexpr size_t kHandOverBytes = size_t(1) << 20;

std::vector<LabelFragment>& ScratchFragments(size_t count, const CellRange& range, MeshFragmentStore& store)
{
    thread_local std::vector<LabelFragment> scratch;
    if (scratch.size() < count)
        scratch.resize(count);
    const uint64_t cells = static_cast<uint64_t>(range[3] - range[0]) * static_cast<uint64_t>(range[4] - range[1]) *
                           static_cast<uint64_t>(range[5] - range[2]);
    const uint64_t corners = static_cast<uint64_t>(range[3] - range[0] + 1) *
                             static_cast<uint64_t>(range[4] - range[1] + 1) *
                             static_cast<uint64_t>(range[5] - range[2] + 1);
    const uint64_t share = kMaxRoomBytes / std::max<size_t>(count, 1);
    const size_t vertexRoom = static_cast<size_t>(std::min<uint64_t>(3 * corners, share / sizeof(uint64_t)));
    const size_t indexRoom = static_cast<size_t>(std::min<uint64_t>(15 * cells, share / sizeof(uint32_t)));
    for (size_t i = 0; i < count; ++i) {
        scratch[i].vertices.clear();
        scratch[i].triangles.clear();
        if (scratch[i].vertices.capacity() < vertexRoom)
            store.TakeSpare(scratch[i].vertices, vertexRoom);
        if (scratch[i].triangles.capacity() < indexRoom)
            store.TakeSpare(scratch[i].triangles, indexRoom);
        scratch[i].vertices.reserve(vertexRoom);
        scratch[i].triangles.reserve(indexRoom);
    }
    return scratch;
}

// A copy of a finished fragment's array, made in an array of the store's
// previous run when it keeps one of about its size: a copy of a few hundred
// kilobytes takes pages of its own from the system (as the one it replaces
// did), and the run after the first would otherwise take them fresh.
template <typename Array>
Array CopyIntoSpare(const Array& array, MeshFragmentStore& store)
{
    Array copy;
    if (array.size() * sizeof(typename Array::value_type) >= MeshFragmentStore::kSpareBytes)
        store.TakeSpare(copy, array.size(), 2 * array.size());
    copy.assign(array.begin(), array.end());
    return copy;
}

// handOver: the fragment is not filed again from these arrays.
void FileFragment(LabelFragment& fragment, uint32_t labelId, const glm::ivec3& grid, MeshFragmentStore& store,
                  bool handOver)
{
    if (handOver && fragment.triangles.size() * sizeof(uint32_t) >= kHandOverBytes) {
        store.AddSound(std::move(fragment.vertices), std::move(fragment.triangles), labelId, grid);
        fragment.vertices = FragmentVertices();
        fragment.triangles = FragmentTriangles();
        return;
    }
    store.AddSound(CopyIntoSpare(fragment.vertices, store), CopyIntoSpare(fragment.triangles, store), labelId,
                   grid);
}

// False, after an assertion, when a fragment outgrew its vertex numbers.
template <bool kBinary = false, bool kByteMask = false, typename ValueAt, typename SlotOf>
bool ScanCells(const Raster& raster, const CellRange& range, const glm::ivec3& offset, const glm::ivec3& gridSize,
               std::vector<LabelFragment>& fragments, ValueAt valueAt, SlotOf slotOf)
{
    const bool complete =
        RasterScan<ValueAt, SlotOf, kBinary, kByteMask>(raster, range, offset, gridSize, fragments, valueAt, slotOf).Run();
    VXASSERT(complete, "MarchingCubes: a fragment of the range (%d, %d, %d)-(%d, %d, %d) holds more than %u vertices",
             range[0], range[1], range[2], range[3], range[4], range[5], kMaxFragmentVertices);
    return complete;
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

CellRange RangeWithinVolume(const CellRange& cellRange, const glm::ivec3& rasterOffset,
                            const glm::ivec3& volumeVoxels)
{
    CellRange range = cellRange;
    for (int axis = 0; axis < 3; ++axis)
        range[static_cast<size_t>(3 + axis)] =
            std::min(range[static_cast<size_t>(3 + axis)], volumeVoxels[axis] - 1 - rasterOffset[axis]);
    return range;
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
    std::vector<LabelFragment>& fragments = ScratchFragments(1, cellRange, store);
    const auto slotOf = [](uint16_t label) { return label == 1 ? 0 : -1; };
    bool complete = false;
    if (bpv == 1) // a mask: one byte per voxel
        complete = ScanCells<true, true>(
            raster, cellRange, rasterOffset, gridSize, fragments,
            [](const uint8_t* row, int x) -> uint16_t { return row[x] != 0 ? 1 : 0; }, slotOf);
    else if (valueBytes == 2)
        complete = ScanCells<true>(
            raster, cellRange, rasterOffset, gridSize, fragments,
            [bpv, channelByteOffset](const uint8_t* row, int x) -> uint16_t {
                const uint8_t* value = row + static_cast<uint64_t>(x) * bpv + static_cast<uint64_t>(channelByteOffset);
                return (value[0] | value[1]) != 0 ? 1 : 0;
            },
            slotOf);
    else
        complete = ScanCells<true>(
            raster, cellRange, rasterOffset, gridSize, fragments,
            [bpv, channelByteOffset](const uint8_t* row, int x) -> uint16_t {
                return row[static_cast<uint64_t>(x) * bpv + static_cast<uint64_t>(channelByteOffset)] != 0 ? 1 : 0;
            },
            slotOf);
    if (complete && !fragments[0].triangles.empty())
        FileFragment(fragments[0], 1, gridSize, store, true);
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
    // One fragment per distinct id; the raster is scanned once for all. The
    // worker's id table is kept, all -1 between rasters.
    thread_local std::vector<int32_t> slotOf(65536, -1);
    std::vector<uint16_t> distinct;
    for (uint16_t id : labelIds)
        if (id != 0 && slotOf[id] < 0) {
            slotOf[id] = static_cast<int32_t>(distinct.size());
            distinct.push_back(id);
        }
    std::vector<LabelFragment>& fragments = ScratchFragments(distinct.size(), cellRange, store);
    const bool complete = ScanCells(
        raster, cellRange, rasterOffset, gridSize, fragments,
        [](const uint8_t* row, int x) -> uint16_t {
            uint16_t value;
            std::memcpy(&value, row + 2 * static_cast<uint64_t>(x), sizeof(value));
            return value;
        },
        [slots = slotOf.data()](uint16_t label) { return slots[label]; });

    // Filed in list order; an id listed twice files its fragment twice, the
    // arrays handed over only at its last place in the list.
    std::vector<size_t> lastPlace(distinct.size(), 0);
    for (size_t i = 0; i < labelIds.size(); ++i)
        if (labelIds[i] != 0)
            lastPlace[static_cast<size_t>(slotOf[labelIds[i]])] = i;
    for (size_t i = 0; i < labelIds.size() && complete; ++i) {
        const uint16_t id = labelIds[i];
        if (id == 0)
            continue;
        const size_t slot = static_cast<size_t>(slotOf[id]);
        LabelFragment& fragment = fragments[slot];
        if (!fragment.triangles.empty())
            FileFragment(fragment, id, gridSize, store, lastPlace[slot] == i);
    }
    for (uint16_t id : distinct)
        slotOf[id] = -1;
}

} // namespace MarchingCubes
