#include "foundation/UninitialisedAllocator.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {

// Buffers of every tier (malloc, pooled size classes, huge pages), many live
// at once on several threads, each filled with its own byte: none overlaps
// another, and freed slots are taken again.
TEST(UninitialisedAllocator, BuffersOfEveryTierAreDistinctAndReused)
{
    const size_t sizes[] = {100, 200 << 10, 256 << 10, 300 << 10, 512 << 10, 1 << 20, (2 << 20) - 1, 2 << 20,
                            (5 << 20) + 3};
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                std::vector<std::shared_ptr<uint8_t>> live;
                for (int copy = 0; copy < 5; ++copy)
                    for (size_t size : sizes) {
                        live.push_back(SB::AllocateSharedBytes(size, false));
                        std::memset(live.back().get(), static_cast<int>(live.size() + 17 * t), size);
                    }
                size_t i = 0;
                for (int copy = 0; copy < 5; ++copy)
                    for (size_t size : sizes) {
                        const uint8_t expected = static_cast<uint8_t>(i + 1 + 17 * t);
                        const uint8_t* bytes = live[i++].get();
                        if (bytes[0] != expected || bytes[size / 2] != expected || bytes[size - 1] != expected)
                            ++failures[static_cast<size_t>(t)];
                    }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    for (int count : failures)
        EXPECT_EQ(count, 0);

    // A freed pooled slot is the next one of its class; huge buffers are
    // aligned to their pages.
    void* first = SB::detail::AllocateBytes(512 << 10);
    SB::detail::FreeBytes(first, 512 << 10);
    void* again = SB::detail::AllocateBytes(400 << 10);
    EXPECT_EQ(again, first);
    SB::detail::FreeBytes(again, 400 << 10);
    void* huge = SB::detail::AllocateBytes(3 << 20);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(huge) % (2 << 20), 0u);
    SB::detail::FreeBytes(huge, 3 << 20);

    // A freed huge buffer is kept for the next one of its size in whole huge
    // pages, with what was written into it, and only for that size.
    SB::RetainFreedBuffers();
    const size_t sixMiB = size_t(6) << 20;
    uint8_t* kept = static_cast<uint8_t*>(SB::detail::AllocateBytes(sixMiB));
    std::memset(kept, 0x5A, sixMiB);
    SB::detail::FreeBytes(kept, sixMiB);
    void* larger = SB::detail::AllocateBytes(sixMiB + (2 << 20));
    EXPECT_NE(larger, kept);
    uint8_t* reused = static_cast<uint8_t*>(SB::detail::AllocateBytes((5 << 20) + 1));
    EXPECT_EQ(reused, kept);
    EXPECT_EQ(reused[sixMiB - 1], 0x5A);
    SB::detail::FreeBytes(reused, (5 << 20) + 1);
    SB::detail::FreeBytes(larger, sixMiB + (2 << 20));
    SB::ReleaseRetainedBuffers();

    // Zeroed on request; a vector sized through the allocator keeps values
    // it is given.
    std::shared_ptr<uint8_t> zeroed = SB::AllocateSharedBytes(300 << 10, true);
    EXPECT_EQ(zeroed.get()[0], 0);
    EXPECT_EQ(zeroed.get()[(300 << 10) - 1], 0);
    std::vector<uint8_t, SB::UninitialisedAllocator<uint8_t>> filled(600 << 10, uint8_t(7));
    EXPECT_EQ(filled[0], 7);
    EXPECT_EQ(filled.back(), 7);
    EXPECT_EQ(SB::AllocateSharedBytes(0, false), nullptr);
}

