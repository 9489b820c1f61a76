#include "projectstore/LZ4BlockWalk.h"

#include <gtest/gtest.h>
#include <lz4.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// The walk read as plainly as the format is written: one sequence after the
// other from the first byte.
LZ4LastSequence WalkOneByOne(const uint8_t* block, size_t length)
{
    LZ4LastSequence last;
    size_t position = 0;
    while (position < length) {
        const size_t start = position;
        const uint8_t token = block[position++];
        size_t literals = token >> 4;
        for (uint8_t more = 255; (token >> 4) == 15 && more == 255 && position < length;) {
            more = block[position++];
            literals += more;
        }
        if (position + literals >= length) {
            last.start = start;
            last.literals = literals;
            last.found = position + literals == length;
            return last;
        }
        position += literals + 2;
        for (uint8_t more = 255; (token & 15) == 15 && more == 255 && position < length;)
            more = block[position++];
    }
    return last;
}

std::vector<uint8_t> Pack(const std::vector<uint8_t>& raw)
{
    std::vector<uint8_t> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(raw.size()))));
    const int length = LZ4_compress_default(reinterpret_cast<const char*>(raw.data()),
                                            reinterpret_cast<char*>(packed.data()), static_cast<int>(raw.size()),
                                            static_cast<int>(packed.size()));
    packed.resize(static_cast<size_t>(length));
    return packed;
}

struct Content {
    const char* name;
    std::function<uint8_t(size_t, std::mt19937&)> byte;
};

// Contents that give short and long literal runs, short and long matches,
// and mixtures, so that the walkers that start at a guess fall into step
// after few or many sequences.
const Content kContents[] = {
    {"noise", [](size_t, std::mt19937& random) { return static_cast<uint8_t>(random()); }},
    {"12-bit samples", [](size_t i, std::mt19937& random) { return static_cast<uint8_t>(i % 2 ? random() % 16 : random()); }},
    {"sparse", [](size_t, std::mt19937& random) { return static_cast<uint8_t>(random() % 9 == 0 ? random() : 0); }},
    {"ramp", [](size_t i, std::mt19937&) { return static_cast<uint8_t>(i * 7 / 13); }},
    {"runs of noise and constants", [](size_t i, std::mt19937& random) {
         return static_cast<uint8_t>((i / 700) % 2 ? random() : 'q');
     }},
    {"zeros", [](size_t, std::mt19937&) { return uint8_t(0); }},
    // Three-byte pixels of a photo: runs of three-byte sequences.
    {"colour pixels", [](size_t i, std::mt19937& random) {
         return static_cast<uint8_t>(i % 3 == 0 ? 0x50 + random() % 3 : i % 3 == 1 ? 0x60 : 0xA0 + random() % 2);
     }},
    // Low 16-bit samples, whose bytes read as literal tokens at a block's end.
    {"low 16-bit samples", [](size_t i, std::mt19937& random) {
         return static_cast<uint8_t>(i % 2 ? 0 : 0x50 + random() % 48);
     }},
};

} // namespace

// Every block of every content and size, the walk and the reading from the
// end against the plain walk.
TEST(LZ4BlockWalkTest, FindsTheClosingLiteralRunOfPackedBlocks)
{
    std::mt19937 random(5);
    for (const Content& content : kContents) {
        for (size_t size : {size_t(1), size_t(64), size_t(5000), size_t(70000), size_t(1) << 22}) {
            SCOPED_TRACE(std::string(content.name) + ", " + std::to_string(size) + " bytes");
            std::vector<uint8_t> raw(size);
            for (size_t i = 0; i < size; ++i)
                raw[i] = content.byte(i, random);
            const std::vector<uint8_t> packed = Pack(raw);
            const LZ4LastSequence last = FindLastLZ4Sequence(packed.data(), packed.size());
            const LZ4LastSequence expected = WalkOneByOne(packed.data(), packed.size());
            ASSERT_TRUE(last.found);
            EXPECT_EQ(last.start, expected.start);
            ASSERT_EQ(last.literals, expected.literals);
            // Read from the end with the raw bytes, or walked where the end
            // reads in more than one way.
            const LZ4LastSequence fromEnd = FindLastLZ4SequenceOf(packed.data(), packed.size(), raw.data(), size);
            ASSERT_TRUE(fromEnd.found);
            EXPECT_EQ(fromEnd.start, expected.start);
            EXPECT_EQ(fromEnd.literals, expected.literals);
            // The closing literals are the raw block's last bytes.
            ASSERT_LE(last.literals, size);
            EXPECT_EQ(0, std::memcmp(packed.data() + packed.size() - last.literals,
                                     raw.data() + size - last.literals, last.literals));
        }
    }
}

TEST(LZ4BlockWalkTest, DamagedBlocksAndGarbageGiveThePlainWalksAnswerWithoutReadingPastTheEnd)
{
    std::mt19937 random(11);
    for (int round = 0; round < 300; ++round) {
        const Content& content = kContents[static_cast<size_t>(round) % std::size(kContents)];
        std::vector<uint8_t> raw(2000 + random() % 60000);
        for (size_t i = 0; i < raw.size(); ++i)
            raw[i] = content.byte(i, random);
        std::vector<uint8_t> block = Pack(raw);
        switch (round % 3) {
        case 0: // bytes changed
            for (int n = 0; n < 4; ++n)
                block[random() % block.size()] = static_cast<uint8_t>(random());
            break;
        case 1: // cut short
            block.resize(block.size() - 1 - random() % std::min<size_t>(block.size() - 1, 40));
            break;
        default: // not a block at all
            for (uint8_t& byte : block)
                byte = static_cast<uint8_t>(random() & (round % 2 ? 0xFF : 0x3F));
            break;
        }
        // An exact-size copy, so that a read past the end is caught under
        // the address sanitizer.
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[block.size()]);
        std::memcpy(exact.get(), block.data(), block.size());
        const LZ4LastSequence last = FindLastLZ4Sequence(exact.get(), block.size());
        const LZ4LastSequence expected = WalkOneByOne(exact.get(), block.size());
        ASSERT_EQ(last.found, expected.found) << "round " << round;
        ASSERT_EQ(last.start, expected.start) << "round " << round;
        ASSERT_EQ(last.literals, expected.literals) << "round " << round;
    }
    EXPECT_FALSE(FindLastLZ4Sequence(nullptr, 0).found);
}
