// The mesh selector tool as a user works it: a volume project whose mesh set
// holds three tetrahedra ("mesh_a" tagged x and y, "mesh_b" tagged y,
// "mesh_c" tagged z), the tool in the right hand of the scripted head set
// pointing ahead (+y), trigger clicks, the radial menu, masks read back from
// the volume renderer and the tag opacity panels of both hands.
#include "MenuProjectSupport.h"
#include "MenuTestSupport.h"
#include "MeshTestSupport.h"
#include "SphereMesh.h"

#include "tools/DefaultToolScene.h"
#include "tools/HandToolTest.h"
#include "tools/meshtools/MeshSelectorToolLogic.h"
#include "tools/meshtools/MeshSelectorToolMenuHandler.h"

#include "annotations/ROIManager.h"
#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/EventManager.h"
#include "foundation/Raster.h"
#include "foundation/TaskManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUILayout.h"
#include "gui/Label.h"
#include "gui/RadioButton.h"
#include "gui/ScrollWindow.h"
#include "gui/Slider.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "narration/ITrack.h"
#include "narration/KeyFrameManager.h"
#include "support/KeyFrameMarker.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"

#include <gtest/gtest.h>

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace LumivoxTest {
namespace {

using Handler = MeshSelectorToolMenuHandler;

// The core owns the project under test, and the fixture borrows it through a raw pointer, so Set()
// and Manager() work only while m_channels points at the project that is open. The meshes and tags
// are shared, which lets a test compare what the tool selected or blended with the very objects
// that SetUp made.
class MeshSelectorToolTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        // An ASSERT in the base SetUp returns only from that function, so its failure has to be
        // looked for here before anything uses the core.
        if (HasFatalFailure())
            return;
        Core& core = *m_app.GetCore();
        auto project = std::make_unique<ChannelsProject>(&core, 1);
        project->Init();
        project->MakeMeshSet();
        // The raw pointers are taken now because the unique_ptr is moved into the core at the end
        // of SetUp and is empty after that.
        m_project = project.get();
        m_channels = project.get();
        MeshManager& manager = *project->GetMeshManager();
        // The manager works on the same temporary database that the tests read back, so a test can
        // look for a stored tag opacity by its key. TearDown takes the accessor away again.
        manager.InjectDB(m_database.Get());
        const std::map<std::string, std::vector<std::string>> tagsOf = {
            {"mesh_a", {"x", "y"}}, {"mesh_b", {"y"}}, {"mesh_c", {"z"}}};
        // The tags come before the meshes because the loop below fetches them with m_tags[tag],
        // which would silently insert a null record for a name not yet there.
        for (const char* name : {"x", "y", "z"}) {
            auto tag = std::make_shared<MeshTag>();
            tag->name = name;
            manager.SetTag(tag);
            // The panel test expects no stored opacity for "y" until the user lets go of the
            // slider, so this setup must leave the database without one.
            manager.SetTagOpacity(name, 1.0f, false);
            m_tags[name] = tag;
        }
        // The offset along x depends on the order of iteration. A std::map runs through its keys
        // sorted, so mesh_a gets 0, mesh_b 3 and mesh_c 6, the offsets that FaceOf and Pixels
        // repeat. A name sorting before one of these would shift the meshes after it.
        int i = 0;
        for (const auto& [name, tags] : tagsOf) {
            std::shared_ptr<SurfaceMesh> mesh = MakeNewMesh(name, 3.0f * static_cast<float>(i++));
            std::vector<std::shared_ptr<MeshTag>> records;
            for (const std::string& tag : tags)
                records.push_back(m_tags[tag]);
            // The tags of a mesh are given three times: as shared records, as names and as the
            // string vector under the mesh's database key. A change to tagsOf reaches all three,
            // so they stay in agreement.
            mesh->SetTagRecords(records);
            mesh->SetTagNames(tags);
            mesh->SetOpacity(1.0f);
            mesh->Upload(false);
            m_database.Get().PutStringVector(
                m_database.Key(ProjectIO::MeshKey(ProjectIO::Keys::kMeshSpecificTags, name)), tags);
            project->GetMeshSetPtr()->AddMesh(mesh);
            m_meshes[name] = mesh;
        }
        // From here on the local unique_ptr is null, and the project is reached through
        // m_channels.
        core.SetProject(std::move(project));
        Frames(1);
        TakeRightTool("MeshSelectorTool");
        // Logic() and Menu() are dereferenced unchecked by the tests, so a missing component has
        // to end the test here.
        ASSERT_NE(Logic(), nullptr);
        ASSERT_NE(Menu(), nullptr);
    }
    void TearDown() override
    {
        // The accessor is replaced by an empty one before the base class tears down. m_channels is
        // null if SetUp stopped early or if a test swapped the project for another, and then there
        // is nothing to detach.
        if (m_channels)
            m_channels->GetMeshManager()->InjectDB(ProjectIO::DBAccessor());
        HandToolTest::TearDown();
    }

    MeshSelectorToolLogic* Logic() { return RightTool()->GetComponent<MeshSelectorToolLogic>(); }
    // The cast gives null when the tool's menu handler is of another class, which SetUp asserts is
    // not so for the right hand.
    Handler* Menu() { return dynamic_cast<Handler*>(RightTool()->GetComponent<ToolMenuHandler>()); }
    MeshSet& Set() { return *m_channels->GetMeshSetPtr(); }
    MeshManager& Manager() { return *m_channels->GetMeshManager(); }
    Core& TheCore() { return *m_app.GetCore(); }
    // The w of 1 makes the translation of the set's world transform count. World() is thus for
    // points; a direction needs the difference of two results, as in Pixels().
    glm::vec3 World(const glm::vec3& p) { return glm::vec3(Set().GetWorldTransform() * glm::vec4(p, 1.0f)); }
    // The controller half a metre in front of the mesh-set point, pointing
    // at it along the world's +y.
    void AimAt(const glm::vec3& p) { m_vr->Right()->SetPosition(World(p) - glm::vec3(0.0f, 0.5f, 0.0f)); }
    // A point on the y = 0 face of the tetrahedron of `name`.
    glm::vec3 FaceOf(const std::string& name)
    {
        // These offsets must match the ones SetUp derives from the map order. For mesh_b the point
        // is (3.2, 0, 0.2). Any name other than the first two is taken for mesh_c.
        const float offset = name == "mesh_a" ? 0.0f : name == "mesh_b" ? 3.0f : 6.0f;
        return glm::vec3(offset + 0.2f, 0.0f, 0.2f);
    }
    void ClickAt(const glm::vec3& p)
    {
        // The frame between aiming and clicking lets the tool's update pick the mesh under the new
        // aim. Without it the click would act on the hover of the earlier position.
        AimAt(p);
        Frames(1);
        Click();
    }
    // Opens the tool's panel in a hand's tool menu, as choosing it there does.
    void OpenPanel(bool right) { TheCore().GetMenuStateMachine()->SetHandTool(right, "MeshSelectorTool"); }
    // An event with inProgress set stands for a slider still being dragged, and one without it for
    // the final value. The mask decides which hand's panel receives it.
    void SendPanelEvent(bool right, const std::string& action, const std::string& argument, float value,
                        bool inProgress)
    {
        SB::BasicEvents::GUIAction event = MakeGUIAction(action, argument, value, false);
        event.inProgress = inProgress;
        TheCore().GetEventManager()->Send(std::move(event),
                                          right ? MenuStateMachine::kRightPanelMask : MenuStateMachine::kLeftPanelMask);
    }

    TempProjectDatabase m_database;
    // Borrowed from the core. A test that replaces the project must set it to null, since TearDown
    // would otherwise use it.
    ChannelsProject* m_channels = nullptr;
    std::map<std::string, std::shared_ptr<MeshTag>> m_tags;
    std::map<std::string, std::shared_ptr<SurfaceMesh>> m_meshes;
};

