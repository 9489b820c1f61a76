// LinkTable: what a walk over a skeleton reads at each vertex, one compact
// record per vertex, indexed by the vertex's position in the vertex list: its
// id, its component and its neighbours given by POSITION.
//
// A depth-first walk over a tree of a million vertices in random order pays
// for every cache line it touches. With neighbours as ids, each step went
// id -> index -> record -> a list on the heap: three misses. Here a step
// reads one 32-byte record (two to a cache line): up to three neighbours sit
// in the record itself, only vertices with more (a few percent of a traced
// tree) keep theirs in a spill list.
//
// Neighbour order is kept as given (the order of the edges that join them):
// adding appends, removing keeps the others in order.
//
// Positions are 32-bit: a skeleton holds fewer than 4,294,967,295 vertices.
// Moving a record (MoveLastTo) leaves the references to it for the owner to
// update, since only the owner knows which lists name it.
//
// Private to the skeletons library. Not thread-safe: its owner's lock guards
// it.
#pragma once

#include "skeletons/detail/LoadThreads.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

namespace Skeletons::detail {

struct alignas(32) VertexLinks {
    static constexpr uint32_t kInline = 3;

    int64_t id = 0;
    int64_t component = 0; // 0 for none
    uint32_t count = 0;    // neighbours
    // The neighbours' positions while count <= kInline; beyond that,
    // slots[0] is the index of the spill list holding all of them.
    uint32_t slots[kInline] = {0, 0, 0};
};
static_assert(sizeof(VertexLinks) == 32, "two vertex records to a cache line");

// A vertex's neighbour positions; valid until its table changes.
struct NeighbourSpan {
    const uint32_t* first = nullptr;
    const uint32_t* last = nullptr;

    const uint32_t* begin() const { return first; }
    const uint32_t* end() const { return last; }
    size_t size() const { return static_cast<size_t>(last - first); }
    bool empty() const { return first == last; }
    uint32_t operator[](size_t k) const { return first[k]; }
};

class LinkTable {
public:
    using Position = uint32_t;

    size_t size() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    VertexLinks& operator[](size_t at) { return m_records[at]; }
    const VertexLinks& operator[](size_t at) const { return m_records[at]; }

    void Clear()
    {
        m_records.clear();
        m_spill.clear();
        m_freeSpill.clear();
    }
    void Reserve(size_t count) { m_records.reserve(count); }
    // Grows with empty records or drops the last ones; the records kept
    // keep their neighbours.
    void Resize(size_t count)
    {
        for (size_t at = count; at < m_records.size(); ++at)
            ReleaseSpill(m_records[at]);
        ReserveTouched(m_records, count);
        m_records.resize(count);
    }
    // A new record at the end, in no component, without neighbours.
    void Append(int64_t id)
    {
        m_records.emplace_back();
        m_records.back().id = id;
    }
    // The last record replaces the one at `at` (whose neighbours are
    // dropped), and the table shrinks by one. Lists that named the last
    // position still do.
    void MoveLastTo(size_t at)
    {
        ReleaseSpill(m_records[at]);
        if (at + 1 != m_records.size())
            m_records[at] = m_records.back();
        m_records.pop_back();
    }

