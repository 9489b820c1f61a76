#include "foundation/Scrambler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<unsigned char> SteppedBytes(size_t length) {
    std::vector<unsigned char> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<unsigned char>(i * 37 + 11);
    return bytes;
}

// The keystream itself: what a buffer of zeros becomes.
std::vector<unsigned char> Keystream(const char* key, size_t length) {
    std::vector<unsigned char> bytes(length, 0);
    XorScrambleWithString(bytes.data(), bytes.size(), key);
    return bytes;
}

uint64_t LittleEndianWord(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

TEST(ScramblerTest, TwiceIsIdentity) {
    for (size_t length : {0, 1, 7, 8, 9, 4096}) {
        SCOPED_TRACE(length);
        const std::vector<unsigned char> original = SteppedBytes(length);
        std::vector<unsigned char> bytes = original;
        XorScrambleWithString(bytes.data(), bytes.size(), "some key");
        if (length > 0) {
            EXPECT_NE(bytes, original);
        }
        XorScrambleWithString(bytes.data(), bytes.size(), "some key");
        EXPECT_EQ(bytes, original);
    }
}

TEST(ScramblerTest, ZeroLengthTouchesNothing) {
    unsigned char guard = 0xA5;
    XorScrambleWithString(&guard, 0, "some key");
    EXPECT_EQ(guard, 0xA5);
}

TEST(ScramblerTest, UnalignedBuffer) {
    std::vector<unsigned char> storage = SteppedBytes(64);
    const std::vector<unsigned char> original = storage;
    XorScrambleWithString(storage.data() + 3, 37, "k");
    EXPECT_EQ(std::vector<unsigned char>(storage.begin(), storage.begin() + 3),
              std::vector<unsigned char>(original.begin(), original.begin() + 3));
    EXPECT_EQ(std::vector<unsigned char>(storage.begin() + 40, storage.end()),
              std::vector<unsigned char>(original.begin() + 40, original.end()));
    std::vector<unsigned char> expected(original.begin() + 3, original.begin() + 40);
    XorScrambleWithString(expected.data(), expected.size(), "k");
    EXPECT_EQ(std::vector<unsigned char>(storage.begin() + 3, storage.begin() + 40), expected);
}

// The first word is the keystream's first word whatever the length; a
// shorter tail uses the low bytes of the word at its position.
TEST(ScramblerTest, PrefixDoesNotDependOnLength) {
    const std::vector<unsigned char> longest = Keystream("prefix", 16);
    for (size_t length : {1, 3, 8, 9, 15, 16}) {
        SCOPED_TRACE(length);
        const std::vector<unsigned char> stream = Keystream("prefix", length);
        const size_t compared = length < 8 ? length : 8;
        EXPECT_TRUE(std::equal(stream.begin(), stream.begin() + compared, longest.begin()));
    }
}

TEST(ScramblerTest, EveryCallRestartsTheStream) {
    const std::vector<unsigned char> oneCall = Keystream("restart", 16);
    std::vector<unsigned char> twoCalls(16, 0);
    XorScrambleWithString(twoCalls.data(), 8, "restart");
    XorScrambleWithString(twoCalls.data() + 8, 8, "restart");
    EXPECT_NE(oneCall, twoCalls);
    // Both halves got the stream's start.
    EXPECT_TRUE(std::equal(twoCalls.begin(), twoCalls.begin() + 8, twoCalls.begin() + 8));
    EXPECT_TRUE(std::equal(oneCall.begin(), oneCall.begin() + 8, twoCalls.begin()));
}

TEST(ScramblerTest, KeysThatDifferGiveDifferentStreams) {
    const std::vector<unsigned char> base = Keystream("abcdefgh", 32);
    EXPECT_NE(Keystream("abcdefgi", 32), base);   // last byte
    EXPECT_NE(Keystream("bbcdefgh", 32), base);   // first byte
    EXPECT_NE(Keystream("abcdefg", 32), base);    // shorter
    EXPECT_NE(Keystream("abcdefghi", 32), base);  // longer
    EXPECT_NE(Keystream("", 32), base);

    // The empty key is a key like any other: a non-trivial, repeatable stream.
    const std::vector<unsigned char> empty = Keystream("", 32);
    EXPECT_NE(empty, std::vector<unsigned char>(32, 0));
    EXPECT_EQ(Keystream("", 32), empty);
}

TEST(ScramblerTest, KeyEndsAtItsFirstZeroByte) {
    const char withTail[] = "key\0ignored";
    EXPECT_EQ(Keystream(withTail, 24), Keystream("key", 24));
    const char emptyWithTail[] = "\0ignored";
    EXPECT_EQ(Keystream(emptyWithTail, 24), Keystream("", 24));
}

// Scrambled data lives in archives and logs on disk: the keystream of a key
// must never change. These words pin the seeds, the hash and the generator.
TEST(ScramblerTest, KeystreamIsStable) {
    const std::vector<unsigned char> stream = Keystream("Lumivox", 27);
    EXPECT_EQ(LittleEndianWord(&stream[0]), 0xd8897e9502986bf5ull);
    EXPECT_EQ(LittleEndianWord(&stream[8]), 0xd450401128512433ull);
    EXPECT_EQ(LittleEndianWord(&stream[16]), 0x4a45356ad0593760ull);
    // The tail takes the fourth word's bytes from the least significant one up.
    EXPECT_EQ(stream[24], 0x2f);
    EXPECT_EQ(stream[25], 0xa7);
    EXPECT_EQ(stream[26], 0x09);

    // An empty key, and one long enough for the hash's 32-byte stripes.
    EXPECT_EQ(LittleEndianWord(Keystream("", 8).data()), 0xeedd5c66fe046f4bull);
    const std::vector<unsigned char> longKey =
        Keystream("a longer key that is more than thirty-two bytes long", 16);
    EXPECT_EQ(LittleEndianWord(&longKey[0]), 0xd2dbf11b6e22ffefull);
    EXPECT_EQ(LittleEndianWord(&longKey[8]), 0x0a3cc0746f778766ull);
}

}  // namespace
