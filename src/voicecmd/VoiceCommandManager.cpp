/*
 * Connects a speech recogniser to application events: an update settles push-to-talk, fetches a
 * phrase and matches it against the command patterns. The rule stack is kept apart from the
 * recogniser, so rules can be pushed before one exists, and starting one switches it to the
 * stack's top. Without a recogniser, updates do nothing and applying a rule fails.
 */
#include "voicecmd/VoiceCommandManager.h"

#include "voicecmd/PcmSource.h"
#include "voicecmd/SphinxVoiceController.h"

#include "foundation/EventManager.h"
#include "foundation/Log.h"

namespace VoiceCmd {

VoiceCommandManager::VoiceCommandManager(SB::EventManager* events)
    : m_grammarRegistry(std::make_unique<GrammarRegistry>()), m_events(events)
{
    SetCommandPattern(0, "(transform|slicer|skeleton|tracing|counting|camera)");
    SetCommandPattern(1, "(show|hide) (computed tomography|confocal|light sheet|magnetic resonance imaging|two "
                         "photon|electron microscopy|other|CT|CM|LLS|MRI|2P|EM)");
    SetCommandPattern(2, "(red|green|blue)");
}

VoiceCommandManager::~VoiceCommandManager()
{
    if (m_recognizer)
        m_recognizer->Stop();
}

void VoiceCommandManager::StartRecognizer()
{
    if (!m_recognizer)
        StartRecognizer(std::make_unique<SphinxVoiceController>(std::make_unique<SpeechLibraryPcmSource>()));
}

void VoiceCommandManager::StartRecognizer(std::unique_ptr<IVoiceController> recognizer)
{
    // The old recogniser must be stopped before the assignment below destroys it; a null argument
    // simply removes it.
    if (m_recognizer)
        m_recognizer->Stop();
    m_recognizer = std::move(recognizer);
    if (!m_recognizer)
        return;
    m_recognizer->Start();
    SwitchToTop();
}

void VoiceCommandManager::Update(float seconds)
{
    if (!m_recognizer)
        return;
    if (m_pushToTalkHeld)
        m_pushToTalkHeldMs += seconds * 1000.0f;
    // The comparison is strict: with frames of 0.125 s the fourth reaches 500 ms and still waits,
    // and the fifth, at 625 ms, starts listening.
    if (!m_recognizer->IsListening() && m_pushToTalkHeldMs > kPushToTalkDelayMs) {
        Print(LOG_INFO, "TurnOnVoiceRecog!\n");
        m_recognizer->Resume();
    }
    if (m_recognizer->IsListening() && !m_pushToTalkHeld) {
        Print(LOG_INFO, "TurnOffVoiceRecog!\n");
        m_recognizer->Pause();
        // Without this reset the next frame would find the old time above the limit and resume
        // with the key up.
        m_pushToTalkHeldMs = 0.0f;
    }
    m_recognizer->GetRecognizedText(m_lastText);
    if (!m_lastText.empty())
        SendCommand(m_lastText);
}

void VoiceCommandManager::SendCommand(const std::string& phrase)
{
    for (const auto& [id, pattern] : m_patterns) {
        std::smatch match;
        if (!std::regex_match(phrase, match, pattern))
            continue;
        VoiceCommandEvent event;
        event.m_commandType = id;
        // Word 0 is the whole phrase and the groups follow: "show confocal" gives "show confocal",
        // "show", "confocal". A group that took no part adds an empty string, so positions stay
        // fixed.
        for (const auto& group : match)
            event.m_words.push_back(group.str());
        if (m_events)
            m_events->Send(event, 255);
        return;
    }
}

void VoiceCommandManager::SwitchToTop()
{
    if (m_recognizer)
        m_recognizer->SwitchState(m_ruleStack.Top());
}

void VoiceCommandManager::PushGrammarRule(int ruleId)
{
    if (m_recognizer)
        m_recognizer->SwitchState(ruleId);
    // Pushed even when the switch above fails, so the caller's later pop still has its partner.
    m_ruleStack.Push(ruleId);
}

void VoiceCommandManager::PopGrammarRule()
{
    if (m_ruleStack.Pop())
        SwitchToTop();
}

void VoiceCommandManager::ResetGrammarRules()
{
    while (m_ruleStack.Pop())
        SwitchToTop();
}

void VoiceCommandManager::SetCommandPattern(int commandId, const std::string& pattern)
{
    // A malformed pattern throws std::regex_error; a known id has its pattern replaced.
    m_patterns[commandId] = std::regex(pattern, std::regex::ECMAScript);
}

bool VoiceCommandManager::ApplyGrammarRule(int ruleId)
{
    if (!m_recognizer)
        return false;
    return m_recognizer->SetGrammarRule(ruleId, m_grammarRegistry->BuildRule(ruleId));
}

void VoiceCommandManager::RegisterPushToTalk(IInputManager& input)
{
    input.RegisterBinding(kPushToTalkKey, KeyBinding::kPress,
                          KeyBinding::Member(KeyBinding::kPress, this, &VoiceCommandManager::OnPushToTalkPressed));
    input.RegisterBinding(kPushToTalkKey, KeyBinding::kRelease,
                          KeyBinding::Member(KeyBinding::kRelease, this, &VoiceCommandManager::OnPushToTalkReleased));
}

void VoiceCommandManager::OnPushToTalkPressed()
{
    m_pushToTalkHeld = true;
    // A tap too short to start listening leaves its time behind, so the count restarts here.
    m_pushToTalkHeldMs = 0.0f;
}

} // namespace VoiceCmd
