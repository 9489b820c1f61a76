// A narration as a user makes one: the application, with a project open,
// records after the countdown while the project is turned and the voice
// arrives, the recording is stopped and saved into the narration library,
// and a fresh start of the application plays it back to the last turn and
// the last voice buffer.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"

#include "libraries/NarrationFile.h"
#include "libraries/NarrationLibrary.h"
#include "narration/NarrationPlayer.h"

#include "projects/BaseProject.h"

#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "statesync/GlobalBlock.h"

#include "foundation/FileSystem.h"
#include "foundation/MemoryReservation.h"
#include "foundation/TaskManager.h"

#include <glm/gtc/matrix_transform.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

constexpr float kFrame = 1.0f / 60.0f;

class NarrationRecordingTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void Frame()
    {
        m_app.Update(kFrame);
        m_app.DrawAll();
    }
    // Frames until `done` holds, at most `limit`.
    template <typename Condition>
    bool FramesUntil(Condition done, int limit)
    {
        for (int i = 0; i < limit; ++i) {
            if (done())
                return true;
            Frame();
        }
        return done();
    }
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
    Core& TheCore() { return *m_app.GetCore(); }
};

TEST_F(NarrationRecordingTest, RecordedSavedAndPlayedAfterAFreshStart)
{
    ASSERT_TRUE(m_app.OpenProjectByPath(MakePhantom()));
    ASSERT_TRUE(FramesUntil([&] { return TheCore().GetProject() != nullptr; }, 600));
    BaseProject& project = *TheCore().GetProject();
    ASSERT_EQ(project.GetProjectName(), "phantom");

    NarrationPlayer& player = *TheCore().GetNarrationPlayer();
    player.RecordWithCountdown("talk");
    ASSERT_TRUE(FramesUntil([&] { return player.GetState() == NarrationPlayer::kRecording; }, 240));

    // 2.5 seconds: the project turns, the voice arrives every fifth frame.
    MultiplayerClient& client = *TheCore().GetMultiplayerClient();
    glm::mat4 last(1.0f);
    std::vector<int16_t> voice(1354);
    for (int frame = 0; frame < 150; ++frame) {
        last = glm::rotate(glm::mat4(1.0f), 0.02f * static_cast<float>(frame + 1), glm::vec3(0.0f, 0.0f, 1.0f));
        project.GetTransformation()->SetTransform(last);
        client.UpdateProjectTransform(project.GetTransformation()->GetTransform());
        if (frame % 5 == 0) {
            for (size_t i = 0; i < voice.size(); ++i)
                voice[i] = static_cast<int16_t>(frame * 10 + static_cast<int>(i % 7));
            client.UpdateAudioBuffer(voice.data(), 2708, frame * kFrame);
        }
        Frame();
    }
    last = project.GetTransformation()->GetTransform();
    const std::vector<int16_t> lastVoice = voice;
    ASSERT_TRUE(player.StopRecording());
    ASSERT_NE(player.GetThumbnail().GetSize(), 0u) << "the preview was rendered";
    player.SaveRecording();

    const std::filesystem::path file = m_home.Path() / "var" / "lib" / "Lumivox" / "narration" / "talk.vxn";
    ASSERT_TRUE(std::filesystem::exists(file));
    NarrationFile saved;
    ASSERT_TRUE(NarrationFile::Read(SB::FileSystem::OpenFile(file.string(), SB::IFile::FILE_READ,
                                                             SB::Location::WorkingDir),
                                    saved));
    EXPECT_EQ(saved.projectNames, std::vector<std::string>{"phantom"});
    EXPECT_EQ(saved.narration.narrationDurationSeconds, 2);
    const Raster preview = TheCore().GetNarrationLibrary()->GetThumbnailImage("narration/talk.vxn");
    ASSERT_TRUE(preview.Valid());
    EXPECT_EQ(preview.GetSize(), glm::ivec3(160, 90, 1));

    // A fresh start finds it in the library and plays it to its end.
    m_app.Reset();
    m_app.SetDPI(72, 72);
    m_app.SetHasGlfw(true);
    ASSERT_EQ(m_app.Init(), 0);
    ASSERT_TRUE(TheCore().IsFullMode());
    NarrationPlayer& fresh = *TheCore().GetNarrationPlayer();
    ASSERT_EQ(fresh.GetRecordingNames(), std::vector<std::string>{"talk"});
    ASSERT_TRUE(fresh.Play("talk"));
    ASSERT_TRUE(FramesUntil([&] { return fresh.GetState() == NarrationPlayer::kIdle; }, 400));
    const StateSync::WorldState& world = TheCore().GetWorldState();
    const glm::mat4 played = world.Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_FLOAT_EQ(played[i][j], last[i][j]) << i << "," << j;
    std::vector<int16_t> heard(1354);
    std::memcpy(heard.data(), world.AudioBlock(), 2708);
    EXPECT_EQ(heard, lastVoice);
}

} // namespace
