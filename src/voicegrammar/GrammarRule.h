// A named grammar rule and its JSGF text: what the recogniser compiles into
// one search. A rule is rebuilt from its sources each time it is applied,
// never edited in place.
#pragma once

#include "voicegrammar/PhraseTree.h"

#include <memory>
#include <string>

namespace VoiceCmd {

struct GrammarRule {
    std::string name;
    std::shared_ptr<RuleNode> root;
};

// "<name> = expansion", with "public " in front when asked; no closing ";".
std::string WriteJsgfRule(const GrammarRule& rule, bool isPublic);

// A whole grammar text of one public rule: the fixed header, the grammar
// declaration, the rule and ";\n".
std::string WriteJsgfGrammar(const GrammarRule& rule, const std::string& grammarName);

} // namespace VoiceCmd
