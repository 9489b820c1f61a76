#include "meshes/MCArrayCache.h"
#include "meshes/MarchingCubes.h"

#include "MarchingCubesTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// Each test starts from an empty cache with its own limit, and leaves the
// default limit behind.
class MCArrayCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_limit = MCArrayCache::GetLimit();
        MCArrayCache::Release();
        MCArrayCache::SetLimit(16 * kMiB);
    }
    void TearDown() override
    {
        MCArrayCache::Release();
        MCArrayCache::SetLimit(m_limit);
    }

private:
    size_t m_limit = 0;
};

// A freed block serves the next array it holds that is at least half its
// size; smaller arrays are never kept.
TEST_F(MCArrayCacheTest, AFreedBlockServesTheNextArrayOfAboutItsSize)
{
    struct Case {
        size_t bytes;
        bool reused;
    };
    const Case cases[] = {{kMiB, true}, {kMiB - 4096, true}, {kMiB / 2 + 4096, true},
                          {kMiB / 2 - 4096, false}, {kMiB + 8192, false}};
    for (const Case& c : cases) {
        void* block = MCArrayCache::Allocate(kMiB);
        std::memset(block, 1, kMiB);
        MCArrayCache::Free(block, kMiB);
        EXPECT_GE(MCArrayCache::GetKeptBytes(), kMiB);
        void* next = MCArrayCache::Allocate(c.bytes);
        EXPECT_EQ(next == block, c.reused) << c.bytes << " bytes";
        EXPECT_EQ(MCArrayCache::LastAllocationWasKept(), c.reused) << c.bytes << " bytes";
        MCArrayCache::Free(next, c.bytes);
        MCArrayCache::Release();
        EXPECT_EQ(MCArrayCache::GetKeptBytes(), 0u);
    }
    void* small = MCArrayCache::Allocate(MCArrayCache::kSmallestKept - 1);
    EXPECT_FALSE(MCArrayCache::LastAllocationWasKept());
    MCArrayCache::Free(small, MCArrayCache::kSmallestKept - 1);
    EXPECT_EQ(MCArrayCache::GetKeptBytes(), 0u);
}

// The limit bounds the kept bytes, the oldest blocks giving way; a lower
// limit, Release and ReleaseIdle give blocks back at once.
TEST_F(MCArrayCacheTest, TheLimitBoundsTheKeptBytesOldestFirst)
{
    MCArrayCache::SetLimit(3 * kMiB + kMiB / 2);
    std::vector<void*> blocks;
    for (int i = 0; i < 4; ++i)
        blocks.push_back(MCArrayCache::Allocate(kMiB));
    for (void* block : blocks) {
        MCArrayCache::Free(block, kMiB);
        EXPECT_LE(MCArrayCache::GetKeptBytes(), MCArrayCache::GetLimit());
    }
    EXPECT_GE(MCArrayCache::GetKeptBytes(), 3 * kMiB);
    // The first freed went; the three others come back, each once.
    std::vector<void*> again;
    for (int i = 0; i < 3; ++i)
        again.push_back(MCArrayCache::Allocate(kMiB));
    EXPECT_EQ(MCArrayCache::GetKeptBytes(), 0u);
    for (void* block : again) {
        EXPECT_NE(block, blocks[0]);
        EXPECT_EQ(std::count(again.begin(), again.end(), block), 1);
        MCArrayCache::Free(block, kMiB);
    }

    MCArrayCache::SetLimit(kMiB + kMiB / 2);
    EXPECT_LE(MCArrayCache::GetKeptBytes(), kMiB + kMiB / 2);
    EXPECT_GT(MCArrayCache::GetKeptBytes(), 0u);
    MCArrayCache::ReleaseIdle(60.0);
    EXPECT_GT(MCArrayCache::GetKeptBytes(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    MCArrayCache::ReleaseIdle(0.0);
    EXPECT_EQ(MCArrayCache::GetKeptBytes(), 0u);

    MCArrayCache::SetLimit(0);
    void* block = MCArrayCache::Allocate(kMiB);
    MCArrayCache::Free(block, kMiB);
    EXPECT_EQ(MCArrayCache::GetKeptBytes(), 0u);
}

// A mesh dropped after its run leaves its arrays for the next run's weld,
// which makes the same mesh in them.
TEST_F(MCArrayCacheTest, TheNextWeldTakesTheArraysOfTheDroppedMesh)
{
    const glm::ivec3 size(65);
    const auto ball = [](int x, int y, int z) -> uint16_t {
        return glm::distance(glm::vec3(x, y, z), glm::vec3(32.0f)) < 28.0f ? 1 : 0;
    };
    std::shared_ptr<MCMesh> first = LumivoxTest::MeshWhole(size, ball);
    const size_t arrayBytes = first->indices.size() * sizeof(uint64_t);
    ASSERT_GE(arrayBytes, MCArrayCache::kSmallestKept);
    const MCIndices indices = first->indices;
    const MCVertices vertices = first->vertices;
    const void* firstIndices = first->indices.data();
    first.reset();
    const size_t kept = MCArrayCache::GetKeptBytes();
    EXPECT_GE(kept, arrayBytes);

    const std::shared_ptr<MCMesh> second = LumivoxTest::MeshWhole(size, ball);
    EXPECT_EQ(second->indices.data(), firstIndices);
    EXPECT_LE(MCArrayCache::GetKeptBytes() + arrayBytes, kept);
    EXPECT_EQ(second->indices, indices);
    ASSERT_EQ(second->vertices.size(), vertices.size());
    EXPECT_EQ(std::memcmp(second->vertices.data(), vertices.data(), vertices.size() * sizeof(MCVertex)), 0);
}

} // namespace
