/*
 * Collects weakly held phrase trees per rule id and joins the live ones under a fresh root
 * whenever a rule is built.
 */
#include "voicegrammar/GrammarRegistry.h"

#include <algorithm>

namespace VoiceCmd {

GrammarRegistry::GrammarRegistry()
    : m_ruleNames{{kDefaultCommands, "DefaultCommands"},
                  {kMainMenuFilter, "MainMenuFilter"},
                  {kDenseVoxelViewer, "DenseVoxelViewer"}}
{
}

void GrammarRegistry::AddRuleSource(int ruleId, const std::weak_ptr<RuleNode>& source)
{
    // Duplicates are not filtered: a source added twice appears twice in the rule.
    if (!source.expired())
        m_sources[ruleId].push_back(source);
}

std::shared_ptr<GrammarRule> GrammarRegistry::BuildRule(int ruleId)
{
    auto& sources = m_sources[ruleId];
    sources.erase(std::remove_if(sources.begin(), sources.end(),
                                 [](const std::weak_ptr<RuleNode>& source) { return source.expired(); }),
                  sources.end());
    auto root = std::make_shared<RuleNode>(RuleNode::kAlternatives, false);
    // The locked pointers go into the tree, so a built rule keeps its sources alive as long as it
    // exists.
    for (const auto& source : sources)
        if (auto node = source.lock())
            root->AddChild(std::move(node));
    auto rule = std::make_shared<GrammarRule>();
    rule->name = m_ruleNames[ruleId];
    rule->root = std::move(root);
    return rule;
}

} // namespace VoiceCmd
