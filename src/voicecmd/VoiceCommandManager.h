// VoiceCommandManager: spoken commands for the whole application. It owns the
// speech recogniser and the grammar registry, keeps the stack of active
// grammar rules (the menus push theirs, the top one is what the recogniser
// listens for), runs push-to-talk (listening starts once the key has been
// held for more than half a second and stops when it is let go), and turns
// each recognised phrase into a command: the command patterns are tried in
// ascending id, and the first whose regular expression matches the whole
// phrase sends one VoiceCommandEvent with its id, the match and its groups.
//
// Ownership: the application core owns the one manager; the manager owns its
// recogniser (stopped before it is deleted) and its registry.
//
// Thread safety: application thread only. Recognised text reaches it from
// the recogniser's worker through GetRecognizedText.
#pragma once

#include "projects/ProjectHost.h"
#include "projects/VoiceCommandHost.h"
#include "voicecmd/IVoiceController.h"

#include <map>
#include <memory>
#include <regex>
#include <string>

namespace SB {
class EventManager;
}

namespace VoiceCmd {

class VoiceCommandManager : public IVoiceCommandManager {
public:
    // The push-to-talk key (U) and how long it must be held.
    static constexpr int kPushToTalkKey = 12;
    static constexpr float kPushToTalkDelayMs = 500.0f;

    // Commands are sent through `events`; without one they are only matched.
    explicit VoiceCommandManager(SB::EventManager* events = nullptr);
    ~VoiceCommandManager() override;
    VoiceCommandManager(const VoiceCommandManager&) = delete;
    VoiceCommandManager& operator=(const VoiceCommandManager&) = delete;

    GrammarRegistry& GetGrammarRegistry() override { return *m_grammarRegistry; }

    // Creates the speech recogniser on the default audio input, starts it and
    // switches it to the top rule; does nothing when one exists.
    void StartRecognizer();
    // The same with the given recogniser, which replaces (after stopping) any
    // earlier one.
    void StartRecognizer(std::unique_ptr<IVoiceController> recognizer);
    IVoiceController* GetRecognizer() const { return m_recognizer.get(); }

    // Push-to-talk timing, then this frame's phrase and its command.
    void Update(float seconds) override;

    void PushGrammarRule(int ruleId) override;
    void PopGrammarRule() override;
    void ResetGrammarRules() override;
    const GrammarRuleStack& GetGrammarRuleStack() const override { return m_ruleStack; }

    void SetCommandPattern(int commandId, const std::string& pattern) override;
    // False without a recogniser, or when it refuses the rule.
    bool ApplyGrammarRule(int ruleId) override;

    // Binds the push-to-talk key's press and release.
    void RegisterPushToTalk(IInputManager& input) override;
    void OnPushToTalkPressed();
    void OnPushToTalkReleased() { m_pushToTalkHeld = false; }

    // The phrase fetched this frame (empty when none).
    const std::string& GetLastText() const { return m_lastText; }
    float GetPushToTalkHeldMs() const { return m_pushToTalkHeldMs; }

private:
    void SendCommand(const std::string& phrase);
    void SwitchToTop();

    std::unique_ptr<IVoiceController> m_recognizer;
    std::map<int, std::regex> m_patterns;
    std::string m_lastText;
    bool m_pushToTalkHeld = false;
    float m_pushToTalkHeldMs = 0.0f;
    GrammarRuleStack m_ruleStack;
    std::unique_ptr<GrammarRegistry> m_grammarRegistry;
    SB::EventManager* m_events;
};

} // namespace VoiceCmd
