// The help menu's tutorials as a user meets them in the window: the volume
// menu's help button, then a tutorial's row. A tutorial the resources hold
// plays (its narration closes the menus, fades the view and closes the
// project); one they lack is refused and the menu stays.
#include "ProgramRunSupport.h"

#include "libraries/PresentationFile.h"

#include "foundation/Location.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace LumivoxPresentationTests {

namespace fs = std::filesystem;
using LumivoxTest::TempDir;
using ProgramRunSupport::Contains;
using ProgramRunSupport::Outcome;
using ProgramRunSupport::RunProgram;

template <typename T>
void Append(std::string& bytes, const T& value)
{
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// A recording of one record at 0.5 s: the project's placement (global
// update 201, a 4 x 4 matrix, the identity scaled by two).
std::string OneRecord()
{
    std::string payload;
    Append(payload, uint32_t{201});
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            Append(payload, column == row ? (row == 3 ? 1.0f : 2.0f) : 0.0f);
    std::string bytes;
    Append(bytes, 0.5);
    Append(bytes, static_cast<int32_t>(payload.size()));
    return bytes + payload;
}

// Runs the window on `project` with `resources` searched first, opening the
// help menu and clicking the Transformation Tool row.
Outcome ClickTransformationTutorial(const TempDir& dir, const fs::path& project, const fs::path& resources)
{
    const fs::path script = dir / "input";
    std::ofstream(script) << "10 key-release 36\n"
                             "15 click-element HelpButton\n"
                             "20 print-menus\n"
                             "25 click-element Transformation Tool\n"
                             "30 print-menus\n"
                             "150 print-menus\n";
    const std::string data = resources.string() + ":" + LUMIVOX_DATA_DIR + ":" + LUMIVOX_GENERATED_DATA_DIR;
    return RunProgram(dir, "xvfb-run",
                      {"-a", "-f", (dir / "xauthority").string(), "-s", "-screen 0 1280x1024x24", LUMIVOX_CLI, "view",
                       project.string(), "--input", script.string(), "--frames", "155"},
                      {"LUMIVOX_DATA_DIR=" + data});
}

// The help menu prints as "other" above the volume menu.
constexpr const char* kHelpOpen =
    "menus DefaultMenuState MainMenuState DenseVoxelViewerState DenseVoxelActionMenuState other; opened cell";

// A converted sample project in a folder of its own.
fs::path SampleProject(const TempDir& dir)
{
    const std::string folder = ProgramRunSupport::ConvertedSampleProject(dir, "32x32x8");
    return folder.empty() ? fs::path() : fs::path(folder) / "cell.vxg";
}

TEST(LumivoxPresentationTest, ATutorialTheResourcesLackIsRefusedAndTheMenuStays)
{
    TempDir dir;
    const fs::path project = SampleProject(dir);
    ASSERT_FALSE(project.empty());
    const fs::path resources = dir / "resources";
    fs::create_directories(resources / "training");
    const Outcome refused = ClickTransformationTutorial(dir, project, resources);
    ASSERT_EQ(refused.status, 0) << refused.err;
    EXPECT_FALSE(Contains(refused.err, "no element")) << refused.err;
    for (const char* frame : {"20", "30", "150"})
        EXPECT_TRUE(Contains(refused.out, std::string("Before frame ") + frame + ": " + kHelpOpen)) << refused.out;
}

TEST(LumivoxPresentationTest, ATutorialTheResourcesHoldPlaysItsNarration)
{
    TempDir dir;
    const fs::path project = SampleProject(dir);
    ASSERT_FALSE(project.empty());
    const fs::path resources = dir / "resources";
    PresentationFile::Narration narration;
    narration.narrationName = "Transformation";
    narration.narrationDurationSeconds = 1;
    const std::string recording = OneRecord();
    narration.narrationRecording.Write(recording.data(), recording.size());
    fs::create_directories(resources / "training");
    ASSERT_TRUE(PresentationFile::Save(PresentationFile::MakeNew("Transformation", "", "", 0, {}, {}, {narration}),
                                       resources / "training" / "Transformation.vxp", SB::Location::WorkingDir));
    const Outcome played = ClickTransformationTutorial(dir, project, resources);
    ASSERT_EQ(played.status, 0) << played.err;
    EXPECT_FALSE(Contains(played.err, "no element")) << played.err;
    EXPECT_TRUE(Contains(played.out, std::string("Before frame 20: ") + kHelpOpen)) << played.out;
    // The narration's start closes the menus above the viewer; once its fade
    // has darkened the view it closes the project, as a tutorial does.
    EXPECT_TRUE(Contains(played.out, "Before frame 30: menus DefaultMenuState MainMenuState DenseVoxelViewerState; "
                                     "opened cell"))
        << played.out;
    EXPECT_TRUE(Contains(played.out, "Before frame 150: menus DefaultMenuState; opened (none)")) << played.out;
    EXPECT_TRUE(Contains(played.out, "Viewed ")) << played.out;
    EXPECT_FALSE(Contains(played.out + played.err, "not among the resources")) << played.out << played.err;
}

} // namespace LumivoxPresentationTests
