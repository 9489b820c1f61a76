// The command manager over a recording recogniser: the rule stack, push-to-
// talk timing, and recognised phrases turned into command events.
#include "voicecmd/VoiceCommandManager.h"

#include "support/LogCapture.h"

#include "foundation/EventManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <regex>

using namespace VoiceCmd;

namespace {

// Records what the manager asks of it; phrases queued by the test come out
// one per GetRecognizedText, as the real recogniser hands them over.
class RecordingVoiceController : public IVoiceController {
public:
    void GetRecognizedText(std::string& text) override
    {
        // Cleared before the queue is looked at, so an empty queue yields an empty string and not
        // the caller's previous phrase.
        text.clear();
        if (!m_phrases.empty()) {
            text = m_phrases.front();
            m_phrases.pop_front();
        }
    }
    void Resume() override { m_listening = true; }
    void Pause() override { m_listening = false; }
    bool IsListening() override { return m_listening; }
    void Start() override { ++m_starts; }
    void Stop() override { ++m_stops; }
    bool SwitchState(int ruleId) override
    {
        // Recorded before the answer is given, so a refused switch shows up in the list too.
        m_switches.push_back(ruleId);
        return m_accept;
    }
    bool SetGrammarRule(int ruleId, std::shared_ptr<GrammarRule> rule) override
    {
        // Sharing ownership keeps the rule alive after the manager's call, so a test can still
        // write it out as JSGF.
        m_rules.emplace_back(ruleId, rule);
        return m_accept;
    }

    std::deque<std::string> m_phrases;
    bool m_listening = false;
    // The answer of both SwitchState and SetGrammarRule; a test sets it to false to play a
    // recogniser that refuses.
    bool m_accept = true;
    int m_starts = 0;
    int m_stops = 0;
    std::vector<int> m_switches;
    std::vector<std::pair<int, std::shared_ptr<GrammarRule>>> m_rules;
};

class CommandReceiver : public SB::EventReceiver<VoiceCommandEvent> {
public:
    // Events are copied, so a test can check them after the Update that sent them has returned.
    void EventReceiver_OnEvent(const VoiceCommandEvent& event) override { m_events.push_back(event); }
    std::vector<VoiceCommandEvent> m_events;
};

class VoiceCommandManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto recognizer = std::make_unique<RecordingVoiceController>();
        // Taken before the move, which leaves the local pointer empty. The manager owns the
        // recogniser from then on.
        m_recognizer = recognizer.get();
        m_manager.StartRecognizer(std::move(recognizer));
        m_events.Subscribe<VoiceCommandEvent>(&m_receiver, 255);
    }

    // Declared before the manager, which is given its address, so it is destroyed after the
    // manager.
    SB::EventManager m_events;
    CommandReceiver m_receiver;
    VoiceCommandManager m_manager{&m_events};
    // Not owned: it is valid only as long as m_manager keeps this recogniser.
    RecordingVoiceController* m_recognizer = nullptr;
};

} // namespace

TEST_F(VoiceCommandManagerTest, StartingSwitchesToTheBottomRule)
{
    // SetUp has already started the recogniser, so its one start and its switch to rule 0 are on
    // record here.
    EXPECT_EQ(m_recognizer->m_starts, 1);
    EXPECT_EQ(m_recognizer->m_switches, (std::vector<int>{0}));
    // A second start keeps the recogniser it has.
    m_manager.StartRecognizer();
    EXPECT_EQ(m_manager.GetRecognizer(), m_recognizer);
}

TEST_F(VoiceCommandManagerTest, RuleStackSwitchesToEachNewTop)
{
    // Drops the switch to rule 0 made during SetUp, so that the check below sees only what the pop
    // does.
    m_recognizer->m_switches.clear();
    m_manager.PopGrammarRule();
    EXPECT_TRUE(m_recognizer->m_switches.empty()) << "the bottom rule stays, nothing is switched";

    m_manager.PushGrammarRule(1);
    m_manager.PushGrammarRule(2);
    EXPECT_EQ(m_manager.GetGrammarRuleStack().GetRules(), (std::vector<int>{0, 1, 2}));
    m_recognizer->m_switches.clear();
    m_manager.ResetGrammarRules();
    // The rules come off one at a time: removing 2 from {0, 1, 2} switches to 1, removing 1
    // switches to 0, and the bottom rule stays.
    EXPECT_EQ(m_recognizer->m_switches, (std::vector<int>{1, 0}));
    EXPECT_EQ(m_manager.GetGrammarRuleStack().GetRules(), (std::vector<int>{0}));

    // A refused switch does not keep the rule off the stack.
    m_recognizer->m_accept = false;
    m_manager.PushGrammarRule(2);
    EXPECT_EQ(m_manager.GetGrammarRuleStack().Top(), 2);
}

TEST_F(VoiceCommandManagerTest, ApplyGrammarRuleHandsTheBuiltRuleOver)
{
    auto source = std::make_shared<RuleNode>(RuleNode::kSequence, false);
    source->AddPattern("room");
    m_manager.GetGrammarRegistry().AddRuleSource(2, source);
    EXPECT_TRUE(m_manager.ApplyGrammarRule(2));
    ASSERT_EQ(m_recognizer->m_rules.size(), 1u);
    EXPECT_EQ(m_recognizer->m_rules[0].first, 2);
    // The rule built for id 2 carries the registry's name for it, and the single pattern added
    // above is its whole body.
    EXPECT_EQ(WriteJsgfRule(*m_recognizer->m_rules[0].second, false), "<DenseVoxelViewer> = (room)");
    // The recogniser's refusal comes back as the result of ApplyGrammarRule.
    m_recognizer->m_accept = false;
    EXPECT_FALSE(m_manager.ApplyGrammarRule(2));

    // Built without an event manager and never started, so there is no recogniser to hand a rule
    // to and the call reports failure.
    VoiceCommandManager withoutRecognizer;
    EXPECT_FALSE(withoutRecognizer.ApplyGrammarRule(2));
}