    NeighbourSpan Neighbours(size_t at) const
    {
        const VertexLinks& r = m_records[at];
        if (r.count <= VertexLinks::kInline)
            return {r.slots, r.slots + r.count};
        const std::vector<uint32_t>& list = m_spill[r.slots[0]];
        return {list.data(), list.data() + list.size()};
    }
    // Drops every record's neighbours, keeping ids and components.
    void ClearAllNeighbours()
    {
        for (VertexLinks& r : m_records)
            r.count = 0;
        m_freeSpill.clear();
        for (size_t spill = m_spill.size(); spill-- > 0;) {
            m_spill[spill].clear();
            m_freeSpill.push_back(static_cast<uint32_t>(spill));
        }
    }
    void ClearNeighbours(size_t at)
    {
        ReleaseSpill(m_records[at]);
        m_records[at].count = 0;
    }
    void AddNeighbour(size_t at, uint32_t n)
    {
        VertexLinks& r = m_records[at];
        if (r.count < VertexLinks::kInline) {
            r.slots[r.count++] = n;
            return;
        }
        if (r.count == VertexLinks::kInline) {
            const uint32_t spill = AcquireSpill();
            std::vector<uint32_t>& list = m_spill[spill];
            list.assign(r.slots, r.slots + VertexLinks::kInline);
            r.slots[0] = spill;
        }
        m_spill[r.slots[0]].push_back(n);
        ++r.count;
    }
    // Removes the first entry naming `n`; false when there is none.
    bool RemoveNeighbour(size_t at, uint32_t n)
    {
        VertexLinks& r = m_records[at];
        if (r.count <= VertexLinks::kInline) {
            for (uint32_t k = 0; k < r.count; ++k)
                if (r.slots[k] == n) {
                    for (uint32_t j = k + 1; j < r.count; ++j)
                        r.slots[j - 1] = r.slots[j];
                    --r.count;
                    return true;
                }
            return false;
        }
        std::vector<uint32_t>& list = m_spill[r.slots[0]];
        for (size_t k = 0; k < list.size(); ++k)
            if (list[k] == n) {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(k));
                --r.count;
                if (r.count == VertexLinks::kInline) {
                    // Back into the record.
                    const uint32_t spill = r.slots[0];
                    for (uint32_t j = 0; j < VertexLinks::kInline; ++j)
                        r.slots[j] = list[j];
                    m_spill[spill].clear();
                    m_freeSpill.push_back(spill);
                }
                return true;
            }
        return false;
    }
    // Every entry naming `from` names `to` instead.
    void ReplaceNeighbour(size_t at, uint32_t from, uint32_t to)
    {
        VertexLinks& r = m_records[at];
        uint32_t* first = r.count <= VertexLinks::kInline ? r.slots : m_spill[r.slots[0]].data();
        for (uint32_t k = 0; k < r.count; ++k)
            if (first[k] == from)
                first[k] = to;
    }

private:
    uint32_t AcquireSpill()
    {
        if (!m_freeSpill.empty()) {
            const uint32_t spill = m_freeSpill.back();
            m_freeSpill.pop_back();
            m_spill[spill].clear();
            return spill;
        }
        m_spill.emplace_back();
        return static_cast<uint32_t>(m_spill.size() - 1);
    }
    void ReleaseSpill(VertexLinks& r)
    {
        if (r.count > VertexLinks::kInline) {
            m_spill[r.slots[0]].clear();
            m_freeSpill.push_back(r.slots[0]);
        }
        r.count = 0;
    }

    std::vector<VertexLinks> m_records;
    std::vector<std::vector<uint32_t>> m_spill; // lists of the records with more than kInline
    std::vector<uint32_t> m_freeSpill;          // spill lists no record uses, capacity kept
};

// A vertex's neighbours as ids, read through its table; valid until the
// table changes. The default one is empty.
class NeighbourIds {
public:
    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = int64_t;
        using difference_type = std::ptrdiff_t;
        using pointer = const int64_t*;
        using reference = int64_t;

        Iterator(const LinkTable* table, const uint32_t* at) : m_table(table), m_at(at) {}
        int64_t operator*() const { return (*m_table)[*m_at].id; }
        Iterator& operator++()
        {
            ++m_at;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before = *this;
            ++m_at;
            return before;
        }
        bool operator==(const Iterator& other) const { return m_at == other.m_at; }
        bool operator!=(const Iterator& other) const { return m_at != other.m_at; }

    private:
        const LinkTable* m_table;
        const uint32_t* m_at;
    };

    NeighbourIds() = default;
    NeighbourIds(const LinkTable& table, NeighbourSpan span) : m_table(&table), m_span(span) {}

    Iterator begin() const { return {m_table, m_span.begin()}; }
    Iterator end() const { return {m_table, m_span.end()}; }
    size_t size() const { return m_span.size(); }
    bool empty() const { return m_span.empty(); }
    int64_t operator[](size_t k) const { return (*m_table)[m_span[k]].id; }

private:
    const LinkTable* m_table = nullptr;
    NeighbourSpan m_span;
};

} // namespace Skeletons::detail