// --- Selection -------------------------------------------------------------------------

TEST_F(MeshSelectorToolTest, ClicksSelectTheHoveredMeshAndClickingAgainOrNothingDeselects)
{
    // Far from the meshes, which begin at x = 0, 3 and 6, so that the ray meets none of them.
    const glm::vec3 nothing(20.0f, 0.0f, 20.0f);
    struct Row {
        const char* what;
        const char* target; // a mesh, or null for empty space
        const char* selected;
    };
    // The rows are one session and depend on their order: each click starts from the selection
    // that the row before left. The second row can deselect only because the first selected the
    // same mesh.
    const Row rows[] = {
        {"a mesh", "mesh_a", "mesh_a"},        {"the same again", "mesh_a", nullptr},
        {"another", "mesh_b", "mesh_b"},       {"a third", "mesh_c", "mesh_c"},
        {"empty space", nullptr, nullptr},     {"after nothing", "mesh_b", "mesh_b"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ClickAt(row.target ? FaceOf(row.target) : nothing);
        const std::shared_ptr<SurfaceMesh> selected = Manager().GetSelectedMesh();
        if (!row.selected) {
            EXPECT_EQ(selected, nullptr);
            continue;
        }
        ASSERT_NE(selected, nullptr);
        EXPECT_EQ(selected->GetName(), row.selected);
        EXPECT_TRUE(selected->GetIsHighlighted());
    }
    // The last row leaves mesh_b selected, so a highlight still on either of the others would be
    // left over from an earlier selection.
    for (const char* name : {"mesh_a", "mesh_c"})
        EXPECT_FALSE(m_meshes[name]->GetIsHighlighted()) << name;
}

TEST_F(MeshSelectorToolTest, TheLabelNamesTheMeshAndItsTagsBesideTheController)
{
    ClickAt(FaceOf("mesh_a"));
    ASSERT_EQ(Manager().GetSelectedMesh(), m_meshes["mesh_a"]);
    // The name comes in bold, then each tag after a line break mark. The same string serves as the
    // measured text and as the key looked up in the label texture cache, so it is first compared
    // with LabelText.
    const std::string text = "<b>mesh_a</b><n>x<n>y";
    EXPECT_EQ(MeshSelectorToolLogic::LabelText("mesh_a", {"x", "y"}), text);
    TextEngine& engine = TextEngine::GetInstance();
    const glm::ivec2 measured = engine.GetTextSize(text, glm::ivec4(255), engine.GetStyleId("Large"));
    const auto [w, h] = Manager().GetLabelSize();
    // The label is the text measured in the "Large" style plus 50 in each direction; a text of 300
    // by 90 gives 350 by 140.
    EXPECT_EQ(w, measured.x + 50);
    EXPECT_EQ(h, measured.y + 50);
    EXPECT_TRUE(TheCore().GetLabelTextureFactory()->IsCached(text));
    ASSERT_NE(Manager().GetLabelTexture(), nullptr);

    // Turned about the vertical, so that the controller's axes are not the
    // world's.
    m_vr->Right()->SetPosition(glm::vec3(0.2f, -0.4f, 1.1f));
    // The right-hand factor applies first: a quarter turn about x, then 0.5 radians about the
    // vertical.
    m_vr->Right()->SetOrientation(glm::rotate(glm::mat4(1.0f), 0.5f, glm::vec3(0.0f, 0.0f, 1.0f)) *
                                  glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0)));
    Frames(1);
    const SB::VRWorldTransform& vrWorld = *TheCore().GetVRWorldTransform();
    const glm::mat4 frame = vrWorld.ToWorldMatrix(m_vr->Right()->GetMatrix());
    const glm::vec3 at = vrWorld.ToWorldPoint(m_vr->Right()->GetPosition());
    // Guards the test itself. If the controller's x axis still lay on the world's, the positions
    // below could not show which of the two the label follows. A turn of 0.5 radians moves the tip
    // of a unit axis by 2 sin(0.25), about 0.49.
    ASSERT_GT(glm::length(glm::vec3(frame[0]) - glm::vec3(1, 0, 0)), 0.1f);
    GeometryRenderer& renderer = *TheCore().GetGeometryRenderer();
    // Clearing and then calling Update directly leaves only this one update's geometry in the
    // renderer, so the plain indices below hold.
    renderer.Clear(false);
    Logic()->Update(kFrame);
    const std::vector<TexturedPrimitive>& planes = renderer.GetTriangles();
    // Entries 0 to 2 are the corners of the background and 3 to 5 those of the label, which fixes
    // the drawing order as well.
    ASSERT_EQ(planes.size(), 6u) << "two planes of three corners";
    EXPECT_NE(planes[0].texture, nullptr) << "the background";
    EXPECT_EQ(planes[3].texture, Manager().GetLabelTexture());
    EXPECT_EQ(planes[0].textureTransform, glm::ivec4(w + 10, h + 10, w / 2, h / 2));
    EXPECT_EQ(planes[3].textureTransform, glm::ivec4(w, h, w / 2, h / 2));

    const glm::vec3 x(frame[0]), y(frame[1]), z(frame[2]);
    // Half the plane's width is 0.00015 times w, and adding it to 0.075 keeps the label's near
    // edge 0.075 from the controller at any width. With w = 400 the half width is 0.06, the centre
    // lies at 0.135 and the edge at 0.075.
    const glm::vec3 background = at + (0.075f + 0.00015f * static_cast<float>(w)) * x + 0.05f * z;
    const glm::vec3 label = background + 0.001f * y;
    // Half the width and half the height of the label plane, on the same scale as the centre's
    // offset. The three corners are then upper left, upper right and lower left in the
    // controller's x and z.
    const float a = 0.00015f * static_cast<float>(w), b = 0.00015f * static_cast<float>(h);
    const glm::vec3 expected[] = {label - a * x + b * z, label + a * x + b * z, label - a * x - b * z};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // An entry in the triangle list holds an index into the vertex list, so the position has
        // to be fetched through it.
        const GlowVertex& v = renderer.GetVertices()[static_cast<size_t>(planes[3 + i].vertexIndex)];
        EXPECT_LT(glm::distance(glm::vec3(v.x, v.y, v.z), expected[i]), 1e-5f);
    }
    // The background's centre is the label's, 1 mm below it.
    const GlowVertex& b0 = renderer.GetVertices()[static_cast<size_t>(planes[1].vertexIndex)];
    const GlowVertex& b2 = renderer.GetVertices()[static_cast<size_t>(planes[2].vertexIndex)];
    // Corners 1 and 2 are the upper right and the lower left, the ends of a diagonal, so their
    // midpoint is the centre of the plane.
    const glm::vec3 middle = 0.5f * (glm::vec3(b0.x, b0.y, b0.z) + glm::vec3(b2.x, b2.y, b2.z));
    EXPECT_LT(glm::distance(middle, background), 1e-5f);
}

