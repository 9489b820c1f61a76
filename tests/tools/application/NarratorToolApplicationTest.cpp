// The narrator tool as a presenter uses it on the scripted head set: with a
// converted project open, the right hand records from the radial menu,
// stops, saves, finds the recording in its panel's list and plays it back.
#include "NarratorToolTestSupport.h"

#include "app/menus/MenuStateMachine.h"
#include "render/GeometryRenderer.h"

#include "foundation/MemoryReservation.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include <filesystem>

namespace LumivoxTest {
namespace {

class NarratorToolApplicationTest : public NarratorToolTest {
protected:
    // A small 8-bit volume project, filed where the test keeps its data.
    std::string MakePhantom()
    {
        const std::filesystem::path folder = m_home.Path() / "data";
        ProjectIO::Project project = ProjectIO::CreateProject(folder, "phantom");
        project.Init(ProjectIO::UINT8, ProjectIO::Channels(1), glm::ivec3(16), 1, 0);
        Raster block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(16));
        for (uint64_t i = 0; i < block.GetDataSize(); ++i)
            block.GetData()[i] = static_cast<uint8_t>(i % 251);
        EXPECT_TRUE(project.AddBlock(block, 0, 0, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        return (folder / "phantom" / "phantom.vxg").string();
    }
    template <typename Condition>
    bool FramesUntil(Condition done, int limit)
    {
        for (int i = 0; i < limit && !done(); ++i)
            Frames(1);
        return done();
    }
    // The thumb towards a direction and a touchpad click, as the hand does.
    void Choose(int direction)
    {
        static const glm::vec2 kThumb[] = {{0.0f, 0.9f}, {0.0f, -0.9f}, {-0.9f, 0.0f}, {0.9f, 0.0f}};
        RadialClick(kThumb[direction].x, kThumb[direction].y);
    }
};

TEST_F(NarratorToolApplicationTest, ARecordingIsMadeSavedListedAndPlayedFromTheRadialMenu)
{
    using Dir = RadialMenuComponent;
    ASSERT_TRUE(m_app.OpenProjectByPath(MakePhantom()));
    ASSERT_TRUE(FramesUntil([&] { return TheCore().GetProject() != nullptr; }, 600));
    ASSERT_TRUE(BuildPanel());
    Frames(1);
    ASSERT_EQ(Radial()->GetLabel(Dir::kDown), "Record");

    Choose(Dir::kDown);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kIdle) << "the countdown runs";
    ASSERT_TRUE(FramesUntil([&] { return Player().GetState() == NarrationPlayer::kRecording; }, 3.2f / kFrame));
    EXPECT_EQ(Player().GetCurrentRecordingName(), "phantom");
    Frames(10);
    // The red light at the controller, drawn in the frame's own geometry.
    GeometryRenderer& renderer = *TheCore().GetGeometryRenderer();
    renderer.Clear(false);
    Logic()->Update(kFrame);
    bool red = false;
    for (int32_t index : renderer.GetPointIndices())
        red = red || (renderer.GetVertices()[index].r > 0 && renderer.GetVertices()[index].g == 0);
    EXPECT_TRUE(red);
    EXPECT_EQ(Radial()->GetLabel(Dir::kDown), "Stop");

    Choose(Dir::kDown);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::kAwaitingSave);
    Frames(1);
    EXPECT_EQ(Radial()->GetLabel(Dir::kUp), "Save");
    EXPECT_EQ(Radial()->GetLabel(Dir::kDown), "Delete");
    EXPECT_TRUE(TheCore().GetVirtualDisplay()->IsViewVisible(kRightRadialView));
    EXPECT_EQ(TheCore().GetMenuStateMachine()->GetRadialMenu(false), Radial()->GetRadialElement());

    Choose(Dir::kUp);
    ASSERT_EQ(Player().GetState(), NarrationPlayer::kIdle);
    const SB::Path saved = Narrations().GetPathFromFilename("phantom.vxn");
    ASSERT_FALSE(saved.empty());
    EXPECT_TRUE(SB::FileSystem::IsFile(SB::FileSystem::GetAbsolutePath(saved, SB::Location::ProgramData)));
    Frames(1);
    bool listed = false;
    for (const Row& row : Rows())
        listed = listed || (row.text == "phantom" && row.action == "selected_recording");
    EXPECT_TRUE(listed);

    Act("selected_recording", "phantom");
    Frames(1);
    ASSERT_EQ(Radial()->GetLabel(Dir::kUp), "Play");
    Choose(Dir::kUp);
    EXPECT_EQ(Player().GetState(), NarrationPlayer::kPlaying);
    EXPECT_EQ(Player().GetPlayingNarrationName(), "phantom");
}

} // namespace
} // namespace LumivoxTest
