/*
 * Checks how the images of a mesh's materials become one stored stack of slices. The fixture
 * writes small images with Pillow into a temporary folder and opens a fresh project database
 * there. The tests save image lists directly or through an OBJ import, then read the record back
 * with Stored, which unpacks the pixels for comparison. They cover the size and type of the stack,
 * compressed and raw storage, refused lists and pixel conversion.
 */
#include "meshes/MaterialTextures.h"
#include "meshes/MeshStorage.h"
#include "meshes/ObjMeshImporter.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include "foundation/Raster.h"

#include "support/LogCapture.h"
#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The material images, written by Pillow as other programs write them.
class MaterialTextures : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The database must be open before a test runs, since saving and Stored both go through
        // it.
        m_db.SetPath(m_dir.Path() / "db");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete on disk when Python starts. The fixed seed makes the noise image the same on
        // every run.
        std::ofstream(m_dir.Path() / "write.py")
            << "import os, random\nfrom PIL import Image\nos.chdir(" << LumivoxTest::ShellQuote(m_dir.Path().string())
            << ")\n"
               "Image.new('RGB', (301, 200), (200, 10, 30)).save('red.png')\n"
               "Image.new('RGB', (64, 512), (5, 250, 40)).save('tall.png')\n"
               "Image.new('L', (8, 8), 100).save('grey.png')\n"
               "Image.new('RGB', (16, 16), (0, 0, 255)).save('blue.jpg', quality=100)\n"
               "random.seed(7)\n"
               "Image.frombytes('RGB', (64, 64), bytes(random.getrandbits(8) for _ in range(64 * 64 * 3)))"
               ".save('noise.png')\n";
        // A failed script stops the set-up here, so a missing Pillow does not show up later as
        // wrong pixels.
        ASSERT_EQ(std::system(("/usr/bin/python3 " + LumivoxTest::ShellQuote((m_dir.Path() / "write.py").string()))
                                  .c_str()),
                  0);
    }
    void TearDown() override { m_db.CloseDB(); }

    std::string File(const char* name) const { return (m_dir.Path() / name).string(); }
    // The stored record of a mesh and its unpacked pixels.
    bool Stored(const std::string& mesh, ProjectIO::MeshMaterialRecord& record, Raster* pixels = nullptr)
    {
        // Returns false when the key cannot be made, the record is absent or it does not decode;
        // the tests for refused lists rely on this. Pixels are unpacked on request.
        std::string key, bytes;
        if (!m_db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshMaterials, mesh), key) ||
            !m_db.GetRaw(key, bytes) || !ProjectIO::DecodeRecord(bytes, record))
            return false;
        if (pixels) {
            std::string raw;
            EXPECT_TRUE(ProjectIO::UnpackTextureBlock(record.texture, raw));
            *pixels = Raster::ConstructEmpty(static_cast<Raster::DataType>(record.dataType),
                                             glm::ivec3(record.width, record.height, record.depth));
            EXPECT_EQ(raw.size(), pixels->GetDataSize());
            // The size check above does not stop the test, so the copy takes the smaller size and
            // stays inside both buffers.
            std::memcpy(pixels->GetData(), raw.data(), std::min<size_t>(raw.size(), pixels->GetDataSize()));
        }
        return true;
    }
    static std::vector<int> Pixel(const Raster& r, int x, int y, int z)
    {
        // Steps three bytes per pixel, so it fits RGB8 rasters alone.
        const uint8_t* p = r.GetScanLinePtr(y, z) + 3 * x;
        return {p[0], p[1], p[2]};
    }
    static int32_t Head(const ProjectIO::MeshMaterialRecord& record)
    {
        // The first four bytes of a texture block tell how it is stored: -1 marks raw pixels, and
        // the compressed image gives a value of 0 or more. The block must hold at least four
        // bytes.
        int32_t head = 0;
        std::memcpy(&head, record.texture.bytes.data(), 4);
        return head;
    }

    // Declared before the database, so it is destroyed after the database whose files lie inside
    // it.
    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

} // namespace

