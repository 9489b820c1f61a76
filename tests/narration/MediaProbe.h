// Test helper: what another program makes of a written video or voice
// note. ffprobe reports streams, frames and packets; ffmpeg decodes the
// whole file; a voice made by espeak-ng and sox gives the encoders real
// speech as the microphone hands it over (12000 Hz, mono, 16-bit).
#pragma once

#include "support/ShellQuote.h"
#include "support/SpokenPhrase.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace LumivoxTest {

struct CommandResult {
    int status = -1;
    std::string output;
};

// Runs a shell command; stdout, and stderr with `withErrors`, come back.
inline CommandResult RunCommand(const std::string& command, bool withErrors = false)
{
    CommandResult result;
    FILE* pipe = popen((command + (withErrors ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
    if (!pipe)
        return result;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        result.output.append(buffer, n);
    result.status = pclose(pipe);
    return result;
}

// key=value lines of ffprobe's default writer without section wrappers.
using ProbeFields = std::map<std::string, std::string>;

// The fields of one stream (selector "v:0", "a:0"); frames and packets are
// counted. Empty when the stream is absent.
inline ProbeFields ProbeStream(const std::filesystem::path& file, const std::string& selector)
{
    const CommandResult result = RunCommand(
        "ffprobe -v error -count_frames -count_packets -select_streams " + selector +
        " -show_entries stream=codec_name,codec_type,width,height,pix_fmt,sample_rate,channels,"
        "nb_read_frames,nb_read_packets,avg_frame_rate,duration,index,bit_rate -of default=noprint_wrappers=1 " +
        ShellQuote(file.string()));
    ProbeFields fields;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos)
            fields[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return fields;
}

inline int StreamCount(const std::filesystem::path& file)
{
    const CommandResult result = RunCommand("ffprobe -v error -show_entries format=nb_streams -of csv=p=0 " +
                                            ShellQuote(file.string()));
    return result.status == 0 ? std::stoi("0" + result.output) : -1;
}

// The presentation times (seconds) of the decoded video frames.
inline std::vector<double> VideoFrameTimes(const std::filesystem::path& file)
{
    const CommandResult result =
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries frame=pts_time -of csv=p=0 " +
                   ShellQuote(file.string()));
    std::vector<double> times;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            times.push_back(std::stod(line));
    return times;
}

// Decodes every stream of the file; what ffmpeg says about it (empty when
// it decoded cleanly), or a note when it failed.
inline std::string DecodeErrors(const std::filesystem::path& file)
{
    const CommandResult result =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file.string()) + " -f null -", true);
    if (result.status != 0)
        return "ffmpeg failed: " + result.output;
    return result.output;
}

// The first picture of the video as ffmpeg decodes it: RGB, top row first,
// three bytes a pixel; empty when decoding failed.
inline std::string FirstPictureRgb(const std::filesystem::path& file)
{
    const CommandResult result = RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file.string()) +
                                            " -map 0:v:0 -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
    return result.status == 0 ? result.output : std::string();
}

// The largest magnitude of the file's first audio stream decoded as 16-bit
// samples; -1 when decoding failed or gave nothing.
inline int AudioPeak(const std::filesystem::path& file)
{
    const CommandResult result =
        RunCommand("ffmpeg -nostdin -v error -i " + ShellQuote(file.string()) + " -map 0:a:0 -f s16le -acodec pcm_s16le -");
    if (result.status != 0 || result.output.size() < 2)
        return -1;
    int peak = 0;
    for (size_t i = 0; i + 1 < result.output.size(); i += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(result.output[i]) |
                                                 (static_cast<uint8_t>(result.output[i + 1]) << 8));
        peak = std::max(peak, sample < 0 ? -static_cast<int>(sample) : static_cast<int>(sample));
    }
    return peak;
}

// The sample frames of the WAV file ffmpeg makes of the file, as Python's
// wave module counts them; -1 when either step fails.
inline long WavFrameCount(const std::filesystem::path& file, const std::filesystem::path& wav)
{
    if (RunCommand("ffmpeg -nostdin -v error -y -i " + ShellQuote(file.string()) + " " + ShellQuote(wav.string()))
            .status != 0)
        return -1;
    const CommandResult result =
        RunCommand("/usr/bin/python3 -c 'import sys, wave; print(wave.open(sys.argv[1]).getnframes())' " +
                   ShellQuote(wav.string()));
    return result.status == 0 ? std::stol("0" + result.output) : -1;
}

// A spoken phrase as the microphone delivers it: 12000 Hz mono signed
// 16-bit, padded with silence (or cut) to `seconds`. Empty when espeak-ng
// or sox failed.
inline std::vector<int16_t> SpokenVoice(const std::string& phrase, double seconds)
{
    TempDir folder;
    const auto spoken = folder / "spoken.wav";
    const auto raw = folder / "voice.raw";
    const bool made =
        RunCommand("espeak-ng -v en-us -w " + ShellQuote(spoken.string()) + " " + ShellQuote(phrase)).status ==
            0 &&
        RunCommand("sox " + ShellQuote(spoken.string()) + " -r 12000 -c 1 -b 16 -e signed-integer -L -t raw " +
                   ShellQuote(raw.string()) + " pad 0 " + std::to_string(seconds) + " trim 0 " +
                   std::to_string(seconds))
                .status == 0;
    if (!made)
        return {};
    return ReadRawSamples(raw);
}

} // namespace LumivoxTest
