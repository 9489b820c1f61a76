// Two projects opened as `lumivox view a --attached b` opens them, in a
// window (Xvfb); a host then converts the combined reader of that scene
// into a new project, which `lumivox info` describes with the summed
// channels and the wider data type.
#include "app/driver/ExecutionDriver.h"
#include "app/core/Core.h"

#include "WindowTestSupport.h"
#include "support/TempDir.h"

#include "projects/CombinedVolumeReader.h"
#include "projects/ProjectOpener.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "volumesources/ConversionDriver.h"
#include "projectstore/ProjectIO.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Fixture that writes small source projects into a temporary folder and runs shell commands for
// the test. It draws on the window set-up of the base class.
class CombinedConversionTest : public LumivoxTest::BlackRoomWindowTest {
protected:
    // A finished one-block project of 16^3 voxels of every channel's value 1 + c.
    static SB::Path WriteProject(const fs::path& folder, const std::string& name, ProjectIO::DataType type,
                                 ProjectIO::Channels channels)
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
        const glm::ivec3 size(16);
        project.Init(type, channels, size, 1, 0);
        // The raster's type is derived from the same data type and channels as Init received, so
        // the block agrees with the project it is added to.
        Raster block = Raster::ConstructEmpty(ProjectIO::DataTypeAndChannelToRasterType(type, channels), size);
        // EXPECT, not ASSERT: a fatal assertion returns void, which a function returning a path
        // cannot do.
        EXPECT_TRUE(project.AddBlock(block, 0, 0, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        project.SetVoxelSize(glm::vec3(1.0f));
        const SB::Path path = project.GetPathToVxgFile();
        // Path and implementation are fetched while the project is still open. The shared pointer
        // keeps the implementation alive past Close, so that FinishFiles can be called on it.
        std::shared_ptr<ProjectIO::ProjectImplInterface> files = project.GetImplementation();
        project.Close();
        files->FinishFiles();
        return path;
    }

    // Returns what the command writes to standard output; standard error is not captured. If the
    // pipe cannot be opened the result is empty, so the caller's searches in it fail.
    static std::string Run(const std::string& command)
    {
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe)
            return output;
        char buffer[4096];
        // The buffer is not null-terminated, hence the append by count; a read of 0 bytes ends the
        // loop.
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
            output.append(buffer, n);
        pclose(pipe);
        return output;
    }

    LumivoxTest::TempDir m_folder;
};

TEST_F(CombinedConversionTest, TheCombinedSceneConvertsIntoOneProject)
{
    const SB::Path a = WriteProject(m_folder.Path(), "a", ProjectIO::UINT8, ProjectIO::SingleChannel);
    // The sources differ in both respects: 1 + 2 channels must give 3, and 8 with 16 bits must
    // give 16.
    const SB::Path b = WriteProject(m_folder.Path(), "b", ProjectIO::UINT16, ProjectIO::TwoChannels);

    ExecutionDriver driver;
    ASSERT_EQ(driver.Initialize(false), 0);
    vxApplication& app = *driver.GetApp();
    ProjectFiles files;
    ASSERT_TRUE(ProjectOpener::Check(ProjectFiles{a.string(), b.string()}, files));
    const std::shared_ptr<ProjectOpening> opening = app.OpenProjects(files);
    TaskManager::GetInstance().ProcessMainThreadTasks();
    ASSERT_FALSE(opening->HasFailed()) << opening->GetStatus().GetMessage();
    Core& core = *app.GetCore();
    // Stops as soon as both projects are present. The limit of 50 frames turns an opening that
    // never completes into a failed assertion instead of a hang.
    for (int frame = 0; frame < 50 && !(core.GetProject() && core.GetAttachedProject()); ++frame)
        driver.Update();
    ASSERT_NE(core.GetAttachedProject(), nullptr);
    // The user puts the attached project beside the main one.
    ITransformation* main = core.GetProject()->GetTransformation();
    ITransformation* attached = core.GetAttachedProject()->GetTransformation();
    attached->SetRotation(main->GetRotation());
    attached->SetScale(main->GetScale());
    // Shifted along x by 16 voxels times the scale: a scale of 0.5 moves it by 8.
    attached->SetPosition(main->GetPosition() + glm::vec3(main->GetScale() * 16.0f, 0.0f, 0.0f));
    driver.Update();

    const DataProvider combined = GetCombinedDataProvider(&core);
    ASSERT_TRUE(combined.Valid());
    EXPECT_EQ(combined.GetChannelsCount(), ProjectIO::ThreeChannels);
    ProjectIO::Project output = ProjectIO::CreateProject(m_folder.Path(), "combined");
    {
        // The inner scope destroys the conversion driver before the output is closed below.
        ConversionDriver conversion;
        conversion.SetInput(combined);
        conversion.SetOutput(output);
        conversion.StartAsynchronous();
        ASSERT_TRUE(conversion.WaitUntilFinished(std::chrono::seconds(120)));
        // Finishing in time is not success, so the failure state is checked separately.
        ASSERT_FALSE(conversion.HasFailed()) << conversion.GetErrorMessage();
    }
    std::shared_ptr<ProjectIO::ProjectImplInterface> outputFiles = output.GetImplementation();
    output.Close();
    outputFiles->FinishFiles();
    // The last local reference is dropped before another process reads the files.
    outputFiles.reset();

    const std::string info =
        Run(std::string("'") + LUMIVOX_CLI + "' info '" + (m_folder.Path() / "combined" / "combined.vxg").string() + "'");
    // The newline belongs to the match: without it, "3" would also accept "32".
    EXPECT_NE(info.find("Channels     3\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Data type    16-Bit\n"), std::string::npos) << info;
    core.CloseProjects();
}

} // namespace
