// The remote slice tool as a user works it: a converted phantom whose
// records name a DVID server where nothing listens (so every slice shows
// the slice service's checkerboard) open in the application on the
// scripted head set, the right hand on "DVIDSliceTool". A trigger click
// places the slice and cuts the volume; a touchpad click releases it and
// the slice follows the hand; the wheel steps it while frozen. Without a
// DVID source the tool is disabled and shows its notice; the menu edits
// the holding hand's settings.
#include "tools/HandToolTest.h"
#include "tools/scenetools/DVIDSliceTool.h"

#include "support/FakeDVIDServer.h"

#include "app/core/Core.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/MemoryReservation.h"
#include "foundation/Raster.h"
#include "gui/Label.h"
#include "gui/Slider.h"
#include "online/DVIDGrabber.h"
#include "projectstore/ProjectIO.h"
#include "render/GeometryRenderer.h"
#include "render/GL.h"
#include "render/LabelTextureFactory.h"
#include "render/Texture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

constexpr int kSliceBlock = 32;
const glm::ivec2 kSlicePicture(640, 480);

// A one-block 8-bit phantom, a bright ball in a dark cube, converted into a
// project "slicephantom" below `home`; its records name `server` as the
// DVID source unless it is empty.
std::string WriteSlicePhantom(const std::filesystem::path& home, const std::string& server, const std::string& uuid)
{
    {
        ProjectIO::Project project = ProjectIO::CreateProject(home, "slicephantom");
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, glm::ivec3(kSliceBlock), 1, 0);
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kSliceBlock));
        auto* voxels = static_cast<uint8_t*>(block.GetData());
        const glm::vec3 centre(kSliceBlock / 2.0f);
        for (int z = 0; z < kSliceBlock; ++z)
            for (int y = 0; y < kSliceBlock; ++y)
                for (int x = 0; x < kSliceBlock; ++x) {
                    const float r = glm::distance(glm::vec3(x, y, z) + 0.5f, centre);
                    voxels[(static_cast<size_t>(z) * kSliceBlock + y) * kSliceBlock + x] = r < 12.0f ? 230 : 0;
                }
        EXPECT_TRUE(project.AddBlock(std::move(block), 0, 0, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        if (!server.empty())
            EXPECT_TRUE(project.SetDVIDFields(project.GetCurrentExperiment(), server, uuid, "grey"));
    }
    return (home / "slicephantom" / "slicephantom.vxg").string();
}

// The pixels of a picture (RGB8, rows padded to 4 bytes, bottom row first).
struct Pixels {
    explicit Pixels(const Raster& raster)
        : size(raster.GetSize()), rowBytes((static_cast<size_t>(size.x) * 3 + 3) / 4 * 4),
          bytes(static_cast<const uint8_t*>(raster.GetData()))
    {
    }
    // Column x, row y counted from the top.
    const uint8_t* At(int x, int y) const { return bytes + (size.y - 1 - y) * rowBytes + x * 3; }
    int Brightness(int x, int y) const
    {
        const uint8_t* p = At(x, y);
        return std::max({p[0], p[1], p[2]});
    }
    glm::ivec3 size;
    size_t rowBytes;
    const uint8_t* bytes;
};

int Difference(const Pixels& a, const Pixels& b, int x, int y)
{
    const uint8_t* p = a.At(x, y);
    const uint8_t* q = b.At(x, y);
    return std::abs(p[0] - q[0]) + std::abs(p[1] - q[1]) + std::abs(p[2] - q[2]);
}

// The share of the pixels of a rectangle (top-left origin) that differ.
float ChangedShare(const Pixels& a, const Pixels& b, glm::ivec2 from, glm::ivec2 to)
{
    int changed = 0, total = 0;
    for (int y = std::max(0, from.y); y < std::min(a.size.y, to.y); ++y)
        for (int x = std::max(0, from.x); x < std::min(a.size.x, to.x); ++x) {
            ++total;
            changed += Difference(a, b, x, y) > 30 ? 1 : 0;
        }
    return total > 0 ? static_cast<float>(changed) / static_cast<float>(total) : 0.0f;
}

class DVIDSliceToolApplicationTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        ConfigManager::SetIntVariable("dvidConnectTimeoutSeconds", 2);
        ConfigManager::SetIntVariable("sliceSizeR", 20);
        ConfigManager::SetIntVariable("sliceDistR", 0);
        ConfigManager::SetIntVariable("sliceSizeL", 256);
        ConfigManager::SetIntVariable("sliceDistL", 0);
    }

    // Opens the phantom, with a source where nothing listens (a server that
    // was started and stopped again) or without one, and gives the right
    // hand the tool.
    void OpenPhantom(bool withSource)
    {
        std::string server, uuid;
        if (withSource) {
            FakeDVIDServer gone;
            server = gone.Base();
            uuid = gone.Uuid();
        }
        const std::string path = WriteSlicePhantom(m_home.Path(), server, uuid);
        ASSERT_TRUE(m_app.OpenProjectByPath(path));
        for (int frame = 0; frame < 100 && !m_app.GetCore()->GetCurrentProject(); ++frame)
            Frames(1);
        m_project = m_app.GetCore()->GetCurrentProject();
        ASSERT_NE(m_project, nullptr);
        TakeRightTool("DVIDSliceTool");
        ASSERT_NE(Logic(), nullptr);
    }

    DVIDSliceToolLogic* Logic() { return RightTool()->GetComponent<DVIDSliceToolLogic>(); }
    DVIDSliceToolMenuHandler* Menu()
    {
        return dynamic_cast<DVIDSliceToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    DVIDGrabber* Grabber() { return dynamic_cast<DVIDGrabber*>(m_project->GetDVIDGrabber()); }
    // The pointer tip at a world point: opening the project moved the world
    // against the room, so the tracking-space position is taken back.
    void TipAt(const glm::vec3& world)
    {
        const SB::VRWorldTransform& transform = *m_app.GetCore()->GetVRWorldTransform();
        m_vr->Right()->SetPosition(transform.FromWorldPoint(world - glm::vec3(0.0f, 0.07f, 0.0f)));
    }
    ITransformation& Placement() { return *m_project->GetTransformation(); }
    glm::vec3 BoxCentre()
    {
        const Box box = Placement().GetBox();
        return Placement().ModelToWorld((box.min + box.max) * 0.5f);
    }
    // Frames until the grabber has applied `count` slices (bounded).
    bool WaitForApplied(uint64_t count)
    {
        for (int frame = 0; frame < 500 && Grabber()->GetAppliedCount() < count; ++frame)
            Frames(1);
        return Grabber()->GetAppliedCount() >= count;
    }
    // Frames until the current slice is centred at `centre` (bounded).
    bool WaitForCentre(const glm::vec3& centre)
    {
        for (int frame = 0; frame < 500; ++frame) {
            if (glm::distance(Grabber()->GetCurrentSlice().centre, centre) < 1e-4f)
                return true;
            Frames(1);
        }
        return false;
    }
    // The picture from `eye` looking at `target`, with `up`.
    Raster Render(const glm::vec3& eye, const glm::vec3& target, const glm::vec3& up)
    {
        SB::Camera& camera = *m_app.GetCore()->GetCamera();
        camera.SetPosition(eye);
        camera.SetUp(up);
        camera.LookAt(target);
        Raster picture = m_app.OffScreenRender(kSlicePicture, false, 60.0f);
        m_viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewMatrix();
        return picture;
    }
    // Where a world point lies in the last picture (top-left origin).
    glm::vec2 PixelOf(const glm::vec3& world) const
    {
        const glm::vec4 clip = m_viewProjection * glm::vec4(world, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::vec2((ndc.x * 0.5f + 0.5f) * kSlicePicture.x, (0.5f - ndc.y * 0.5f) * kSlicePicture.y);
    }

    glm::mat4 m_viewProjection{1.0f};
};

TEST_F(DVIDSliceToolApplicationTest, ATriggerClickPlacesTheSliceAndCutsTheVolumeAsComputed)
{
    OpenPhantom(true);
    ASSERT_NE(Grabber(), nullptr);
    ASSERT_TRUE(Grabber()->IsConfigured());
    EXPECT_FALSE(Logic()->IsDisabled());

    const glm::vec3 centre = BoxCentre();
    const glm::vec3 eyeSide = centre - glm::vec3(0.0f, 1.5f, 0.0f);
    const glm::vec3 eyeTop = centre + glm::vec3(0.0f, 0.0f, 1.5f);
    // The hand level at the ball's centre, its pointer ahead (+y): the
    // slice lies in the horizontal plane, its normal up.
    TipAt(centre);
    for (int frame = 0; frame < 60; ++frame)
        Frames(1);
    const Raster sideBeforeRaster = Render(eyeSide, centre, glm::vec3(0.0f, 0.0f, 1.0f));
    const Pixels sideBefore(sideBeforeRaster);
    Click();
    ASSERT_TRUE(WaitForApplied(1)) << "the checkerboard slice arrives";

    // The formulas, worked here from the pose.
    const auto& hand = m_vr->Right();
    const SB::VRWorldTransform& world = *m_app.GetCore()->GetVRWorldTransform();
    const glm::mat4 c = hand->GetMatrix();
    const bool oculus = m_app.GetCore()->GetVRSelectorState() == 2;
    const glm::vec3 offset = oculus ? glm::vec3(c * glm::vec4(0.0f, 0.0f, -0.07f, 1.0f)) : glm::vec3(0.0f);
    const glm::mat4 r = world.ToWorldMatrix(c);
    const glm::mat4 toModel = Placement().GetInverseCorrectedTransform();
    const glm::vec3 a1 = glm::normalize(-glm::vec3(toModel * glm::vec4(glm::vec3(r[0]), 0.0f)));
    const glm::vec3 a2 = glm::normalize(glm::vec3(toModel * -glm::vec4(glm::vec3(r[2]), 0.0f)));
    const glm::vec3 controllerPoint = world.ToWorldPoint(hand->GetPosition() + offset);
    const glm::vec3 cModel = glm::vec3(toModel * glm::vec4(controllerPoint, 1.0f));
    const glm::vec3 n = glm::normalize(glm::vec3(toModel * glm::vec4(glm::vec3(r[1]), 0.0f)));
    const float size = 20.0f;
    const glm::vec3 k = cModel + (a1 + a2) * size / 2.0f;
    const glm::vec4 plane(-n, glm::dot(n, k));

    const DVIDSliceRequest& slice = Grabber()->GetCurrentSlice();
    for (int i = 0; i < 3; ++i) {
        // In the project's voxel coordinates, voxel v at v.
        EXPECT_NEAR(slice.centre[i], k[i] - Placement().GetBox().min[i] - 0.5f, 1e-4f) << i;
        EXPECT_NEAR(slice.normal[i], n[i], 1e-5f) << i;
        EXPECT_NEAR(slice.dim1[i], a1[i], 1e-5f) << i;
        EXPECT_NEAR(slice.dim2[i], a2[i], 1e-5f) << i;
    }
    EXPECT_EQ(slice.width, 20);
    EXPECT_EQ(slice.height, 20);
    const glm::vec4 cut = m_project->GetPlaneList().at(0);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(cut[i], plane[i], 1e-5f) << i;
    EXPECT_TRUE(Grabber()->IsFrozen());
    EXPECT_TRUE(Grabber()->IsVisible());
    // The hand is level: the slice lies flat, its normal the world's up.
    const glm::vec3 worldNormal = glm::normalize(glm::vec3(Placement().GetCorrectedTransform() * glm::vec4(n, 0.0f)));
    EXPECT_NEAR(worldNormal.z, 1.0f, 1e-5f);

    // From the side, at the ball's height: the cut takes the upper half of
    // the ball away and leaves the lower half.
    Frames(2);
    const Raster sideAfterRaster = Render(eyeSide, centre, glm::vec3(0.0f, 0.0f, 1.0f));
    const Pixels sideAfter(sideAfterRaster);
    const glm::vec2 middle = PixelOf(centre);
    const int ball = static_cast<int>(PixelOf(centre + glm::vec3(0.0f, 0.0f, 0.3f)).y);
    const int band = static_cast<int>(middle.y) - ball;
    ASSERT_GT(band, 20);
    const glm::ivec2 m(middle);
    EXPECT_GT(ChangedShare(sideBefore, sideAfter, {m.x - band / 2, m.y - band}, {m.x + band / 2, m.y - 10}), 0.5f)
        << "above the slice the ball is cut away";
    EXPECT_LT(ChangedShare(sideBefore, sideAfter, {m.x - band / 2, m.y + 10}, {m.x + band / 2, m.y + band}), 0.1f)
        << "below it the ball stays";

    // From above, the picture with the slice against the one with the cut
    // alone: the checkerboard lies where the slice's corners put it.
    const glm::vec3 up(0.0f, 1.0f, 0.0f);
    Grabber()->SetVisible(false);
    const Raster cutOnlyRaster = Render(eyeTop, centre, up);
    Grabber()->SetVisible(true);
    const Raster withSliceRaster = Render(eyeTop, centre, up);
    const Pixels cutOnly(cutOnlyRaster), withSlice(withSliceRaster);
    const glm::mat4 toWorld = Placement().GetCorrectedTransform();
    const auto worldOf = [&](const glm::vec3& model) { return glm::vec3(toWorld * glm::vec4(model, 1.0f)); };
    // The drawn plane covers the voxels its pixels come from: its first
    // sample at the corner the service rounds to (from the centre in whole
    // voxels, L/2 back along a1 and a2), each pixel half a voxel around its
    // sample, L pixels along a1 and a2; in model space voxel v's centre lies
    // at v + 0.5 from the box's lower corner. That is the controller's point
    // c to c + L (a1 + a2), within a voxel.
    glm::vec3 firstSample;
    for (int i = 0; i < 3; ++i)
        firstSample[i] = std::round(-10.0f * a1[i] + float(int(slice.centre[i])) - 10.0f * a2[i]);
    const glm::vec3 firstCorner = firstSample - 0.5f * (a1 + a2) + Placement().GetBox().min + glm::vec3(0.5f);
    const glm::vec2 p0 = PixelOf(worldOf(firstCorner));
    const glm::vec2 p1 = PixelOf(worldOf(firstCorner + (a1 + a2) * size));
    const glm::ivec2 lo(glm::min(p0, p1)), hi(glm::max(p0, p1));
    ASSERT_GT(hi.x - lo.x, 40);
    const glm::ivec2 inset((hi - lo) / 8);
    EXPECT_GT(ChangedShare(cutOnly, withSlice, lo + inset, hi - inset), 0.3f) << "the slice is drawn there";
    // Where the white squares of the checkerboard show (the columns and
    // rows with at least 10 pixels that turned white; the volume's
    // dithered rim changes a few pixels from picture to picture): the
    // slice's rectangle, with the hand's point at its corner.
    std::vector<int> columns(kSlicePicture.x, 0), rows(kSlicePicture.y, 0);
    for (int y = 0; y < kSlicePicture.y; ++y)
        for (int x = 0; x < kSlicePicture.x; ++x)
            if (withSlice.Brightness(x, y) > 200 && cutOnly.Brightness(x, y) < 100) {
                ++columns[x];
                ++rows[y];
            }
    const auto extent = [](const std::vector<int>& counts) {
        glm::ivec2 range(-1);
        for (int i = 0; i < static_cast<int>(counts.size()); ++i)
            if (counts[i] >= 10) {
                range.x = range.x < 0 ? i : range.x;
                range.y = i;
            }
        return range;
    };
    const glm::ivec2 across = extent(columns), down = extent(rows);
    const glm::vec2 hand2d = PixelOf(worldOf(cModel));
    RecordProperty("slice_pixels", std::to_string(across.x) + "," + std::to_string(down.x) + " to " +
                                       std::to_string(across.y) + "," + std::to_string(down.y));
    RecordProperty("hand_pixel", std::to_string(hand2d.x) + "," + std::to_string(hand2d.y));
    EXPECT_NEAR(static_cast<float>(across.x), std::min(p0.x, p1.x), 4.0f);
    EXPECT_NEAR(static_cast<float>(across.y), std::max(p0.x, p1.x), 4.0f);
    EXPECT_NEAR(static_cast<float>(down.x), std::min(p0.y, p1.y), 4.0f);
    EXPECT_NEAR(static_cast<float>(down.y), std::max(p0.y, p1.y), 4.0f);
    // The hand's point at the rectangle's corner, within the voxel the
    // corner is rounded to: a slice centred on the hand would reach as far
    // to its other side.
    const float voxelPixels = float(std::max(hi.x - lo.x, hi.y - lo.y)) / size;
    EXPECT_NEAR(hand2d.x, static_cast<float>(across.y), 4.0f + voxelPixels);
    EXPECT_NEAR(hand2d.y, static_cast<float>(down.y), 4.0f + voxelPixels);
}

TEST_F(DVIDSliceToolApplicationTest, ReleasedTheSliceFollowsTheHandAndFrozenTheWheelStepsIt)
{
    OpenPhantom(true);
    const glm::vec3 centre = BoxCentre();
    TipAt(centre);
    Frames(1);
    Click();
    ASSERT_TRUE(WaitForApplied(1));
    const DVIDSliceRequest placed = Grabber()->GetCurrentSlice();

    Click(kTouchpad);
    EXPECT_FALSE(Grabber()->IsFrozen());
    // 1.5 project units along the normal in one frame: one voxel.
    const float unit = Placement().GetScale();
    const glm::vec3 worldNormal =
        glm::normalize(glm::vec3(Placement().GetCorrectedTransform() * glm::vec4(placed.normal, 0.0f)));
    TipAt(centre + worldNormal * 1.5f * unit);
    Frames(1);
    const glm::vec3 once = placed.centre + placed.normal;
    EXPECT_TRUE(WaitForCentre(once)) << "the slice moved by one voxel";
    // The hand still, the slice stays (it is asked for again every frame).
    Frames(10);
    EXPECT_TRUE(WaitForCentre(once));
    EXPECT_EQ(Grabber()->GetCurrentSlice().width, placed.width);

    // Frozen again, a turn of the wheel to the middle of the next item
    // (counter-clockwise, in steps of at most 15 degrees) moves it one more.
    Click(kTouchpad);
    ASSERT_TRUE(Grabber()->IsFrozen());
    auto* scene = dynamic_cast<DVIDSliceToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    ASSERT_NE(scene, nullptr);
    const float item = 60.0f;
    const float position = glm::degrees(scene->GetWheel().angle[0]) / item;
    float turn = (std::floor(position) + 1.5f - position) * item;
    float at = 0.0f;
    const auto finger = [&](float degrees) {
        const float a = glm::radians(degrees);
        m_vr->Right()->SetThumb(0.9f * std::cos(a), 0.9f * std::sin(a), VRController::kTouched);
    };
    finger(at);
    m_vr->Queue(ScriptedVR::Touch, true, kTouchpad);
    Frames(1);
    while (turn > 0.0f) {
        const float step = std::min(turn, 15.0f);
        at += step;
        turn -= step;
        finger(at);
        Frames(1);
    }
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    m_vr->Queue(ScriptedVR::Untouch, true, kTouchpad);
    Frames(1);
    EXPECT_TRUE(WaitForCentre(once + placed.normal)) << "one step of the wheel, one voxel";
}

TEST_F(DVIDSliceToolApplicationTest, WithoutASourceTheToolIsDisabledAndShowsItsNotice)
{
    OpenPhantom(false);
    ASSERT_NE(Grabber(), nullptr);
    EXPECT_FALSE(Grabber()->IsConfigured());
    EXPECT_TRUE(Logic()->IsDisabled());

    MoveTipTo(glm::vec3(0.2f, 0.3f, 1.0f));
    Frames(1);
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    const size_t billboards = renderer.GetBillboards().size();
    Logic()->Update(kFrame);
    ASSERT_EQ(renderer.GetBillboards().size(), billboards + 1);
    const TexturedPrimitive& notice = renderer.GetBillboards().back();
    EXPECT_EQ(notice.textureTransform, glm::ivec4(200, 20, 100, 10));
    ASSERT_NE(notice.texture, nullptr);
    const GlowVertex& vertex = renderer.GetVertices().at(notice.vertexIndex);
    // The hand points ahead: its Y axis is the world's up.
    const glm::vec3 expected = Logic()->GetPointerTipInWorldSpace(m_vr->Right()) + glm::vec3(0.0f, 0.0f, 0.01f);
    EXPECT_NEAR(vertex.x, expected.x, 1e-5f);
    EXPECT_NEAR(vertex.y, expected.y, 1e-5f);
    EXPECT_NEAR(vertex.z, expected.z, 1e-5f);
    EXPECT_FLOAT_EQ(vertex.size, 0.0012f);
    EXPECT_EQ(glm::ivec4(vertex.r, vertex.g, vertex.b, vertex.a), glm::ivec4(255, 0, 0, 255));
    ASSERT_NE(m_app.GetCore()->GetLabelTextureFactory(), nullptr);
    EXPECT_TRUE(m_app.GetCore()->GetLabelTextureFactory()->IsCached("Set DVID address to use this tool"));
    // The label: 200 x 20, white text on opaque black.
    notice.texture->Bind(0);
    GLint width = 0, height = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    ASSERT_EQ(glm::ivec2(width, height), glm::ivec2(200, 20));
    std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glm::ivec4(texels[0], texels[1], texels[2], texels[3]), glm::ivec4(0, 0, 0, 255)) << "the corner";
    int white = 0, coloured = 0;
    for (size_t i = 0; i < texels.size(); i += 4) {
        white += texels[i] > 200 && texels[i + 1] > 200 && texels[i + 2] > 200 ? 1 : 0;
        coloured += texels[i] != texels[i + 1] || texels[i + 1] != texels[i + 2] ? 1 : 0;
    }
    EXPECT_GT(white, 100) << "the text";
    EXPECT_EQ(coloured, 0) << "white on black only";

    // The trigger still hands the slice over and cuts; nothing is fetched.
    Click();
    const glm::vec4 cut = m_project->GetPlaneList().at(0);
    EXPECT_GT(glm::length(glm::vec3(cut)), 0.5f);
    EXPECT_TRUE(Grabber()->IsVisible());
    EXPECT_EQ(Grabber()->GetAppliedCount(), 0u);
}

