// The mesh review tool as a user works it: a volume project whose mesh set
// holds three tetrahedra tagged "a", "b" and "c", the tool in the right hand
// of the scripted head set, its panel's events, trigger strokes along paths
// over the meshes and the radial menu's grades.
#include "MenuProjectSupport.h"
#include "MeshTestSupport.h"

#include "tools/HandToolTest.h"
#include "tools/components/RadialMenuComponent.h"
#include "tools/meshtools/MeshReviewToolLogic.h"
#include "tools/meshtools/MeshReviewToolMenuHandler.h"
#include "tools/meshtools/MeshReviewToolScene.h"

#include "annotations/MeshReviewPointManager.h"
#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/MenuStateMachine.h"
#include "app/menus/MeshReviewMenuState.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/Raster.h"
#include "gui/CheckBox.h"
#include "gui/RadioButton.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projectstore/DBAccessor.h"
#include "render/FrameOps.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <glm/geometric.hpp>

#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using Marker = MeshReviewPointManager::PointMarker;

class MeshReviewToolTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        project->MakeMeshSet();
        m_project = project.get();
        m_channels = project.get();
        // Tetrahedra of unit size at x = 0, 3 and 6 of mesh-set space.
        const char* names[] = {"a", "b", "c"};
        for (int i = 0; i < 3; ++i) {
            auto tag = std::make_shared<MeshTag>();
            tag->name = names[i];
            project->GetMeshManager()->SetTag(tag);
            std::shared_ptr<SurfaceMesh> mesh = MakeNewMesh(std::string("mesh_") + names[i], 3.0f * i);
            mesh->SetTagRecords({tag});
            mesh->SetOpacity(1.0f);
            mesh->Upload(false);
            project->GetMeshSetPtr()->AddMesh(mesh);
            m_tags.push_back(tag);
        }
        core.SetProject(std::move(project));
        Frames(1);
        Chain()->SetRightTool("MeshReviewTool");
        Frames(1);
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Scene(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }

    MeshReviewToolLogic* Logic() { return RightTool()->GetComponent<MeshReviewToolLogic>(); }
    MeshReviewToolScene* Scene()
    {
        return dynamic_cast<MeshReviewToolScene*>(RightTool()->GetComponent<DefaultToolScene>());
    }
    MeshReviewToolMenuHandler* Menu()
    {
        return dynamic_cast<MeshReviewToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    }
    MeshSet& Set() { return *m_channels->GetMeshSetPtr(); }
    MeshReviewPointManager& Markers() { return *m_project->GetMeshReviewPointManager(); }
    MenuStateMachine& Menus() { return *m_app.GetCore()->GetMenuStateMachine(); }
    void Send(const std::string& action, const std::string& argument = "", bool checked = false)
    {
        Menu()->EventReceiver_OnEvent(MakeGUIAction(action, argument, 0.0f, checked));
    }
    // A mesh-set point in the world.
    glm::vec3 World(const glm::vec3& p) { return glm::vec3(Set().GetWorldTransform() * glm::vec4(p, 1.0f)); }
    // The spacing of a stroke's markers in mesh-set space.
    float Spacing() { return MeshReviewToolLogic::kSpacing / m_project->GetTransformation()->GetScale(); }
    void Press() { m_vr->Queue(ScriptedVR::Press, true, kTrigger); }
    void Release() { m_vr->Queue(ScriptedVR::Unpress, true, kTrigger); }
    // A stroke from `from` in `steps` steps of `step` (mesh-set space).
    void Stroke(const glm::vec3& from, const glm::vec3& step, int steps)
    {
        MoveTipTo(World(from));
        Press();
        Frames(1);
        for (int i = 1; i <= steps; ++i) {
            MoveTipTo(World(from + static_cast<float>(i) * step));
            Frames(1);
        }
        Release();
        Frames(1);
    }
    // A picture from in front of the three meshes (mesh-set -y), the pointer
    // out of sight behind the camera; per tag, the pixel at the centre of
    // its tetrahedron.
    static constexpr int kPicture = 96;
    std::vector<std::vector<uint8_t>> TetrahedronPixels()
    {
        const glm::vec3 target(3.5f, 0.3f, 0.3f);
        const glm::vec3 eye = World(target + glm::vec3(0.0f, -9.0f, 2.0f));
        MoveTipTo(World(target + glm::vec3(0.0f, -30.0f, 2.0f)));
        Frames(1);
        SB::Camera& camera = *m_app.GetCore()->GetCamera();
        camera.SetPosition(eye);
        camera.SetUp(glm::normalize(World(glm::vec3(0, 0, 1)) - World(glm::vec3(0.0f))));
        camera.LookAt(World(target));
        const Raster picture = m_app.OffScreenRender(glm::ivec2(kPicture), false, 60.0f);
        std::vector<std::vector<uint8_t>> pixels;
        if (!picture.Valid())
            return pixels;
        const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewMatrix();
        for (int i = 0; i < 3; ++i) {
            const glm::vec4 clip = viewProjection * glm::vec4(World(glm::vec3(3.0f * i + 0.25f, 0.25f, 0.25f)), 1.0f);
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            const int x = static_cast<int>((ndc.x + 1.0f) * 0.5f * kPicture);
            const int y = static_cast<int>((ndc.y + 1.0f) * 0.5f * kPicture);
            if (x < 0 || y < 0 || x >= kPicture || y >= kPicture)
                return {};
            const uint8_t* p = picture.GetScanLinePtr(y, 0) + static_cast<size_t>(x) * 3;
            pixels.emplace_back(p, p + 3);
        }
        return pixels;
    }
    // "begin_mesh_review" from the panel; the review menu state it opens.
    void BeginReview()
    {
        Send("begin_mesh_review");
        Frames(1);
    }

    ChannelsProject* m_channels = nullptr;
    std::vector<std::shared_ptr<MeshTag>> m_tags;
};

