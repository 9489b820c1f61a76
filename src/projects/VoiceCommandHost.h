// Voice commands as the projects see them: the phrase trees and the registry
// of rule sources (voicegrammar/), the event of a recognised command, and the
// command manager that rebuilds rules and matches phrases, which the
// voice-command subsystem implements.
//
// Ownership: the application core owns the one command manager (and with it
// its registry); rule nodes are shared by their contributors, the registry
// holds only weak references.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/VoiceCommandEvent.h"
#include "voicegrammar/GrammarRegistry.h"

#include <string>
#include <vector>

class IInputManager;

namespace VoiceCmd {

// The grammar rules the recogniser listens with, the active one on top.
// It starts as [0] (no menu open) and never drops below that entry: a menu
// state pushes its rule on entry and pops it on exit.
class GrammarRuleStack {
public:
    void Push(int ruleId) { m_rules.push_back(ruleId); }
    // False, and nothing changes, on the bottom entry.
    bool Pop()
    {
        if (m_rules.size() <= 1)
            return false;
        m_rules.pop_back();
        return true;
    }
    int Top() const { return m_rules.back(); }
    const std::vector<int>& GetRules() const { return m_rules; }

private:
    std::vector<int> m_rules{0};
};

class IVoiceCommandManager {
public:
    virtual ~IVoiceCommandManager() = default;
    // Where the projects register their rule trees.
    virtual GrammarRegistry& GetGrammarRegistry() = 0;
    // Rebuilds the rule from its live sources and hands it to the
    // recogniser; false when the recogniser refused it.
    virtual bool ApplyGrammarRule(int ruleId) = 0;
    // The regular expression (ECMAScript) that recognised text must match
    // whole to be command `commandId`; replaces an earlier one. A syntax
    // error throws std::regex_error.
    virtual void SetCommandPattern(int commandId, const std::string& pattern) = 0;
    // The rule stack (GrammarRuleStack): the recogniser is switched to the
    // new top after each change.
    virtual void PushGrammarRule(int ruleId) = 0;
    virtual void PopGrammarRule() = 0;
    // Pops down to the bottom rule, switching at each pop.
    virtual void ResetGrammarRules() = 0;
    virtual const GrammarRuleStack& GetGrammarRuleStack() const = 0;
    // --- Driven by the application ---
    // Binds the push-to-talk key's press and release.
    virtual void RegisterPushToTalk(IInputManager& input) = 0;
    // Once per frame: push-to-talk timing, then the frame's phrase and its
    // command.
    virtual void Update(float seconds) = 0;
};

} // namespace VoiceCmd