// The far ends of the lasers (start and end vertex in the laser colour)
// that one update drew.
std::vector<glm::vec3> LaserEnds(const GeometryRenderer& renderer)
{
    const auto laser = [](const GlowVertex& u) { return u.r == 232 && u.g == 156 && u.b == 56; };
    const std::vector<GlowVertex>& vertices = renderer.GetVertices();
    std::vector<glm::vec3> ends;
    // The bound is written as i + 1 < size because size() - 1 would wrap around for an empty list.
    for (size_t i = 0; i + 1 < vertices.size(); ++i) {
        if (laser(vertices[i]) && laser(vertices[i + 1])) {
            ends.emplace_back(vertices[i + 1].x, vertices[i + 1].y, vertices[i + 1].z);
            // Skips the end vertex just used. For two lasers S1 E1 S2 E2 in a row, pairing without
            // this step would also take E1 with S2 and report three ends.
            ++i;
        }
    }
    return ends;
}

// With an attached project each project has a laser of its own, and one
// click selects in each; it does so whichever of them is current.
TEST_F(MeshSelectorToolTest, WithAnAttachedProjectOneClickSelectsInEach)
{
    auto attached = std::make_unique<ChannelsProject>(&TheCore(), 1, true);
    attached->Init();
    attached->MakeMeshSet();
    // One face behind mesh_a's, so the two lasers differ in length.
    std::shared_ptr<SurfaceMesh> behind = MakeNewMesh("behind", 0.0f);
    behind->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 1.0f, 0.0f)));
    behind->SetOpacity(1.0f);
    attached->GetMeshSetPtr()->AddMesh(behind);
    // Taken before the move, as the unique_ptr is empty afterwards. The reference stays good while
    // the core keeps the attached project.
    ChannelsProject& other = *attached;
    TheCore().SetAttachedProject(std::move(attached));
    Frames(1);

    // Both values are run through the same steps, so a tool that served only the current project
    // would fail in one pass or the other.
    for (bool attachedCurrent : {false, true}) {
        SCOPED_TRACE(attachedCurrent);
        other.SetIsCurrent(attachedCurrent);
        // Clicking a selected mesh deselects it, so without this reset the second pass would clear
        // the selections of the first and the checks would fail.
        Manager().SetSelectedMesh(nullptr);
        other.GetMeshManager()->SetSelectedMesh(nullptr);
        AimAt(FaceOf("mesh_a"));
        Frames(1);
        GeometryRenderer& renderer = *TheCore().GetGeometryRenderer();
        renderer.Clear(false);
        Logic()->Update(kFrame);
        const std::vector<glm::vec3> ends = LaserEnds(renderer);
        ASSERT_EQ(ends.size(), 2u) << "a laser per project";
        const glm::vec3 from = m_vr->Right()->GetPosition();
        // The controller stands half a metre before the face, so an end within 5 means that the
        // laser stopped near the meshes.
        EXPECT_LT(glm::distance(ends[0], from), 5.0f);
        EXPECT_LT(glm::distance(ends[1], from), 5.0f);
        // Differing lengths show that each laser stops at its own project's mesh and that one was
        // not simply drawn twice.
        EXPECT_GT(std::abs(glm::distance(ends[0], from) - glm::distance(ends[1], from)), 1e-3f);

        Click();
        EXPECT_EQ(Manager().GetSelectedMesh(), m_meshes["mesh_a"]);
        EXPECT_EQ(other.GetMeshManager()->GetSelectedMesh(), behind);
    }
    other.SetIsCurrent(false);
    // Without a hit in the attached project, its selection goes.
    ClickAt(FaceOf("mesh_c"));
    EXPECT_EQ(Manager().GetSelectedMesh(), m_meshes["mesh_c"]);
    EXPECT_EQ(other.GetMeshManager()->GetSelectedMesh(), nullptr);
}

