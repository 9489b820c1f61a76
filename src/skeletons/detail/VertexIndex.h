// VertexIndex: the position of each vertex id in a skeleton's vertex list.
//
// Skeleton ids are mostly the numbers 0, 1, 2, ... that new vertices and the
// imports hand out, so ids from 0 up to about twice the number of entries
// live in a plain array: a lookup is one load, and a million entries cost no
// allocation each. Other ids (negative, or far beyond the rest) go to a hash
// table. Which of the two holds an id is invisible to callers.
//
// Private to the skeletons library. Not thread-safe: its owner's lock guards
// it.
#pragma once

#include "skeletons/detail/LoadThreads.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Skeletons::detail {

class VertexIndex {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    // The position of `id`, or kNone.
    size_t Find(int64_t id) const
    {
        if (InDense(id)) {
            const size_t position = m_dense[static_cast<size_t>(id)];
            if (position != kNone)
                return position;
        }
        if (m_sparse.empty())
            return kNone;
        auto found = m_sparse.find(id);
        return found == m_sparse.end() ? kNone : found->second;
    }
    bool Contains(int64_t id) const { return Find(id) != kNone; }

    // Records `id` at `position`, replacing the position an id already has.
    // Returns true when the id was new.
    bool Set(int64_t id, size_t position)
    {
        if (size_t* slot = Slot(id)) {
            *slot = position;
            return false;
        }
        ++m_count;
        if (id >= 0 && static_cast<uint64_t>(id) < DenseLimit()) {
            if (!InDense(id)) {
                // Reserved room is taken whole before the array doubles.
                const size_t reserved = m_dense.capacity();
                const size_t grown = static_cast<size_t>(id) < reserved
                                         ? reserved
                                         : std::max(static_cast<size_t>(id) + 1, 2 * m_dense.size());
                m_dense.resize(std::min<size_t>(grown, DenseLimit()), kNone);
            }
            m_dense[static_cast<size_t>(id)] = position;
        } else {
            m_sparse.emplace(id, position);
        }
        return true;
    }

    // Forgets `id`; nothing when it is not there.
    void Erase(int64_t id)
    {
        if (InDense(id) && m_dense[static_cast<size_t>(id)] != kNone) {
            m_dense[static_cast<size_t>(id)] = kNone;
            --m_count;
        } else if (m_sparse.erase(id) != 0) {
            --m_count;
        }
    }

    void Clear()
    {
        m_dense.clear();
        m_sparse.clear();
        m_count = 0;
    }
    // Room for ids 0 .. count - 1 without growing.
    void Reserve(size_t count) { ReserveTouched(m_dense, count); }

    size_t Size() const { return m_count; }
    bool Empty() const { return m_count == 0; }

    // Calls f(id, position) for every entry, in no particular order.
    template <typename F>
    void ForEach(F&& f) const
    {
        for (size_t id = 0; id < m_dense.size(); ++id)
            if (m_dense[id] != kNone)
                f(static_cast<int64_t>(id), m_dense[id]);
        for (const auto& [id, position] : m_sparse)
            f(id, position);
    }

private:
    bool InDense(int64_t id) const { return id >= 0 && static_cast<uint64_t>(id) < m_dense.size(); }
    // The array may grow to cover ids below this bound.
    size_t DenseLimit() const { return std::max<size_t>(1024, 2 * (m_count + 1)); }

    size_t* Slot(int64_t id)
    {
        if (InDense(id) && m_dense[static_cast<size_t>(id)] != kNone)
            return &m_dense[static_cast<size_t>(id)];
        auto found = m_sparse.find(id);
        return found == m_sparse.end() ? nullptr : &found->second;
    }

    std::vector<size_t> m_dense;                  // kNone where no id
    std::unordered_map<int64_t, size_t> m_sparse; // the ids the array does not cover
    size_t m_count = 0;
};

} // namespace Skeletons::detail
