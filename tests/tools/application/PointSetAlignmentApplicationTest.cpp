// The point-set alignment as a user works it: two converted phantoms open
// in the application on the scripted head set, the attached one turned 30
// degrees about the vertical, scaled and shifted beside the main one; the
// right hand on "transformTool" chooses the volume point set on the panel,
// places four pairs on matching features of the two with scripted trigger
// clicks and confirms. The attached phantom then lies on the main one: its
// features land on the main one's and the picture shows one ball where it
// showed two. Saving a surface alignment of the project bakes it into the
// stored geometry.
#include "PhantomProjectSupport.h"
#include "tools/HandToolTest.h"
#include "tools/scenetools/TransformationTool.h"
#include "tools/scenetools/TransformationToolMenuHandler.h"

#include "app/core/Core.h"
#include "foundation/Camera.h"
#include "gui/CheckBox.h"
#include "meshes/MCMesh.h"
#include "meshes/MeshRecordReads.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "projects/VoxelProject.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

#include <atomic>
#include <memory>
#include <string>

namespace LumivoxTest {
namespace {

const glm::ivec2 kAlignPicture(640, 480);

class PointSetAlignmentApplicationTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string main = WritePhantomProject(m_home.Path(), "phantom");
        const std::string attached = WritePhantomProject(m_home.Path(), "phantom2");
        ASSERT_TRUE(m_app.OpenProjectByPath(main, attached));
        Core& core = *m_app.GetCore();
        for (int frame = 0; frame < 200 && !(core.GetProject() && core.GetAttachedProject()); ++frame)
            Frames(1);
        ASSERT_NE(core.GetProject(), nullptr);
        ASSERT_NE(core.GetAttachedProject(), nullptr);
        m_main = core.GetProject()->GetTransformation();
        m_attached = core.GetAttachedProject()->GetTransformation();
        // The attached phantom turned about the vertical, a little larger,
        // beside the main one.
        const glm::mat4 main0 = m_main->GetTransform();
        m_attached->SetWorldTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0.45f, 0.1f, 0.05f)) *
                                      glm::translate(glm::mat4(1.0f), glm::vec3(main0[3])) *
                                      glm::rotate(glm::mat4(1.0f), glm::radians(30.0f), glm::vec3(0.0f, 0.0f, 1.0f)) *
                                      glm::scale(glm::mat4(1.0f), glm::vec3(1.2f)) *
                                      glm::translate(glm::mat4(1.0f), -glm::vec3(main0[3])) * main0);
        if (Chain()->GetRightToolName() != Toolchain::kDefaultTool)
            TakeRightTool(Toolchain::kDefaultTool);
        m_viewpoint = Centre(*m_main) + glm::vec3(0.2f, -1.6f, 0.0f);
        for (int frame = 0; frame < 60 && ForegroundPixels(Render()) < 400; ++frame)
            Frames(1);
    }
    void TearDown() override
    {
        if (Tool* tool = RightTool())
            if (TransformationTool* logic = tool->GetComponent<TransformationTool>())
                logic->ResetPointSetMode();
        m_panel.reset();
        HandToolTest::TearDown();
    }

    Raster Render()
    {
        SB::Camera& camera = *m_app.GetCore()->GetCamera();
        camera.SetPosition(m_viewpoint);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.LookAt(m_viewpoint + glm::vec3(0.0f, 1.0f, 0.0f));
        return m_app.OffScreenRender(kAlignPicture, false, 60.0f);
    }
    static glm::vec3 Centre(const ITransformation& placement)
    {
        const Box box = placement.GetBox();
        return placement.ModelToWorld((box.min + box.max) * 0.5f);
    }
    // A feature of the phantoms: a point of the data box, in box fractions.
    static glm::vec3 Feature(const ITransformation& placement, const glm::vec3& fraction)
    {
        const Box box = placement.GetBox();
        return placement.ModelToWorld(box.min + fraction * (box.max - box.min));
    }
    // The right tip at a world point (the scripted hands point along +y),
    // a frame there, then a trigger click.
    void ClickAt(const glm::vec3& world)
    {
        const SB::VRWorldTransform& transform = *m_app.GetCore()->GetVRWorldTransform();
        m_vr->Right()->SetPosition(transform.FromWorldPoint(world - glm::vec3(0.0f, 0.07f, 0.0f)));
        Frames(1);
        Click();
    }

    ITransformation* m_main = nullptr;
    ITransformation* m_attached = nullptr;
    glm::vec3 m_viewpoint{0.0f};
    std::unique_ptr<GUIElement> m_panel;
};