// A ray that meets an open menu draws no laser and hovers nothing.
TEST_F(MeshSelectorToolTest, WhileTheRayMeetsAnOpenMenuNoLaserIsDrawnAndNothingHovered)
{
    Core& core = TheCore();
    VirtualDisplay& display = *core.GetVirtualDisplay();
    TestMenuState* menu = PushRedButtonMenu(*core.GetMenuStateMachine(), *core.GetEventManager());
    Frames(3);
    // The controller where the display was placed, pointing at it.
    const glm::mat4 pose = display.GetDisplayPose();
    // The last column of the pose is its position. The orientation keeps only the upper 3x3 part,
    // so the position is not applied a second time.
    m_vr->Right()->SetPosition(glm::vec3(pose[3]));
    m_vr->Right()->SetOrientation(glm::mat4(glm::mat3(pose)));
    Frames(1);
    // Both conditions are asserted first, because a closed menu or a ray passing beside the
    // display would make the checks below say nothing about the menu.
    ASSERT_TRUE(core.GetMenuStateMachine()->IsMenuOpen());
    ASSERT_GT(display.GetIntersection(m_vr->Right(), true).distance, 0.0f);

    // A hover the tool's update either keeps (no pick) or replaces.
    const auto planted = std::make_shared<SurfaceMesh>("planted");
    GeometryRenderer& renderer = *core.GetGeometryRenderer();
    // The closed pass is the counterpart: with the same aim and only menuOpen changed, the laser
    // returns and the planted hover is replaced.
    for (bool open : {true, false}) {
        SCOPED_TRACE(open);
        menu->menuOpen = open;
        // Planted again in each pass, since an update that picks overwrites it. The index 1 is the
        // one read back below.
        Manager().SetHoveredMesh(planted, 1);
        renderer.Clear(false);
        Logic()->Update(kFrame);
        EXPECT_EQ(LaserEnds(renderer).size(), open ? 0u : 1u);
        // The comparison is itself a bool: the planted mesh must still be there when the menu is
        // open and must be gone when it is closed.
        EXPECT_EQ(Manager().GetHoveredMesh(1) == planted, open);
    }
}

// --- Hiding and pictures -----------------------------------------------------------------

class MeshSelectorPictureTest : public MeshSelectorToolTest {
protected:
    static constexpr int kPicture = 96;
    // A picture from in front of the three meshes, the controller out of
    // sight behind the camera; per mesh, the pixel at its tetrahedron's
    // centre.
    std::map<std::string, std::vector<uint8_t>> Pixels()
    {
        const glm::vec3 target(3.5f, 0.3f, 0.3f);
        // The controller goes 30 in front of the target and the camera 9, so the tool is behind
        // the camera. Each call therefore leaves the controller away from the meshes, and a click
        // after a picture has to aim anew, as ClickAt does.
        m_vr->Right()->SetPosition(World(target + glm::vec3(0.0f, -30.0f, 2.0f)));
        Frames(1);
        SB::Camera& camera = *TheCore().GetCamera();
        camera.SetPosition(World(target + glm::vec3(0.0f, -9.0f, 2.0f)));
        // The up vector is the difference of two transformed points, which cancels the
        // translation; normalising removes any scale.
        camera.SetUp(glm::normalize(World(glm::vec3(0, 0, 1)) - World(glm::vec3(0.0f))));
        camera.LookAt(World(target));
        const Raster picture = m_app.OffScreenRender(glm::ivec2(kPicture), false, 60.0f);
        std::map<std::string, std::vector<uint8_t>> pixels;
        // An invalid picture gives an empty map, as does a centre that falls outside the picture
        // below. Callers compare the size with 3 or use at(), which throws for a missing name.
        if (!picture.Valid())
            return pixels;
        const glm::mat4 viewProjection = *camera.GetProjectionMatrix() * *camera.GetViewMatrix();
        for (int i = 0; i < 3; ++i) {
            const glm::vec4 clip =
                viewProjection * glm::vec4(World(glm::vec3(3.0f * static_cast<float>(i) + 0.25f, 0.25f, 0.25f)), 1.0f);
            // After the division by w the visible range is -1 to 1 on both axes, and the lines
            // below stretch it to 0 to 96. A centre at 0 lands on pixel 48.
            const glm::vec2 ndc = glm::vec2(clip) / clip.w;
            const int px = static_cast<int>((ndc.x + 1.0f) * 0.5f * kPicture);
            const int py = static_cast<int>((ndc.y + 1.0f) * 0.5f * kPicture);
            if (px < 0 || py < 0 || px >= kPicture || py >= kPicture)
                return {};
            // Three bytes make a pixel, so column px begins 3 * px bytes into its row.
            const uint8_t* p = picture.GetScanLinePtr(py, 0) + static_cast<size_t>(px) * 3;
            pixels["mesh_" + std::string(1, static_cast<char>('a' + i))] = std::vector<uint8_t>(p, p + 3);
        }
        return pixels;
    }
};