// A hold with a limit above the default (a work's memory budget) keeps the
// buffers its work frees up to that limit, two of each size: of three
// freed buffers of each of four sizes, 2.25 GiB in all (more than the
// default ever keeps), two of each size come back with what they held, and
// the third of each is new. A hold that asks for three of a size (a slab's
// blocks) gets all three back. (Only the first byte of each is written:
// little of them is resident.)
TEST(UninitialisedAllocator, AHoldKeepsTwoFreedBuffersOfEachSizeUpToItsLimit)
{
    const size_t sizes[] = {size_t(192) << 20, size_t(256) << 20, size_t(320) << 20, size_t(384) << 20};
    for (const int perSize : {0, 3}) {
    SCOPED_TRACE(perSize);
    SB::RetainedBufferHold hold;
    hold.SetLimit(size_t(perSize == 0 ? 3 : 4) << 30);
    hold.SetKeptPerSize(static_cast<size_t>(perSize));
    uint8_t mark = 0;
    for (const size_t size : sizes) {
        std::vector<uint8_t*> buffers;
        for (int i = 0; i < 3; ++i) {
            buffers.push_back(static_cast<uint8_t*>(SB::detail::AllocateBytes(size)));
            buffers.back()[0] = ++mark;
        }
        for (uint8_t* buffer : buffers)
            SB::detail::FreeBytes(buffer, size);
    }
    mark = 0;
    for (const size_t size : sizes) {
        // The marks this size's buffers were given.
        const std::set<uint8_t> marks{uint8_t(mark + 1), uint8_t(mark + 2), uint8_t(mark + 3)};
        mark += 3;
        std::vector<uint8_t*> again;
        int kept = 0;
        for (int i = 0; i < 3; ++i) {
            again.push_back(static_cast<uint8_t*>(SB::detail::AllocateBytes(size)));
            kept += marks.count(again.back()[0]) != 0 ? 1 : 0;
        }
        EXPECT_EQ(kept, perSize == 0 ? 2 : 3) << (size >> 20) << " MiB";
        for (uint8_t* buffer : again)
            SB::detail::FreeBytes(buffer, size);
    }
    }
}

// Pages given back read as zeros; the bytes around them that share a page
// with bytes outside the range keep what they held.
TEST(UninitialisedAllocator, PagesGivenBackReadAsZerosAndSpareTheirNeighbours)
{
    const size_t size = size_t(8) << 20;
    std::shared_ptr<uint8_t> buffer = SB::AllocateSharedBytes(size, false);
    ASSERT_TRUE(buffer);
    uint8_t* bytes = buffer.get();
    std::memset(bytes, 0xAB, size);
    const size_t page = 4096;
    const size_t begin = 3 * page + 100; // inside a page: that page stays
    const size_t end = size - 2 * page - 5;
    SB::ReleasePages(bytes + begin, end - begin);
    const size_t firstWhole = 4 * page, lastWhole = size - 3 * page;
    EXPECT_EQ(std::count(bytes, bytes + firstWhole, 0xAB), static_cast<long>(firstWhole));
    EXPECT_EQ(std::count(bytes + lastWhole, bytes + size, 0xAB), static_cast<long>(size - lastWhole));
    EXPECT_EQ(std::count(bytes + firstWhole, bytes + lastWhole, 0), static_cast<long>(lastWhole - firstWhole));
}

// A scattered buffer holds zeros; written a band at a time, only the
// bands' pages become resident, not the huge pages around them, and every
// byte outside the bands still reads as zero.
TEST(UninitialisedAllocator, AScatteredBufferIsResidentOnlyWhereWritten)
{
    const size_t size = size_t(16) << 20, stride = size_t(1) << 20, band = size_t(64) << 10;
    std::shared_ptr<uint8_t> buffer = SB::AllocateScatteredBytes(size);
    ASSERT_TRUE(buffer);
    uint8_t* bytes = buffer.get();
    for (size_t at = 0; at < size; at += stride) {
        SB::PrefaultBytes(bytes + at, band);
        std::memset(bytes + at, 0x5C, band);
    }
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(size / page);
    ASSERT_EQ(::mincore(bytes, size, resident.data()), 0);
    const size_t residentPages = static_cast<size_t>(std::count_if(resident.begin(), resident.end(),
                                                                   [](unsigned char r) { return (r & 1) != 0; }));
    EXPECT_EQ(residentPages, size / stride * band / page);
    for (size_t at = 0; at < size; at += stride) {
        EXPECT_EQ(std::count(bytes + at, bytes + at + band, 0x5C), static_cast<long>(band));
        EXPECT_EQ(std::count(bytes + at + band, bytes + at + stride, 0), static_cast<long>(stride - band));
    }
    EXPECT_FALSE(SB::AllocateScatteredBytes(0));
}

} // namespace
