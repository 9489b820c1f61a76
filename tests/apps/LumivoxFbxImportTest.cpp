// A user imports a textured FBX cube with the lumivox mesh command and
// renders the project: the cube shows its texture's colour, no extracted
// image remains, and the settings beside the application's data stay as
// they were, also when the file names its texture like them.
#include "openfbx/FbxTestSupport.h"
#include "support/TempDir.h"
#include "ProgramRunSupport.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunLumivox;
namespace fs = std::filesystem;
namespace fbxb = FbxBytes;
namespace fbxt = FbxTest;

namespace {

// A box from `low` to `high` with UV set 0 and one material whose diffuse
// texture `textureName` embeds `image`.
fbxb::Bytes FbxTexturedBox(const std::vector<double>& low, const std::vector<double>& high, const std::string& textureName,
                  const std::string& image)
{
    std::vector<double> points;
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the corner: bit 0 takes x from `high`, bit 1 y and bit 2 z. Corner
        // 5 (binary 101) is thus high x, low y, high z. The polygon indices and the UVs below rely
        // on this numbering.
        points.insert(points.end(), {(i & 1) ? high[0] : low[0], (i & 2) ? high[1] : low[1], (i & 4) ? high[2] : low[2]});
    }
    // Six four-cornered faces, wound counter-clockwise seen from outside. FBX marks a polygon's
    // last corner by storing the complement of its index, so ~1 (-2) closes the face 0, 2, 3, 1.
    const std::vector<int32_t> polygons = {0, 2, 3, ~1, 4, 5, 7, ~6, 0, 1, 5, ~4, 2, 6, 7, ~3, 0, 4, 6, ~2, 1, 3, 7, ~5};
    std::vector<double> uvs;
    for (int i = 0; i < 8; ++i) {
        // One UV pair per corner, in the order of `points`, because the layer is mapped by vertex
        // and read directly. The z bit is ignored, so the side faces get a UV area of zero; that
        // suits only an image of one colour.
        uvs.insert(uvs.end(), {(i & 1) ? 1.0 : 0.0, (i & 2) ? 1.0 : 0.0});
    }
    const fbxb::Node uvLayer{"LayerElementUV",
                       {fbxb::I(0)},
                       {fbxb::Node{"MappingInformationType", {fbxb::S("ByVertice")}, {}},
                        fbxb::Node{"ReferenceInformationType", {fbxb::S("Direct")}, {}}, fbxb::Node{"UV", {fbxb::Doubles(uvs)}, {}}}};
    // The numbers are the ids that the connections refer to. The embedded image (5) has no
    // connection: the texture's Media entry names it, so both "Video::skin" strings must stay
    // equal.
    const std::vector<fbxb::Node> objects = {
        fbxt::Object("Model", 1, "Model::box", "Mesh"),
        fbxt::MeshGeometry(2, points, polygons, {uvLayer}),
        fbxt::Object("Material", 3, "Material::skin", ""),
        fbxt::Object("Texture", 4, "Texture::skin", "",
               {fbxb::Node{"RelativeFilename", {fbxb::S("textures\\" + textureName)}, {}}, fbxb::Node{"Media", {fbxb::S("Video::skin")}, {}}}),
        fbxb::Node{"Video",
             {fbxb::L(5), fbxb::S("Video::skin"), fbxb::S("Clip")},
             {fbxb::Node{"Filename", {fbxb::S(textureName)}, {}}, fbxb::Node{"Content", {fbxb::R(image)}, {}}}},
    };
    // Geometry 2 and material 3 hang on model 1; texture 4 is tied to the material's DiffuseColor
    // property, which makes it the diffuse texture.
    return fbxt::SceneFile(objects, {fbxt::Connection("OO", 2, 1), fbxt::Connection("OO", 3, 1),
                               fbxt::Connection("OP", 4, 3, "DiffuseColor")});
}

