// Damaged FBX files end cleanly: every truncation, byte flips, and huge
// counts, lengths and offsets written over the sample files. A load returns
// a scene or null; a scene is read whole. Run under the sanitizers, any read
// outside the data or any huge allocation is a finding.
#include "openfbx/FbxSamples.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

using FbxBytes::Bytes;

namespace {

// Loads the bytes and reads whatever the scene offers; true when it loaded.
bool LoadAndWalk(const Bytes& bytes)
{
    FbxTest::ScenePtr scene = FbxTest::Load(bytes);
    if (scene) {
        FbxSamples::Walk(*scene);
    }
    return scene != nullptr;
}

// Positions to mutate: an even spread of about `limit` of them (every load
// takes an arena page of 4 MiB, which the sanitizers map at a cost).
std::vector<size_t> Positions(size_t size, size_t limit)
{
    std::vector<size_t> positions;
    const size_t step = std::max<size_t>(1, size / limit);
    for (size_t p = 0; p < size; p += step) {
        positions.push_back(p);
    }
    return positions;
}

// Loads every truncation and byte flip at the spread positions; how many
// made a scene.
int TruncateAndFlip(const Bytes& bytes, size_t truncations, size_t flips)
{
    int loaded = 0;
    for (size_t size : Positions(bytes.size(), truncations)) {
        loaded += LoadAndWalk(Bytes(bytes.begin(), bytes.begin() + static_cast<long>(size))) ? 1 : 0;
    }
    for (size_t p : Positions(bytes.size(), flips)) {
        for (uint8_t mask : {uint8_t(0xff), uint8_t(0x01)}) {
            Bytes flipped = bytes;
            flipped[p] ^= mask;
            loaded += LoadAndWalk(flipped) ? 1 : 0;
        }
    }
    return loaded;
}

} // namespace

TEST(FbxMutations, SamplesLoadWhole)
{
    for (const auto& [name, bytes] : FbxSamples::Files()) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(LoadAndWalk(bytes)) << ofbx::last_error();
    }
}

TEST(FbxMutations, TruncationsAndFlipsEndCleanly)
{
    for (const auto& [name, bytes] : FbxSamples::Files()) {
        SCOPED_TRACE(name);
        // Most mutations still make a scene.
        EXPECT_GT(TruncateAndFlip(bytes, 150, 100), 0);
    }
}

TEST(FbxMutations, DebianSampleModelsDamagedEndCleanly)
{
    // Files of other exporters, where assimp-testmodels is installed: a
    // binary file with raw arrays, one with deflated arrays, and a text file.
    int found = 0;
    for (const char* name : {"FBX/box.fbx", "FBX/spider.fbx", "FBX/cubes_with_names.fbx"}) {
        const std::filesystem::path path = FbxTest::FindSample(name);
        if (path.empty()) {
            continue;
        }
        ++found;
        SCOPED_TRACE(name);
        const Bytes bytes = FbxTest::ReadAll(path);
        ASSERT_TRUE(LoadAndWalk(bytes)) << ofbx::last_error();
        EXPECT_GT(TruncateAndFlip(bytes, 80, 60), 0);
    }
    if (found == 0) {
        GTEST_SKIP() << "assimp-testmodels is not installed";
    }
}

TEST(FbxMutations, HugeCountsLengthsAndOffsetsEndCleanly)
{
    const uint64_t values[] = {0xffffffffull, 0x7fffffffull, 0x80000000ull, 0x10000000ull, 0xffffffffffffffffull,
                               0x7fffffffffffffffull};
    for (const auto& [name, bytes] : FbxSamples::Files()) {
        SCOPED_TRACE(name);
        for (size_t p : Positions(bytes.size(), 60)) {
            for (uint64_t value : values) {
                Bytes mutated = bytes;
                const size_t width = value > 0xffffffffull ? 8 : 4;
                if (p + width > mutated.size()) {
                    continue;
                }
                std::memcpy(mutated.data() + p, &value, width);
                LoadAndWalk(mutated);
            }
        }
    }
}
