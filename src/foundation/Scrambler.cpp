#include "foundation/Scrambler.h"

#include <xxhash.h>

#include <cstring>

namespace {

// The two seeds from which every keystream is hashed. They must never change:
// data scrambled with another pair (archives on disk, logs, recorded world
// states) can no longer be unscrambled. Their bytes spell "Lumivox1" and
// "Keystrm2".
constexpr uint64_t kKeystreamSeedA = 0x4C756D69766F7831ull;
constexpr uint64_t kKeystreamSeedB = 0x4B65797374726D32ull;

// xorshift128+ with the shifts 23, 17 and 26.
struct Keystream {
    uint64_t s0;
    uint64_t s1;

    explicit Keystream(const char* key) {
        const size_t n = std::strlen(key);
        s0 = XXH64(key, n, kKeystreamSeedA);
        s1 = XXH64(key, n, kKeystreamSeedB);
    }

    uint64_t Next() {
        uint64_t x = s0;
        const uint64_t y = s1;
        s0 = y;
        x ^= x << 23;
        s1 = x ^ y ^ (x >> 17) ^ (y >> 26);
        return s1 + y;
    }
};

// The stored form is little-endian whatever the host's byte order.
uint64_t LoadLittleEndian(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void StoreLittleEndian(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

void XorScrambleWithString(void* data, uint64_t length, const char* key) {
    Keystream stream(key);
    auto* bytes = static_cast<unsigned char*>(data);

    const uint64_t words = length / 8;
    for (uint64_t i = 0; i < words; ++i, bytes += 8)
        StoreLittleEndian(bytes, LoadLittleEndian(bytes) ^ stream.Next());

    // The tail's word is drawn even when no bytes remain.
    const uint64_t tail = stream.Next();
    for (uint64_t i = 0; i < length % 8; ++i)
        bytes[i] ^= static_cast<unsigned char>(tail >> (8 * i));
}