TEST_F(MeshSelectorPictureTest, AHiddenMeshIsNeitherDrawnNorPickedUntilTheMeshesAreReset)
{
    const auto shown = Pixels();
    ASSERT_EQ(shown.size(), 3u);
    ClickAt(FaceOf("mesh_b"));
    ASSERT_EQ(Manager().GetSelectedMesh(), m_meshes["mesh_b"]);
    RadialClick(0.0f, 0.9f); // up: Hide Selection
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr) << "hiding deselects";
    EXPECT_FALSE(m_meshes["mesh_b"]->GetIsHighlighted());

    const auto hidden = Pixels();
    ASSERT_EQ(hidden.size(), 3u);
    EXPECT_NE(hidden.at("mesh_b"), shown.at("mesh_b")) << "not drawn";
    // Unchanged pixels of the neighbours show that hiding touched the selected mesh alone.
    EXPECT_EQ(hidden.at("mesh_a"), shown.at("mesh_a"));
    EXPECT_EQ(hidden.at("mesh_c"), shown.at("mesh_c"));
    // The click goes to the spot that selected mesh_b before. Since nothing was selected
    // beforehand, an empty selection here can only mean that the ray found no mesh.
    ClickAt(FaceOf("mesh_b"));
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr) << "not picked";
    // Still hidden after further frames and pictures.
    EXPECT_EQ(Pixels().at("mesh_b"), hidden.at("mesh_b"));

    RadialClick(-0.9f, 0.0f); // left: Reset Meshes
    EXPECT_EQ(Pixels().at("mesh_b"), shown.at("mesh_b")) << "drawn again";
    ClickAt(FaceOf("mesh_b"));
    EXPECT_EQ(Manager().GetSelectedMesh(), m_meshes["mesh_b"]) << "picked again";
    RadialClick(0.9f, 0.0f); // right: Clear Selection
    EXPECT_EQ(Manager().GetSelectedMesh(), nullptr);
}

// --- Masks -------------------------------------------------------------------------------

class MeshSelectorMaskTest : public MeshSelectorToolTest {
protected:
    static constexpr int kMaskVoxels = 20;

    void SetUp() override
    {
        MeshSelectorToolTest::SetUp();
        if (HasFatalFailure())
            return;
        m_box = m_channels->GetTransformation()->GetBox();
        m_renderer = m_channels->GetDenseRenderer();
        ASSERT_NE(m_renderer, nullptr);
        m_renderer->SetMaskSize(glm::ivec3(kMaskVoxels));
        // Voxels inside a mesh are expected to hold this value and all others 0, so it must not be
        // 0 itself.
        Roi().SetMaskID(7);
    }
    ROIManager& Roi() { return *m_channels->GetROIManager(); }
    // Holds the region-of-interest jobs until ReleaseJobs. (Restarting a
    // pool drops the completions that wait, so only a held pool restarts.)
    void HoldJobs() { Roi().GetTaskManager().Start(0); }
    void ReleaseJobs() { Roi().GetTaskManager().Start(1); }
    // Waits for the jobs and runs their completions, and what these start
    // (a mask save).
    void Finish()
    {
        // Each round waits for the workers and then runs one frame for the completions, which may
        // start further jobs. Ten rounds bound the loop if jobs keep following one another.
        for (int round = 0; round < 10 && Roi().GetHasRunningTasks(); ++round) {
            Roi().GetTaskManager().WaitUntilIdle();
            Frames(1);
        }
        Frames(1);
    }
    // Selects `mesh` as a click on it would.
    void Select(const std::shared_ptr<SurfaceMesh>& mesh) { Manager().SetSelectedMesh(mesh); }
    uint16_t MaskAt(int x, int y, int z)
    {
        uint16_t value = 0;
        // Each voxel takes two bytes. Copying them out avoids reading a uint16_t through a byte
        // pointer.
        std::memcpy(&value, m_renderer->GetMaskRaster()->GetScanLinePtr(y, z) + 2 * static_cast<size_t>(x), 2);
        return value;
    }

    Box m_box;
    std::shared_ptr<DenseVoxelRenderer> m_renderer;
};

