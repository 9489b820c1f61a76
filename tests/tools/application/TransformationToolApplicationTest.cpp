// The transformation tool as a user works it: a converted phantom open in
// the application on the scripted head set, the right hand on
// "transformTool" grabs the volume with the grip and carries it 10 cm
// along world x, and the volume is drawn further right; then both hands
// grab it and move apart to twice their distance, which doubles its scale.
#include "PhantomProjectSupport.h"
#include "tools/HandToolTest.h"
#include "tools/scenetools/TransformationTool.h"

#include "app/core/Core.h"
#include "foundation/Camera.h"
#include "foundation/Raster.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_access.hpp>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace LumivoxTest {
namespace {

constexpr int kGrip = VRController::GripButton;
const glm::ivec2 kPicture(640, 480);

class TransformationToolApplicationTest : public HandToolTest {
protected:
    void SetUp() override
    {
        HandToolTest::SetUp();
        if (HasFatalFailure())
            return;
        const std::string path = WritePhantomProject(m_home.Path());
        ASSERT_TRUE(m_app.OpenProjectByPath(path));
        for (int frame = 0; frame < 100 && !m_app.GetCore()->GetCurrentProject(); ++frame)
            Frames(1);
        m_project = m_app.GetCore()->GetCurrentProject();
        ASSERT_NE(m_project, nullptr);
        m_viewpoint = BoxCentre() - glm::vec3(0.0f, 1.5f, 0.0f);
        // Frames drawn until the volume shows.
        for (int frame = 0; frame < 60 && Foreground(Render()) < 200; ++frame)
            Frames(1);
        ASSERT_GE(Foreground(Render()), 200) << "the phantom is drawn";
        if (Chain()->GetRightToolName() != Toolchain::kDefaultTool)
            TakeRightTool(Toolchain::kDefaultTool);
        ASSERT_NE(RightTool()->GetComponent<TransformationTool>(), nullptr);
    }

    // The picture from 1.5 m before the place the phantom opens at, looking
    // ahead (+y) with z up: world x runs to the right of the picture.
    Raster Render()
    {
        SB::Camera& camera = *m_app.GetCore()->GetCamera();
        camera.SetPosition(m_viewpoint);
        camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
        camera.LookAt(m_viewpoint + glm::vec3(0.0f, 1.0f, 0.0f));
        return m_app.OffScreenRender(kPicture, false, 60.0f);
    }
    static int Foreground(const Raster& picture, glm::vec2* centroid = nullptr)
    {
        return ForegroundPixels(picture, centroid);
    }
    // The hand's tip at a world point (the scripted hands point along +y).
    void TipTo(bool rightHand, const glm::vec3& world)
    {
        const auto& controller = rightHand ? m_vr->Right() : m_vr->Left();
        const SB::VRWorldTransform& transform = *m_app.GetCore()->GetVRWorldTransform();
        controller->SetPosition(transform.FromWorldPoint(world - glm::vec3(0.0f, 0.07f, 0.0f)));
    }
    void MoveAlongWorld(bool rightHand, const glm::vec3& by)
    {
        const auto& controller = rightHand ? m_vr->Right() : m_vr->Left();
        const SB::VRWorldTransform& transform = *m_app.GetCore()->GetVRWorldTransform();
        controller->SetPosition(transform.FromWorldPoint(transform.ToWorldPoint(controller->GetPosition()) + by));
    }
    glm::vec3 BoxCentre()
    {
        const Box box = m_project->GetTransformation()->GetBox();
        return m_project->GetTransformation()->ModelToWorld((box.min + box.max) * 0.5f);
    }

    glm::vec3 m_viewpoint{0.0f};
};

TEST_F(TransformationToolApplicationTest, OneHandCarriesThePhantomAndTwoHandsScaleIt)
{
    ITransformation& placement = *m_project->GetTransformation();
    glm::vec2 before(0.0f);
    ASSERT_GT(Foreground(Render(), &before), 0);
    const glm::mat4 start = placement.GetTransform();

    // The grip with the tip inside the box, the hand 10 cm along world x
    // over 10 frames, the release.
    TipTo(true, BoxCentre());
    Frames(1);
    m_vr->Queue(ScriptedVR::Press, true, kGrip);
    Frames(1);
    for (int i = 0; i < 10; ++i) {
        MoveAlongWorld(true, glm::vec3(0.01f, 0.0f, 0.0f));
        Frames(1);
    }
    m_vr->Queue(ScriptedVR::Unpress, true, kGrip);
    Frames(1);

    const glm::mat4 moved = placement.GetTransform();
    for (int column = 0; column < 3; ++column)
        EXPECT_LT(glm::length(moved[column] - start[column]), 1e-4f) << "rotation and scale unchanged";
    const glm::vec3 shift = glm::vec3(moved[3]) - glm::vec3(start[3]);
    EXPECT_NEAR(shift.x, 0.1f, 1e-4f);
    EXPECT_NEAR(shift.y, 0.0f, 1e-4f);
    EXPECT_NEAR(shift.z, 0.0f, 1e-4f);
    glm::vec2 after(0.0f);
    ASSERT_GT(Foreground(Render(), &after), 0);
    EXPECT_GT(after.x, before.x + 10.0f) << "drawn further right (about 28 pixels)";

    // Both grips inside the box, 20 cm apart along x; then 40 cm apart.
    if (Chain()->GetRightToolName() != Toolchain::kDefaultTool)
        TakeRightTool(Toolchain::kDefaultTool);
    ASSERT_EQ(Chain()->GetLeftToolName(), Toolchain::kDefaultTool);
    const float scale = placement.GetScale();
    const glm::vec3 centre = BoxCentre();
    TipTo(true, centre + glm::vec3(0.1f, 0.0f, 0.0f));
    TipTo(false, centre - glm::vec3(0.1f, 0.0f, 0.0f));
    Frames(1);
    m_vr->Queue(ScriptedVR::Press, true, kGrip);
    Frames(1);
    m_vr->Queue(ScriptedVR::Press, false, kGrip);
    Frames(1);
    for (int i = 0; i < 10; ++i) {
        MoveAlongWorld(true, glm::vec3(0.01f, 0.0f, 0.0f));
        MoveAlongWorld(false, glm::vec3(-0.01f, 0.0f, 0.0f));
        Frames(1);
    }
    EXPECT_NEAR(placement.GetScale(), 2.0f * scale, 1e-4f);
    m_vr->Queue(ScriptedVR::Unpress, false, kGrip);
    m_vr->Queue(ScriptedVR::Unpress, true, kGrip);
    Frames(1);
    EXPECT_NEAR(placement.GetScale(), 2.0f * scale, 1e-4f) << "kept after the release";
}

} // namespace
} // namespace LumivoxTest
