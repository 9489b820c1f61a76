#include "voicecmd/SphinxVoiceController.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Time.h"
#include "voicecmd/SphinxLibrary.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>

namespace VoiceCmd {

namespace {

// Where the failures of this controller say they come from.
constexpr const char* kSourceName = "sources/sphinxvoicecontroller/sphinxvoicecontroller";

#define SPHINX_WARNING(...)                        \
    do {                                           \
        Print(LOG_WARNING, __VA_ARGS__);           \
        PrintLocation(kSourceName, __LINE__);      \
    } while (0)

// The installation's speech data lives beside the program under this prefix;
// the same files are looked for in the data folders, and then in Debian's
// package.
constexpr const char* kInstallPrefix = "../data/";
constexpr const char* kModelPath = "../data/Sphinx_Language/en-us/en-us";
constexpr const char* kDictionaryPath = "../data/Sphinx_Language/en-us/cmudict-en-us.dict";
constexpr const char* kPackageModelPath = "/usr/share/pocketsphinx/model/en-us/en-us";
constexpr const char* kPackageDictionaryPath = "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

// The ring buffer holds one second, so that an utterance begun before
// listening was switched on keeps its start.
constexpr size_t kRingSamples = SphinxVoiceController::kSampleRate;

// The installation's file when it is there, else the data folders', else
// the package's; logs which.
std::string ResolveSpeechPath(const char* installPath, const char* packagePath, const char* what)
{
    std::error_code error;
    std::string path = installPath;
    if (!std::filesystem::exists(path, error)) {
        const SB::Path inData =
            SB::FileSystem::GetAbsolutePath(SB::Path(path.substr(std::strlen(kInstallPrefix))), SB::Location::Resources);
        path = inData.empty() || !std::filesystem::exists(inData, error) ? packagePath : inData.string();
    }
    Print(LOG_INFO, "Speech %s: %s", what, path.c_str());
    return path;
}

// The grammar file's text: at its installed path, else in the data folders
// (archive included); empty when it is found nowhere.
std::string ReadGrammarFile(const std::string& installPath)
{
    SB::FileHandle file = SB::FileSystem::OpenFile(installPath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        file = SB::FileSystem::OpenFile(installPath.substr(std::strlen(kInstallPrefix)), SB::IFile::FILE_READ,
                                        SB::Location::Resources);
    return file.Valid() ? file.ReadAsString() : std::string();
}

// A fixed-size ring of the newest samples, oldest first when copied out.
class SampleRing {
public:
    SampleRing() : m_samples(kRingSamples) {}
    void Append(const int16_t* samples, size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            m_samples[m_next] = samples[i];
            m_next = (m_next + 1) % m_samples.size();
        }
        m_size = std::min(m_size + count, m_samples.size());
    }
    void CopyTo(std::vector<int16_t>& out) const
    {
        const size_t first = (m_next + m_samples.size() - m_size) % m_samples.size();
        for (size_t i = 0; i < m_size; ++i)
            out.push_back(m_samples[(first + i) % m_samples.size()]);
    }

private:
    std::vector<int16_t> m_samples;
    size_t m_next = 0;
    size_t m_size = 0;
};

} // namespace

SphinxVoiceController::SphinxVoiceController(std::unique_ptr<PcmSource> source)
    : m_audioDevice(std::move(source)),
      m_ruleNames{{0, "DefaultCommands"}, {1, "MainMenuFilter"}, {2, "DenseVoxelViewer"}},
      m_lastWakeMs(static_cast<int64_t>(GetTimeMilliseconds()))
{
    // Loading the acoustic model takes a good part of a second: without an
    // audio input there is nothing to recognise, so it is not loaded.
    if (!m_audioDevice || !m_audioDevice->Open(kSampleRate)) {
        SPHINX_WARNING("Failed to prepare all JSGF rules.");
        return;
    }
    std::string missing;
    if (!LoadSphinx(&missing)) {
        SPHINX_WARNING("Failed to init sphinx: %s", missing.c_str());
        m_audioDevice->Close();
        return;
    }
    const std::string model = ResolveSpeechPath(kModelPath, kPackageModelPath, "model");
    const std::string dictionary = ResolveSpeechPath(kDictionaryPath, kPackageDictionaryPath, "dictionary");
    const std::string sampleRate = std::to_string(kSampleRate);
    m_config = Sphinx().cmd_ln_init(nullptr, Sphinx().ps_args(), TRUE, "-hmm", model.c_str(), "-dict",
                                    dictionary.c_str(), "-input_endian", "little", "-samprate", sampleRate.c_str(),
                                    "-vad_threshold", "3.4", nullptr);
    m_decoder = m_config ? Sphinx().ps_init(m_config) : nullptr;
    if (!m_decoder) {
        SPHINX_WARNING("Failed to init sphinx.");
        if (m_config)
            Sphinx().cmd_ln_free_r(m_config);
        m_config = nullptr;
        m_audioDevice->Close();
        return;
    }
    if (!PrepareRules()) {
        SPHINX_WARNING("Failed to prepare all JSGF rules.");
        m_audioDevice->Close();
        return;
    }
    m_isReady = true;
}

SphinxVoiceController::~SphinxVoiceController()
{
    // The owner stops the worker first; a thread still joinable here would
    // end the process.
    if (m_worker)
        Stop();
    if (m_isReady && m_audioDevice)
        m_audioDevice->Close();
    if (m_decoder)
        Sphinx().ps_free(m_decoder);
    if (m_config)
        Sphinx().cmd_ln_free_r(m_config);
}

bool SphinxVoiceController::PrepareRules()
{
    // The source was opened before the model was loaded.
    if (!m_audioDevice->Start())
        return false;
    m_sampleBuffer.assign(kChunkSamples, 0);

    const std::string text = ReadGrammarFile(m_grammarFilePath);
    jsgf_t* grammar = text.empty() ? nullptr : Sphinx().jsgf_parse_string(text.c_str(), nullptr);
    if (!grammar)
        return false;
    bool installed = true;
    for (const auto& [id, name] : m_ruleNames)
        installed = AddNewJsgfRule(m_grammarName, name, grammar, Sphinx().ps_get_logmath(m_decoder),
                                   static_cast<float>(Sphinx().cmd_ln_float_r(m_config, "-lw"))) &&
                    installed;
    Sphinx().jsgf_grammar_free(grammar);
    // SwitchState ends the utterance before it changes the search, so one
    // must be under way on a selected search from the start.
    return installed && Sphinx().ps_set_search(m_decoder, m_ruleNames[m_currentRuleId].c_str()) >= 0 &&
           Sphinx().ps_start_utt(m_decoder) >= 0;
}

void SphinxVoiceController::GetRecognizedText(std::string& text)
{
    text.clear();
    std::lock_guard<std::mutex> lock(m_textMutex);
    if (!m_isListening)
        m_recognized.clear();
    if (!m_recognized.empty()) {
        text += m_recognized.front();
        m_recognized.pop_front();
    }
    const int64_t now = static_cast<int64_t>(GetTimeMilliseconds());
    if (!m_stopRequested && static_cast<uint64_t>(now - m_lastWakeMs) > static_cast<uint64_t>(m_wakeIntervalMs)) {
        m_lastWakeMs = now;
        m_wakeCondition.notify_all();
    }
}

void SphinxVoiceController::AppendRecognized(const std::string& text, int32_t score)
{
    std::lock_guard<std::mutex> lock(m_textMutex);
    Print(LOG_INFO, "\nSphinx(ON): %s, score %u\n", text.c_str(), static_cast<unsigned>(score));
    m_recognized.push_back(text);
}

void SphinxVoiceController::Start()
{
    if (m_worker || !m_isReady)
        return;
    m_worker = std::make_unique<std::thread>(&SphinxVoiceController::RunWorker, this);
}

void SphinxVoiceController::Stop()
{
    {
        // Under the worker's mutex, so that a worker between its test of the
        // request and its wait cannot miss it.
        std::lock_guard<std::mutex> lock(m_workerMutex);
        m_stopRequested = true;
    }
    if (!m_worker)
        return;
    Print(LOG_INFO, "SphinxVoiceController. Waiting for worker to finish");
    m_wakeCondition.notify_all();
    m_worker->join();
    m_worker.reset();
    Print(LOG_INFO, "SphinxVoiceController. Done, worker is deleted");
}

bool SphinxVoiceController::SwitchState(int ruleId)
{
    if (!m_isReady) {
        SPHINX_WARNING("@Sphinx.SwitchState: Sphinx had not been initialized!");
        return false;
    }
    return ReselectSearch("SwitchState", ruleId, nullptr);
}

bool SphinxVoiceController::SetGrammarRule(int, std::shared_ptr<GrammarRule> rule)
{
    if (!rule->root || rule->root->IsEmpty()) {
        SPHINX_WARNING("@Sphinx.SetGrammarRule: Tried to set a empty grammar rule!");
        return false;
    }
    if (!m_isReady) {
        SPHINX_WARNING("@Sphinx.SwitchState: Sphinx had not been initialized!");
        return false;
    }
    // The rule id plays no part: the search it installs is named after the
    // rule, and the current one is active again afterwards.
    return ReselectSearch("SetGrammarRule", m_currentRuleId, [this, &rule] {
        const std::string text = WriteJsgfGrammar(*rule, m_grammarName);
        jsgf_t* grammar = Sphinx().jsgf_parse_string(text.c_str(), nullptr);
        AddNewJsgfRule(m_grammarName, rule->name, grammar, Sphinx().ps_get_logmath(m_decoder),
                       static_cast<float>(Sphinx().cmd_ln_float_r(m_config, "-lw")));
        if (grammar)
            Sphinx().jsgf_grammar_free(grammar);
    });
}

bool SphinxVoiceController::ReselectSearch(const char* operation, int ruleId, const std::function<void()>& between)
{
    // The decoder is the worker's while it runs.
    const bool stopRequested = m_stopRequested;
    const bool hadWorker = m_worker != nullptr;
    if (hadWorker)
        Stop();
    if (Sphinx().ps_end_utt(m_decoder) < 0) {
        Stop();
        SPHINX_WARNING("@Sphinx.%s: Failed to end utterance!", operation);
        return false;
    }
    if (between)
        between();
    if (Sphinx().ps_set_search(m_decoder, m_ruleNames[ruleId].c_str()) < 0) {
        Stop();
        SPHINX_WARNING("@Sphinx.%s: Failed to set search!", operation);
        return false;
    }
    m_currentRuleId = ruleId;
    if (Sphinx().ps_start_utt(m_decoder) < 0) {
        Stop();
        SPHINX_WARNING("@Sphinx.%s: Failed to start utterance!", operation);
        return false;
    }
    if (hadWorker) {
        m_stopRequested = stopRequested;
        Start();
    }
    return true;
}

bool SphinxVoiceController::AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName,
                                           jsgf_t* grammar, logmath_t* logMath, float languageWeight)
{
    // Phrase text reaches the grammar unescaped, so a text that did not
    // parse, or lacks the rule, is refused here rather than handed on.
    jsgf_rule_t* rule = grammar ? Sphinx().jsgf_get_rule(grammar, (grammarName + "." + ruleName).c_str()) : nullptr;
    fsg_model_t* fsg = rule ? Sphinx().jsgf_build_fsg(grammar, rule, logMath, languageWeight) : nullptr;
    const bool installed = fsg && Sphinx().ps_set_fsg(m_decoder, ruleName.c_str(), fsg) >= 0;
    if (fsg)
        Sphinx().fsg_model_free(fsg);
    if (!installed) {
        SPHINX_WARNING("@Sphinx.AddNewJsgfRule: Failed to set fsg!");
        return false;
    }
    return true;
}

