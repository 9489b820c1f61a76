// VoiceCommandManager: rebuilds the grammar rules from the live rule sources
// of the scene objects and keeps the command patterns. This is the least the
// projects need until the voice-command subsystem is built: the rules and
// patterns are kept instead of being handed to a speech recogniser. It is to
// be replaced, not wrapped, by that subsystem.
//
// Ownership: the application core owns the one manager, and with it the
// registry.
//
// Thread safety: application thread only.
#pragma once

#include "projects/VoiceCommandHost.h"

#include <map>
#include <string>

namespace VoiceCmd {

class VoiceCommandManager : public IVoiceCommandManager {
public:
    GrammarRegistry& GetGrammarRegistry() override { return m_registry; }
    // Always accepted: there is no recogniser to refuse a rule.
    bool ApplyGrammarRule(int ruleId) override;
    void SetCommandPattern(int commandId, const std::string& pattern) override;
    // Kept only: there is no recogniser to switch.
    void PushGrammarRule(int ruleId) override { m_ruleStack.Push(ruleId); }
    void PopGrammarRule() override { m_ruleStack.Pop(); }
    const GrammarRuleStack& GetGrammarRuleStack() const override { return m_ruleStack; }

private:
    GrammarRegistry m_registry;
    // The JSGF text of each rule as last rebuilt, and of each command.
    std::map<int, std::string> m_rules;
    std::map<int, std::string> m_commandPatterns;
    GrammarRuleStack m_ruleStack;
};

} // namespace VoiceCmd