// The sphere's voxels against the analytic sphere where the mesh stands in
// the project: its own transform and the set's user transform both move it.
TEST_F(MeshSelectorMaskTest, AClosedSphereMasksTheVoxelsInsideItWhereverItWasMoved)
{
    const glm::vec3 extent = m_box.max - m_box.min;
    // Sizes are chosen so that the sphere stays inside the project box in every row. On an axis of
    // length 1 with the smallest extent, it covers 0.2 to 0.6 in place and 0.35 to 0.75 when
    // shifted by 0.15. The mask box is then not cut by the project's.
    const float radius = 0.2f * std::min({extent.x, extent.y, extent.z});
    const glm::vec3 centre = m_box.min + 0.4f * extent;
    const glm::vec3 shift = 0.15f * extent;
    struct Row {
        const char* what;
        glm::mat4 meshTransform;
        glm::mat4 setTransform;
    };
    const Row rows[] = {
        {"in place", glm::mat4(1.0f), glm::mat4(1.0f)},
        {"moved on its own", glm::translate(glm::mat4(1.0f), shift), glm::mat4(1.0f)},
        {"moved with the set", glm::mat4(1.0f), glm::translate(glm::mat4(1.0f), shift)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::shared_ptr<SurfaceMesh> sphere = MakeSphere(std::string("sphere_") + row.what, centre, radius);
        sphere->SetTransform(row.meshTransform);
        Set().AddMesh(sphere);
        Set().SetTransform(row.setTransform);
        Select(sphere);
        Logic()->CreateMask();
        Finish();
        ASSERT_FALSE(Roi().GetHasRunningTasks());
        // The mesh's own transform applies first and the set's after it, because the matrix next
        // to the vector acts first.
        const glm::vec3 standsAt(row.setTransform * row.meshTransform * glm::vec4(centre, 1.0f));

        // The mask box is the sphere's box where it stands.
        const glm::vec3 lo = Roi().GetMin(), hi = Roi().GetMax();
        // A tenth of the radius is allowed, as a sphere made of triangles only approximates the
        // analytic one.
        EXPECT_LT(glm::distance(lo, standsAt - glm::vec3(radius)), 0.1f * radius);
        EXPECT_LT(glm::distance(hi, standsAt + glm::vec3(radius)), 0.1f * radius);
        const glm::vec3 step = (hi - lo) / static_cast<float>(kMaskVoxels);
        const float margin = 1.5f * std::max({step.x, step.y, step.z});
        int inside = 0, wrong = 0;
        for (int z = 0; z < kMaskVoxels; ++z)
            for (int y = 0; y < kMaskVoxels; ++y)
                for (int x = 0; x < kMaskVoxels; ++x) {
                    const glm::vec3 p = lo + step * glm::vec3(x, y, z);
                    const float distance = glm::distance(p, standsAt);
                    // Voxels near the surface may fall on either side and are left out. The box is
                    // two radii wide, so a step is 0.1 radius and the margin of 1.5 steps 0.15
                    // radius.
                    if (std::abs(distance - radius) < margin)
                        continue;
                    const bool expected = distance < radius;
                    inside += expected;
                    wrong += MaskAt(x, y, z) != (expected ? 7 : 0);
                }
        // Keeps the zero below from being an empty success. The inner ball has a radius of about
        // 8.5 voxels, so roughly 2500 voxels should count.
        EXPECT_GT(inside, 1000);
        EXPECT_EQ(wrong, 0);
        // The next row needs the set without this sphere and back in its place.
        Set().RemoveMesh(sphere->GetName());
        Set().SetTransform(glm::mat4(1.0f));
    }
}

TEST_F(MeshSelectorMaskTest, AMeshLargerThanTheProjectGivesTheProjectBox)
{
    const glm::vec3 extent = m_box.max - m_box.min;
    // The radius is twice the longest side, while a corner of the box is at most 0.87 of that side
    // from its centre, so the whole project lies inside the sphere.
    std::shared_ptr<SurfaceMesh> sphere =
        MakeSphere("huge", 0.5f * (m_box.min + m_box.max), 2.0f * std::max({extent.x, extent.y, extent.z}));
    Set().AddMesh(sphere);
    Select(sphere);
    Logic()->CreateMask();
    Finish();
    EXPECT_LT(glm::distance(Roi().GetMin(), m_box.min), 1e-4f * glm::length(extent));
    EXPECT_LT(glm::distance(Roi().GetMax(), m_box.max), 1e-4f * glm::length(extent));
    EXPECT_EQ(MaskAt(kMaskVoxels / 2, kMaskVoxels / 2, kMaskVoxels / 2), 7) << "the project lies inside the mesh";
}

TEST_F(MeshSelectorMaskTest, WhileAJobRunsTheIndicatorShowsAndASecondMaskIsIgnored)
{
    // The two spheres lie apart: on an axis of length 1 they cover 0.15 to 0.45 and 0.55 to 0.85.
    // The centre of the resulting box therefore tells which of them was masked.
    const glm::vec3 extent = m_box.max - m_box.min;
    const float radius = 0.15f * std::min({extent.x, extent.y, extent.z});
    std::shared_ptr<SurfaceMesh> first = MakeSphere("first", m_box.min + 0.3f * extent, radius);
    std::shared_ptr<SurfaceMesh> second = MakeSphere("second", m_box.min + 0.7f * extent, radius);
    Set().AddMesh(first);
    Set().AddMesh(second);
    DefaultToolScene& scene = *RightTool()->GetComponent<DefaultToolScene>();
    Frames(1);
    EXPECT_FALSE(scene.IsIndicatorVisible());

    // Held before the click, so that the first job is certain to be pending while the indicator is
    // checked and the second request comes in.
    HoldJobs();
    Select(first);
    RadialClick(0.0f, -0.9f); // down: Create Mask
    Frames(1);
    ASSERT_TRUE(Roi().GetHasRunningTasks());
    EXPECT_TRUE(scene.IsIndicatorVisible());
    Select(second);
    RadialClick(0.0f, -0.9f);
    ReleaseJobs();
    Finish();
    // One more frame after the jobs are done gives the tool's scene a chance to update its
    // indicator.
    Frames(1);
    EXPECT_FALSE(Roi().GetHasRunningTasks());
    EXPECT_FALSE(scene.IsIndicatorVisible());
    const glm::vec3 centre = m_box.min + 0.3f * extent;
    EXPECT_LT(glm::distance(0.5f * (Roi().GetMin() + Roi().GetMax()), centre), 0.1f * radius)
        << "the first mesh's box";
    EXPECT_EQ(MaskAt(kMaskVoxels / 2, kMaskVoxels / 2, kMaskVoxels / 2), 7);
}

// --- Tag opacity panel -------------------------------------------------------------------

// The list items in order: (number, name, value text).
struct Item {
    std::string number, name, value;
    bool operator==(const Item& other) const
    {
        return number == other.number && name == other.name && value == other.value;
    }
};
// Lets gtest print the items readably when a comparison of lists fails.
std::ostream& operator<<(std::ostream& out, const Item& item)
{
    return out << "(" << item.number << ", " << item.name << ", " << item.value << ")";
}

std::vector<Item> Items(GUIElement* panel)
{
    std::vector<Item> items;
    auto* list = ToolMenuHandler::Find<ScrollWindow>(panel, Handler::kScrollWindow);
    if (!list)
        return items;
    for (size_t i = 0; i < list->GetChildCount(); ++i) {
        GUIElement* item = list->GetChild(i);
        // The list may hold children that are not items, and these are passed over.
        if (item->GetName() != Handler::kItemRoot)
            continue;
        const auto* number = ToolMenuHandler::Find<Label>(item, Handler::kTagNumber);
        const auto* name = ToolMenuHandler::Find<Label>(item, Handler::kTagName);
        // The name of the value label ends in the text of the item's name label, so without a name
        // there is nothing to search for.
        const auto* value =
            name ? ToolMenuHandler::Find<Label>(item, (std::string(Handler::kOpacityValue) + "_" + name->m_text).c_str())
                 : nullptr;
        // A missing label gives "?", which keeps it apart from an empty text such as the number of
        // All Surfaces.
        items.push_back({number ? number->m_text : "?", name ? name->m_text : "?", value ? value->m_text : "?"});
    }
    return items;
}

// Marks a list's first tag item, so that a rebuild shows as the mark's loss.
void Mark(GUIElement* panel)
{
    auto* list = ToolMenuHandler::Find<ScrollWindow>(panel, Handler::kScrollWindow);
    // Child 0 is All Surfaces, so the first tag is child 1. A list without tags is left alone, and
    // IsMarked then returns false, so tests check the number of items before they rely on the
    // mark.
    if (list && list->GetChildCount() > 1)
        ToolMenuHandler::SetLabelText(list->GetChild(1), Handler::kTagNumber, "marked");
}
bool IsMarked(GUIElement* panel)
{
    const std::vector<Item> items = Items(panel);
    return items.size() > 1 && items[1].number == "marked";
}

TEST_F(MeshSelectorToolTest, TheListNumbersTheTagsAfterAllSurfaces)
{
    Manager().SetTagOpacity("y", 0.5f, false);
    std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
    ASSERT_NE(panel, nullptr);
    // The total counts All Surfaces as well: three tags give 4, and the last tag reads 3/4.
    const std::vector<Item> expected = {{"", "<b>All Surfaces</b>", "100%"},
                                        {"(1/4)", "x", "100%"},
                                        {"(2/4)", "y", "50%"},
                                        {"(3/4)", "z", "100%"}};
    EXPECT_EQ(Items(panel.get()), expected);
    auto* list = ToolMenuHandler::Find<ScrollWindow>(panel.get(), Handler::kScrollWindow);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetInternalLength(), 4 * 165.0f);
    EXPECT_EQ(list->GetSnapInterval(), 165.0f);
    // The slider carries its key and the percentage.
    auto* slider = ToolMenuHandler::Find<Slider>(list->GetChild(2), Handler::kOpacitySlider);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->GetArgument(), "y");
    // The slider works in percent while the manager holds a fraction, so 0.5 appears as 50.
    EXPECT_FLOAT_EQ(slider->GetValue(), 50.0f);
    // Tags one pitch apart below the All Surfaces item.
    for (size_t i = 1; i < 4; ++i) {
        // Each tag must have a top anchor at its index times the pitch; for item 2 that is 330
        // points. Such small whole numbers are exact as floats, so they can be compared directly.
        bool placed = false;
        for (const LayoutAnchor& anchor : list->GetChild(i)->GetLayoutAnchors())
            placed = placed || (anchor.type == kAnchorTop && anchor.unit == kUnitPt &&
                                anchor.value == 165.0f * static_cast<float>(i));
        EXPECT_TRUE(placed) << i;
    }

    EXPECT_FALSE(Logic()->IsDisabled());

    // Without tags only All Surfaces, numbered nothing, and N = 1; with
    // no meshes the tool is disabled.
    auto project = std::make_unique<ChannelsProject>(&TheCore(), 1);
    project->Init();
    project->MakeMeshSet();
    // The accessor is detached while the old project is still there, and the pointer is cleared
    // before the project is replaced. Set() and Manager() cannot be used after this.
    m_channels->GetMeshManager()->InjectDB(ProjectIO::DBAccessor());
    m_channels = nullptr;
    OpenProject(std::move(project));
    panel = Menu()->CreateMenu();
    EXPECT_EQ(Items(panel.get()), (std::vector<Item>{{"", "<b>All Surfaces</b>", "100%"}}));
    list = ToolMenuHandler::Find<ScrollWindow>(panel.get(), Handler::kScrollWindow);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetInternalLength(), 165.0f);
    EXPECT_TRUE(Logic()->IsDisabled());
}

