#include "voicegrammar/PhraseTree.h"

namespace VoiceCmd {

namespace {

// What an expansion without a single phrase renders as: the recogniser
// refuses such a rule before compiling it, and no spoken text matches it.
constexpr const char* kEmptyRuleText = "error message | empty rule";

// Drops the trailing separator; nothing left means the group had nothing to say.
std::string CloseGroupText(std::string text)
{
    if (!text.empty())
        text.pop_back();
    return text.empty() ? kEmptyRuleText : text;
}

} // namespace

bool RuleNode::IsEmpty() const
{
    for (const auto& child : m_children)
        if (!child->IsEmpty())
            return false;
    return true;
}

RuleNode& RuleNode::AddPattern(const std::string& text)
{
    m_children.push_back(std::make_shared<PhraseNode>(text));
    return *this;
}

RuleNode& RuleNode::AddChild(std::shared_ptr<RuleElement> child)
{
    m_children.push_back(std::move(child));
    return *this;
}

std::string RuleNode::ToRegex() const
{
    if (m_children.empty())
        return {};
    std::string text;
    for (const auto& child : m_children) {
        if (m_groupKind == kAlternatives) {
            if (!child->IsEmpty())
                text += child->ToRegex() + "|";
            continue;
        }
        // An optional element brings its own leading space.
        if (child->IsOptional() && !text.empty())
            text.pop_back();
        if (!child->IsEmpty())
            text += child->ToRegex() + " ";
    }
    text = CloseGroupText(std::move(text));
    if (m_capturing)
        text = "(" + text + ")";
    else if (m_groupKind == kAlternatives)
        text = "(?:" + text + ")";
    if (m_optional)
        text = "(?: " + text + ")?";
    return text;
}

std::string RuleNode::ToJsgf() const
{
    if (m_children.empty())
        return {};
    const char* separator = m_groupKind == kAlternatives ? "|" : " ";
    std::string text;
    for (const auto& child : m_children)
        if (!child->IsEmpty())
            text += child->ToJsgf() + separator;
    text = CloseGroupText(std::move(text));
    if (m_groupKind == kAlternatives)
        text = "(" + text + ")";
    if (m_optional)
        text = "[" + text + "]";
    return text;
}

std::string PhraseNode::ToRegex() const
{
    std::string text = m_capturing ? "(" + m_text + ")" : m_text;
    return m_optional ? "(?: " + text + ")?" : text;
}

std::string PhraseNode::ToJsgf() const
{
    return m_optional ? "[" + m_text + "]" : m_text;
}

} // namespace VoiceCmd
