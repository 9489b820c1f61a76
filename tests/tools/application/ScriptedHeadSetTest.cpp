// As a user does it: the application with its tool chain, a scripted head
// set whose right controller points at the floor, a teleport aim drawn
// off-screen, and the jump after the release.
#include "ApplicationTestSupport.h"

#include "support/ScriptedVR.h"
#include "tools/ScriptedHeadSet.h"

#include "tools/Toolchain.h"
#include "tools/components/TeleportComponent.h"

#include "app/core/vxApplication.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUILoader.h"
#include "app/vrscene/VRSelector.h"

#include <glm/gtc/matrix_transform.hpp>

namespace LumivoxTest {
namespace {

class ScriptedHeadSetTest : public InitialisedApplicationTest {
protected:
    void SetUp() override
    {
        Tools::RegisterServices();
        InitialisedApplicationTest::SetUp();
        m_vr = std::make_shared<ScriptedVR>();
        m_app.GetCore()->GetVRSelector()->SetVR(m_vr);
        // The head set is in use: the tool chain follows its controllers.
        m_app.GetCore()->SetUseVirtualDisplay(true);
        SB::VRWorldTransform* world = m_app.GetCore()->GetVRWorldTransform();
        world->SetRotation(0.0f);
        world->SetTranslation(glm::vec3(0.0f));
        m_vr->SetHeadPosition(glm::vec3(0.0f, 0.0f, 1.6f));
        // The right hand at the side, tilted 45 degrees toward the floor
        // ahead (+y).
        m_vr->Right()->SetPosition(glm::vec3(0.3f, 0.0f, 1.2f));
        m_vr->Right()->SetOrientation(glm::rotate(glm::mat4(1.0f), glm::radians(45.0f), glm::vec3(1.0f, 0.0f, 0.0f)));
        TakeTrackingSpace(m_app, 0.016f);
    }
    void Frames(int count, float dt)
    {
        for (int i = 0; i < count; ++i)
            m_app.Update(dt);
    }
    Toolchain* Chain() { return static_cast<Toolchain*>(m_app.GetToolchain().get()); }

    std::shared_ptr<ScriptedVR> m_vr;
};

TEST_F(ScriptedHeadSetTest, AnAimShowsTheDashedArcAndCrossAndTheReleaseJumpsInXAndYOnly)
{
    Frames(1, 0.016f);
    ASSERT_NE(Chain(), nullptr);
    ASSERT_EQ(Chain()->GetRightToolName(), "transformTool");
    auto* teleport = Chain()->GetActiveTool(m_vr->Right())->GetComponent<TeleportComponent>();
    ASSERT_NE(teleport, nullptr);

    teleport->Press();
    Frames(5, 0.02f);
    ASSERT_TRUE(teleport->IsTargetValid());
    const glm::vec3 target = teleport->GetTarget();
    EXPECT_GT(target.y, 0.5f);
    EXPECT_NEAR(target.z, 0.0f, 1e-4f);

    // Look down at the landing point from behind and above.
    SB::Camera& camera = *m_app.GetCore()->GetCamera();
    camera.SetPosition(target + glm::vec3(0.0f, -2.0f, 2.0f));
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.LookAt(target);
    const Raster picture = m_app.OffScreenRender(glm::ivec2(96, 96), false, 60.0f);
    ASSERT_TRUE(picture.Valid());
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("Accent");
    // Accent pixels: blue above green above red, as (76, 151, 189) is.
    int accentPixels = 0, centreAccent = 0;
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 96; ++x) {
            const uint8_t* p = picture.GetScanLinePtr(y, 0) + x * 3;
            const bool isAccent = p[2] > p[1] && p[1] > p[0] + 20 && p[2] > 60;
            accentPixels += isAccent;
            centreAccent += isAccent && std::abs(x - 48) < 12 && std::abs(y - 48) < 12;
        }
    }
    EXPECT_GT(accent.b, accent.r);
    EXPECT_GT(accentPixels, 30) << "the arc, cross and walking area";
    EXPECT_GT(centreAccent, 5) << "the landing cross at the centre";

    Frames(20, 0.02f); // held for 0.5 s in all
    const glm::vec3 head = m_app.GetCore()->GetVRWorldTransform()->GetWorldHeadPosition();
    const glm::vec3 aimed = teleport->GetTarget();
    teleport->Unpress();
    Frames(4, 0.02f);
    EXPECT_FALSE(m_app.GetCore()->GetVRWorldTransform()->IsTranslationAnimating());
    Frames(2, 0.02f); // 0.12 s after the release
    EXPECT_TRUE(m_app.GetCore()->GetVRWorldTransform()->IsTranslationAnimating());
    Frames(100, 0.02f);
    const glm::vec3 moved = m_app.GetCore()->GetVRWorldTransform()->GetTranslation();
    EXPECT_NEAR(moved.x, aimed.x - head.x, 1e-4f);
    EXPECT_NEAR(moved.y, aimed.y - head.y, 1e-4f);
    EXPECT_EQ(moved.z, 0.0f);
}

} // namespace
} // namespace LumivoxTest
