// The key that voice samples are scrambled with on their way between the
// users of a session: the "voiceAudioKey" setting (a 32-character text that
// every participant must share; the shipped default is the same in every
// copy). The multiplayer client scrambles what it sends with it and the
// audio scene unscrambles what it plays with it; both read it here.
//
// The XOR keystream keeps samples from casual inspection on the wire only:
// every copy of the program holds the default key, so it is no
// confidentiality. The key is never logged.
//
// Thread safety: as ConfigManager (the frame thread).
#pragma once

#include <string>

// The setting's current value.
std::string VoiceAudioKey();
