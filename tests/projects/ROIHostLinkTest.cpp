// The ROI manager's host as the projects make it: the shared ROI box and the
// mask strokes through the multiplayer client's world state, the key frames
// of the core, and a volume project's renderer, meshes and statistics plot.
#include "projects/ROIHostLink.h"

#include "ProjectDrawTestSupport.h"
#include "VoxelProjectTestSupport.h"

#include "annotations/ROIManager.h"

#include "analysis/MVDVisualization.h"

#include "narration/KeyFrameManager.h"

#include "meshes/MeshSet.h"

#include "foundation/MessageBox.h"
#include "statesync/DynamicState.h"

#include "support/KeyFrameMarker.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace LumivoxTest;

namespace {

constexpr int kStrokeSlot = StateSync::DynamicState::MaskStrokes;

class ROIHostLinkTest : public ProjectGLTest {};

TEST_F(ROIHostLinkTest, TheSessionsBoxAndStrokesGoThroughTheClient)
{
    ROIHostLink link(m_core.get());
    RecordingMultiplayerClient& client = m_core->Client();
    EXPECT_FALSE(link.IsSessionActive());
    client.SetState(2);
    EXPECT_TRUE(link.IsSessionActive());

    link.UpdateROI(glm::vec3(1.0f), glm::vec3(2.0f, 3.0f, 4.0f), true, true);
    client.EchoOutgoingUpdate();
    EXPECT_EQ(client.World().Get<glm::vec3>(StateSync::GlobalBlock::ROI, 1), glm::vec3(2.0f, 3.0f, 4.0f));
    const IROIHost::SessionRoi shared = link.GetSessionRoi();
    EXPECT_EQ(shared.min, glm::vec3(1.0f));
    EXPECT_TRUE(shared.saved && shared.overlap);

    // Strokes are taken once; the slot then holds an empty list.
    MaskStroke stroke;
    stroke.flags = 3;
    client.World().Dynamic().SetSlot(kStrokeSlot, std::vector<MaskStroke>{stroke, stroke});
    EXPECT_EQ(link.TakeMaskStrokes().size(), 2u);
    EXPECT_TRUE(link.TakeMaskStrokes().empty());
    std::vector<MaskStroke> left{stroke};
    ASSERT_TRUE(client.World().Dynamic().GetSlot(kStrokeSlot, left));
    EXPECT_TRUE(left.empty());

    // A forged count is refused and the slot emptied, so it is not met again.
    std::string forged(client.World().Dynamic().SlotBytes(kStrokeSlot));
    const int32_t count = 50;
    std::memcpy(forged.data(), &count, 4);
    client.World().Dynamic().SetSlotBytes(kStrokeSlot, forged + std::string(kMaskStrokeSize, '\0'));
    SB::SetMessageBoxHandler([](const SB::MessageBoxRequest&) { return int(SB::MB_RESULT_CANCEL); });
    LogCapture log;
    EXPECT_TRUE(link.TakeMaskStrokes().empty());
    SB::SetMessageBoxHandler({});
    EXPECT_TRUE(log.Contains("does not hold a whole value")) << log.Text();
    EXPECT_EQ(client.World().Dynamic().SlotBytes(kStrokeSlot).size(), 4u);
}

TEST_F(ROIHostLinkTest, AStrokeIsSentOnlyInASessionAsItsStateIdAndBytes)
{
    RecordingMultiplayerClient& client = m_core->Client();
    MaskStroke stroke;
    stroke.positionAndRadius = glm::vec4(1.0f, 2.0f, 3.0f, 4.0f);
    stroke.flags = 1024 + 5;
    client.UpdateRoiMask(stroke);
    EXPECT_TRUE(client.TakeOutgoingUpdate().empty()) << "no session";
    for (int state : {2, 3}) {
        client.SetState(state);
        client.UpdateRoiMask(stroke);
        const std::string sent = client.TakeOutgoingUpdate();
        ASSERT_EQ(sent.size(), 88u) << state;
        int32_t id = 0;
        uint32_t flags = 0;
        std::memcpy(&id, sent.data(), 4);
        std::memcpy(&flags, sent.data() + 4 + 16, 4);
        EXPECT_EQ(id, 516);
        EXPECT_EQ(flags, 1029u);
    }
}

TEST_F(ROIHostLinkTest, KeyFramesAndTheVolumeProjectsPartsAreReached)
{
    ROIHostLink link(m_core.get());
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    LumivoxTest::StandOnWorldStateKeyFrame(keyFrames, m_core->GetWorldState(), 100, 5);
    keyFrames.SetTime(105, false);
    link.StoreWorldStateInCurrentKeyFrame();
    EXPECT_FALSE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 100)) << "no key frame covers the current time";
    keyFrames.SetTime(104, false);
    link.StoreWorldStateInCurrentKeyFrame();
    EXPECT_TRUE(LumivoxTest::KeyFrameHoldsMarker(keyFrames, 100));
    EXPECT_EQ(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{100, 5}}));
    EXPECT_FALSE(link.GetIsCapturing());
    keyFrames.SetIsCapturing(true);
    EXPECT_TRUE(link.GetIsCapturing());

    TestVoxelProject project(m_core.get(), false);
    project.Init();
    project.MakeMeshSet();
    EXPECT_EQ(link.GetDenseRenderer(&project), project.GetDenseRenderer());
    EXPECT_EQ(link.GetMeshSet(&project), project.GetMeshSetPtr().get());
    EXPECT_EQ(link.GetDenseRenderer(nullptr), nullptr);
    project.GetMultivariateDataMap().erase(MVD::DataSource::MaskStatistics);
    link.ClearMaskStatisticsPlot(&project);
    const auto plot = project.GetMultivariateDataMap().at(MVD::DataSource::MaskStatistics);
    ASSERT_NE(plot, nullptr);
    // The plot is emptied: its columns lose their values, and keep them.
    const auto column = std::make_shared<MVD::FloatColumn>("Volume");
    MVD::Dataset dataset("Mask Statistics", {column});
    dataset.AddRow("3", {"2.5"});
    plot->SetDataset(dataset);
    link.ClearMaskStatisticsPlot(&project);
    EXPECT_EQ(column->GetSize(), 0u);
    EXPECT_EQ(plot->GetDataset().GetColumns().size(), 1u);
}