TEST_F(MeshReviewToolTest, OutsideReviewNothingIsPlacedAndAHintStandsAtTheTip)
{
    ASSERT_FALSE(Set().GetIsolateCurrent());
    Stroke(glm::vec3(6.2f, 0.2f, 0.2f), glm::vec3(Spacing(), 0.0f, 0.0f), 4);
    EXPECT_FALSE(Logic()->IsDrawing());
    EXPECT_TRUE(Markers().GetAllMarkers().empty());
    // The grades ignore the radial menu too.
    Logic()->GradeGood();
    for (const auto& tag : m_tags)
        EXPECT_EQ(tag->grade, 0);

    // The hint stands at the pointer tip.
    const glm::vec3 tip(0.1f, 0.3f, 1.2f);
    MoveTipTo(tip);
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(kFrame);
    ASSERT_EQ(renderer.GetBillboards().size(), 1u);
    const TexturedPrimitive& hint = renderer.GetBillboards()[0];
    EXPECT_EQ(hint.textureTransform, glm::ivec4(250, 20, 125, 10));
    ASSERT_NE(hint.texture, nullptr);
    const GlowVertex& at = renderer.GetVertices()[static_cast<size_t>(hint.vertexIndex)];
    EXPECT_LT(glm::distance(glm::vec3(at.x, at.y, at.z), tip), 1e-4f);
    EXPECT_TRUE(m_app.GetCore()->GetLabelTextureFactory()->IsCached(MeshReviewToolLogic::kHint));

    // In review mode no hint, but the preview point in the review colour.
    BeginReview();
    Send("select_review_color", "1");
    renderer.Clear(false);
    Logic()->Update(kFrame);
    EXPECT_TRUE(renderer.GetBillboards().empty());
    bool preview = false;
    for (const GlowVertex& v : renderer.GetVertices())
        preview = preview || (v.r == 255 && v.g == 127 && v.b == 0 &&
                              glm::distance(glm::vec3(v.x, v.y, v.z), tip) < 1e-4f);
    EXPECT_TRUE(preview) << "an orange point at the tip";
}

