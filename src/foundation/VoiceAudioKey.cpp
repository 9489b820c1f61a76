/*
 * Looks the setting up through ConfigManager on each call and keeps no copy.
 */
#include "foundation/VoiceAudioKey.h"

#include "foundation/ConfigManager.h"

std::string VoiceAudioKey()
{
    return ConfigManager::GetStringVariable("voiceAudioKey");
}