TEST_F(VoiceCommandManagerTest, PushToTalkListensOnlyAfterHalfASecond)
{
    LumivoxTest::LogCapture log;
    m_manager.OnPushToTalkPressed();
    // 0.25 has an exact binary form, so two frames add up to exactly 500 ms and the check at the
    // limit does not hang on rounding.
    m_manager.Update(0.25f);
    m_manager.Update(0.25f);
    EXPECT_FLOAT_EQ(m_manager.GetPushToTalkHeldMs(), 500.0f);
    EXPECT_FALSE(m_recognizer->m_listening) << "exactly 500 ms is not enough";
    m_manager.Update(0.01f);
    EXPECT_TRUE(m_recognizer->m_listening) << "on the frame that crosses the limit";
    EXPECT_TRUE(log.Contains("TurnOnVoiceRecog!\n"));

    m_manager.OnPushToTalkReleased();
    // Released is followed by one more frame before the checks, which expect listening off and the
    // held time back at zero.
    m_manager.Update(0.01f);
    EXPECT_FALSE(m_recognizer->m_listening);
    EXPECT_EQ(m_manager.GetPushToTalkHeldMs(), 0.0f);
    EXPECT_TRUE(log.Contains("TurnOffVoiceRecog!\n"));

    // A short press never listens; the next press starts counting afresh.
    m_manager.OnPushToTalkPressed();
    m_manager.Update(0.4f);
    m_manager.OnPushToTalkReleased();
    m_manager.Update(0.4f);
    m_manager.OnPushToTalkPressed();
    // Each press is held for 400 ms. Were the first carried over, the sum of 800 ms would pass the
    // limit and turn listening on.
    m_manager.Update(0.4f);
    EXPECT_FALSE(m_recognizer->m_listening);
}

TEST_F(VoiceCommandManagerTest, PhrasesBecomeCommandsOfTheFirstWholeMatch)
{
    // Only commands 5 and 2 get patterns here; "camera" and "show light sheet" match patterns the
    // manager already has for 0 and 1.
    m_manager.SetCommandPattern(5, "(annotation|room)");
    m_manager.SetCommandPattern(2, "(red|green|blue|grey)");
    // Spoken one per frame; unmatched and partial phrases send nothing.
    for (const char* phrase : {"room", "blue", "show light sheet", "blue room", "camera", "purple"})
        m_recognizer->m_phrases.push_back(phrase);
    // One phrase is taken per Update, so six frames empty the queue of six.
    for (int frame = 0; frame < 6; ++frame)
        m_manager.Update(0.016f);

    // The words are the whole match followed by each capture group, so "show light sheet" gives
    // three entries and a pattern that is one group gives its word twice. "blue room" is absent:
    // it contains a match for 2 and one for 5, but neither covers the whole phrase.
    const std::vector<std::pair<int, std::vector<std::string>>> expected = {
        {5, {"room", "room"}},
        {2, {"blue", "blue"}},
        {1, {"show light sheet", "show", "light sheet"}},
        {0, {"camera", "camera"}},
    };
    // Must stop the test on a mismatch, since the loop below indexes the received events by the
    // expected count.
    ASSERT_EQ(m_receiver.m_events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(m_receiver.m_events[i].m_commandType, expected[i].first);
        EXPECT_EQ(m_receiver.m_events[i].m_words, expected[i].second);
    }
    // The last phrase is kept even though it matched no command.
    EXPECT_EQ(m_manager.GetLastText(), "purple");

    // Both 2 and 5 match "red" once 5 takes colours too: the lower id wins.
    m_manager.SetCommandPattern(5, "(red)");
    m_receiver.m_events.clear();
    m_recognizer->m_phrases.push_back("red");
    m_manager.Update(0.016f);
    ASSERT_EQ(m_receiver.m_events.size(), 1u);
    EXPECT_EQ(m_receiver.m_events[0].m_commandType, 2);

    // A malformed pattern throws while it is being set, not later when a phrase is matched against
    // it.
    EXPECT_THROW(m_manager.SetCommandPattern(6, "(unclosed"), std::regex_error);
}

TEST(VoiceCommandManagerLifetimeTest, DestructionStopsTheRecogniser)
{
    // Counts into the test, since the recogniser dies with the manager.
    struct CountingStops : RecordingVoiceController {
        int* stops = nullptr;
        // Writes through the pointer unchecked, so it has to be set before the manager can stop
        // the recogniser.
        void Stop() override { ++*stops; }
    };
    int stops = 0;
    auto recognizer = std::make_unique<CountingStops>();
    // Set while the test still holds the recogniser; after the move below the local pointer is
    // empty.
    recognizer->stops = &stops;
    auto manager = std::make_unique<VoiceCommandManager>();
    manager->StartRecognizer(std::move(recognizer));
    // Destroys the manager while the counter is still in scope. A count of exactly 1 also shows
    // that starting did not call Stop.
    manager.reset();
    EXPECT_EQ(stops, 1);
}
