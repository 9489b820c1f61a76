/*
 * Speaks a phrase with espeak-ng, has sox convert and pad it, makes noise as long as the padded
 * sound and mixes both into a raw file that is read back as samples. Each command needs the files
 * of those before it, so the chain stops at the first failure.
 */
#include "support/SpokenPhrase.h"

#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace LumivoxTest {

namespace {

std::string Quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

bool Run(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

bool CanSpeak()
{
    return Run("command -v espeak-ng") && Run("command -v sox");
}

std::vector<int16_t> SpeakPhrase(const std::string& phrase)
{
    // Has to live until the samples are read: its destructor deletes the files.
    TempDir folder;
    const auto spoken = folder / "spoken.wav";
    const auto padded = folder / "padded.wav";
    const auto noise = folder / "noise.wav";
    const auto raw = folder / "phrase.raw";
    const std::string format = "-r 16000 -c 1 -b 16 -e signed-integer";
    const bool made =
        Run("espeak-ng -v en-us -w " + Quoted(spoken) + " '" + phrase + "'") &&
        Run("sox " + Quoted(spoken) + " " + format + " " + Quoted(padded) + " pad 1 1") &&
        Run("sox -n " + format + " " + Quoted(noise) + " synth $(soxi -D " + Quoted(padded) +
            ") whitenoise vol 0.005") &&
        Run("sox -m " + Quoted(padded) + " " + Quoted(noise) + " -t raw " + format + " -L " + Quoted(raw));
    if (!made)
        return {};
    return ReadRawSamples(raw);
}

std::vector<int16_t> ReadRawSamples(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An odd last byte is dropped: 5 bytes give 2 samples.
    std::vector<int16_t> samples(bytes.size() / 2);
    // Low byte first: 0x34 0x12 gives 0x1234. The uint8_t casts keep a negative char from filling
    // the upper bits with ones.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    return samples;
}

} // namespace LumivoxTest
