// The world-state key frames as a user meets them: a project carries a
// stored key-frame track, `lumivox view` opens it from the library with the
// clock at 0, the user changes a channel colour in the volume menu, and after the program
// ends the key frame at 0 holds the new colours while the later one is as
// it was.
#include "ProgramRunSupport.h"

#include "narration/KeyFrameTrackStorage.h"

#include "projectstore/KeyFamilies.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/vec4.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace G = StateSync::GlobalBlock;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

// The track of the project's current experiment, read or replaced with the
// project opened as the program opens it (its working database under the
// test's home).
WorldStateKeyFrames ReadTrack(const TempDir& dir, const fs::path& vxg)
{
    const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
    ProjectIO::Project project = ProjectIO::OpenProject(vxg);
    EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    bool intact = false;
    WorldStateKeyFrames frames = Narration::GetWorldStateTrack(
        db, Narration::TrackRecordKey(db, ProjectIO::Keys::kWorldStateTrack), {}, &intact);
    EXPECT_TRUE(intact);
    project.Close();
    return frames;
}

void WriteTrack(const TempDir& dir, const fs::path& vxg, const WorldStateKeyFrames& frames)
{
    const LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir / "home").string());
    ProjectIO::Project project = ProjectIO::OpenProject(vxg);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(
        Narration::PutWorldStateTrack(db, Narration::TrackRecordKey(db, ProjectIO::Keys::kWorldStateTrack), frames));
    project.Close();
}

} // namespace

TEST(LumivoxKeyFrameTest, AColourChangedAtTimeZeroGoesIntoThatKeyFrameOnly)
{
    if (std::system("command -v xvfb-run > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run";
    TempDir dir;
    const Outcome made = RunProgram(dir, MAKE_SAMPLE_STACK, {(dir / "cell.tif").string(), "--size", "48x40x16",
                                                             "--bits", "8"});
    ASSERT_EQ(made.status, 0) << made.err;
    const Outcome converted =
        RunProgram(dir, LUMIVOX_CLI, {"convert", (dir / "cell.tif").string(), (dir / "projects").string()});
    ASSERT_EQ(converted.status, 0) << converted.err;
    const fs::path project = dir / "projects" / "cell";
    const fs::path vxg = project / "cell.vxg";

    // Two key frames a user made before: at 0 (hold 1000) and at 3000.
    const glm::ivec4 before(1, 2, 3, 4);
    WorldStateKeyFrames frames;
    for (int start : {0, 3000}) {
        frames[start].state.Reset();
        frames[start].state.Set(G::ColorMatrix, before);
    }
    frames[0].hold = 1000;
    WriteTrack(dir, vxg, frames);

    // The library, the project, the volume menu, its channel colours, the
    // colour-blind switch. Menus take their input at the next frame.
    const fs::path script = dir / "input";
    std::ofstream(script) << "3 key-release 36\n8 click-element cell\n14 key-release 36\n"
                             "19 click-element ColorSwitchButton\n24 print-menus\n"
                             "25 click-element colorblind_checkbox\n29 print-menus\n";
    const Outcome viewed =
        RunProgram(dir, "xvfb-run",
                   {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
                    "--library", (dir / "projects").string(), "--input", script.string(), "--frames", "32"});
    ASSERT_EQ(viewed.status, 0) << viewed.err;
    // The channel-colour menu, above the volume menu, prints as "other".
    EXPECT_TRUE(Contains(viewed.out, "DenseVoxelViewerState DenseVoxelActionMenuState other;")) << viewed.out;
    EXPECT_FALSE(Contains(viewed.err, "no element")) << viewed.err;

    const WorldStateKeyFrames after = ReadTrack(dir, vxg);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after.at(0).hold, 1000);
    const glm::ivec4 changed = after.at(0).state.Get<glm::ivec4>(G::ColorMatrix);
    EXPECT_NE(changed, before) << "the key frame at 0 took the new colours";
    EXPECT_NE(changed, glm::ivec4(-1)) << "the session's colours, not a reset state's";
    EXPECT_EQ(after.at(3000).state.Get<glm::ivec4>(G::ColorMatrix), before);
    EXPECT_EQ(after.at(3000).hold, 0);
}
