// Seeds of the Imaris reader and project, written by the tests' Imaris
// writer with the HDF5 library, and the regression inputs of block sizes
// that the datasets do not back: one whose byte count wraps in 64 bits, one
// that asks 8 GB; and data stored outside the file. The writer records no object times, so
// every run writes the same bytes.
#include "MakeFuzzSeeds.h"

#include "volumesources/ImarisTestSupport.h"

#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace FuzzSeeds {

void WriteImarisSeeds(Output& out)
{
    using ImarisTestSupport::FixtureSpec;
    const fs::path folder = out.Scratch("imaris");
    auto write = [&](const std::string& name, const FixtureSpec& spec) {
        const fs::path path = folder / name;
        ImarisTestSupport::WriteFixture(path.string(), spec);
        return ReadFileBytes(path); // empty, and so refused, when nothing was written
    };

    FixtureSpec scene;
    scene.size = glm::ivec3(16, 12, 6);
    scene.levels = 2;
    scene.channels = 2;
    scene.extMin = glm::vec3(-1.5f);
    scene.points = {{glm::vec4(1, 2, 3, 0.5f), glm::vec4(4, 5, 6, 1)}};
    scene.filaments = {{{{0, 0, 0, 1, 0}, {1, 1, 1, 1, 0}, {2, 1, 0, 1, 0}}, {{0, 1}, {1, 2}}}};
    out.Seed("imaris", "two-levels.ims", write("two-levels.ims", scene));
    FixtureSpec flat;
    flat.size = glm::ivec3(64, 48, 2);
    flat.levels = 3;
    flat.frames = 2;
    flat.bytes = 1;
    out.Seed("imaris", "flat-two-frames.ims", write("flat.ims", flat));

    // Stated 1048576 x 18867 x 1864863099 voxels of 8 bits over data of
    // 2 x 2 x 2: one block of that size takes 2^65 + 2^20 bytes, which wraps
    // to 1 MiB in 64 bits. Once such a block was allocated at 1 MiB, the
    // read of the data's second plane was written 18867 MiB past it.
    FixtureSpec wrapping;
    wrapping.size = glm::ivec3(2);
    wrapping.statedSize = glm::ivec3(1 << 20, 18867, 1864863099);
    wrapping.bytes = 1;
    out.Regression("imaris", "block-size-wraps.ims", write("wraps.ims", wrapping));
    // Without the wrap: 2000^3 voxels, 8 GB for one block of a file of a few
    // KB, which a memory budget of a large machine grants.
    FixtureSpec large = wrapping;
    large.statedSize = glm::ivec3(2000);
    out.Regression("imaris", "block-size-8gb.ims", write("large.ims", large));

    // Sizes and time points that the data sets do not hold: 20000^3 voxels
    // over 16^3 of data, 100000 time points over one.
    FixtureSpec oversized;
    oversized.statedSize = glm::ivec3(20000);
    out.Regression("imaris", "size-20000-over-16.ims", write("oversized.ims", oversized));
    FixtureSpec timeless;
    timeless.statedFrames = 100000;
    out.Regression("imaris", "time-points-100000-over-1.ims", write("time-points.ims", timeless));

    // Data stored outside the file: the raw bytes of a local file (external
    // storage) and a virtual data set over another Imaris file. Neither may
    // be read.
    const fs::path outside = folder / "outside.bin";
    std::ofstream(outside, std::ios::binary) << std::string(16 * 16 * 16 * 2, '\x5a');
    const std::string source = (folder / "mapped.ims").string();
    ImarisTestSupport::WriteFixture(source, FixtureSpec{});
    for (const bool isVirtual : {false, true}) {
        const std::string name = isVirtual ? "virtual-data-set.ims" : "external-storage.ims";
        const fs::path path = folder / name;
        ImarisTestSupport::WriteFixture(path.string(), FixtureSpec{});
        ImarisTestSupport::StoreOutside(path.string(), 0, isVirtual ? source : outside.string(), isVirtual);
        out.Regression("imaris", name, ReadFileBytes(path));
    }
}

} // namespace FuzzSeeds
