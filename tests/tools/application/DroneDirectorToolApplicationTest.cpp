// The drone director tool as a user works it: in the application on the
// scripted head set, in a session, the right hand on "DroneDirectorTool"
// pulls the trigger, moves 0.3 m along x over 15 frames and lets go; the
// studio camera followed the stick and stays above its end, switched on,
// its pose shared once. Then a radial click on the left turns the camera to
// the data, which the panel shows in its next frame.
#include "DroneDirectorToolTestSupport.h"

#include "support/GlmExpect.h"

namespace LumivoxTest {
namespace {

TEST_F(DroneDirectorToolTest, PlaceTheStudioCameraThenFocusOnTheData)
{
    m_client->SetState(MultiplayerClient::kStateConnected);
    Camera().SetDroneEnabled(false);
    Camera().SetFocusMode(0);
    BuildPanel();
    Frames(1);
    const float length = Logic()->GetStickLength();
    // The controller points along +y: the stick's end lies `length` beyond
    // the tip along +y.
    const glm::vec3 reach(0.0f, length, 0.0f);

    MoveTipTo(glm::vec3(0.0f));
    m_vr->Queue(ScriptedVR::Press, true, kTrigger);
    m_client->geometry.clear();
    Frames(1);
    for (int frame = 1; frame <= 15; ++frame) {
        SCOPED_TRACE(frame);
        const glm::vec3 tip(0.02f * static_cast<float>(frame), 0.0f, 0.0f);
        MoveTipTo(tip);
        m_client->geometry.clear();
        Frames(1);
        ExpectVecNear(Camera().GetDronePosition(), tip + reach + glm::vec3(0.0f, 0.0f, 0.05f), 1e-5f);
        ASSERT_EQ(m_client->geometry.size(), 1u) << "one shared text a frame";
        const std::vector<std::vector<std::string>> strips = CylinderStrips(m_client->geometry[0]);
        ASSERT_EQ(strips.size(), 1u) << m_client->geometry[0];
        EXPECT_EQ(strips[0], (std::vector<std::string>{StickVertex(tip), StickVertex(tip + reach)}));
    }
    EXPECT_TRUE(m_client->droneTransforms.empty()) << "shared on release only";

    m_vr->Queue(ScriptedVR::Unpress, true, kTrigger);
    Frames(1);
    const glm::vec3 end(0.3f, length, 0.05f);
    ExpectVecNear(Camera().GetDronePosition(), end, 1e-5f);
    EXPECT_TRUE(Camera().GetIsDroneEnabled());
    ASSERT_EQ(m_client->droneTransforms.size(), 1u);
    ExpectVecNear(glm::vec3(m_client->droneTransforms[0][3]), end, 1e-5f);
    m_client->geometry.clear();
    Frames(2);
    ExpectVecNear(Camera().GetDronePosition(), end, 1e-5f);
    EXPECT_EQ(m_client->droneTransforms.size(), 1u);
    for (const std::string& text : m_client->geometry)
        EXPECT_TRUE(CylinderStrips(text).empty()) << "the stick is put away";

    RadialClick(-0.9f, 0.0f);
    EXPECT_EQ(Radial()->GetLabel(RadialMenuComponent::kLeft), "Focus On User");
    EXPECT_EQ(Camera().GetFocusMode(), 1);
    Frames(1);
    EXPECT_EQ(Text("label_focus_name"), "Data");
}

} // namespace
} // namespace LumivoxTest
