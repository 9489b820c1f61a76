// The test sound as a user plays it: `lumivox view` under a virtual display
// with OpenAL Soft's wave back end writing the mix to a file; the script
// opens the configuration menu's audio page, scrolls to its test button and
// clicks it. Python's wave module reads the file (after sox has made it
// plain PCM: OpenAL Soft writes the extensible WAV header, which Debian's
// Python 3.11 does not read): a sound of about half a second whose first
// cycles come at about 600 Hz.
#include "ProgramRunSupport.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

// Prints "RATE CHANNELS LOUD_SECONDS HERTZ" of a 16-bit PCM WAV file: the
// stretch whose left channel goes above 200, and the crossings of zero in
// its first 20 ms.
constexpr const char* kMeasure = R"(import array, sys, wave
w = wave.open(sys.argv[1])
rate, channels = w.getframerate(), w.getnchannels()
samples = array.array('h', w.readframes(w.getnframes()))
left = samples[0::channels]
loud = [i for i, v in enumerate(left) if abs(v) > 200]
if not loud:
    print(rate, channels, 0, 0)
    sys.exit(0)
window = left[loud[0]:loud[0] + rate // 50]
crossings = sum(1 for i in range(1, len(window)) if (window[i] >= 0) != (window[i - 1] >= 0))
print(rate, channels, (loud[-1] - loud[0]) / rate, crossings * 25)
)";

} // namespace

TEST(LumivoxAudioTest, TheConfigurationMenusTestSoundIsHeardAsTheFallingTone)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    const auto mix = dir / "mix.wav";
    std::ofstream(dir / "alsoft.conf") << "[general]\nchannels = stereo\nsample-type = int16\nfrequency = 44100\n"
                                          "[wave]\nfile = "
                                       << mix.string() << "\n";
    std::ofstream(dir / "input") << "44 key-release 36\n"
                                    "50 click-element ConfigButton\n"
                                    "55 click-element button_audioTab\n"
                                    "65 press-element ScrollingList 0.5 0.9\n"
                                    "67 move-element ScrollingList 0.5 0.5\n"
                                    "69 move-element ScrollingList 0.5 0.1\n"
                                    "71 release-element ScrollingList 0.5 0.1\n"
                                    "85 click-element button_audioOutputTest\n";
    const Outcome viewed = RunProgram(
        dir, "xvfb-run",
        {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
         project + "/cell.vxg", "--input", (dir / "input").string(), "--frames", "150"},
        {"ALSOFT_DRIVERS=wave", "ALSOFT_CONF=" + (dir / "alsoft.conf").string()});
    ASSERT_EQ(viewed.status, 0) << viewed.err;
    EXPECT_EQ(viewed.err.find("no element"), std::string::npos) << viewed.err;
    ASSERT_TRUE(std::filesystem::exists(mix)) << viewed.out << viewed.err;

    const auto pcm = dir / "pcm.wav";
    ASSERT_EQ(std::system(("sox " + ShellQuote(mix.string()) + " -b 16 -e signed-integer " + ShellQuote(pcm.string()))
                              .c_str()),
              0);
    std::ofstream(dir / "measure.py") << kMeasure;
    const Outcome measured = ProgramRunSupport::RunShellCommand(
        dir, "/usr/bin/python3 " + ShellQuote((dir / "measure.py").string()) + " " + ShellQuote(pcm.string()),
        "measure");
    ASSERT_EQ(measured.status, 0) << measured.err;
    std::istringstream figures(measured.out);
    int rate = 0, channels = 0, hertz = 0;
    double seconds = 0.0;
    ASSERT_TRUE(figures >> rate >> channels >> seconds >> hertz) << measured.out;
    EXPECT_GE(rate, 12000);
    EXPECT_TRUE(channels == 1 || channels == 2) << channels;
    EXPECT_NEAR(seconds, 0.5, 0.05);
    EXPECT_NEAR(hertz, 600, 50);
}

// The commands that play and record nothing never load OpenAL (whose log,
// at its most talkative, would show its first step), so a machine without
// a sound card shows no ALSA or OpenAL lines; the view, which plays sound,
// says in one line that it found no device, and the sound libraries' own
// complaints stay off the output.
TEST(LumivoxAudioTest, OnlyTheViewOpensAudioAndSaysOnceThatNoDeviceWasFound)
{
    TempDir dir;
    const std::string project = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    ASSERT_FALSE(project.empty());
    const std::string talkative = "ALSOFT_LOGLEVEL=3";
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"info", {"info", project}},
        {"render", {"render", project, "--out", (dir / "shot.png").string(), "--size", "64x48"}},
        {"convert", {"convert", (dir / "cell.tif").string(), (dir / "again").string()}},
        {"mesh", {"mesh", "export", project, "none", "--out", (dir / "meshes").string()}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The loader's trace says the sound libraries are not even loaded.
        const Outcome o = RunProgram(dir, LUMIVOX_CLI, row.args, {talkative, "ALSOFT_DRIVERS=alsa", "LD_DEBUG=libs"});
        ASSERT_NE(o.err.find("libLumivox.so"), std::string::npos) << o.err;
        for (const char* library : {"libopenal", "libasound", "libsndio"})
            EXPECT_EQ(o.err.find(library), std::string::npos) << library << " was loaded";
        EXPECT_EQ(o.err.find("AL lib"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("ALSA lib"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("audio device"), std::string::npos) << o.err;
    }

    // ALSA without any configuration finds no device, as on a machine
    // without a sound card.
    std::ofstream(dir / "asound.conf") << "\n";
    const Outcome viewed = RunProgram(
        dir, "xvfb-run",
        {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
         project + "/cell.vxg", "--frames", "5"},
        {"ALSOFT_DRIVERS=alsa", "ALSA_CONFIG_PATH=" + (dir / "asound.conf").string()});
    ASSERT_EQ(viewed.status, 0) << viewed.err;
    const std::string line = "lumivox: no audio device found; the view runs without sound\n";
    EXPECT_TRUE(viewed.err.find(line) != std::string::npos) << viewed.err;
    EXPECT_EQ(viewed.err.find(line), viewed.err.rfind(line)) << viewed.err;
    EXPECT_EQ(viewed.err.find("AL lib"), std::string::npos) << viewed.err;
    EXPECT_EQ(viewed.err.find("ALSA lib"), std::string::npos) << viewed.err;
}
