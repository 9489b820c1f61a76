// A user meshes a mask and keeps it: a written 64^3 phantom opened in the
// application, two spheres masked with ids 1 and 2, "positiveMask" on; the
// meshing started from the region-of-interest tool's menu with the scripted
// trigger held over the countdown, frames run until the run ends, and the
// surfaces drawn off-screen in their palette colours, cut by a plane.
#include "tools/HandToolTest.h"

#include "tools/annotationtools/RoiToolLogic.h"
#include "tools/annotationtools/RoiToolMenuHandler.h"

#include "annotations/ROIManager.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"
#include "gui/GUIEvents.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projects/VoxelProject.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"

#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <glm/glm.hpp>
#include <gtest/gtest.h>
#ifdef LUMIVOX_CLI
#include <png.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

constexpr int kEdge = 64;
constexpr int kBlock = 32;
// The two spheres in voxels of the phantom: id 1 on the low-x side, id 2 on
// the high-x side.
const glm::vec3 kCentres[2] = {glm::vec3(20.0f, 32.0f, 32.0f), glm::vec3(44.0f, 32.0f, 32.0f)};
constexpr float kRadius = 9.0f;

int SphereAt(const glm::vec3& p)
{
    for (int i = 0; i < 2; ++i)
        if (glm::distance(p, kCentres[i]) < kRadius)
            return i + 1;
    return 0;
}

// Block coordinate of the `index`-th node of `level` in a k = 8 octree.
glm::ivec3 BlockCoordinate(int level, int index)
{
    glm::ivec3 c(0);
    for (int digit = 0; digit < level; ++digit) {
        const int d = index % 8;
        index /= 8;
        c.x |= (d & 1) << digit;
        c.y |= ((d >> 1) & 1) << digit;
        c.z |= ((d >> 2) & 1) << digit;
    }
    return c;
}

// The phantom: bright spheres (200) on a black background, 8-bit, 32^3
// blocks, height 1. Returns the project file.
std::string WritePhantom(const std::filesystem::path& folder)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, "phantom");
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(kBlock), 1, 1);
    int node = 0;
    for (int level = 0; level <= 1; ++level) {
        const int stride = 1 << (1 - level);
        for (int i = 0; i < (1 << (3 * level)); ++i, ++node) {
            Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kBlock));
            const glm::ivec3 origin = BlockCoordinate(level, i) * kBlock;
            for (int z = 0; z < kBlock; ++z)
                for (int y = 0; y < kBlock; ++y) {
                    uint8_t* row = block.GetScanLinePtr(y, z);
                    for (int x = 0; x < kBlock; ++x) {
                        const glm::vec3 p = (glm::vec3(origin + glm::ivec3(x, y, z)) + 0.5f) * float(stride);
                        row[x] = SphereAt(p) ? 200 : 0;
                    }
                }
            EXPECT_TRUE(project.AddBlock(block, 0, node, MemoryReservation(), false));
        }
    }
    project.Wait();
    project.FinilizeConversion();
    return (folder / "phantom" / "phantom.vxg").string();
}

#ifdef LUMIVOX_CLI
// A PNG file as an RGB8 raster, rows padded to 4 bytes, bottom row first as
// the off-screen pictures are; invalid when it cannot be read.
Raster ReadPng(const std::filesystem::path& file)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        return Raster();
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return Raster();
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    Raster picture = Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(width, height, 1));
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    auto* data = static_cast<uint8_t*>(picture.GetData());
    for (int y = 0; y < height; ++y)
        std::memcpy(data + static_cast<size_t>(height - 1 - y) * rowBytes, rgb.data() + size_t(y) * width * 3,
                    size_t(width) * 3);
    return picture;
}
#endif

struct Pixel {
    int x, y;
};

class MeshMaskEndToEndTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        m_path = WritePhantom(m_home.Path() / "projects");
        ASSERT_TRUE(m_app.OpenProjectByPath(m_path));
        for (int frame = 0; frame < 200 && !m_project; ++frame) {
            m_app.Update(kFrame);
            m_project = m_app.GetCore()->GetCurrentProject();
        }
        ASSERT_NE(m_project, nullptr) << "the phantom did not open";
        Frames(5);
    }

    RoiToolMenuHandler* Menu()
    {
        Tool* tool = RightTool();
        return tool ? dynamic_cast<RoiToolMenuHandler*>(tool->GetComponent<ToolMenuHandler>()) : nullptr;
    }

    // Writes ids 1 and 2 into the dense renderer's mask where the spheres
    // are, and lets the octree driver count them.
    void MaskSpheres()
    {
        std::shared_ptr<DenseVoxelRenderer> dense = m_project->GetDenseRenderer();
        ASSERT_NE(dense, nullptr);
        if (!dense->GetMaskRaster() || dense->GetMaskSize() == glm::ivec3(0)) {
            dense->SetMaskSize(glm::ivec3(kEdge));
            dense->ResetMask(false);
        }
        ASSERT_NE(dense->GetMaskRaster(), nullptr);
        Raster& mask = *dense->GetMaskRaster();
        const glm::ivec3 size = mask.GetSize();
        const glm::vec3 scale = glm::vec3(kEdge) / glm::vec3(size);
        for (int z = 0; z < size.z; ++z)
            for (int y = 0; y < size.y; ++y)
                for (int x = 0; x < size.x; ++x) {
                    const uint16_t id = static_cast<uint16_t>(SphereAt((glm::vec3(x, y, z) + 0.5f) * scale));
                    std::memcpy(mask.GetScanLinePtr(y, z) + 2 * x, &id, 2);
                }
        dense->ResetMask(true);
        // The driver counts the ids in a statistics pass of its drawing.
        m_project->GetOctree()->RequestMaskVolumes(true);
        for (int frame = 0; frame < 100 && m_project->GetOctree()->GetUsedMaskIDs().size() < 2; ++frame) {
            Frames(1);
            m_app.OffScreenRender(glm::ivec2(64, 48), false, 60.0f);
        }
    }

    // The centre of a mesh's box in picture pixels of the last off-screen
    // render (bottom row first).
    glm::vec2 OnPicture(const glm::vec3& world, const glm::ivec2& size)
    {
        const SB::Camera& camera = *m_app.GetCore()->GetCamera();
        const glm::vec4 clip = *camera.GetProjectionMatrix() * *camera.GetViewMatrix() * glm::vec4(world, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return (ndc * 0.5f + 0.5f) * glm::vec2(size);
    }
    glm::vec3 WorldCentre(const std::shared_ptr<SurfaceMesh>& mesh)
    {
        const auto box = mesh->GetBoundingBox();
        const glm::mat4 world = m_project->GetMeshSetPtr()->GetMeshWorldTransform(mesh);
        return glm::vec3(world * glm::vec4((box.first + box.second) * 0.5f, 1.0f));
    }

    // Pixels whose hue is nearer the palette colour of `id` than that of
    // the other sphere's id, and near it: the colour scaled to its largest
    // channel, as the lighting leaves it roughly.
    static std::vector<Pixel> PixelsOf(const Raster& picture, int id)
    {
        const auto hueOf = [](const glm::vec3& c) { return c / std::max(c.r, std::max(c.g, c.b)); };
        const glm::vec3 want = hueOf(GetPaletteColor(id));
        const glm::vec3 other = hueOf(GetPaletteColor(3 - id));
        const glm::ivec3 size = picture.GetSize();
        const size_t rowBytes = (static_cast<size_t>(size.x) * 3 + 3) / 4 * 4;
        const auto* data = static_cast<const uint8_t*>(picture.GetData());
        std::vector<Pixel> found;
        for (int y = 0; y < size.y; ++y)
            for (int x = 0; x < size.x; ++x) {
                const uint8_t* p = data + y * rowBytes + 3 * x;
                const glm::vec3 c(p[0], p[1], p[2]);
                if (std::max(c.r, std::max(c.g, c.b)) < 40.0f)
                    continue;
                const glm::vec3 hue = hueOf(c);
                const glm::vec3 off = glm::abs(hue - want);
                if (std::max(off.x, std::max(off.y, off.z)) < 0.3f && glm::distance(hue, want) < glm::distance(hue, other))
                    found.push_back({x, y});
            }
        return found;
    }

    std::string m_path;
};

