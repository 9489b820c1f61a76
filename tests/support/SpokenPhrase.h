// Test helper: a phrase spoken by espeak-ng (voice "en-us") as the speech
// recogniser hears it: 16 kHz signed 16-bit mono, a second of silence on
// each side, mixed with faint white noise (voice detection never starts
// from digital silence).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace LumivoxTest {

// Whether espeak-ng and sox are installed.
bool CanSpeak();

// The samples of the spoken phrase; empty when they could not be made.
std::vector<int16_t> SpeakPhrase(const std::string& phrase);

// The samples of a raw file of signed 16-bit little-endian samples (what
// sox writes with "-t raw -b 16 -e signed-integer -L"); empty when it
// cannot be read.
std::vector<int16_t> ReadRawSamples(const std::filesystem::path& file);

} // namespace LumivoxTest
