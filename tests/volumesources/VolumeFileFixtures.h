// Test fixtures: one small file of each volume format (CZI, LIF, Imaris)
// with a known shape, voxel pattern and calibration, shared by the tests of
// the source opener and of the command line that converts them.
#pragma once

#include "volumesources/CZIWriterForTests.h"
#include "volumesources/ImarisTestSupport.h"
#include "volumesources/LIFWriterForTests.h"

#include <cstdint>
#include <string>
#include <vector>

namespace VolumeFileFixtures {

// A CZI file of two 16-bit channels, 6 x 4 x 3 voxels, one tile per plane
// and channel (stored bottom row first), voxels 0.2 x 0.2 x 1 um.
inline CZIWriterForTests::CZIFile CZIFixture()
{
    using namespace CZIWriterForTests;
    const std::string scaling = "<Scaling><Items><Distance Id=\"X\"><Value>2.0E-07</Value></Distance>"
                                "<Distance Id=\"Y\"><Value>2.0E-07</Value></Distance>"
                                "<Distance Id=\"Z\"><Value>1.0E-06</Value></Distance></Items></Scaling>";
    std::vector<SubBlock> tiles;
    for (int channel = 0; channel < 2; ++channel)
        for (int z = 0; z < 3; ++z) {
            std::vector<uint8_t> bytes;
            for (int row = 0; row < 4; ++row)
                for (int x = 0; x < 6; ++x) {
                    const uint16_t value = uint16_t(1000 * channel + 100 * z + 10 * (3 - row) + x);
                    bytes.push_back(uint8_t(value & 0xFF));
                    bytes.push_back(uint8_t(value >> 8));
                }
            tiles.push_back(Tile(0, 0, 6, 4, channel, bytes, z, 1));
        }
    return Build(Metadata(6, 4, 3, 2, "Gray16", scaling), tiles);
}

// A LIF file whose first image has two 8-bit channels of 5 x 3 x 2 voxels,
// 1 x 2 x 5 um; the planes of one slice follow each other channel by channel.
inline LIFWriterForTests::LIFFile LIFFixture()
{
    using namespace LIFWriterForTests;
    const std::string xml = Description(2, {{8}, {8}}, {{5, "5e-006"}, {3, "6e-006"}, {2, "1e-005"}});
    std::vector<uint8_t> bytes;
    for (int z = 0; z < 2; ++z)
        for (int channel = 0; channel < 2; ++channel)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 5; ++x)
                    bytes.push_back(uint8_t(100 * channel + 20 * z + 5 * y + x));
    return Build(2, xml, {{"MemBlock_1", bytes}});
}

inline ImarisTestSupport::FixtureSpec ImarisFixture()
{
    ImarisTestSupport::FixtureSpec spec;
    spec.size = {12, 10, 6};
    spec.levels = 2;
    spec.frames = 2;
    spec.channels = 2;
    spec.bytes = 2;
    spec.extMax = {6.0f, 5.0f, 12.0f};
    spec.unit = "um";
    return spec;
}

} // namespace VolumeFileFixtures
