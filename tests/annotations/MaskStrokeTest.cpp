// Mask strokes in the world state's slot 17: they travel as 84 bytes each
// behind a count that another user wrote, so a count the bytes cannot hold
// is refused before anything is allocated.
#include "annotations/MaskStroke.h"

#include "foundation/MessageBox.h"
#include "statesync/DynamicState.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Takes over the message box handler, so that a dialog is recorded and answered with cancel
// instead of waiting for a user.
class MaskStrokeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_reports.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
    }
    // The handler captures this fixture, so it has to be removed before the fixture is destroyed.
    void TearDown() override { SB::SetMessageBoxHandler({}); }

    static constexpr int kSlot = StateSync::DynamicState::MaskStrokes;
    std::vector<std::string> m_reports;
};

TEST_F(MaskStrokeTest, StrokesTravelAs84BytesEachAndComeBackAsTheyWere)
{
    MaskStroke stroke;
    stroke.positionAndRadius = glm::vec4(1.0f, -2.0f, 3.5f, 0.25f);
    stroke.flags = 1024 + 7;
    stroke.rotation[1][2] = 4.0f;
    stroke.rotation[3][3] = 1.0f; // the brush type
    StateSync::DynamicState buffer;
    buffer.SetSlot(kSlot, std::vector<MaskStroke>{stroke, MaskStroke()});
    // The count takes 4 bytes, then come two strokes of 84: 172 in total.
    ASSERT_EQ(buffer.SlotBytes(kSlot).size(), 4 + 2 * kMaskStrokeSize);
    uint32_t flags = 0;
    // The flags follow the count (4 bytes) and the position with radius (16 bytes).
    std::memcpy(&flags, buffer.SlotBytes(kSlot).data() + 4 + 16, 4);
    EXPECT_EQ(flags, 1031u);

    std::vector<MaskStroke> read;
    ASSERT_TRUE(buffer.GetSlot(kSlot, read));
    EXPECT_EQ(read, (std::vector<MaskStroke>{stroke, MaskStroke()}));
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(MaskStrokeTest, ACountTheSlotCannotHoldIsRefusedAndLogged)
{
    StateSync::DynamicState buffer;
    buffer.SetSlot(kSlot, std::vector<MaskStroke>{MaskStroke()});
    // The slot holds one stroke: 2 is just one too many, 1000000 would mean a huge allocation, and
    // -1 would turn enormous as an unsigned size.
    for (int32_t count : {2, 1000000, -1}) {
        SCOPED_TRACE(count);
        std::string bytes(buffer.SlotBytes(kSlot));
        std::memcpy(bytes.data(), &count, 4);
        StateSync::DynamicState forged;
        forged.SetSlotBytes(kSlot, bytes);

        // Filled beforehand to show that a refused read leaves the caller's vector untouched.
        std::vector<MaskStroke> read(3);
        read[0].flags = 9;
        LumivoxTest::LogCapture log;
        m_reports.clear();
        EXPECT_FALSE(forged.GetSlot(kSlot, read));
        EXPECT_EQ(read.size(), 3u) << "left as it was";
        EXPECT_EQ(read[0].flags, 9u);
        EXPECT_TRUE(log.Contains("does not hold a whole value")) << log.Text();
        // A peer's bytes raise no assertion dialog.
        EXPECT_TRUE(m_reports.empty());
    }
}

} // namespace
