// Test double: a voice-command manager that records the rules it rebuilt
// (their JSGF expansion and how often each was rebuilt) and the command patterns it
// was given, instead of driving a speech recogniser.
#pragma once

#include "projects/VoiceCommandHost.h"

#include <map>
#include <string>

namespace LumivoxTest {

class RecordingVoiceCommandManager : public VoiceCmd::IVoiceCommandManager {
public:
    VoiceCmd::GrammarRegistry& GetGrammarRegistry() override { return m_registry; }
    bool ApplyGrammarRule(int ruleId) override;
    void SetCommandPattern(int commandId, const std::string& pattern) override;
    // Kept only: there is no recogniser to switch.
    void PushGrammarRule(int ruleId) override { m_ruleStack.Push(ruleId); }
    void PopGrammarRule() override { m_ruleStack.Pop(); }
    void ResetGrammarRules() override
    {
        while (m_ruleStack.Pop()) {
        }
    }
    const VoiceCmd::GrammarRuleStack& GetGrammarRuleStack() const override { return m_ruleStack; }
    // Nothing to do: there is no recogniser to listen with.
    void RegisterPushToTalk(IInputManager& input) override { (void)input; }
    void Update(float seconds) override { (void)seconds; }

    const std::map<int, std::string>& GetAppliedRules() const { return m_appliedRules; }
    int GetApplyCount(int ruleId) const;
    const std::map<int, std::string>& GetCommandPatterns() const { return m_commandPatterns; }

private:
    VoiceCmd::GrammarRegistry m_registry;
    std::map<int, std::string> m_appliedRules;
    std::map<int, int> m_applyCount;
    std::map<int, std::string> m_commandPatterns;
    VoiceCmd::GrammarRuleStack m_ruleStack;
};

} // namespace LumivoxTest
