// The engine's surfaces beside scikit-image's and VTK's of the same volumes
// (Debian's python3-skimage and python3-vtk9, which scripts/install-deps.sh
// installs); skipped where they are missing, and then named among the
// skipped tests at the end of `make test`.
#include "meshes/MarchingCubes.h"

#include "MarchingCubesTestSupport.h"
#include "support/TempDir.h"

#include <glm/geometric.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

// The Python script judges the match and reports through its exit status; this test supplies the
// voxels and the engine's vertices.
TEST(MarchingCubesValidatorTest, VerticesMatchScikitImageAndVTK)
{
    struct Case {
        const char* name;
        LumivoxTest::VoxelLabel label;
    };
    const Case cases[] = {
        {"sphere", [](int x, int y, int z) -> uint16_t {
             return glm::distance(glm::vec3(x, y, z), glm::vec3(11.0f, 12.5f, 12.0f)) < 8.5f;
         }},
        {"torus", [](int x, int y, int z) -> uint16_t {
             // A ring of radius 7 around the z axis through (12, 12), with a tube of radius 3.
             const glm::vec2 ring(glm::length(glm::vec2(x - 12.0f, y - 12.0f)) - 7.0f, z - 12.0f);
             return glm::length(ring) < 3.0f;
         }},
        {"two touching cubes", [](int x, int y, int z) -> uint16_t {
             // The cubes meet at x = 10 over y and z 6 to 9, so the surface has to join them there
             // without an inner wall.
             const bool a = x >= 2 && x < 10 && y >= 2 && y < 10 && z >= 2 && z < 10;
             const bool b = x >= 10 && x < 20 && y >= 6 && y < 16 && z >= 6 && z < 16;
             return a || b;
         }},
    };
    const glm::ivec3 size(24);
    LumivoxTest::TempDir dir;
    for (const Case& c : cases) {
        const std::shared_ptr<MCMesh> mesh = LumivoxTest::MeshWhole(size, c.label);
        {
            // The inner scope closes both files, and so flushes them, before the script reads
            // them. Voxels are written with x running fastest.
            std::ofstream volume(dir / "volume.raw", std::ios::binary);
            for (int z = 0; z < size.z; ++z)
                for (int y = 0; y < size.y; ++y)
                    for (int x = 0; x < size.x; ++x)
                        volume.put(c.label(x, y, z) != 0 ? 1 : 0);
            std::ofstream vertices(dir / "vertices.raw", std::ios::binary);
            // Writes 12 bytes per vertex, starting at x and leaving out the normal; this needs x,
            // y and z to lie side by side.
            for (const MCVertex& v : mesh->vertices)
                vertices.write(reinterpret_cast<const char*>(&v.x), 3 * sizeof(float));
        }
        const std::string command = std::string("/usr/bin/python3 '") + MESHES_TEST_DIR +
                                    "/marching_cubes_validate.py' '" + (dir / "volume.raw").string() + "' 24 24 24 '" +
                                    (dir / "vertices.raw").string() + "'";
        const int status = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(status)) << command;
        // Status 77 is the script's sign for missing packages. The skip leaves the whole test, not
        // just this case.
        if (WEXITSTATUS(status) == 77)
            GTEST_SKIP() << "python3-skimage or python3-vtk9 is not installed";
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
    }
}

} // namespace
