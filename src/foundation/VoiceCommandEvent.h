// The event of one recognised spoken command, as it travels on the event
// manager (EventManager.h): the voice-command subsystem sends it, the
// projects and the annotation managers receive it.
//
// A plain value: a publisher fills one and sends it; receivers get it by
// const reference for the duration of the send. Never serialised.
#pragma once

#include <string>
#include <vector>

namespace VoiceCmd {

// A recognised command: the pattern id it matched (each receiver acts on its
// own ids: the projects 2 and 5, the counting points 4) and its words (the
// whole match, then each capturing group).
struct VoiceCommandEvent {
    int m_commandType = 0;
    std::vector<std::string> m_words;
};

} // namespace VoiceCmd
