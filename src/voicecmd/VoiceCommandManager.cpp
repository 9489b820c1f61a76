#include "voicecmd/VoiceCommandManager.h"

namespace VoiceCmd {

bool VoiceCommandManager::ApplyGrammarRule(int ruleId)
{
    m_rules[ruleId] = m_registry.GetRuleJSGF(ruleId);
    return true;
}

void VoiceCommandManager::SetCommandPattern(int commandId, const std::string& pattern)
{
    m_commandPatterns[commandId] = pattern;
}

} // namespace VoiceCmd
