// The phrase tree of a voice-command rule: groups (RuleNode) of alternatives
// or sequences over spoken phrases (PhraseNode). One tree renders both as a
// JSGF expansion, which the recogniser compiles, and as an ECMAScript regular
// expression, which matches the recognised text to a command; the two
// renderings must agree, so both live here.
//
// Phrase text is copied into both renderings verbatim: a phrase holding a
// JSGF or regular-expression character gives text that does not parse, which
// the recogniser then refuses.
//
// Ownership: nodes are shared; a scene object owns its root, a registry holds
// it only weakly.
//
// Thread safety: application thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace VoiceCmd {

class RuleElement {
public:
    static constexpr int kRuleNode = 0;
    static constexpr int kPhraseNode = 1;

    virtual ~RuleElement() = default;

    virtual std::string ToRegex() const = 0;
    virtual std::string ToJsgf() const = 0;
    virtual bool IsCapturing() const = 0;
    // kRuleNode or kPhraseNode.
    virtual int GetKind() const = 0;
    virtual void SetOptional(bool optional) = 0;
    virtual bool IsOptional() const = 0;
    // An empty element contributes nothing to its group.
    virtual bool IsEmpty() const = 0;
};

class RuleNode : public RuleElement {
public:
    static constexpr int kAlternatives = 0;
    static constexpr int kSequence = 1;

    RuleNode(int groupKind, bool capturing) : m_capturing(capturing), m_groupKind(groupKind) {}

    std::string ToRegex() const override;
    std::string ToJsgf() const override;
    bool IsCapturing() const override { return m_capturing; }
    int GetKind() const override { return kRuleNode; }
    void SetOptional(bool optional) override { m_optional = optional; }
    bool IsOptional() const override { return m_optional; }
    // True when every child is empty, so also without children.
    bool IsEmpty() const override;

    // Appends a plain phrase (neither capturing nor optional).
    RuleNode& AddPattern(const std::string& text);
    RuleNode& AddChild(std::shared_ptr<RuleElement> child);
    void ClearChildren() { m_children.clear(); }

    int GetGroupKind() const { return m_groupKind; }
    const std::vector<std::shared_ptr<RuleElement>>& GetChildren() const { return m_children; }

private:
    std::vector<std::shared_ptr<RuleElement>> m_children;
    bool m_capturing;
    bool m_optional = false;
    int m_groupKind;
};

class PhraseNode : public RuleElement {
public:
    explicit PhraseNode(std::string text, bool capturing = false, bool optional = false)
        : m_text(std::move(text)), m_capturing(capturing), m_optional(optional)
    {
    }

    std::string ToRegex() const override;
    std::string ToJsgf() const override;
    bool IsCapturing() const override { return m_capturing; }
    int GetKind() const override { return kPhraseNode; }
    void SetOptional(bool optional) override { m_optional = optional; }
    bool IsOptional() const override { return m_optional; }
    bool IsEmpty() const override { return m_text.empty(); }

    const std::string& GetText() const { return m_text; }

private:
    // The words as spoken.
    std::string m_text;
    bool m_capturing;
    bool m_optional;
};

} // namespace VoiceCmd
