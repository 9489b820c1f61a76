// The speech recogniser over an in-memory audio source: its ready and not-
// ready states, the phrase queue, the searches it installs and switches, its
// worker's life, and phrases spoken by espeak-ng.
#include "voicecmd/SphinxVoiceController.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "voicecmd/PcmSource.h"
#include "support/SpokenPhrase.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace VoiceCmd;

namespace {

constexpr const char* kLocation = "File:sources/sphinxvoicecontroller/sphinxvoicecontroller\nline:";

// A device that cannot be opened, as without an audio server.
class AbsentSource : public PcmSource {
public:
    bool Open(int) override { return false; }
    bool Start() override { return false; }
    int Read(int16_t*, int) override { return -1; }
    void Close() override {}
};

// Lets a test queue phrases as the worker does after a decode.
class TestableController : public SphinxVoiceController {
public:
    using SphinxVoiceController::AppendRecognized;
    using SphinxVoiceController::SphinxVoiceController;
};

std::shared_ptr<GrammarRule> RuleOf(const std::string& name, std::initializer_list<const char*> words)
{
    auto root = std::make_shared<RuleNode>(RuleNode::kAlternatives, false);
    auto group = std::make_shared<RuleNode>(RuleNode::kAlternatives, true);
    for (const char* word : words)
        group->AddPattern(word);
    root->AddChild(group);
    return std::make_shared<GrammarRule>(GrammarRule{name, root});
}

class SphinxVoiceControllerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR); }

    void SetUp() override
    {
        auto source = std::make_unique<MemoryPcmSource>();
        m_source = source.get();
        m_controller = std::make_unique<TestableController>(std::move(source));
        ASSERT_TRUE(m_controller->IsReady()) << m_log.Text();
    }
    void TearDown() override { m_controller->Stop(); }

    // Frames of the application: one fetch every 25 ms until a phrase comes
    // or the source has been played out for a while.
    std::string NextPhrase()
    {
        std::string text;
        for (int idleFrames = 0; idleFrames < 40;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            m_controller->GetRecognizedText(text);
            if (!text.empty())
                break;
            if (m_source->GetPendingCount() == 0)
                ++idleFrames;
        }
        return text;
    }

    // Frames of the application, a fetch every 25 ms, while `more` holds
    // (five seconds at the most).
    template <class More>
    void RunFramesWhile(More more)
    {
        std::string text;
        for (int frame = 0; frame < 200 && more(); ++frame) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            m_controller->GetRecognizedText(text);
        }
    }

    LumivoxTest::LogCapture m_log;
    MemoryPcmSource* m_source = nullptr;
    std::unique_ptr<TestableController> m_controller;
};

} // namespace

TEST_F(SphinxVoiceControllerTest, ReadyWithTheShippedSearches)
{
    EXPECT_TRUE(m_controller->SearchHasWord("DefaultCommands", "camera"));
    EXPECT_TRUE(m_controller->SearchHasWord("DefaultCommands", "tomography"));
    EXPECT_TRUE(m_controller->SearchHasWord("MainMenuFilter", "library"));
    EXPECT_TRUE(m_controller->SearchHasWord("DenseVoxelViewer", "room"));
    EXPECT_FALSE(m_controller->SearchHasWord("DenseVoxelViewer", "camera"));
    EXPECT_EQ(m_controller->GetActiveSearchName(), "DefaultCommands");
    EXPECT_TRUE(m_log.Contains("Speech model: ")) << "which model was taken is logged";
    // The first switch finds an utterance to end and the rule's search.
    EXPECT_TRUE(m_controller->SwitchState(0));
    EXPECT_FALSE(m_log.Contains("W: "));
}