// A box set on the project's ROI manager is drawn by the project's frame as
// its outline with corner markers, and not while a key-frame capture runs.
// The lines are 0.002 wide: a one-degree view from (0, -5, 0) along +y
// shows about 0.09 units around the origin, where the box's lower front
// edge runs across the picture.
class ROIOutlineTest : public ProjectDrawTest {
protected:
    std::vector<uint8_t> NarrowFrame(BaseProject& project)
    {
        project.Update(1.0f / 60.0f);
        m_camera.SetPerspective(1.0f, 1.0f);
        m_camera.UpdateProjection();
        return DrawIntoTarget(m_target, kSize, *project.GetGrFront(), m_camera);
    }
    // Pixels in the box's rust red (158, 43, 17), however dimmed: red well
    // above green and blue, within `radius` of `centre`.
    static int CountRed(const std::vector<uint8_t>& pixels, glm::ivec2 centre, int radius)
    {
        int count = 0;
        for (int y = std::max(0, centre.y - radius); y <= std::min(kSize - 1, centre.y + radius); ++y)
            for (int x = std::max(0, centre.x - radius); x <= std::min(kSize - 1, centre.x + radius); ++x) {
                const uint8_t* p = &pixels[static_cast<size_t>((y * kSize + x) * 4)];
                count += p[0] > 40 && p[0] > 2 * p[1] + 10 && p[0] > 2 * p[2] + 10;
            }
        return count;
    }
    static int CountRed(const std::vector<uint8_t>& pixels) { return CountRed(pixels, glm::ivec2(kSize / 2), kSize); }
};

TEST_F(ROIOutlineTest, AShownBoxIsDrawnAsItsOutline)
{
    TestVoxelProject project(m_core.get(), false);
    project.Init();
    ConfigManager::SetBoolVariable("roiShowDimensions", false);
    const int before = CountRed(NarrowFrame(project));

    ROIManager& roi = *project.GetROIManager();
    roi.SetRoiBB(glm::vec3(-0.5f, -0.5f, 0.0f), glm::vec3(0.5f, 0.5f, 1.0f), true);
    const std::vector<uint8_t> shown = NarrowFrame(project);
    EXPECT_GT(CountRed(shown), before + 20) << "the outline and marker in the box's red";
    // The edge at z = 0 (with its midpoint's marker) crosses the picture;
    // the box's inside above it and the outside below stay clear.
    EXPECT_GT(CountRed(shown, glm::ivec2(8, kSize / 2), 2), 0);
    EXPECT_GT(CountRed(shown, glm::ivec2(kSize - 8, kSize / 2), 2), 0);
    EXPECT_EQ(CountRed(shown, glm::ivec2(kSize / 2, kSize - 10), 6), 0);
    EXPECT_EQ(CountRed(shown, glm::ivec2(kSize / 2, 10), 6), 0);

    m_core->GetKeyFrameManager()->SetIsCapturing(true);
    EXPECT_EQ(CountRed(NarrowFrame(project)), before);
    EXPECT_EQ(roi.GetHighlightedCornerIndex(), -1);
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
    ConfigManager::SetBoolVariable("roiShowDimensions", true);
}

} // namespace