TEST_F(MeshReviewToolTest, AUserReviewsMarksGradesAndUndoes)
{
    // The review is stored in a database of the test's own.
    TempDir folder;
    ProjectIO::DBAccessor db;
    db.SetPath(folder / "meta");
    ASSERT_TRUE(db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    Markers().InjectDB(db);

    BeginReview();
    ASSERT_TRUE(Set().GetIsolateCurrent());
    ASSERT_EQ(Set().GetCurrentMesh(), m_tags[2]) << "the last unreviewed tag comes first";
    ASSERT_NE(dynamic_cast<MeshReviewMenuState*>(Menus().GetTopState()), nullptr);

    // Steps of 0.4 spacing: a marker every third step, 1.2 spacings apart.
    const float spacing = Spacing();
    const glm::vec3 start(6.1f, 0.1f, 0.1f);
    Stroke(start, glm::vec3(0.4f * spacing, 0.0f, 0.0f), 15);
    const std::vector<Marker> placed = Markers().GetMarkers(m_tags[2]);
    ASSERT_EQ(placed.size(), 5u);
    for (size_t i = 0; i < placed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(placed[i].color, 0);
        EXPECT_EQ(placed[i].direction, glm::vec3(0.0f)) << "a marker without the laser has no direction";
        const glm::vec3 expected = start + glm::vec3(1.2f * spacing * static_cast<float>(i + 1), 0.0f, 0.0f);
        EXPECT_LT(glm::distance(placed[i].position, expected), 1e-3f * spacing);
    }
    EXPECT_EQ(MeshReviewPointManager::GetMarkerColor(0), glm::ivec3(240, 0, 15));
    EXPECT_EQ(Markers().GetStrokes().size(), 1u) << "one stroke";
    EXPECT_FALSE(Logic()->IsDrawing());

    RadialClick(0.9f, 0.0f); // right: Good
    EXPECT_EQ(m_tags[2]->grade, 1);
    EXPECT_EQ(Set().GetCurrentMesh(), m_tags[0]);
    EXPECT_TRUE(Set().GetIsolateCurrent());

    // Off screen only a's mesh shows: against a picture without any mesh
    // (no current tag) and one from before the review with all three.
    const auto graded = TetrahedronPixels();
    Set().SetCurrentMesh(nullptr);
    const auto none = TetrahedronPixels();
    Set().SetIsolateCurrent(false);
    const auto all = TetrahedronPixels();
    Set().SetIsolateCurrent(true);
    Set().SetCurrentMesh(m_tags[0]);
    ASSERT_EQ(graded.size(), 3u);
    ASSERT_EQ(none.size(), 3u);
    ASSERT_EQ(all.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        ASSERT_NE(all[i], none[i]) << "every mesh is in the picture: " << i;
    EXPECT_NE(graded[0], none[0]) << "a is drawn";
    EXPECT_EQ(graded[1], none[1]) << "b is not";
    EXPECT_EQ(graded[2], none[2]) << "c is not";

    // The project's update after the grade stores the markers and the grade.
    Frames(1);
    std::string key;
    ASSERT_TRUE(db.ExperimentKey(MeshReviewPointManager::kDocumentName, key));
    const Json::Value stored = db.GetJson(key, Json::Value());
    const Json::Value* entryOfC = nullptr;
    for (const Json::Value& entry : stored[MeshReviewPointManager::kDocumentName])
        if (entry["label"].asString() == "c")
            entryOfC = &entry;
    ASSERT_NE(entryOfC, nullptr) << stored.toStyledString();
    EXPECT_EQ((*entryOfC)["grade"].asString(), "Good");
    EXPECT_EQ((*entryOfC)["pointMarkers"].size(), 5u);

    // A stroke on "a" and its undo: exactly that stroke goes.
    Stroke(glm::vec3(0.1f, 0.1f, 0.1f), glm::vec3(0.4f * spacing, 0.0f, 0.0f), 6);
    ASSERT_EQ(Markers().GetMarkers(m_tags[0]).size(), 2u);
    Stroke(glm::vec3(0.1f, 0.3f, 0.1f), glm::vec3(0.4f * spacing, 0.0f, 0.0f), 9);
    ASSERT_EQ(Markers().GetMarkers(m_tags[0]).size(), 5u);
    RadialClick(0.0f, -0.9f); // down: Undo
    const std::vector<Marker> kept = Markers().GetMarkers(m_tags[0]);
    ASSERT_EQ(kept.size(), 2u);
    for (const Marker& marker : kept)
        EXPECT_NEAR(marker.position.y, 0.1f, 1e-4f);
    EXPECT_EQ(Markers().GetMarkers(m_tags[2]).size(), 5u) << "the graded tag keeps its markers";
    Markers().InjectDB(ProjectIO::DBAccessor());
    db.CloseDB();
}

TEST_F(MeshReviewToolTest, GradesMoveOnTellTheMenusAndKeepTheLastTag)
{
    BeginReview();
    auto* review = dynamic_cast<MeshReviewMenuState*>(Menus().GetTopState());
    ASSERT_NE(review, nullptr);
    Frames(1);
    ASSERT_FALSE(review->IsRefreshPending());

    struct Row {
        const char* name;
        void (MeshReviewToolLogic::*action)();
        int grade; // of the tag graded
    };
    const Row rows[] = {
        {"good", &MeshReviewToolLogic::GradeGood, 1},
        {"bad", &MeshReviewToolLogic::GradeBad, 2},
        {"skip", &MeshReviewToolLogic::SkipMesh, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& tag : m_tags)
            tag->grade = 0;
        Set().SetCurrentMesh(m_tags[1]);
        Markers().SetIsDirty(false);
        (Logic()->*row.action)();
        EXPECT_EQ(m_tags[1]->grade, row.grade);
        EXPECT_EQ(Set().GetCurrentMesh(), m_tags[0]);
        EXPECT_TRUE(review->IsRefreshPending()) << "meshReview_update reaches the review menu";
        Frames(1);

        // Every other tag reviewed: the current one stays.
        m_tags[0]->grade = 2;
        m_tags[2]->grade = 1;
        Set().SetCurrentMesh(m_tags[1]);
        m_tags[1]->grade = 0;
        (Logic()->*row.action)();
        EXPECT_EQ(Set().GetCurrentMesh(), m_tags[1]);
    }

    // A tag without a name keeps its grade but the review moves on.
    for (const auto& tag : m_tags)
        tag->grade = 0;
    auto unnamed = std::make_shared<MeshTag>();
    Set().SetCurrentMesh(unnamed);
    Logic()->GradeBad();
    EXPECT_EQ(unnamed->grade, 0);
    EXPECT_EQ(Set().GetCurrentMesh(), m_tags[0]);
}

TEST_F(MeshReviewToolTest, TheEraserRemovesOnlyAMarkerWithinReach)
{
    BeginReview();
    const glm::vec3 marker(6.2f, 0.2f, 0.2f);
    Markers().AddPointMarker(marker, glm::vec3(0.0f), 3, m_tags[2]);
    Markers().EndStroke(m_tags[2]);
    Send("select_review_color", "7");
    ASSERT_EQ(Scene()->GetColorIndex(), 7);
    const float worldPerUnit = glm::length(World(glm::vec3(1, 0, 0)) - World(glm::vec3(0.0f)));
    // A press and release well away from it keeps it; the stroke places nothing.
    Stroke(marker + glm::vec3(0.05f / worldPerUnit, 0, 0), glm::vec3(Spacing(), 0, 0), 3);
    ASSERT_EQ(Markers().GetMarkers(m_tags[2]).size(), 1u);
    // The preview: a red cross at the tip, and one on the marker within reach.
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    auto redVertices = [&] {
        renderer.Clear(false);
        Logic()->Update(kFrame);
        int n = 0;
        for (const GlowVertex& v : renderer.GetVertices())
            n += v.r == 255 && v.g == 0 && v.b == 0;
        return n;
    };
    const int oneCross = redVertices();
    EXPECT_GT(oneCross, 0);
    MoveTipTo(World(marker) + glm::vec3(0.01f, 0.0f, 0.0f));
    EXPECT_EQ(redVertices(), 2 * oneCross);

    // Released 1 cm from it in the world: gone.
    Press();
    Frames(1);
    Release();
    Frames(1);
    EXPECT_TRUE(Markers().GetMarkers(m_tags[2]).empty());
}

TEST_F(MeshReviewToolTest, LaserMarksWhereItMeetsTheMeshWithAUnitDirection)
{
    BeginReview();
    Send("laser_mode", "", true);
    ASSERT_TRUE(Logic()->GetLaserMode());
    Send("select_review_color", "1");
    // The controller points ahead (+y of the world): start in front of c's
    // mesh and sweep sideways across it, then past it.
    const glm::vec3 onMesh(6.2f, 0.0f, 0.2f); // the tetrahedron's y = 0 face
    const glm::vec3 back(0.0f, 0.5f, 0.0f);    // world distance in front of it
    const glm::vec3 step(0.05f, 0.0f, 0.0f);
    MoveTipTo(World(onMesh) - back);
    Press();
    Frames(1);
    for (int i = 1; i <= 10; ++i) {
        MoveTipTo(World(onMesh + static_cast<float>(i) * step) - back);
        Frames(1);
    }
    EXPECT_NE(Logic()->GetLaserHit(), glm::vec3(0.0f));
    Release();
    Frames(1);
    const std::vector<Marker> placed = Markers().GetMarkers(m_tags[2]);
    ASSERT_FALSE(placed.empty());
    for (const Marker& marker : placed) {
        EXPECT_EQ(marker.color, 1);
        EXPECT_NEAR(marker.position.y, 0.0f, 1e-3f) << "on the mesh's face, not at the tip";
        EXPECT_NEAR(glm::length(marker.direction), 1.0f, 1e-4f);
        EXPECT_GT(marker.direction.y, 0.9f);
    }
    EXPECT_EQ(MeshReviewPointManager::GetMarkerColor(1), glm::ivec3(255, 127, 0));

    // Pointing past every mesh: no hit, nothing placed.
    const size_t before = Markers().GetMarkers(m_tags[2]).size();
    MoveTipTo(World(glm::vec3(20.0f, 0.0f, 20.0f)) - back);
    Press();
    Frames(1);
    for (int i = 1; i <= 5; ++i) {
        MoveTipTo(World(glm::vec3(20.0f + static_cast<float>(i), 0.0f, 20.0f)) - back);
        Frames(1);
    }
    EXPECT_EQ(Logic()->GetLaserHit(), glm::vec3(0.0f));
    // Past every mesh the laser shows its full reach, in the review colour.
    const glm::vec3 tip = World(glm::vec3(25.0f, 0.0f, 20.0f)) - back;
    const glm::vec3 far = tip - glm::vec3(0.0f, 0.07f, 0.0f) + glm::vec3(0.0f, MeshReviewToolLogic::kLaserReach, 0.0f);
    GeometryRenderer& renderer = *m_app.GetCore()->GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(kFrame);
    bool laserEnd = false;
    for (const GlowVertex& v : renderer.GetVertices())
        laserEnd = laserEnd || (v.r == 255 && v.g == 127 && v.b == 0 &&
                                glm::distance(glm::vec3(v.x, v.y, v.z), far) < 1e-3f);
    EXPECT_TRUE(laserEnd);
    Release();
    Frames(1);
    EXPECT_EQ(Markers().GetMarkers(m_tags[2]).size(), before);
}

TEST_F(MeshReviewToolTest, PanelKeepsColourSettingAndBeginsReviewAtTheFourthState)
{
    Send("select_review_color", "7");
    EXPECT_EQ(Scene()->ColorLine(), "<c#aa2222ff>ERASER MODE</c>");
    Send("select_review_color", "5");
    EXPECT_EQ(Scene()->ColorLine(), "Color: <c#a0a010ff>Blue</c>");
    EXPECT_EQ(Scene()->ActionLine(), "Action: <c#a0a010ff>Count</c>");
    Send("select_review_color", "x");
    EXPECT_EQ(Scene()->GetColorIndex(), 5) << "a bad argument changes nothing";

    for (bool setting : {true, false}) {
        SCOPED_TRACE(setting);
        ConfigManager::SetBoolVariable("colorMeshesByLabel", setting);
        std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
        ASSERT_NE(panel, nullptr);
        auto* radio = ToolMenuHandler::Find<RadioButton>(panel.get(), "mesh_review_color_radio_button");
        auto* check = ToolMenuHandler::Find<CheckBox>(panel.get(), "color_all_supervoxels");
        ASSERT_NE(radio, nullptr);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(radio->GetSelectedIndex(), 5) << "a rebuilt panel shows the colour chosen before";
        EXPECT_EQ(check->IsChecked(), setting);
    }
    Send("color_all_supervoxels", "", true);
    EXPECT_TRUE(ConfigManager::GetBoolVariable("colorMeshesByLabel"));

    // Six states open: two close before the review menu opens.
    ASSERT_LE(Menus().GetStackDepth(), 4u);
    while (Menus().GetStackDepth() < 6)
        Menus().PushState<DefaultMenuState>();
    Frames(1);
    BeginReview();
    EXPECT_EQ(Menus().GetStackDepth(), 5u);
    EXPECT_NE(dynamic_cast<MeshReviewMenuState*>(Menus().GetTopState()), nullptr);
    EXPECT_TRUE(Set().GetIsolateCurrent());
}

// The controller's screen, read back from its framebuffer: the action line
// above stays, the colour line below follows the panel's choice, and the
// eraser's notice is red.
TEST_F(MeshReviewToolTest, ScreenShowsTheColourOrTheEraser)
{
    constexpr int kWidth = MeshReviewToolScene::kDisplayWidth;
    constexpr int kHeight = MeshReviewToolScene::kDisplayHeight;
    constexpr int kSplit = 40; // rows from the top: action line above, colour line below
    struct Counts {
        int bright[2] = {0, 0};
        int reddish[2] = {0, 0};
        std::vector<uint8_t> rows[2];
    };
    auto screen = [&] {
        Frames(1);
        Counts counts;
        SB::FBO* display = Scene()->GetDisplay();
        if (!display)
            return counts;
        display->BindColorTexture(0);
        Raster raster = SB::FrameOps::ReadBoundTexture(glm::ivec2(kWidth, kHeight), true);
        if (!raster.Valid())
            return counts;
        for (int y = 0; y < kHeight; ++y) {
            const int half = y < kSplit ? 0 : 1;
            const uint8_t* row = raster.GetScanLinePtr(kHeight - 1 - y, 0);
            for (int x = 0; x < kWidth; ++x) {
                const uint8_t* p = row + static_cast<size_t>(x) * 4;
                counts.bright[half] += p[0] > 150 && p[1] > 150 && p[2] > 150;
                counts.reddish[half] += p[0] > 80 && p[0] > p[1] + 40 && p[0] > p[2] + 40;
                counts.rows[half].insert(counts.rows[half].end(), p, p + 3);
            }
        }
        return counts;
    };
    const Counts red = screen();
    ASSERT_GT(red.bright[0], 10) << "the action line";
    ASSERT_GT(red.bright[1], 10) << "the colour line";
    Send("select_review_color", "4");
    const Counts cyan = screen();
    EXPECT_EQ(cyan.rows[0], red.rows[0]);
    EXPECT_NE(cyan.rows[1], red.rows[1]);
    Send("select_review_color", "7");
    const Counts eraser = screen();
    EXPECT_EQ(eraser.rows[0], red.rows[0]);
    EXPECT_GT(eraser.reddish[1], 10) << "the eraser's notice is red";
    EXPECT_EQ(eraser.bright[1], 0) << "and has no white words";
}

// On the virtual desktop display a release event can be lost: the stroke
// ends in the frame in which the trigger is no longer pressed.
TEST_F(MeshReviewToolTest, OnTheDesktopAStrokeEndsWhenTheTriggerIsUp)
{
    VRSelector& selector = *m_app.GetCore()->GetVRSelector();
    selector.SetCurrentState(VRSelector::kOpenVR);
    ASSERT_TRUE(selector.ShouldUseVirtualDisplay());
    BeginReview();
    const glm::vec3 start(6.1f, 0.1f, 0.1f);
    MoveTipTo(World(start));
    Press();
    Frames(1);
    MoveTipTo(World(start + glm::vec3(1.2f * Spacing(), 0.0f, 0.0f)));
    Frames(1);
    ASSERT_TRUE(Logic()->IsDrawing());
    ASSERT_EQ(Markers().GetMarkers(m_tags[2]).size(), 1u);
    m_vr->Right()->buttons[kTrigger] = VRController::kTouched; // no release event
    Frames(1);
    EXPECT_FALSE(Logic()->IsDrawing());
    EXPECT_EQ(Markers().GetStrokes().size(), 1u) << "the stroke was filed";
    MoveTipTo(World(start + glm::vec3(3.0f * Spacing(), 0.0f, 0.0f)));
    Frames(2);
    EXPECT_EQ(Markers().GetMarkers(m_tags[2]).size(), 1u);
    selector.SetCurrentState(VRSelector::kOff);
}

} // namespace
} // namespace LumivoxTest