TEST_F(PointSetAlignmentApplicationTest, FourPairsOfClicksLayTheAttachedPhantomOnTheMainOne)
{
    TransformationTool* logic = RightTool()->GetComponent<TransformationTool>();
    auto* menu = dynamic_cast<TransformationToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    ASSERT_NE(logic, nullptr);
    ASSERT_NE(menu, nullptr);
    const int apart = ForegroundPixels(Render());
    ASSERT_GT(apart, 400) << "both phantoms are drawn";

    m_panel = menu->CreateMenu();
    ASSERT_NE(m_panel, nullptr);
    menu->EventReceiver_OnEvent(MakeGUIAction("enable_point_set", "2", 0.0f, true));
    ASSERT_EQ(logic->GetPointSetMode(), TransformationTool::kVolumePointSet);
    const glm::vec3 fractions[] = {{0.5f, 0.5f, 0.5f}, {0.9f, 0.5f, 0.5f}, {0.5f, 0.1f, 0.5f}, {0.5f, 0.5f, 0.95f}};
    for (const glm::vec3& f : fractions) {
        ClickAt(Feature(*m_attached, f));
        ClickAt(Feature(*m_main, f));
    }
    ASSERT_EQ(TransformationTool::GetPointPairs().size(), 5u);
    menu->EventReceiver_OnEvent(MakeGUIAction("confirm_point_set", "", 0.0f, false));

    EXPECT_TRUE(m_vr->Right()->pulses.empty());
    for (const glm::vec3& f : fractions)
        EXPECT_LT(glm::distance(Feature(*m_attached, f), Feature(*m_main, f)), 1e-3f);
    EXPECT_EQ(logic->GetPointSetMode(), TransformationTool::kPointSetOff);
    const auto* none = ToolMenuHandler::Find<CheckBox>(m_panel.get(), "point_checkbox_0");
    ASSERT_NE(none, nullptr);
    EXPECT_TRUE(none->IsChecked());

    // The two balls drawn as one: far fewer pixels than the two apart.
    Frames(2);
    const int together = ForegroundPixels(Render());
    EXPECT_GT(together, 0);
    EXPECT_LT(together, apart * 3 / 4) << "apart " << apart << ", together " << together;
}

TEST_F(PointSetAlignmentApplicationTest, SavingTheSurfaceAlignmentBakesItIntoTheStoredGeometry)
{
    VoxelProject* project = m_app.GetCore()->GetCurrentProject();
    ASSERT_NE(project, nullptr);
    const std::shared_ptr<MeshSet> set = project->GetMeshSetPtr();
    ASSERT_NE(set, nullptr);
    // A tetrahedron, uploaded as a generated surface is.
    MCMesh tetra;
    for (const glm::vec3& p : {glm::vec3(1.0f, 1.0f, 1.0f), glm::vec3(5.0f, 1.0f, 1.0f), glm::vec3(1.0f, 5.0f, 1.0f),
                               glm::vec3(1.0f, 1.0f, 5.0f)})
        tetra.vertices.push_back({p.x, p.y, p.z, 0u});
    tetra.vertexCount = 4;
    tetra.indices = {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3};
    tetra.triangleCount = 4;
    const std::atomic<bool> stop{false};
    auto moved = std::make_shared<SurfaceMesh>("aligned surface");
    moved->SetGeometry(tetra, stop);
    moved->Upload(true);
    auto still = std::make_shared<SurfaceMesh>("unmoved surface");
    still->SetGeometry(tetra, stop);
    still->Upload(true);
    set->AddMesh(moved);
    set->AddMesh(still);
    // The set moved by the alignment; the unmoved mesh undoes it.
    const glm::mat4 alignment = glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, -1.0f, 0.5f));
    set->SetTransform(alignment);
    still->SetTransform(glm::inverse(alignment));
    const glm::mat4 base = set->GetBaseTransform();
    const glm::mat4 combined = glm::inverse(base) * alignment * base;

    auto* menu = dynamic_cast<TransformationToolMenuHandler*>(RightTool()->GetComponent<ToolMenuHandler>());
    ASSERT_NE(menu, nullptr);
    menu->EventReceiver_OnEvent(MakeGUIAction("save_surface_alignment", "", 0.0f, false));

    EXPECT_EQ(set->GetTransform(), glm::mat4(1.0f));
    EXPECT_EQ(moved->GetTransform(), glm::mat4(1.0f));
    // A mesh whose combined transform was neutral is skipped, its own
    // transform left as it was.
    EXPECT_EQ(still->GetTransform(), glm::inverse(alignment));
    // The moved mesh's geometry carries the alignment; the other's is as it was.
    struct Case {
        const char* what;
        std::shared_ptr<SurfaceMesh> mesh;
        glm::mat4 expected;
    };
    const Case cases[] = {{"moved", moved, combined}, {"unmoved", still, glm::mat4(1.0f)}};
    for (const Case& c : cases) {
        ASSERT_TRUE(c.mesh->DownloadFromGpu(true)) << c.what;
        const float* words = c.mesh->GetVertices();
        ASSERT_NE(words, nullptr) << c.what;
        const int stride = c.mesh->GetRawWordsPerVertex();
        for (int v = 0; v < 4; ++v) {
            const MCVertex& original = tetra.vertices[static_cast<size_t>(v)];
            const glm::vec3 expected(c.expected * glm::vec4(original.x, original.y, original.z, 1.0f));
            const glm::vec3 got(words[v * stride], words[v * stride + 1], words[v * stride + 2]);
            EXPECT_LT(glm::distance(got, expected), 1e-4f) << c.what << " vertex " << v;
        }
    }
    // The moved mesh is stored with its baked geometry; the other is not
    // written.
    const ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    for (const Case& c : cases) {
        std::string key;
        ASSERT_TRUE(db.ExperimentKey(ProjectIO::MeshKey(ProjectIO::Keys::kMeshes, c.mesh->GetName()), key));
        ProjectIO::MeshRecord record;
        std::string problem;
        EXPECT_EQ(Meshes::ReadMeshRecord(db, key, record, problem), c.mesh == moved) << c.what << ": " << problem;
    }
}

} // namespace
} // namespace LumivoxTest
