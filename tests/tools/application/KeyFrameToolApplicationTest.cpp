// The key-frame tool as a user works it: in the application on the
// scripted head set, the right hand on "KeyFrameTool" over an open project,
// a trigger click captures a key frame, the touchpad held with the thumb to
// the right for a second moves the time on, a second click captures again;
// the menu's timeline shows both, the controller's screen shows text and
// the menu's jump goes back to the first key frame's state.
#include "KeyFrameToolTestSupport.h"

#include "foundation/Raster.h"
#include "gui/Timeline.h"
#include "render/FBO.h"
#include "render/FrameOps.h"

#include <cstdint>

namespace LumivoxTest {
namespace {

// Texels of the screen brighter than the cleared ground.
int LitTexels(SB::FBO& screen)
{
    int width = 0;
    int height = 0;
    screen.GetSize(width, height);
    screen.BindColorTexture(0);
    const Raster picture = SB::FrameOps::ReadBoundTexture(glm::ivec2(width, height), false);
    const auto* bytes = static_cast<const uint8_t*>(picture.GetData());
    if (!bytes)
        return 0;
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    int lit = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint8_t* texel = bytes + y * rowBytes + x * 3;
            lit += texel[0] + texel[1] + texel[2] > 150 ? 1 : 0;
        }
    return lit;
}

TEST_F(KeyFrameToolTest, CaptureStepCaptureAndJumpBack)
{
    BuildPanel();
    Click();
    EXPECT_EQ(Times(), (std::map<int, int>{{0, 0}}));

    // The touchpad pressed with the thumb to the right: the radial menu
    // opens on the right direction; one second of frames, then released.
    m_vr->Right()->SetThumb(0.9f, 0.0f, VRController::kTouched);
    m_vr->Queue(ScriptedVR::Press, true, kTouchpad);
    Frames(50);
    m_vr->Queue(ScriptedVR::Unpress, true, kTouchpad);
    Frames(1);
    m_vr->Right()->SetThumb(0.0f, 0.0f, 0);
    EXPECT_EQ(Manager().GetTime(), 2000);
    EXPECT_FALSE(Logic()->IsIncreaseHeld());
    Frames(10);
    EXPECT_EQ(Manager().GetTime(), 2000) << "the release stopped the stepping";

    Click();
    EXPECT_EQ(Times(), (std::map<int, int>{{0, 0}, {2000, 0}}));
    Timeline& timeline = *Element<Timeline>("keyframe_timeline");
    EXPECT_NE(timeline.FindElement("keyframe_event_0"), nullptr);
    EXPECT_NE(timeline.FindElement("keyframe_event_2000"), nullptr);

    ASSERT_NE(Scene()->GetDisplay(), nullptr);
    EXPECT_EQ(Scene()->GetDisplayText(), KeyFrameToolScene::DisplayText(2000, " #2 "));
    EXPECT_GT(LitTexels(*Scene()->GetDisplay()), 100) << "the screen's text";

    // A later change of the session is undone by the jump to the first key
    // frame, whose state is applied.
    TheCore().GetMultiplayerClient()->UpdateRotationCount(7);
    Act("jump_previous");
    EXPECT_EQ(Manager().GetTime(), 0);
    EXPECT_EQ(RotationCount(), 0);
}

} // namespace
} // namespace LumivoxTest