void WriteFbxScenarioFile(const fs::path& path, const fbxb::Bytes& bytes)
{
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // program is started on it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::string ReadFbxScenarioText(const fs::path& path)
{
    // A file that cannot be opened reads as empty text, so settings deleted by the import would
    // differ from the text kept before it.
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file under `root` with the given name, and every folder an FBX
// import made.
std::vector<fs::path> FindFbxScenarioFiles(const fs::path& root, const std::string& name)
{
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a missing `root` gives an empty list instead of an exception.
    for (const auto& entry : fs::recursive_directory_iterator(root, error)) {
        const std::string file = entry.path().filename().string();
        if (file == name || file.rfind("fbx-import-", 0) == 0) {
            found.push_back(entry.path());
        }
    }
    return found;
}

} // namespace

TEST(LumivoxFbxImportTest, ATexturedCubeIsImportedAndRenderedInItsTexturesColour)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());

    // The user's settings beside the application's data.
    const fs::path home = dir / "home";
    std::vector<fs::path> settings = FindFbxScenarioFiles(home, "config.xml");
    fs::path config;
    for (const fs::path& p : settings) {
        // The search also returns import folders, so the name is checked again.
        if (p.filename() == "config.xml") {
            config = p;
        }
    }
    // Without settings of its own the comparison would have no subject, so a small file is put in
    // place before the import.
    if (config.empty()) {
        config = home / ".local" / "share" / "config.xml";
        fs::create_directories(config.parent_path());
        std::ofstream(config) << "<settings/>";
    }
    const std::string before = ReadFbxScenarioText(config);

    WriteFbxScenarioFile(dir / "cube_textured.fbx", FbxTexturedBox({4, 4, 1}, {28, 28, 7}, "skin.png", fbxt::SolidPng(8, 8, 230, 20, 20)));
    // This texture bears the settings file's own name: an extraction or a clean-up that went by
    // name alone in that folder would change or remove the settings.
    WriteFbxScenarioFile(dir / "named_like_settings.fbx", FbxTexturedBox({0, 0, 0}, {2, 2, 2}, "config.xml", fbxt::SolidPng(8, 8, 0, 0, 250)));
    const Outcome import = RunLumivox(dir, {"mesh", "import", project, (dir / "cube_textured.fbx").string(),
                                            (dir / "named_like_settings.fbx").string()});
    ASSERT_EQ(import.status, 0) << import.err;

    const Outcome info = RunLumivox(dir, {"info", project});
    ASSERT_EQ(info.status, 0) << info.err;
    // Six faces of two triangles each make 12 triangles, and three unshared vertices per triangle
    // make 36.
    EXPECT_TRUE(Contains(info.out, "  cube_textured.fbx: 36 vertices, 12 triangles\n")) << info.out;

    // Nothing extracted remains, and the settings are untouched.
    for (const fs::path& p : FindFbxScenarioFiles(home, "skin.png")) {
        ADD_FAILURE() << "left behind: " << p;
    }
    for (const fs::path& p : FindFbxScenarioFiles(dir / "projects", "skin.png")) {
        ADD_FAILURE() << "left behind: " << p;
    }
    EXPECT_EQ(ReadFbxScenarioText(config), before);

    const fs::path out = dir / "cube.png";
    const Outcome render = RunLumivox(dir, {"render", project, "--out", out.string(), "--size", "320x240"});
    ASSERT_EQ(render.status, 0) << render.err;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, out.c_str()));
    // The format is set before the buffer is sized, since PNG_IMAGE_SIZE depends on it: 320x240 in
    // RGB takes 230400 bytes.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    png_image_free(&image);
    // The texture's red, lit: pixels where red clearly leads.
    int red = 0;
    for (size_t i = 0; i + 2 < rgb.size(); i += 3) {
        // Ratios keep the test independent of shading: 230, 20, 20 dimmed to 69, 6, 6 still
        // counts, while grey 100, 100, 100 and the second box's blue do not. The floor of 60
        // leaves out near-black pixels, where a ratio says little.
        red += rgb[i] > 60 && rgb[i] > 2 * rgb[i + 1] && rgb[i] > 2 * rgb[i + 2] ? 1 : 0;
    }
    // 200 is about 0.3% of the 76800 pixels, enough to rule out a few stray ones without fixing
    // the cube's size in the picture.
    EXPECT_GT(red, 200) << "the cube's texture does not show";
}