TEST_F(DVIDSliceToolApplicationTest, TheMenuShowsAndStoresTheHoldingHandsSettings)
{
    OpenPhantom(false);
    ConfigManager::SetIntVariable("sliceSizeR", 128);
    ConfigManager::SetIntVariable("sliceDistR", 7);
    ConfigManager::SetIntVariable("sliceSizeL", 512);
    ConfigManager::SetIntVariable("sliceDistL", 30);
    DVIDSliceToolMenuHandler* menu = Menu();
    ASSERT_NE(menu, nullptr);
    std::unique_ptr<GUIElement> panel = menu->CreateMenu();
    ASSERT_NE(panel, nullptr) << "DvidSliceToolMenu.xml";
    const auto label = [&](const char* name) { return ToolMenuHandler::Find<Label>(panel.get(), name); };
    const auto slider = [&](const char* name) { return ToolMenuHandler::Find<Slider>(panel.get(), name); };
    ASSERT_NE(label("slice_size_value"), nullptr);
    ASSERT_NE(label("slice_dist_value"), nullptr);
    ASSERT_NE(slider("slice_size_slider"), nullptr);
    ASSERT_NE(slider("slice_cutplane_dist"), nullptr);
    EXPECT_EQ(label("slice_size_value")->m_text, " 128 ");
    EXPECT_EQ(label("slice_dist_value")->m_text, " 7 ");
    EXPECT_FLOAT_EQ(slider("slice_size_slider")->GetValue(), 128.0f);
    EXPECT_FLOAT_EQ(slider("slice_cutplane_dist")->GetValue(), 7.0f);

    // A placed slice keeps its size until it is placed again.
    TipAt(BoxCentre());
    Frames(1);
    Click();
    const int saves = ConfigManager::GetSaveCount();
    menu->EventReceiver_OnEvent(MakeGUIAction("slice_size", "", 64.0f, false));
    menu->EventReceiver_OnEvent(MakeGUIAction("slice_dist", "", 12.0f, false));
    menu->EventReceiver_OnEvent(MakeGUIAction("slice_other", "", 99.0f, false));
    EXPECT_EQ(ConfigManager::GetSaveCount(), saves + 2);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeR"), 64);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistR"), 12);
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeL"), 512) << "the other hand's own";
    EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistL"), 30);
    EXPECT_EQ(label("slice_size_value")->m_text, " 64 ");
    EXPECT_EQ(label("slice_dist_value")->m_text, " 12 ");
    EXPECT_EQ(label("slice_size_value")->m_alignment, Label::kHCenter | Label::kVCenter);
    const glm::vec4 cutBefore = m_project->GetPlaneList().at(0);
    Frames(2);
    EXPECT_EQ(m_project->GetPlaneList().at(0), cutBefore) << "the frozen slice stays as it was placed";

    // The left hand holding the tool sees its own values.
    Chain()->SetLeftTool("DVIDSliceTool");
    Frames(1);
    Tool* left = Chain()->GetActiveTool(m_vr->Left()).get();
    ASSERT_NE(left, nullptr);
    auto* leftMenu = dynamic_cast<DVIDSliceToolMenuHandler*>(left->GetComponent<ToolMenuHandler>());
    ASSERT_NE(leftMenu, nullptr);
    std::unique_ptr<GUIElement> leftPanel = leftMenu->CreateMenu();
    ASSERT_NE(leftPanel, nullptr);
    EXPECT_EQ(ToolMenuHandler::Find<Label>(leftPanel.get(), "slice_size_value")->m_text, " 512 ");
    EXPECT_EQ(ToolMenuHandler::Find<Label>(leftPanel.get(), "slice_dist_value")->m_text, " 30 ");
}

} // namespace
} // namespace LumivoxTest