TEST_F(MaterialTextures, ImagesAreStackedStretchedAndConverted)
{
    // One image is stored as it is.
    ProjectIO::MeshMaterialRecord record;
    Raster pixels;
    ASSERT_TRUE(Meshes::SaveMaterialTextures("one", {File("red.png")}, m_db));
    ASSERT_TRUE(Stored("one", record, &pixels));
    EXPECT_EQ(record.dataType, Raster::RGB8);
    // A single image keeps its width of 301; rounding to a multiple of 4 applies to stacks.
    EXPECT_EQ(glm::ivec3(record.width, record.height, record.depth), glm::ivec3(301, 200, 1));
    EXPECT_EQ(Pixel(pixels, 300, 199, 0), (std::vector<int>{200, 10, 30}));
    EXPECT_GE(Head(record), 0) << "a flat image compresses";

    // Two: the largest sides, the width rounded up to 4, each image
    // stretched over its slice. Then an empty middle entry leaves a zero
    // slice, and grey and JPEG slices take the first image's type.
    ASSERT_TRUE(Meshes::SaveMaterialTextures("two", {File("red.png"), File("tall.png")}, m_db));
    ASSERT_TRUE(Stored("two", record, &pixels));
    // Width is the larger of 301 and 64, rounded up to 304; height is the larger of 200 and 512.
    EXPECT_EQ(glm::ivec3(record.width, record.height, record.depth), glm::ivec3(304, 512, 2));
    // The last texel lies outside both source images, so finding their colours there proves that
    // they were stretched and not padded.
    EXPECT_EQ(Pixel(pixels, 303, 511, 0), (std::vector<int>{200, 10, 30}));
    EXPECT_EQ(Pixel(pixels, 303, 511, 1), (std::vector<int>{5, 250, 40}));

    ASSERT_TRUE(
        Meshes::SaveMaterialTextures("mixed", {File("red.png"), "", File("grey.png"), File("blue.jpg")}, m_db));
    ASSERT_TRUE(Stored("mixed", record, &pixels));
    // The empty entry still takes a slice, which keeps slice numbers equal to positions in the
    // list.
    EXPECT_EQ(record.depth, 4);
    EXPECT_EQ(Pixel(pixels, 150, 100, 1), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(Pixel(pixels, 150, 100, 2), (std::vector<int>{100, 100, 100}));
    const std::vector<int> blue = Pixel(pixels, 150, 100, 3);
    // JPEG is lossy, so blue is compared within a small tolerance.
    EXPECT_LE(blue[0], 3);
    EXPECT_GE(blue[2], 250);

    // A second save replaces the record.
    ASSERT_TRUE(Meshes::SaveMaterialTextures("two", {File("tall.png")}, m_db));
    ASSERT_TRUE(Stored("two", record));
    // The depth falls from 2 to 1, so nothing of the earlier stack remains in the record.
    EXPECT_EQ(glm::ivec3(record.width, record.height, record.depth), glm::ivec3(64, 512, 1));

    // Noise does not shrink: stored raw, and read back whole.
    ASSERT_TRUE(Meshes::SaveMaterialTextures("noise", {File("noise.png")}, m_db));
    ASSERT_TRUE(Stored("noise", record, &pixels));
    EXPECT_EQ(Head(record), -1);
}

TEST_F(MaterialTextures, NothingIsStoredWithoutAReadableImageOrForAnotherFormat)
{
    // A refused list stores nothing at all: the bitmap row also names the readable red.png, and
    // still no record appears.
    const struct {
        const char* mesh;
        std::vector<std::string> files;
        const char* message;
    } refused[] = {
        {"empty", {}, "Image files not found, aborting"},
        {"blank", {"", ""}, "Image files not found, aborting"},
        {"bitmap", {File("red.png"), File("picture.bmp")}, ""},
        {"missing", {File("gone.png")}, "Image files not found, aborting"},
    };
    for (const auto& c : refused) {
        LumivoxTest::LogCapture log;
        EXPECT_FALSE(Meshes::SaveMaterialTextures(c.mesh, c.files, m_db)) << c.mesh;
        EXPECT_TRUE(log.Contains(c.message)) << c.mesh << ": " << log.Text();
        ProjectIO::MeshMaterialRecord record;
        EXPECT_FALSE(Stored(c.mesh, record)) << c.mesh;
    }

    // Conversions between the types a slice may arrive in.
    Raster grey16 = Raster::ConstructEmpty(Raster::R16, glm::ivec3(1, 1, 1));
    // Going down to 8 bits keeps the high byte, so 0xABCD becomes 0xAB in the three colour
    // channels, with alpha filled to 255.
    const uint16_t deep = 0xABCD;
    std::memcpy(grey16.GetData(), &deep, 2);
    const Raster rgba = Meshes::ConvertPixels(grey16, Raster::RGBA8);
    ASSERT_TRUE(rgba.Valid());
    const uint8_t* p = rgba.GetScanLinePtr(0, 0);
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0xAB, 0xAB, 0xAB, 255}));
    const Raster rgb16 = Meshes::ConvertPixels(rgba, Raster::RGB16);
    uint16_t wide[3];
    std::memcpy(wide, rgb16.GetScanLinePtr(0, 0), sizeof(wide));
    // Going up to 16 bits repeats the byte, 0xAB to 0xABAB, so that 255 maps to 65535.
    EXPECT_EQ(wide[0], 0xABAB);
    // A conversion that is not supported gives an invalid raster, which callers have to test for.
    EXPECT_FALSE(Meshes::ConvertPixels(grey16, Raster::RGBF).Valid());
}

