// A key-frame movie as a user makes one: a project carries key frames at 0
// and 2000 ms that place it differently, `lumivox view` opens it under a
// virtual display, the key-frame tool's capture starts a video of the
// shipped resolution (1080 lines), and the frames run until the capture
// manager lets the receiver go. The MP4 in the videos folder plays through
// ffmpeg without a message and has 61 full-HD frames at 30 per second, the
// first unlike the last.
#include "ProgramRunSupport.h"

#include "narration/KeyFrameTrackStorage.h"

#include "projectstore/KeyFamilies.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "support/ScopedEnv.h"
#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace G = StateSync::GlobalBlock;
using LumivoxTest::ShellQuote;
using LumivoxTest::TempDir;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

std::string Output(const std::string& command)
{
    std::string text;
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (size_t n = 0; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

// The grey bytes of frame `index` of the video.
std::string FrameBytes(const fs::path& video, int index)
{
    return Output("ffmpeg -nostdin -v error -i " + ShellQuote(video.string()) + " -vf " +
                  ShellQuote("select=eq(n\\," + std::to_string(index) + "),scale=192:108") +
                  " -frames:v 1 -f rawvideo -pix_fmt gray -");
}

} // namespace

TEST(LumivoxCaptureTest, KeyFrameMovieOfTwoSecondsBecomesAFullHdVideoOfSixtyOneFrames)
{
    TempDir dir;
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cell.tif").string(), "--size", "48x40x16",
                                                             "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cell.tif").string(), (dir / "projects").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const fs::path vxg = dir / "projects" / "cell" / "cell.vxg";

    // Key frames at 0 and 2000 ms: the project turns and grows between them.
    {
        const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
        ProjectIO::Project project = ProjectIO::OpenProject(vxg);
        ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
        ProjectIO::DBAccessor db = project.GetDBAccessor();
        WorldStateKeyFrames frames;
        for (int start : {0, 2000}) {
            frames[start].state.Reset();
            const float turn = start == 0 ? 0.0f : 1.2f;
            frames[start].state.Set(G::ProjectTransformation,
                                    glm::rotate(glm::scale(glm::mat4(1.0f), glm::vec3(start == 0 ? 1.0f : 1.6f)),
                                                turn, glm::vec3(0, 1, 0)));
        }
        ASSERT_TRUE(Narration::PutWorldStateTrack(
            db, Narration::TrackRecordKey(db, ProjectIO::Keys::kWorldStateTrack), frames));
        project.Close();
    }

    const fs::path script = dir / "input";
    std::ofstream(script) << "5 capture-key-frames movie\n";
    const Outcome viewed =
        RunProgram(dir, "xvfb-run",
                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
                    vxg.string(), "--input", script.string(), "--frames", "90"});
    ASSERT_EQ(viewed.status, 0) << viewed.err;
    const fs::path video = dir / "home" / "Videos" / "Lumivox" / "movie.mp4";
    EXPECT_NE(viewed.out.find("Key-frame movie to " + video.string() + " (1920x1080, 2000 ms)"), std::string::npos)
        << viewed.out << viewed.err;
    ASSERT_TRUE(fs::exists(video)) << viewed.out << viewed.err;

    EXPECT_EQ(Output("ffmpeg -nostdin -v error -i " + ShellQuote(video.string()) + " -f null -"), "");
    EXPECT_EQ(Output("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                     "stream=codec_name,width,height,avg_frame_rate,nb_read_frames -of csv=p=0 " +
                     ShellQuote(video.string())),
              "h264,1920,1080,30/1,61\n");
    const std::string first = FrameBytes(video, 0);
    const std::string last = FrameBytes(video, 60);
    ASSERT_EQ(first.size(), 192u * 108u);
    ASSERT_EQ(last.size(), first.size());
    EXPECT_NE(first, last);
}