TEST(SphinxVoiceControllerNotReadyTest, WithoutAudioEveryDecoderOperationRefuses)
{
    LumivoxTest::LogCapture log;
    SphinxVoiceController controller(std::make_unique<AbsentSource>());
    EXPECT_FALSE(controller.IsReady());
    EXPECT_TRUE(log.Contains("W: Failed to prepare all JSGF rules.\n" + std::string(kLocation)));

    controller.Start();
    EXPECT_FALSE(controller.HasWorker());
    log.Clear();
    EXPECT_FALSE(controller.SwitchState(1));
    EXPECT_FALSE(controller.SetGrammarRule(1, RuleOf("MainMenuFilter", {"library"})));
    EXPECT_EQ(log.Text().find("W: @Sphinx.SwitchState: Sphinx had not been initialized!"), 0u);
    EXPECT_NE(log.Text().rfind("W: @Sphinx.SwitchState: Sphinx had not been initialized!"), 0u)
        << "both operations refuse with the same warning";

    // Listening is a flag of its own.
    controller.Resume();
    EXPECT_TRUE(controller.IsListening());
    std::string text = "stale";
    controller.GetRecognizedText(text);
    EXPECT_EQ(text, "");
}

TEST_F(SphinxVoiceControllerTest, PhrasesComeOnePerCallAndOnlyWhileListening)
{
    m_controller->Resume();
    m_controller->AppendRecognized("room", 5);
    m_controller->AppendRecognized("blue", 7);
    EXPECT_TRUE(m_log.Contains("\nSphinx(ON): room, score 5\n"));
    std::string text;
    m_controller->GetRecognizedText(text);
    EXPECT_EQ(text, "room");
    m_controller->GetRecognizedText(text);
    EXPECT_EQ(text, "blue");
    m_controller->GetRecognizedText(text);
    EXPECT_EQ(text, "");

    // Not listening: what is queued is thrown away, not kept for later.
    m_controller->AppendRecognized("red", 1);
    m_controller->AppendRecognized("green", 1);
    m_controller->Pause();
    m_controller->GetRecognizedText(text);
    EXPECT_EQ(text, "");
    m_controller->Resume();
    m_controller->GetRecognizedText(text);
    EXPECT_EQ(text, "");
}

TEST_F(SphinxVoiceControllerTest, SetGrammarRuleInstallsItsSearchAndKeepsTheCurrentOne)
{
    ASSERT_TRUE(m_controller->SwitchState(2));
    ASSERT_FALSE(m_controller->SearchHasWord("MainMenuFilter", "menu"));
    m_controller->Start();
    EXPECT_TRUE(m_controller->SetGrammarRule(1, RuleOf("MainMenuFilter", {"library", "menu"})));
    EXPECT_TRUE(m_controller->HasWorker()) << "the worker it stopped runs again";
    m_controller->Stop();
    EXPECT_EQ(m_controller->GetActiveSearchName(), "DenseVoxelViewer");
    EXPECT_EQ(m_controller->GetCurrentRuleId(), 2);
    EXPECT_TRUE(m_controller->SearchHasWord("MainMenuFilter", "menu"));
    EXPECT_FALSE(m_log.Contains("W: "));

    // An empty rule is refused before anything is compiled.
    auto empty = std::make_shared<GrammarRule>(
        GrammarRule{"MainMenuFilter", std::make_shared<RuleNode>(RuleNode::kAlternatives, false)});
    EXPECT_FALSE(m_controller->SetGrammarRule(1, empty));
    EXPECT_TRUE(m_controller->SearchHasWord("MainMenuFilter", "menu"));
    EXPECT_TRUE(m_log.Contains("W: @Sphinx.SetGrammarRule: Tried to set a empty grammar rule!\n" + std::string(kLocation)));
}

TEST_F(SphinxVoiceControllerTest, ARuleTheDecoderCannotTakeIsRefusedAndTheSearchStays)
{
    // Phrase text reaches the grammar verbatim: a JSGF character breaks the
    // parse, an unknown word the search.
    const struct {
        const char* name;
        const char* word;
    } cases[] = {{"does not parse", "room <"}, {"word not in the dictionary", "zqxvw"}};
    ASSERT_TRUE(m_controller->SwitchState(2));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_log.Clear();
        EXPECT_TRUE(m_controller->SetGrammarRule(2, RuleOf("DenseVoxelViewer", {c.word})));
        EXPECT_TRUE(m_log.Contains("W: @Sphinx.AddNewJsgfRule: Failed to set fsg!\n" + std::string(kLocation)));
        EXPECT_EQ(m_controller->GetActiveSearchName(), "DenseVoxelViewer");
        EXPECT_TRUE(m_controller->SearchHasWord("DenseVoxelViewer", "room")) << "the earlier search is kept";
    }
}

