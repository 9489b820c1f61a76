// SphinxVoiceController: the offline speech recogniser over pocketsphinx. One
// worker thread reads the audio source chunk by chunk, paced by the
// application's calls to GetRecognizedText, watches each chunk for speech and
// decodes a whole utterance once it has ended, against the active rule's
// finite-state grammar. Every decoder operation needs the ready state, which
// the constructor reaches once the source is open and the searches of the
// shipped grammar file are installed.
//
// Ownership: the voice-command manager owns the controller; the controller
// owns its audio source, decoder and worker. The owner calls Stop before
// destroying it.
//
// Thread safety: the public operations run on the application thread; the
// worker shares the phrase list under m_textMutex and two atomic flags.
// SwitchState and SetGrammarRule stop and join the worker before they touch
// the decoder, and restart it afterwards.
#pragma once

#include "voicecmd/IVoiceController.h"
#include "voicecmd/PcmSource.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct cmd_ln_s;
struct ps_decoder_s;
struct jsgf_s;
struct logmath_s;

namespace VoiceCmd {

class SphinxVoiceController : public IVoiceController {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kChunkSamples = 4096;

    // Builds the decoder and, when that works, opens the source and installs
    // the searches; failures are logged and leave the controller not ready.
    explicit SphinxVoiceController(std::unique_ptr<PcmSource> source);
    ~SphinxVoiceController() override;
    SphinxVoiceController(const SphinxVoiceController&) = delete;
    SphinxVoiceController& operator=(const SphinxVoiceController&) = delete;

    void GetRecognizedText(std::string& text) override;
    void Resume() override { m_isListening = true; }
    void Pause() override { m_isListening = false; }
    bool IsListening() override { return m_isListening; }
    void Start() override;
    void Stop() override;
    bool SwitchState(int ruleId) override;
    bool SetGrammarRule(int ruleId, std::shared_ptr<GrammarRule> rule) override;

    bool IsReady() const { return m_isReady; }
    bool HasWorker() const { return m_worker != nullptr; }
    bool IsStopRequested() const { return m_stopRequested; }
    int GetCurrentRuleId() const { return m_currentRuleId; }
    // The decoder's active search, and whether a search exists and knows a
    // word; only while no worker runs (empty / false when not ready).
    std::string GetActiveSearchName() const;
    bool SearchHasWord(const std::string& search, const std::string& word) const;

protected:
    // Logs the recognised text and queues it for GetRecognizedText.
    void AppendRecognized(const std::string& text, int32_t score);

private:
    bool PrepareRules();
    // With the worker stopped: ends the utterance, runs `between` (may be
    // empty), activates the rule's search and starts an utterance; restarts
    // the worker when one ran. A failure is logged under the operation's name
    // and leaves the worker stopped.
    bool ReselectSearch(const char* operation, int ruleId, const std::function<void()>& between);
    bool AddNewJsgfRule(const std::string& grammarName, const std::string& ruleName, jsgf_s* grammar,
                        logmath_s* logMath, float languageWeight);
    void RunWorker();

    int32_t m_wakeIntervalMs = 20;
    std::string m_grammarFilePath = "../data/Sphinx_Language/Ostrel_Grammar.JSGF.gram";
    std::string m_grammarName = "Ostrel_Grammar";
    std::atomic<bool> m_isListening{false};
    bool m_isReady = false;
    // Used by the worker while it runs, by the application thread otherwise.
    ps_decoder_s* m_decoder = nullptr;
    cmd_ln_s* m_config = nullptr;
    std::unique_ptr<PcmSource> m_audioDevice;
    std::vector<int16_t> m_sampleBuffer;
    std::map<int, std::string> m_ruleNames;
    std::atomic<bool> m_stopRequested{false};
    std::unique_ptr<std::thread> m_worker;
    // Oldest first; guarded by m_textMutex.
    std::list<std::string> m_recognized;
    std::mutex m_textMutex;
    // Held by the worker from its wait to the end of one chunk, and by Stop
    // while it sets the request.
    std::mutex m_workerMutex;
    std::condition_variable m_wakeCondition;
    // Guarded by m_textMutex.
    int64_t m_lastWakeMs;
    int32_t m_currentRuleId = 0;
};

} // namespace VoiceCmd