TEST_F(MeshMaskEndToEndTest, AUserMeshesAMaskAndKeepsIt)
{
    ConfigManager::SetBoolVariable("positiveMask", true);
    ConfigManager::SetBoolVariable("cutMesh", false);
    MaskSpheres();
    if (HasFatalFailure())
        return;
    const std::vector<uint16_t> used = m_project->GetOctree()->GetUsedMaskIDs();
    ASSERT_EQ(used, (std::vector<uint16_t>{1, 2})) << "the driver did not count the mask's ids";

    // The region of interest around the whole volume, locked, as the tool
    // leaves it before meshing.
    ROIManager& roi = *m_project->GetROIManager();
    Chain()->SetRightTool("RoiTool");
    Frames(1);
    ASSERT_NE(Menu(), nullptr);
    std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    ASSERT_NE(panel, nullptr);
    const Box box = m_project->GetTransformation()->GetBox();
    roi.SetRoiBB(box.min, box.max, true);
    roi.SetIsRoiDrawn(true);
    roi.SetLocked(true);
    Menu()->EventReceiver_OnEvent(MakeGUIAction("meshesTab", "", 0.0f, false));
    Menu()->Update(0.0f);

    // The create-mesh element pressed with the trigger held through the
    // second-long countdown.
    MeshManager& manager = *m_project->GetMeshManager();
    m_vr->Right()->buttons[kTrigger] = VRController::kPressed;
    Menu()->EventReceiver_OnEvent(GUIPressEvent{"create_mesh", "", 0});
    ASSERT_TRUE(Menu()->GetMeshCountdown());
    for (int i = 0; i < 12 && Menu()->GetMeshCountdown(); ++i)
        Menu()->Update(0.1f);
    m_vr->Right()->buttons[kTrigger] = 0;
    EXPECT_FALSE(Menu()->GetMeshCountdown());
    ASSERT_TRUE(manager.GetHasRunningTasks()) << "the countdown started no meshing run";
    int frames = 0;
    for (; frames < 3000 && manager.GetHasRunningTasks(); ++frames)
        Frames(1);
    ASSERT_FALSE(manager.GetHasRunningTasks()) << "the run did not end in " << frames << " frames";
    Frames(3);

    const std::shared_ptr<MeshSet> set = m_project->GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    std::shared_ptr<SurfaceMesh> meshes[2];
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->CopyMeshOrder()) {
        const std::string name = mesh->GetName();
        for (int id = 1; id <= 2; ++id) {
            const std::string tail = "_" + std::to_string(id) + ".obj";
            if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                meshes[id - 1] = mesh;
        }
    }
    ASSERT_NE(meshes[0], nullptr) << "no mesh named ..._1.obj";
    ASSERT_NE(meshes[1], nullptr) << "no mesh named ..._2.obj";
    EXPECT_EQ(set->CopyMeshOrder().size(), 2u);

    // The camera a little way from the phantom, looking at its middle.
    const glm::ivec2 size(640, 480);
    const glm::vec3 middle = (WorldCentre(meshes[0]) + WorldCentre(meshes[1])) * 0.5f;
    const float apart = glm::distance(WorldCentre(meshes[0]), WorldCentre(meshes[1]));
    // The frames place the camera at the head set: each picture places it.
    const auto picture = [&] {
        SB::Camera& camera = *m_app.GetCore()->GetCamera();
        camera.SetPosition(middle - glm::vec3(0.0f, 3.0f * apart, 0.0f));
        camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
        return m_app.OffScreenRender(size, false, 60.0f);
    };
    const Raster whole = picture();
    ASSERT_TRUE(whole.Valid());

    // Each palette colour shows, around its own sphere's centre.
    std::vector<Pixel> shown[2];
    for (int i = 0; i < 2; ++i) {
        shown[i] = PixelsOf(whole, i + 1);
        const glm::vec2 centre = OnPicture(WorldCentre(meshes[i]), size);
        ASSERT_GT(shown[i].size(), 50u) << "palette colour " << i + 1 << " is not in the picture";
        glm::vec2 mean(0.0f);
        for (const Pixel& p : shown[i])
            mean += glm::vec2(p.x, p.y);
        mean /= static_cast<float>(shown[i].size());
        EXPECT_LT(glm::distance(mean, centre), 0.25f * glm::distance(OnPicture(WorldCentre(meshes[0]), size),
                                                                        OnPicture(WorldCentre(meshes[1]), size)))
            << "sphere " << i + 1 << " drawn at (" << mean.x << ", " << mean.y << "), its centre at (" << centre.x
            << ", " << centre.y << ")";
    }

    // A plane through the first sphere's centre, normal +x: only the half
    // towards +x is kept, the second sphere is untouched.
    const glm::vec3 centre = glm::vec3(m_project->GetTransformation()->GetInverseTransform() *
                                       glm::vec4(WorldCentre(meshes[0]), 1.0f));
    ConfigManager::SetBoolVariable("cutMesh", true);
    m_project->SetCutPlaneObject(glm::vec4(1.0f, 0.0f, 0.0f, -centre.x), false);
    Frames(2);
    const Raster cut = picture();
    ASSERT_TRUE(cut.Valid());
    // Seen in perspective the cut edge lies nearer than the centre, so the
    // test asks for the outer quarter on the cut-away side to be empty and
    // for between a third and three quarters of the sphere to remain.
    const glm::vec3 towardsKept = glm::vec3(m_project->GetTransformation()->GetTransform() *
                                            glm::vec4(centre + glm::vec3(1.0f, 0.0f, 0.0f), 1.0f));
    const bool keptRight = OnPicture(towardsKept, size).x > OnPicture(WorldCentre(meshes[0]), size).x;
    int low = size.x, high = 0;
    for (const Pixel& p : shown[0]) {
        low = std::min(low, p.x);
        high = std::max(high, p.x);
    }
    const int quarter = (high - low) / 4;
    const std::vector<Pixel> remaining = PixelsOf(cut, 1);
    size_t cutAway = 0;
    for (const Pixel& p : remaining)
        cutAway += keptRight ? (p.x < low + quarter) : (p.x > high - quarter);
    EXPECT_EQ(cutAway, 0u) << "the cut-away side of sphere 1 is drawn";
    EXPECT_GT(remaining.size(), shown[0].size() / 3) << "the kept side of sphere 1 is missing";
    EXPECT_LT(remaining.size(), shown[0].size() * 3 / 4) << "the plane cut nothing from sphere 1";
    EXPECT_GT(PixelsOf(cut, 2).size(), shown[1].size() * 9 / 10) << "sphere 2 lost pixels to a plane beside it";
    m_project->ResetCutPlaneObject();
    ConfigManager::SetBoolVariable("cutMesh", false);

    // The tool's prompt after the run: "Save Surfaces" is the radial menu's
    // upper button.
    Frames(2);
    auto* logic = RightTool() ? RightTool()->GetComponent<RoiToolLogic>() : nullptr;
    ASSERT_NE(logic, nullptr);
    ASSERT_TRUE(logic->GetSurfacesPrompt()) << "the finished run asks nothing";
    const size_t saved = manager.GetSavedMeshSets().size();
    RadialClick(0.0f, 0.9f);
    EXPECT_FALSE(logic->GetSurfacesPrompt());
    ASSERT_EQ(manager.GetSavedMeshSets().size(), saved + 1) << "Save Surfaces stored nothing";
    // The records are written on the pool.
    for (int frame = 0; frame < 500 && manager.GetHasRunningTasks(); ++frame)
        Frames(1);
    EXPECT_FALSE(manager.GetHasRunningTasks()) << "the save did not end";
    EXPECT_EQ(set->GetPendingCount(), 0u) << "the saved meshes are still pending";
    m_app.CloseOpenedProject();
    Frames(2);

