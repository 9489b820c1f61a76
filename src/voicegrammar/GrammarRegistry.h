// The registry of grammar rules: their names by id, and the phrase trees that
// contribute to each. Sources are held weakly, so a scene object's phrases
// leave the rule with the object, at the rule's next build.
//
// Ownership: the voice-command manager owns the one registry.
//
// Thread safety: application thread only.
#pragma once

#include "voicegrammar/GrammarRule.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VoiceCmd {

class GrammarRegistry {
public:
    // The rules the menus and projects use; their names are also the
    // recogniser's search names.
    static constexpr int kDefaultCommands = 0;
    static constexpr int kMainMenuFilter = 1;
    static constexpr int kDenseVoxelViewer = 2;

    GrammarRegistry();

    // Appends the source to the rule's list unless it has expired already.
    void AddRuleSource(int ruleId, const std::weak_ptr<RuleNode>& source);
    // A new rule: an alternatives group over the live sources, in the order
    // of registration (expired ones are dropped for good). An id without a
    // name gets an empty one.
    std::shared_ptr<GrammarRule> BuildRule(int ruleId);

    const std::map<int, std::string>& GetRuleNames() const { return m_ruleNames; }

private:
    std::map<int, std::vector<std::weak_ptr<RuleNode>>> m_sources;
    std::map<int, std::string> m_ruleNames;
};

} // namespace VoiceCmd
