/*
 * Rebuilds a rule from the registry at each apply, keeping its latest text and a running count.
 */
#include "support/RecordingVoiceCommandManager.h"

namespace LumivoxTest {

bool RecordingVoiceCommandManager::ApplyGrammarRule(int ruleId)
{
    m_appliedRules[ruleId] = m_registry.BuildRule(ruleId)->root->ToJsgf();
    ++m_applyCount[ruleId];
    return true;
}

void RecordingVoiceCommandManager::SetCommandPattern(int commandId, const std::string& pattern)
{
    m_commandPatterns[commandId] = pattern;
}

int RecordingVoiceCommandManager::GetApplyCount(int ruleId) const
{
    // Uses find, as operator[] would insert a missing rule and cannot run on a const map.
    const auto found = m_applyCount.find(ruleId);
    return found == m_applyCount.end() ? 0 : found->second;
}

} // namespace LumivoxTest
