// Test support: the delta coder's patch maker written again from its
// description alone (the greedy shortest-edit-script search, its trace back
// and the writer of the operations), with none of the engine's code: a
// judge of the patches the engine makes. Plain and slow: every row of the
// search table is its own vector, and nothing bounds the table, so it is
// meant for the sizes of the tests (snapshots of a few kilobytes that differ
// little).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace LumivoxTest::ReferenceDelta {

using Bytes = std::vector<uint8_t>;

namespace Detail {

// Row d of the table holds the furthest x of the diagonals -d, -d+2, ..., d.
struct Table {
    std::vector<std::vector<uint32_t>> rows;
    uint32_t At(long d, long k) const { return rows[static_cast<size_t>(d)][static_cast<size_t>((k + d) / 2)]; }
};

inline void PutOp(Bytes& patch, int op, size_t length, const uint8_t*& cursor)
{
    if (length == 0)
        return;
    int count = 4;
    if (length == 1)
        count = 0;
    else if (length <= 0xFF)
        count = 1;
    else if (length <= 0xFFFF)
        count = 2;
    else if (length <= 0xFFFFFF)
        count = 3;
    patch.push_back(static_cast<uint8_t>((count << 2) | op));
    for (int i = count - 1; i >= 0; --i)
        patch.push_back(static_cast<uint8_t>(length >> (8 * i)));
    if (op == 3)
        patch.insert(patch.end(), cursor, cursor + length);
    if (op != 2)
        cursor += length;
}

} // namespace Detail

// The patch that turns `old` into `next`: 0x0A and the new bytes, or 0x0B
// and the operations when they are no longer than the new buffer.
inline Bytes MakePatch(const uint8_t* old, size_t oldSize, const uint8_t* next, size_t newSize)
{
    Bytes raw{10};
    raw.insert(raw.end(), next, next + newSize);
    if (newSize == 0 || oldSize >= 0x7FFFFFFFu || newSize >= 0x7FFFFFFFu - oldSize)
        return raw;

    // The search: row 0 is the common prefix; each further row extends the
    // diagonals of the one before by one insertion or deletion, then along
    // equal bytes. On a tie the deletion is taken.
    Detail::Table table;
    size_t x = 0;
    while (x < oldSize && x < newSize && old[x] == next[x])
        ++x;
    table.rows.push_back({static_cast<uint32_t>(x)});
    long solutionD = -1;
    long solutionK = 0;
    if (x == oldSize && x == newSize) {
        solutionD = 0;
    } else {
        const long bound = static_cast<long>(oldSize + newSize);
        for (long d = 1; d <= bound && solutionD < 0; ++d) {
            std::vector<uint32_t> row(static_cast<size_t>(d + 1));
            for (long k = -d; k <= d; k += 2) {
                size_t cx = 0;
                if (k == -d || (k != d && table.At(d - 1, k - 1) < table.At(d - 1, k + 1)))
                    cx = table.At(d - 1, k + 1);
                else
                    cx = static_cast<size_t>(table.At(d - 1, k - 1)) + 1;
                size_t cy = static_cast<size_t>(static_cast<long>(cx) - k);
                while (cx < oldSize && cy < newSize && old[cx] == next[cy]) {
                    ++cx;
                    ++cy;
                }
                row[static_cast<size_t>((k + d) / 2)] = static_cast<uint32_t>(cx);
                if (cx >= oldSize && cy >= newSize) {
                    solutionD = d;
                    solutionK = k;
                    break;
                }
            }
            table.rows.push_back(std::move(row));
        }
    }
    if (solutionD < 0)
        return raw;

    // The trace back, from the solution's cell to row 0.
    std::vector<bool> inserts(static_cast<size_t>(solutionD) + 1);
    long k = solutionK;
    for (long j = solutionD; j >= 1; --j) {
        const bool insertion = k == -j || (k != j && table.At(j - 1, k - 1) < table.At(j - 1, k + 1));
        inserts[static_cast<size_t>(j)] = insertion;
        k += insertion ? 1 : -1;
    }

    // The writer: the common prefix, then runs of one kind of move, each
    // followed by the common run its last move reached.
    Bytes patch{11};
    const uint8_t* cursor = next;
    uint32_t previous = table.At(0, 0);
    Detail::PutOp(patch, 1, previous, cursor);
    int pending = 0; // 0 none, 3 insertions, 2 deletions
    size_t run = 0;
    long diagonal = 0;
    for (long j = 1; j <= solutionD; ++j) {
        const bool insertion = inserts[static_cast<size_t>(j)];
        diagonal += insertion ? -1 : 1;
        const uint32_t reached = table.At(j, diagonal);
        const size_t common = insertion ? reached - previous : reached - previous - 1;
        const int kind = insertion ? 3 : 2;
        if (kind == pending) {
            ++run;
        } else {
            if (pending != 0)
                Detail::PutOp(patch, pending, run, cursor);
            pending = kind;
            run = 1;
        }
        if (common > 0) {
            Detail::PutOp(patch, pending, run, cursor);
            Detail::PutOp(patch, 1, common, cursor);
            pending = 0;
            run = 0;
        }
        previous = reached;
    }
    if (pending == 3)
        Detail::PutOp(patch, 3, run, cursor);
    return patch.size() <= newSize ? patch : raw;
}

inline Bytes MakePatch(const std::string& old, const std::string& next)
{
    return MakePatch(reinterpret_cast<const uint8_t*>(old.data()), old.size(),
                     reinterpret_cast<const uint8_t*>(next.data()), next.size());
}

} // namespace LumivoxTest::ReferenceDelta