TEST_F(SphinxVoiceControllerTest, WorkerLifeThroughStopAndSwitches)
{
    // Stop without a worker only sets the request.
    m_controller->Stop();
    EXPECT_TRUE(m_controller->IsStopRequested());
    EXPECT_FALSE(m_log.Contains("SphinxVoiceController. Waiting for worker to finish"));
    // Start does not clear it: the new worker ends at once.
    m_controller->Start();
    ASSERT_TRUE(m_controller->HasWorker());
    m_controller->Stop();
    EXPECT_TRUE(m_log.Contains("SphinxVoiceController. Done, worker is deleted"));
}

TEST_F(SphinxVoiceControllerTest, ASwitchRestartsTheWorkerAndAFailedOneStopsIt)
{
    m_controller->Start();
    ASSERT_TRUE(m_controller->SwitchState(1));
    EXPECT_TRUE(m_controller->HasWorker());
    EXPECT_FALSE(m_controller->IsStopRequested());

    // Still reading: a chunk per wake-up until the samples are used up.
    m_source->Play(std::vector<int16_t>(3 * SphinxVoiceController::kChunkSamples, 0));
    RunFramesWhile([this] { return m_source->GetPendingCount() > 0; });
    EXPECT_EQ(m_source->GetPendingCount(), 0u);

    EXPECT_FALSE(m_controller->SwitchState(9));
    EXPECT_TRUE(m_log.Contains("W: @Sphinx.SwitchState: Failed to set search!\n" + std::string(kLocation)));
    EXPECT_FALSE(m_controller->HasWorker());
    EXPECT_TRUE(m_controller->IsStopRequested());
    EXPECT_EQ(m_controller->GetCurrentRuleId(), 1);
}

TEST_F(SphinxVoiceControllerTest, AReadErrorEndsTheWorker)
{
    m_controller->Start();
    m_source->FailReads();
    RunFramesWhile([this] { return !m_controller->IsStopRequested(); });
    EXPECT_TRUE(m_controller->IsStopRequested());
    EXPECT_TRUE(m_log.Contains("W: Failed to read audio.\n\n" + std::string(kLocation)));
}

TEST_F(SphinxVoiceControllerTest, RecognisesSpokenWordsOfTheActiveRule)
{
    if (!LumivoxTest::CanSpeak())
        GTEST_SKIP() << "espeak-ng and sox are not installed";
    ASSERT_TRUE(m_controller->SwitchState(2));
    ASSERT_TRUE(m_controller->SetGrammarRule(2, RuleOf("DenseVoxelViewer", {"annotation", "room", "red", "green", "blue", "grey"})));
    m_controller->Start();
    m_controller->Resume();
    for (const char* word : {"room", "red", "green", "blue"}) {
        const std::vector<int16_t> samples = LumivoxTest::SpeakPhrase(word);
        ASSERT_FALSE(samples.empty());
        m_source->Play(samples);
        EXPECT_EQ(NextPhrase(), word);
    }
    EXPECT_TRUE(m_log.Contains("Sphinx(ON): blue, score "));
}

// Without a sound server the library's audio layer is never asked, so a
// program that does not listen prints nothing about a microphone.
TEST(SpeechLibraryPcmSourceTest, WithoutASoundServerOpenRefusesQuietly)
{
    for (const char* path : {"/run/pulse/native", "/var/run/pulse/native"})
        if (std::filesystem::exists(path))
            GTEST_SKIP() << "a system-wide sound server runs here";
    LumivoxTest::TempDir runtime;
    LumivoxTest::ScopedEnv server("PULSE_SERVER", nullptr);
    LumivoxTest::ScopedEnv runtimeDir("XDG_RUNTIME_DIR", runtime.Path().string());
    VoiceCmd::SpeechLibraryPcmSource source;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(source.Open(16000));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}