TEST_F(MaterialTextures, AnObjFileStoresTheImagesOfItsMaterials)
{
    // A library written on Windows (backslash folders), a material whose
    // image is missing and one without an image: one slice each, in order.
    std::ofstream(m_dir.Path() / "box.mtl") << "newmtl skin\nKd 1 1 1\nmap_Kd .\\red.png\n"
                                               "newmtl bark\nKd 1 1 1\nmap_Kd missing.png\n"
                                               "newmtl plain\nKd 0.5 0.5 0.5\n";
    std::ofstream(m_dir.Path() / "box.obj") << "mtllib box.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                                               "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
                                               "usemtl skin\nf 1/1 2/2 3/3\nusemtl bark\nf 1/1 3/3 4/4\n";
    std::vector<std::string> images;
    Meshes::ImportedMesh mesh;
    std::string error;
    ASSERT_TRUE(Meshes::ReadOBJ(File("box.obj"), mesh, error, &images)) << error;
    // One entry per material in library order, even for plain, which no face uses. The missing
    // file and the absent map both become empty strings.
    EXPECT_EQ(images, (std::vector<std::string>{File("red.png"), "", ""}));

    LumivoxTest::LogCapture log;
    ASSERT_TRUE(Meshes::ImportOBJ("box.obj", File("box.obj"), m_db));
    EXPECT_TRUE(log.Contains("Image file ./red.png found")) << log.Text();
    ProjectIO::MeshMaterialRecord record;
    Raster pixels;
    ASSERT_TRUE(Stored("box.obj", record, &pixels));
    // One readable image among three materials still makes a stack, so 301 is rounded up to 304
    // and the depth is 3.
    EXPECT_EQ(glm::ivec3(record.width, record.height, record.depth), glm::ivec3(304, 200, 3));
    EXPECT_EQ(Pixel(pixels, 10, 10, 0), (std::vector<int>{200, 10, 30}));
    EXPECT_EQ(Pixel(pixels, 10, 10, 1), (std::vector<int>{0, 0, 0}));

    // Without any image the mesh is still stored, with no material record.
    std::ofstream(m_dir.Path() / "bare.mtl") << "newmtl plain\nKd 0.5 0.5 0.5\n";
    std::ofstream(m_dir.Path() / "bare.obj") << "mtllib bare.mtl\nv 0 0 0\nv 1 0 0\nv 1 1 0\nusemtl plain\nf 1 2 3\n";
    ASSERT_TRUE(Meshes::ImportOBJ("bare.obj", File("bare.obj"), m_db));
    // The import succeeds although there is no image to save; a missing record is the normal state
    // of an untextured mesh.
    EXPECT_FALSE(Stored("bare.obj", record));
}
