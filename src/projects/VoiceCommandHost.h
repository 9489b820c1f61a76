// Voice commands as the projects see them: the rule tree a scene object
// contributes to a grammar rule, the registry of rule sources, the event of a
// recognised command, and the command manager that rebuilds rules and matches
// phrases, which the voice-command subsystem implements.
//
// Ownership: the application core owns the one command manager (and with it
// its registry); rule nodes are shared by their contributors, the registry
// holds only weak references.
//
// Thread safety: application thread only.
#pragma once

#include "foundation/VoiceCommandEvent.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VoiceCmd {

// One node of a rule tree: kind 0 lists alternatives, any other kind a
// sequence; phrase leaves are kept as plain patterns.
class RuleNode {
public:
    RuleNode(int kind, bool flag) : m_kind(kind), m_flag(flag) {}
    virtual ~RuleNode() = default;

    // The JSGF text of the node and its subtree.
    virtual std::string GetJSGF() const;

    void AddPattern(const std::string& text) { m_patterns.push_back(text); }
    void AddChild(std::shared_ptr<RuleNode> child) { m_children.push_back(std::move(child)); }
    void ClearChildren() { m_children.clear(); }

    int GetKind() const { return m_kind; }
    bool GetFlag() const { return m_flag; }
    const std::vector<std::string>& GetPatterns() const { return m_patterns; }
    const std::vector<std::shared_ptr<RuleNode>>& GetChildren() const { return m_children; }

private:
    int m_kind;
    bool m_flag;
    std::vector<std::string> m_patterns;
    std::vector<std::shared_ptr<RuleNode>> m_children;
};

// The sources of every grammar rule, held weakly: a source whose owner is
// gone drops out of the rule at its next rebuild.
class GrammarRegistry {
public:
    // A null node is ignored.
    void AddRuleSource(int ruleId, const std::shared_ptr<RuleNode>& node);
    // The live sources of a rule, in registration order.
    std::vector<std::shared_ptr<RuleNode>> GetRuleSources(int ruleId) const;
    // The rule's JSGF text: the alternatives of its live sources' texts;
    // empty when none is left.
    std::string GetRuleJSGF(int ruleId) const;

private:
    std::map<int, std::vector<std::weak_ptr<RuleNode>>> m_sources;
};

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
    // The phrase pattern (JSGF) that command `commandId` matches.
    virtual void SetCommandPattern(int commandId, const std::string& pattern) = 0;
    // The rule stack (GrammarRuleStack): the recogniser is switched to the
    // new top after each change.
    virtual void PushGrammarRule(int ruleId) = 0;
    virtual void PopGrammarRule() = 0;
    virtual const GrammarRuleStack& GetGrammarRuleStack() const = 0;
};

} // namespace VoiceCmd
