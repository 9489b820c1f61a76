// Writes "noise.pvr", the 2-D noise texture of the volume renderer: 128 x 128
// texels of uncompressed RGBA8 (a PVR version 3 file, one level), each
// channel uniform white noise. Block programs read it to jitter their ray
// starts, which turns the banding of a coarse sampling step into fine grain.
//
// The generator is seeded with a constant, so the file is the same on every
// run and can be committed.
//
// Usage: make_noise_texture <output file>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

constexpr uint32_t kSize = 128;

void PutUint32(std::vector<uint8_t>& bytes, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// SplitMix64: small, fast and well mixed in every bit.
uint64_t Next(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output file>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> bytes;
    PutUint32(bytes, 0x03525650); // "PVR" and version 3
    PutUint32(bytes, 0);          // flags
    PutUint32(bytes, 0x61626772); // channel order 'r', 'g', 'b', 'a'
    PutUint32(bytes, 0x08080808); // 8 bits per channel
    PutUint32(bytes, 0);          // linear colour space
    PutUint32(bytes, 0);          // unsigned normalised bytes
    PutUint32(bytes, kSize);      // height
    PutUint32(bytes, kSize);      // width
    PutUint32(bytes, 1);          // depth
    PutUint32(bytes, 1);          // surfaces
    PutUint32(bytes, 1);          // faces
    PutUint32(bytes, 1);          // mip levels
    PutUint32(bytes, 0);          // metadata bytes

    uint64_t state = 0x6E6F697365ull; // "noise"
    for (uint32_t texel = 0; texel < kSize * kSize; ++texel) {
        const uint64_t value = Next(state);
        for (int channel = 0; channel < 4; ++channel)
            bytes.push_back(static_cast<uint8_t>(value >> (channel * 8)));
    }

    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "Could not write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
