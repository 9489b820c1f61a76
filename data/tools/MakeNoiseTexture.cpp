// Writes "noise.pvr", the 2-D noise texture of the volume renderer: 128 x 128
// texels of uncompressed RGBA8 (a PVR version 3 file, one level), each
// channel uniform white noise. Block programs read it to jitter their ray
// starts, which turns the banding of a coarse sampling step into fine grain.
//
// The generator is seeded with a constant, so the file is the same on every
// run and can be committed.
//
// Usage: make_noise_texture <output file>
#include "TextureTool.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr uint32_t kSize = 128;

// SplitMix64: small, fast and well mixed in every bit.
uint64_t Next(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<uint8_t> MakeTexels()
{
    std::vector<uint8_t> texels;
    uint64_t state = 0x6E6F697365ull; // "noise"
    for (uint32_t texel = 0; texel < kSize * kSize; ++texel) {
        const uint64_t value = Next(state);
        for (int channel = 0; channel < 4; ++channel)
            texels.push_back(static_cast<uint8_t>(value >> (channel * 8)));
    }
    return texels;
}

} // namespace

int main(int argc, char** argv)
{
    return TextureTool::ToolMain(argc, argv, kSize, kSize, MakeTexels);
}