// A user drags the opacity of tag "y" on the right hand's panel and lets go;
// the left hand holds the same tool.
TEST_F(MeshSelectorPictureTest, AUserSetsATagOpacityOnThePanel)
{
    Chain()->SetLeftTool("MeshSelectorTool");
    OpenPanel(false);
    OpenPanel(true);
    Frames(1);
    // Each hand has its own tool and handler, so the left panel can be checked apart from the
    // right one.
    Tool* leftTool = Chain()->GetActiveTool(m_vr->Left()).get();
    ASSERT_NE(leftTool, nullptr);
    auto* left = dynamic_cast<Handler*>(leftTool->GetComponent<ToolMenuHandler>());
    ASSERT_NE(left, nullptr);
    ASSERT_NE(Menu()->GetPanel(), nullptr);
    ASSERT_NE(left->GetPanel(), nullptr);
    ASSERT_EQ(Items(Menu()->GetPanel()).size(), 4u);
    ASSERT_EQ(Items(left->GetPanel()).size(), 4u);
    // Has to be in place before the final event, as the marker later shows whether that event
    // recorded the key frame at 40 again.
    LumivoxTest::StandOnWorldStateKeyFrame(*TheCore().GetKeyFrameManager(), TheCore().GetWorldState(), 40, 12,
                                           [this] { Frames(1); });
    const std::string stored = m_database.Key(ProjectIO::TagOpacityKey("y"));
    const auto before = Pixels();
    ASSERT_EQ(before.size(), 3u);

    // Dragging: only the dragged item shows, the meshes blend at once and
    // nothing is stored.
    SendPanelEvent(true, "mesh_tag_opacity", "y", 30.0f, true);
    auto* list = ToolMenuHandler::Find<ScrollWindow>(Menu()->GetPanel(), Handler::kScrollWindow);
    ASSERT_NE(list, nullptr);
    for (size_t i = 0; i < list->GetChildCount(); ++i) {
        const auto* name = ToolMenuHandler::Find<Label>(list->GetChild(i), Handler::kTagName);
        // A child without a name label must be hidden too, because the expected value is then
        // false.
        EXPECT_EQ(list->GetChild(i)->IsVisible(), name && name->m_text == "y") << i;
    }
    GUIElement* selector = Menu()->GetPanel()->FindElement(Handler::kSelectorBackground);
    ASSERT_NE(selector, nullptr);
    EXPECT_FALSE(ToolMenuHandler::Find<GUIElement>(selector, Handler::kPrecedenceRadio)->IsVisible());
    GUIElement* toolMenu = TheCore().GetMenuStateMachine()->GetToolMenu();
    ASSERT_NE(toolMenu, nullptr);
    EXPECT_FALSE(toolMenu->FindElement("LeftPanel")->IsVisible());
    EXPECT_TRUE(toolMenu->FindElement("RightPanel")->IsVisible());
    EXPECT_FALSE(toolMenu->FindElement("ToolNameRight")->IsVisible());
    EXPECT_EQ(Items(Menu()->GetPanel())[2].value, "30%");
    EXPECT_FLOAT_EQ(m_meshes["mesh_b"]->GetOpacity(), 0.3f) << "y only";
    EXPECT_FLOAT_EQ(m_meshes["mesh_c"]->GetOpacity(), 1.0f);
    std::string bytes;
    EXPECT_FALSE(m_database.Get().GetRaw(stored, bytes)) << "not stored while dragging";
    const auto dragging = Pixels();
    ASSERT_EQ(dragging.size(), 3u);
    EXPECT_NE(dragging.at("mesh_b"), before.at("mesh_b")) << "b blends at once";
    EXPECT_EQ(dragging.at("mesh_c"), before.at("mesh_c"));

    // The final event: stored, the panel whole again, the left list rebuilt
    // in the next frame and the right one not, the key frame recorded again.
    Mark(Menu()->GetPanel());
    Mark(left->GetPanel());
    // No frame runs between this event and the checks up to the key frame times, so storing,
    // showing the panel again and recording must all happen while the event is handled.
    SendPanelEvent(true, "mesh_tag_opacity", "y", 40.0f, false);
    EXPECT_FLOAT_EQ(m_database.Get().GetFloat(stored, 1.0f), 0.4f);
    // The list pointer found during the drag is still good, because the right hand's list is not
    // rebuilt by its own event.
    for (size_t i = 0; i < list->GetChildCount(); ++i)
        EXPECT_TRUE(list->GetChild(i)->IsVisible()) << i;
    EXPECT_TRUE(toolMenu->FindElement("LeftPanel")->IsVisible());
    EXPECT_TRUE(ToolMenuHandler::Find<GUIElement>(selector, Handler::kPrecedenceRadio)->IsVisible());
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(*TheCore().GetKeyFrameManager(), 40));
    EXPECT_EQ(TheCore().GetKeyFrameManager()->GetWorldStateTrack()->GetKeyFrameTimes(),
              (std::map<int, int>{{40, 12}}));
    Frames(1);
    EXPECT_FALSE(IsMarked(left->GetPanel())) << "the left list is rebuilt";
    EXPECT_EQ(Items(left->GetPanel())[2].value, "40%");
    // Rebuilding the list under the hand that uses it would replace the slider just moved, so only
    // the other hand's list follows.
    EXPECT_TRUE(IsMarked(Menu()->GetPanel())) << "the right list is not";
    // The frame that rebuilt the left list must also clear its flag, or the rebuild would repeat.
    EXPECT_EQ(Manager().GetAreMeshListsDirty(), std::make_pair(false, false));

    // All Surfaces: the global opacity, nothing stored.
    SendPanelEvent(true, "mesh_tag_opacity", Handler::kAllSurfacesKey, 60.0f, false);
    EXPECT_FLOAT_EQ(Manager().GetGlobalOpacity(), 0.6f);
    // The tag z is still at 1, so mesh_c comes down to the global 0.6.
    EXPECT_FLOAT_EQ(m_meshes["mesh_c"]->GetOpacity(), 0.6f);
    EXPECT_FALSE(m_database.Get().GetRaw(m_database.Key(ProjectIO::TagOpacityKey(Handler::kAllSurfacesKey)), bytes));
    EXPECT_EQ(Items(Menu()->GetPanel())[0].value, "60%");

    // Switching between the projects comes on the wrist menu's channel and
    // rebuilds the list.
    Mark(Menu()->GetPanel());
    // Again no frame follows before the check, so the rebuild has to happen on receipt of the
    // event. The earlier list pointer must not be used after this.
    TheCore().GetEventManager()->Send(MakeGUIAction("wrist_selection_action", "", 0.0f, false),
                                      MenuStateMachine::kWristMask);
    EXPECT_FALSE(IsMarked(Menu()->GetPanel()));
    EXPECT_EQ(Items(Menu()->GetPanel()).size(), 4u);
}

