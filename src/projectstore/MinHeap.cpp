/*
 * Keeps slot numbers in an array heap whose order comes from keys the owner may change at any
 * time. Push places an item by the keys of that moment and Heapify rebuilds the whole order, so an
 * eviction calls Heapify and then PopTop. Each locks separately, so other threads may change the
 * heap in between. The locking methods take the mutex once and then call the sift helpers;
 * std::mutex is not recursive, so a helper that locked it again would break them.
 */
#include "projectstore/MinHeap.h"

#include "foundation/Assert.h"

#include <utility>

uint64_t MinHeap::KeyOf(uint64_t item) const
{
    if (keys == nullptr || item >= keys->size())
        return UINT64_MAX;
    return (*keys)[item];
}

void MinHeap::Push(uint64_t x)
{
    std::lock_guard<std::mutex> lock(mutex);
    // Without a key vector no item has a key: the same report as one beyond it.
    static const std::vector<uint64_t> noKeys;
    const std::vector<uint64_t>* values = keys != nullptr ? keys : &noKeys;
    VXASSERT(x < values->size(), "Invalid position");
    // An item without a key could never be ordered; leaving it out keeps
    // every later comparison inside the key vector.
    if (x >= values->size())
        return;
    items.push_back(x);
    SiftUp(static_cast<int64_t>(items.size()) - 1);
}

void MinHeap::SiftUp(int64_t position)
{
    while (position > 0) {
        int64_t parent = (position - 1) / 2;
        if (!(KeyOf(items[position]) < KeyOf(items[parent])))
            break;
        std::swap(items[position], items[parent]);
        position = parent;
    }
}

void MinHeap::SiftDown(int64_t position)
{
    const int64_t count = static_cast<int64_t>(items.size());
    if (position < 0)
        return;
    for (;;) {
        int64_t smallest = position;
        int64_t left = 2 * position + 1;
        int64_t right = left + 1;
        if (left < count && KeyOf(items[left]) < KeyOf(items[smallest]))
            smallest = left;
        if (right < count && KeyOf(items[right]) < KeyOf(items[smallest]))
            smallest = right;
        if (smallest == position)
            return;
        std::swap(items[position], items[smallest]);
        position = smallest;
    }
}

void MinHeap::Heapify()
{
    std::lock_guard<std::mutex> lock(mutex);
    // Starts at the last item that has a child. With 5 items that is position 1, as 2 to 4 are
    // leaves; with none it is -1 and the loop does not run, which needs the signed type.
    for (int64_t position = static_cast<int64_t>(items.size()) / 2 - 1; position >= 0; --position)
        SiftDown(position);
}

uint64_t MinHeap::Top()
{
    std::lock_guard<std::mutex> lock(mutex);
    return items.empty() ? kNoItem : items.front();
}

void MinHeap::Pop()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (items.empty())
        return;
    // With a single item this copies it onto itself, and pop_back then leaves the heap empty, so
    // there is nothing to sift.
    items.front() = items.back();
    items.pop_back();
    if (!items.empty())
        SiftDown(0);
}

bool MinHeap::PopTop(uint64_t& item)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (items.empty())
        return false;
    item = items.front();
    items.front() = items.back();
    items.pop_back();
    if (!items.empty())
        SiftDown(0);
    return true;
}

size_t MinHeap::Size()
{
    std::lock_guard<std::mutex> lock(mutex);
    return items.size();
}

bool MinHeap::Empty()
{
    std::lock_guard<std::mutex> lock(mutex);
    return items.empty();
}
