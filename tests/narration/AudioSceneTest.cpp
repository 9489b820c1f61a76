// The audio scene's frame step: the voice capture's blocks go to the
// session client while it is connected, and nowhere otherwise.
#include "narration/AudioScene.h"

#include "support/TestMultiplayerClient.h"

#include "foundation/Scrambler.h"
#include "foundation/VoiceAudioKey.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace AudioSceneTesting {

// A capture that delivers `blocks` blocks, block b's samples all b + 1, at
// 0.5 s and on.
struct ScriptedCapture {
    int blocks = 0;
    int delivered = 0;
    bool operator()(int16_t* samples, double& time)
    {
        if (delivered == blocks)
            return false;
        for (size_t i = 0; i < AudioScene::kCaptureSamples; ++i)
            samples[i] = static_cast<int16_t>(delivered + 1);
        time = 0.5 + delivered;
        ++delivered;
        return true;
    }
};

TEST(AudioSceneTest, ConnectedTheCapturedBlocksBecomeVoiceRecords)
{
    for (const int state : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE(state);
        AudioScene scene;
        LumivoxTest::TestMultiplayerClient client;
        client.SetState(state);
        client.SetUserId(1);
        auto capture = std::make_shared<ScriptedCapture>();
        capture->blocks = 2;
        scene.SetCaptureSource([capture](int16_t* samples, double& time) { return (*capture)(samples, time); });
        scene.Update(client);
        const std::vector<std::string> queued = client.GetPendingDatagrams();
        if (state != 2) {
            EXPECT_EQ(capture->delivered, 0);
            EXPECT_TRUE(queued.empty());
            continue;
        }
        EXPECT_EQ(capture->delivered, 2);
        // Two voice records (2,728 bytes, three fragments each): their first
        // fragments, in order.
        std::vector<std::string> firsts;
        for (const std::string& datagram : queued) {
            uint32_t id = 0;
            uint16_t groupID = 0;
            std::memcpy(&id, datagram.data() + 34, 4);
            std::memcpy(&groupID, datagram.data() + 30, 2);
            if (id == 400 && groupID == 0)
                firsts.push_back(datagram);
        }
        ASSERT_EQ(firsts.size(), 2u);
        for (int block = 0; block < 2; ++block) {
            const std::string& first = firsts[static_cast<size_t>(block)];
            uint32_t id = 0;
            int32_t slot = 0;
            double time = 0;
            uint32_t n = 0;
            std::memcpy(&id, first.data() + 34, 4);
            std::memcpy(&slot, first.data() + 38, 4);
            std::memcpy(&time, first.data() + 42, 8);
            std::memcpy(&n, first.data() + 50, 4);
            EXPECT_EQ(id, 400u);
            EXPECT_EQ(slot, 1);
            EXPECT_EQ(time, 0.5 + block);
            EXPECT_EQ(n, 2708u);
            std::string sample = first.substr(54, 2);
            XorScrambleWithString(sample.data(), 2, VoiceAudioKey().c_str());
            EXPECT_EQ(sample, std::string({static_cast<char>(block + 1), '\0'}));
        }
    }
}

} // namespace AudioSceneTesting