TEST_F(MeshSelectorToolTest, ThePrecedenceRecomputesTheOpacityOfMeshesWithSeveralTags)
{
    OpenPanel(true);
    Manager().SetGlobalOpacity(0.5f);
    Manager().SetTagOpacity("x", 0.2f, false);
    Manager().SetTagOpacity("y", 0.8f, false);
    // The global opacity lowered to the lowest tag, or raised to the highest.
    const struct {
        const char* argument;
        float a; // tagged x and y
        float b; // tagged y
    } rows[] = {{"1", 0.8f, 0.8f}, {"0", 0.2f, 0.5f}, {"1", 0.8f, 0.8f}};
    // With the highest taking precedence, mesh_a gets the maximum of 0.5, 0.2 and 0.8, and mesh_b
    // that of 0.5 and 0.8. With the lowest they get 0.2 and 0.5. Returning to "1" shows that the
    // values are computed from the tags again and not from the lowered opacities.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        // Cleared in each pass, so that the flag seen below was raised by this event.
        Manager().SetAreMeshListsDirty(false, false);
        SendPanelEvent(true, "opacity_precedence", row.argument, 0.0f, false);
        EXPECT_EQ(ConfigManager::GetBoolVariable("useHighestMeshTagOpacity"), row.argument[0] == '1');
        EXPECT_FLOAT_EQ(m_meshes["mesh_a"]->GetOpacity(), row.a);
        EXPECT_FLOAT_EQ(m_meshes["mesh_b"]->GetOpacity(), row.b);
        EXPECT_EQ(Manager().GetAreMeshListsDirty(), std::make_pair(false, true)) << "the other hand's list";
        // A panel made afresh must show the current setting, index 1 for the highest and 0 for the
        // lowest, not just the button that was pressed.
        std::unique_ptr<GUIElement> panel = Menu()->CreateMenu();
        auto* radio = ToolMenuHandler::Find<RadioButton>(panel.get(), Handler::kPrecedenceRadio);
        ASSERT_NE(radio, nullptr);
        EXPECT_EQ(radio->GetSelectedIndex(), row.argument[0] == '1' ? 1 : 0);
    }
}

} // namespace
} // namespace LumivoxTest
