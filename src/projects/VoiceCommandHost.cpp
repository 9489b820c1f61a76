/*
 * Turns phrase trees into JSGF text and keeps each rule's sources as weak references, so a rule's
 * text covers only the sources still alive when it is asked for.
 */
#include "projects/VoiceCommandHost.h"

namespace VoiceCmd {

std::string RuleNode::GetJSGF() const
{
    std::vector<std::string> parts = m_patterns;
    for (const auto& child : m_children)
        parts.push_back(child->GetJSGF());
    // Kind 0 lists alternatives: "red" and "blue" give "(red | blue)". The brackets keep them
    // together inside a surrounding sequence; other kinds join with spaces.
    const char* separator = m_kind == 0 ? " | " : " ";
    std::string text;
    for (size_t i = 0; i < parts.size(); ++i)
        text += (i ? separator : "") + parts[i];
    return m_kind == 0 ? "(" + text + ")" : text;
}

void GrammarRegistry::AddRuleSource(int ruleId, const std::shared_ptr<RuleNode>& node)
{
    if (node)
        m_sources[ruleId].push_back(node);
}

std::vector<std::shared_ptr<RuleNode>> GrammarRegistry::GetRuleSources(int ruleId) const
{
    // Locking gives the caller shared ownership, so a source cannot expire during use.
    std::vector<std::shared_ptr<RuleNode>> live;
    const auto found = m_sources.find(ruleId);
    if (found != m_sources.end())
        for (const auto& weak : found->second)
            if (auto node = weak.lock())
                live.push_back(std::move(node));
    return live;
}

std::string GrammarRegistry::GetRuleJSGF(int ruleId) const
{
    std::string text;
    // A rule without live sources gives an empty string.
    for (const auto& source : GetRuleSources(ruleId))
        text += (text.empty() ? "" : " | ") + source->GetJSGF();
    return text;
}

} // namespace VoiceCmd
