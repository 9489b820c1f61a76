// Voice commands as the projects see them: the rule tree a scene object
// contributes to a grammar rule, the registry of rule sources, the event of a
// recognised command and the command manager that rebuilds rules and matches
// phrases.
//
// This is the least the projects need until the voice-command subsystem is
// built: the manager records the rules it rebuilt and the command patterns it
// was given instead of driving a speech recogniser. It is to be replaced, not
// wrapped, by that subsystem.
//
// Ownership: the application core owns one VoiceCommandManager (and with it
// the registry); rule nodes are shared by their contributors, the registry
// holds only weak references.
//
// Thread safety: application thread only.
#pragma once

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
    virtual std::string GetJSGF() const
    {
        std::vector<std::string> parts = m_patterns;
        for (const auto& child : m_children)
            parts.push_back(child->GetJSGF());
        const char* separator = m_kind == 0 ? " | " : " ";
        std::string text;
        for (size_t i = 0; i < parts.size(); ++i)
            text += (i ? separator : "") + parts[i];
        return m_kind == 0 ? "(" + text + ")" : text;
    }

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
    void AddRuleSource(int ruleId, const std::shared_ptr<RuleNode>& node)
    {
        if (node)
            m_sources[ruleId].push_back(node);
    }

    // The live sources of a rule, in registration order.
    std::vector<std::shared_ptr<RuleNode>> GetRuleSources(int ruleId) const
    {
        std::vector<std::shared_ptr<RuleNode>> live;
        const auto found = m_sources.find(ruleId);
        if (found != m_sources.end())
            for (const auto& weak : found->second)
                if (auto node = weak.lock())
                    live.push_back(std::move(node));
        return live;
    }

private:
    std::map<int, std::vector<std::weak_ptr<RuleNode>>> m_sources;
};

// A recognised command: the pattern id it matched and its words.
struct VoiceCommandEvent {
    int m_commandType = 0;
    std::vector<std::string> m_words;
};

class VoiceCommandManager {
public:
    GrammarRegistry& GetGrammarRegistry() { return m_registry; }

    // Rebuilds the rule from its live sources (alternatives of their texts).
    bool ApplyGrammarRule(int ruleId)
    {
        std::string text;
        for (const auto& source : m_registry.GetRuleSources(ruleId))
            text += (text.empty() ? "" : " | ") + source->GetJSGF();
        m_appliedRules[ruleId] = text;
        ++m_applyCount[ruleId];
        return true;
    }

    void SetCommandPattern(int commandId, const std::string& pattern) { m_commandPatterns[commandId] = pattern; }

    // What the stand-in recorded.
    const std::map<int, std::string>& GetAppliedRules() const { return m_appliedRules; }
    int GetApplyCount(int ruleId) const
    {
        const auto found = m_applyCount.find(ruleId);
        return found == m_applyCount.end() ? 0 : found->second;
    }
    const std::map<int, std::string>& GetCommandPatterns() const { return m_commandPatterns; }

private:
    GrammarRegistry m_registry;
    std::map<int, std::string> m_appliedRules;
    std::map<int, int> m_applyCount;
    std::map<int, std::string> m_commandPatterns;
};

} // namespace VoiceCmd
