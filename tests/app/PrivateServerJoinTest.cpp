// The core's join object of private-server launches: the launch-command
// handler asks the room service (the scripted one) through the core's
// room-service client, and a server of this build is joined after the
// narration has stopped.
#include "app/core/Core.h"
#include "app/core/CorePrivateServerJoin.h"
#include "app/core/DDEHandler.h"
#include "narration/AudioRecorder.h"
#include "narration/NarrationPlayer.h"
#include "multiplayer/ServerSecretaryRelay.h"
#include "online/ServiceAddresses.h"
#include "online/UrlRequestPool.h"

#include "support/FakeWebService.h"
#include "support/GLContextFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using LumivoxTest::FakeWebService;

// Runs a whole core against a scripted room service and a temporary home folder, with message
// boxes recorded instead of shown. A test scripts the service's replies, launches an access code
// and then reads the outcome from the recorded boxes, the received requests and the core's join
// object.
class PrivateServerJoinTest : public LumivoxTest::GLTest {
protected:
    // The body runs after all members are built, m_core included, so the core's own construction
    // still sees the saved address; the fake one applies from the body on.
    PrivateServerJoinTest() : m_savedBase(ConfigManager::GetStringVariable(Online::kRoomServiceAddressSetting))
    {
        UrlRequestPool::StartForApplication();
        ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, m_service.Base());
        // Answers each box at once, so a refused join cannot hold up the test, and keeps the
        // request for the checks.
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_boxes.push_back(request);
            return SB::MB_RESULT_OK;
        });
        m_core.GetDDEHandler()->Free();
    }
    ~PrivateServerJoinTest() override
    {
        // The members still exist here: the handler that writes to m_boxes is taken away before
        // they are destroyed.
        m_core.GetDDEHandler()->Free();
        SB::SetMessageBoxHandler({});
        ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, m_savedBase);
    }

    // Hands the command over and then polls for it once; both steps are needed before a join can
    // happen. A failed ASSERT_TRUE leaves only this helper, not the calling test.
    void Launch(const std::string& code)
    {
        ASSERT_TRUE(DDEHandler::OnExecute(DDEHandler::kTopic, "lumivox:join:" + code));
        m_core.GetDDEHandler()->CheckForPrivateServerLaunch();
    }

    std::string m_savedBase;
    LumivoxTest::TempDir m_home;
    // Declared after m_home, whose path it needs, and before m_core, which is thus built and
    // destroyed with the variable set.
    LumivoxTest::ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    FakeWebService m_service;
    Core m_core{glm::ivec2(Core::kDefaultDPI)};
    std::vector<SB::MessageBoxRequest> m_boxes;
};

TEST_F(PrivateServerJoinTest, TheCoreInstallsAJoinOverItsRoomServiceClient)
{
    ASSERT_NE(m_core.GetServerSecretaryRelay(), nullptr);
    ASSERT_NE(m_core.GetPrivateServerJoin(), nullptr);
    EXPECT_EQ(m_core.GetServerSecretaryRelay()->GetKey(), "-1");

    Launch("nosuch"); // answered 404
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].caption, "Invalid Access Code");
    EXPECT_EQ(m_boxes[0].text, "Could not find a server with access code: nosuch");
    ASSERT_EQ(m_service.RequestCount(), 1u);
    EXPECT_EQ(m_service.Requests()[0].target, "/serverApp/findPrivateInstance/nosuch/");

    // The service knows this code, but the hash differs from this build's, so the launch ends in a
    // box and no server is joined.
    m_service.Route("POST", "/serverApp/findPrivateInstance/old/",
                    FakeWebService::Reply::Json(R"({"instance_id": "old", "proc_hash": "abc"})"));
    Launch("old");
    ASSERT_EQ(m_boxes.size(), 2u);
    EXPECT_EQ(m_boxes[1].caption, "Incompatible Server Version");
    EXPECT_FALSE(m_core.GetPrivateServerJoin()->GetJoinedServer());
}

TEST_F(PrivateServerJoinTest, AServerOfThisBuildIsJoinedOnceTheNarrationAndTheVoiceNoteHaveStopped)
{
    // The hash is taken from the running build, so this reply passes the comparison that "abc"
    // fails in the test above.
    m_service.Route("POST", "/serverApp/findPrivateInstance/ours/",
                    FakeWebService::Reply::Json(R"({"instance_id": "ours", "public_ip": "127.0.0.1", "proc_hash": ")" +
                                                ServerSecretaryRelay::GetLocalProcessorHash() + R"("})"));
    m_core.GetNarrationPlayer()->SetState(NarrationPlayer::kPlaying);
    AudioRecorder& recorder = *m_core.GetAudioRecorder();
    ASSERT_TRUE(recorder.StartRecording());
    const std::vector<int16_t> silence(1354, 0);
    // The size is given in bytes: 1354 samples of two bytes make 2708.
    recorder.PushSamples(silence.data(), int(silence.size() * sizeof(int16_t)));
    Launch("ours");
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_EQ(m_core.GetNarrationPlayer()->GetState(), NarrationPlayer::kIdle);
    // The voice note is finished as a whole file, not cut off by the join.
    EXPECT_EQ(recorder.GetState(), AudioRecorder::Idle);
    ASSERT_EQ(recorder.GetRecordings().size(), 1u);
    EXPECT_GT(std::filesystem::file_size(recorder.GetFileName()), 0u);
    const CorePrivateServerJoin& join = *m_core.GetPrivateServerJoin();
    ASSERT_TRUE(join.GetJoinedServer());
    EXPECT_EQ(join.GetJoinedServer()->name, "ours");
    EXPECT_EQ(ip2str(join.GetJoinedServer()->address), "127.0.0.1");
    EXPECT_EQ(join.GetJoinCount(), 1);
    // The application's client is in the session.
    EXPECT_EQ(m_core.GetMultiplayerClient()->GetState(), MultiplayerClient::kStateConnected);
    // The number holds the first octet in its highest byte: 127 is 0x7F, followed by 0, 0 and 1.
    EXPECT_EQ(m_core.GetMultiplayerClient()->GetConnectedServer().address, 0x7F000001u);
    EXPECT_FALSE(DDEHandler::IsPrivateServerLaunchPending());
}

} // namespace
