// The speech recogniser as the voice-command manager drives it: listening is
// toggled by push-to-talk, one search per grammar rule, recognised phrases
// collected once per frame.
//
// Ownership: the voice-command manager owns its one recogniser.
//
// Thread safety: every operation is called on the application thread.
#pragma once

#include "voicegrammar/GrammarRule.h"

#include <memory>
#include <string>

namespace VoiceCmd {

class IVoiceController {
public:
    virtual ~IVoiceController() = default;
    // Empties `text`, then moves at most one recognised phrase into it.
    virtual void GetRecognizedText(std::string& text) = 0;
    virtual void Resume() = 0;
    virtual void Pause() = 0;
    virtual bool IsListening() = 0;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Makes the rule's search the active one; true on success.
    virtual bool SwitchState(int ruleId) = 0;
    // Compiles the rule into the search named after it and re-activates the
    // current search; true on success.
    virtual bool SetGrammarRule(int ruleId, std::shared_ptr<GrammarRule> rule) = 0;
};

} // namespace VoiceCmd
