// Voice commands as a user gives them: a volume project open, the push-to-
// talk key held past half a second, a word spoken (by espeak-ng, through the
// in-memory audio source), and the project acting on the command.
#include "ApplicationTestSupport.h"

#include "app/core/Core.h"
#include "app/menus/DefaultMenuState.h"
#include "app/menus/DenseVoxelViewerState.h"
#include "app/menus/MenuStateMachine.h"

#include "projects/VoxelProject.h"
#include "voicecmd/SphinxVoiceController.h"
#include "voicecmd/VoiceCommandManager.h"

#include "support/LogCapture.h"
#include "support/SpokenPhrase.h"

#include "foundation/BasicEvents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// The library menu's place on the stack, under the viewing state, with its
// grammar rule.
class LibraryStandIn : public MenuState {
public:
    using MenuState::MenuState;
    // The rule pushed on entry and popped on exit keeps the grammar stack in step with the menu
    // stack. Rule 1 then lies below the viewer's, so the later check of Top() proves that the
    // viewer put its own rule above it.
    void Init() override { GetCore()->GetVoiceCommandManager()->PushGrammarRule(1); }
    void Exit() override { GetCore()->GetVoiceCommandManager()->PopGrammarRule(); }
    bool IsMenuOpen() override { return true; }
    uint8_t GetStateId() override { return kMainMenu; }
};

// Keeps a copy of each command event in order of arrival. The test uses the length of the list
// both to end its waiting and to count how many commands a spoken word produced.
class CommandRecorder : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent> {
public:
    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override { m_events.push_back(event); }
    std::vector<VoiceCmd::VoiceCommandEvent> m_events;
};

class SpokenCommandTest : public LumivoxTest::InitialisedApplicationTest {
protected:
    void SendKey(int key, int action)
    {
        SB::BasicEvents::OnKeyEvent event;
        event.key = key;
        event.action = action;
        m_app.GetCore()->GetEventManager()->Send(event, 255);
    }
    // Application frames at about 40 a second, until `done` or a time out.
    template <class Done>
    void RunFramesUntil(Done done, int maxFrames = 400)
    {
        // The condition is tested before each frame, so one that already holds costs no frame.
        // Running out of frames is not reported, so the caller has to assert the result. The
        // default of 400 frames sleeps at least 10 seconds, while the application is told that 400
        // * 0.1 = 40 seconds went by.
        for (int frame = 0; frame < maxFrames && !done(); ++frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            m_app.Update(0.1f);
        }
    }
};

} // namespace

TEST_F(SpokenCommandTest, SpokenWordsToggleTheRoomAndTheBlueChannels)
{
    if (!LumivoxTest::CanSpeak())
        GTEST_SKIP() << "espeak-ng and sox are not installed";
    // Capturing starts before the recogniser is built, so its start-up messages are at hand if
    // IsReady() fails.
    LumivoxTest::LogCapture log;
    Core& core = *m_app.GetCore();
    // The core's own manager, whose recogniser the test replaces.
    auto& voice = dynamic_cast<VoiceCmd::VoiceCommandManager&>(*core.GetVoiceCommandManager());
    auto owned = std::make_unique<VoiceCmd::MemoryPcmSource>();
    // The plain pointer is taken before the source is moved into the recogniser, which owns it
    // from then on. It stays usable only while the voice manager keeps that recogniser.
    VoiceCmd::MemoryPcmSource* microphone = owned.get();
    auto recognizer = std::make_unique<VoiceCmd::SphinxVoiceController>(std::move(owned));
    ASSERT_TRUE(recognizer->IsReady()) << log.Text();
    voice.StartRecognizer(std::move(recognizer));

    MenuStateMachine& menus = *core.GetMenuStateMachine();
    menus.PushState<LibraryStandIn>();
    menus.PushState<DenseVoxelViewerState>();
    auto* project = dynamic_cast<VoxelProject*>(core.GetProject());
    ASSERT_NE(project, nullptr);
    project->SetColorIdForChannel(3, VoxelProject::Grey);
    ASSERT_EQ(voice.GetGrammarRuleStack().Top(), DenseVoxelViewerState::kGrammarRule);
    CommandRecorder recorder;
    // Subscribed before the key goes down, so the event counts below cover everything said in this
    // test.
    core.GetEventManager()->Subscribe<VoiceCmd::VoiceCommandEvent>(&recorder, 255);

    SendKey(VoiceCmd::VoiceCommandManager::kPushToTalkKey, SB::BasicEvents::KEY_PRESS);
    VoiceCmd::IVoiceController* listener = voice.GetRecognizer();
    // Ten frames sleep only about a quarter of a second but pass 10 * 0.1 = 1 second of
    // application time, which is past the half second the key must be held.
    RunFramesUntil([&] { return listener->IsListening(); }, 10);
    ASSERT_TRUE(listener->IsListening());
    EXPECT_TRUE(log.Contains("TurnOnVoiceRecog!\n"));

    // The starting state is read, not assumed, because the command toggles: the test can only ask
    // for a change.
    const bool roomShown = core.GetRoomManager()->GetRoomVisibilityState();
    microphone->Play(LumivoxTest::SpeakPhrase("room"));
    RunFramesUntil([&] { return !recorder.m_events.empty(); });
    ASSERT_EQ(recorder.m_events.size(), 1u) << log.Text();
    EXPECT_TRUE(log.Contains("Sphinx(ON): room"));
    EXPECT_EQ(recorder.m_events[0].m_commandType, BaseProject::kVoiceCommandType);
    EXPECT_EQ(recorder.m_events[0].m_words, (std::vector<std::string>{"room", "room"}));
    EXPECT_NE(core.GetRoomManager()->GetRoomVisibilityState(), roomShown);

    const bool redShown = project->GetChannelSwitch(0);
    const bool blueShown = project->GetChannelSwitch(2);
    microphone->Play(LumivoxTest::SpeakPhrase("blue"));
    // The event for "room" is still in the list, so the wait is for a second one.
    RunFramesUntil([&] { return recorder.m_events.size() > 1; });
    ASSERT_EQ(recorder.m_events.size(), 2u) << log.Text();
    EXPECT_EQ(recorder.m_events[1].m_commandType, VoxelProject::kColorVoiceCommandType);
    EXPECT_EQ(recorder.m_events[1].m_words, (std::vector<std::string>{"blue", "blue"}));
    EXPECT_NE(project->GetChannelSwitch(2), blueShown);
    EXPECT_EQ(project->GetChannelSwitch(0), redShown) << "only the blue channel is toggled";
    // Compared with the state before the first word: a second toggle by "blue" would have brought
    // that state back and failed here.
    EXPECT_NE(core.GetRoomManager()->GetRoomVisibilityState(), roomShown) << "the room was toggled once";

    SendKey(VoiceCmd::VoiceCommandManager::kPushToTalkKey, SB::BasicEvents::KEY_RELEASE);
    // One frame after the release is enough to end listening, so there is no waiting loop here.
    m_app.Update(0.1f);
    EXPECT_FALSE(listener->IsListening());
    EXPECT_TRUE(log.Contains("TurnOffVoiceRecog!\n"));
}