std::string SphinxVoiceController::GetActiveSearchName() const
{
    const char* name = m_isReady ? Sphinx().ps_get_search(m_decoder) : nullptr;
    return name ? name : "";
}

bool SphinxVoiceController::SearchHasWord(const std::string& search, const std::string& word) const
{
    fsg_model_t* fsg = m_isReady ? Sphinx().ps_get_fsg(m_decoder, search.c_str()) : nullptr;
    return fsg && Sphinx().fsg_model_word_id(fsg, word.c_str()) >= 0;
}

void SphinxVoiceController::RunWorker()
{
    SampleRing ring;
    std::vector<int16_t> utterance;
    int decodeCount = 0;
    while (!m_stopRequested) {
        std::unique_lock<std::mutex> lock(m_workerMutex);
        if (m_stopRequested)
            break;
        m_wakeCondition.wait(lock);

        const int count = m_audioDevice->Read(m_sampleBuffer.data(), kChunkSamples);
        if (count < 0) {
            SPHINX_WARNING("Failed to read audio.\n");
            m_stopRequested = true;
            continue;
        }
        const int16_t* fresh = m_sampleBuffer.data();
        ring.Append(fresh, static_cast<size_t>(count));

        if (m_isListening) {
            if (decodeCount == 0 && utterance.empty())
                ring.CopyTo(utterance);
            else
                utterance.insert(utterance.end(), fresh, fresh + count);
            // Voice detection only: the search runs once the utterance is over.
            Sphinx().ps_process_raw(m_decoder, fresh, static_cast<size_t>(count), TRUE, FALSE);
            if (!Sphinx().ps_get_in_speech(m_decoder)) {
                Sphinx().ps_end_utt(m_decoder);
                Sphinx().ps_start_utt(m_decoder);
                Sphinx().ps_process_raw(m_decoder, utterance.data(), utterance.size(), FALSE, TRUE);
                Sphinx().ps_end_utt(m_decoder);
                int32 score = 0;
                const char* hypothesis = Sphinx().ps_get_hyp(m_decoder, &score);
                const std::string text = hypothesis ? hypothesis : "";
                if (!text.empty())
                    AppendRecognized(text, score);
                utterance.clear();
                if (Sphinx().ps_start_utt(m_decoder) < 0) {
                    SPHINX_WARNING("Failed to start utterance.\n");
                    m_stopRequested = true;
                }
                ++decodeCount;
            }
        }
        if (!m_isListening) {
            utterance.clear();
            decodeCount = 0;
        }
    }
}

} // namespace VoiceCmd

#undef SPHINX_WARNING