#ifdef LUMIVOX_CLI
    // Reopened by the command-line host: the stored surfaces in the
    // picture, in their colours, in the same order from left to right.
    const std::filesystem::path out = m_home.Path() / "x.png";
    const std::string command = "env LUMIVOX_HOME_ROOT=" + ShellQuote(m_home.Path().string()) +
                                " LIBGL_ALWAYS_SOFTWARE=1 MESA_SHADER_CACHE_DISABLE=true " + ShellQuote(LUMIVOX_CLI) +
                                " render " + ShellQuote(m_path) + " --out " + ShellQuote(out.string()) +
                                " --size 640x480 > " + ShellQuote((m_home.Path() / "render-out").string()) + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadText(m_home.Path() / "render-out");
    const Raster stored = ReadPng(out);
    ASSERT_TRUE(stored.Valid()) << "no picture in " << out;
    std::vector<Pixel> reopened[2];
    for (int i = 0; i < 2; ++i) {
        reopened[i] = PixelsOf(stored, i + 1);
        EXPECT_GT(reopened[i].size(), 50u) << "palette colour " << i + 1 << " is not in the stored picture";
    }
    if (!reopened[0].empty() && !reopened[1].empty()) {
        const auto meanX = [](const std::vector<Pixel>& pixels) {
            double sum = 0.0;
            for (const Pixel& p : pixels)
                sum += p.x;
            return sum / static_cast<double>(pixels.size());
        };
        EXPECT_EQ(meanX(reopened[0]) < meanX(reopened[1]), meanX(shown[0]) < meanX(shown[1]));
        // Two spheres of one size: about as many pixels each, as before.
        const double before = double(shown[0].size()) / double(shown[1].size());
        const double after = double(reopened[0].size()) / double(reopened[1].size());
        EXPECT_NEAR(after / before, 1.0, 0.35);
    }
#endif
}

} // namespace
} // namespace LumivoxTest
