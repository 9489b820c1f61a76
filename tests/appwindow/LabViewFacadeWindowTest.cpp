// The LabVIEW functions on the library's own driver in a real window
// (Xvfb): starting and stopping the engine, converting a source into a
// registered project (and refusing what must not be converted), opening a
// project, and the crosshair and region in voxel indices.
#include "app/driver/LabViewFacade.h"

#include "app/driver/ExecutionDriver.h"
#include "app/driver/LabViewDriver.h"
#include "app/core/Core.h"

#include "support/AssertCapture.h"
#include "WindowTestSupport.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"
#include "../volumesources/TIFFTestSupport.h"

#include "libraries/VolumeLibrary.h"
#include "projects/Crosshair.h"
#include "projects/VoxelProject.h"
#include "annotations/ROIManager.h"
#include "projectstore/ProjectIO.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

// Calls the LabVIEW functions as a host program would and checks what they leave behind. Sources
// and older projects are written below m_folder. Conversions go through the CreateProject helper,
// which also catches what is printed, and their results are read back from disk with ProjectIO and
// a freshly loaded library. The crosshair test instead compares the functions' voxel indices with
// the state of the engine's open project. The engine belongs to a driver that outlives a single
// test, so it is stopped after each one.
class LabViewFacadeTest : public LumivoxTest::BlackRoomWindowTest {
protected:
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so a test that ends early hands no running engine to the
        // next. The engine stops before the base class takes down its part.
        LabViewFacade_Terminate();
        BlackRoomWindowTest::TearDown();
    }

    // Follows the app pointer unchecked, so call it only after LabViewFacade_Init.
    static Core* EngineCore() { return GetLabViewDriver().GetApp()->GetCore(); }

    // A 16-bit series name_000.tif ... of `planes` files, each 40 x 30.
    static fs::path WriteSeries(const fs::path& folder, const std::string& name, int planes)
    {
        fs::create_directories(folder);
        TIFFTestSupport::Layout layout;
        layout.width = 40;
        layout.height = 30;
        layout.bits = 16;
        for (int p = 0; p < planes; ++p) {
            char file[64];
            // The suffix takes 8 characters and the terminator one, so a name may have up to 55
            // before snprintf cuts it. Three digits hold up to 999 as the plane number.
            std::snprintf(file, sizeof file, "%s_%03d.tif", name.c_str(), p);
            // Plane p holds values from 100 * p to 100 * p + 68, so no value occurs in two planes:
            // plane 2 at x = 3, y = 4 is 207. Five planes reach 468, which needs the 16 bits.
            TIFFTestSupport::WriteTIFF(folder / file, layout, 1,
                                       [p](uint32_t, uint32_t x, uint32_t y, uint32_t) { return 100 * p + x + y; });
        }
        // Only the first plane's path is returned; the conversion has to find the other planes
        // from it.
        return folder / (name + "_000.tif");
    }

    // A finished one-block project of the given size and voxel size.
    static SB::Path WriteProject(const fs::path& folder, const std::string& name, const glm::ivec3& size,
                                 const glm::vec3& voxelSize)
    {
        ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
        project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, size, 1, 0);
        // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(project.AddBlock(Raster::ConstructEmpty(Raster::R8, size), 0, 0, MemoryReservation(), false));
        project.Wait();
        project.FinilizeConversion();
        project.SetVoxelSize(voxelSize);
        const SB::Path path = project.GetPathToVxgFile();
        // Fetched before Close and held as a shared pointer, so the implementation is still there
        // for FinishFiles afterwards.
        std::shared_ptr<ProjectIO::ProjectImplInterface> files = project.GetImplementation();
        project.Close();
        files->FinishFiles();
        return path;
    }

    // Returns what the facade returned and puts the text it wrote to stdout in `printed`,
    // replacing the previous call's text. GoogleTest allows one stdout capture at a time, so this
    // must not be called while another is active.
    static bool CreateProject(const std::string& name, const fs::path& folder, const fs::path& reference,
                              std::string& printed)
    {
        testing::internal::CaptureStdout();
        const bool created = LabViewFacade_CreateProject(name.c_str(), folder.c_str(), reference.c_str(), false);
        printed = testing::internal::GetCapturedStdout();
        return created;
    }

    // Loads a library of its own, so the answer comes from what was registered and not from an
    // object the test already holds. The tests read an empty name as "not registered".
    static VolumeLibrary::LibraryEntry LibraryEntry(const std::string& name)
    {
        VolumeLibrary library;
        library.ReloadLibrary();
        return library.GetEntry(name);
    }

    // GoogleTest builds a new fixture for each test, so each has its own folder. It is destroyed
    // after TearDown, when the engine has already stopped.
    LumivoxTest::TempDir m_folder;
};

TEST_F(LabViewFacadeTest, TheEngineStartsOnceAndAgainAfterTerminate)
{
    // Stands before the first facade call, so that the calls made without an engine are counted as
    // well.
    LumivoxTest::ThreadSafeAssertCapture asserts;
    // Before Init: refused, not asserted.
    LabViewFacade_Update();
    std::string printed;
    EXPECT_FALSE(CreateProject("Early", m_folder.Path(), m_folder.Path() / "none.tif", printed));
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();

    ExecutionDriver& driver = GetLabViewDriver();
    LabViewFacade_Init();
    ASSERT_EQ(driver.GetMode(), ExecutionDriver::Manual);
    // Kept to tell a second Init that does nothing from one that restarts: the pointer must stay
    // the same.
    GLFWwindow* window = driver.GetWindow();
    ASSERT_NE(window, nullptr);
    LabViewFacade_Init(); // already running: nothing
    EXPECT_EQ(driver.GetWindow(), window);
    for (int frame = 0; frame < 3; ++frame)
        LabViewFacade_Update();
    LabViewFacade_ToForeground();
    LabViewFacade_Update();
    // Read after a frame has run, so the test does not depend on whether the switch happens in the
    // call or in the next Update.
    EXPECT_TRUE(driver.IsRunningForeground());
    LabViewFacade_ToBackground();
    LabViewFacade_Update();
    EXPECT_FALSE(LabViewFacade_IsGoingToClose());

    LabViewFacade_Terminate();
    EXPECT_EQ(driver.GetMode(), ExecutionDriver::NotInitialized);
    EXPECT_EQ(driver.GetWindow(), nullptr);
    LabViewFacade_Update(); // refused again
    LabViewFacade_Init();
    ASSERT_EQ(driver.GetMode(), ExecutionDriver::Manual);
    // Compared with null only: a new window may well get the old one's address, so a difference
    // from `window` would prove nothing. TearDown stops this second engine.
    EXPECT_NE(driver.GetWindow(), nullptr);
    LabViewFacade_Update();
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

TEST_F(LabViewFacadeTest, ASeriesBecomesARegisteredProject)
{
    LabViewFacade_Init();
    const fs::path series = WriteSeries(m_folder.Path() / "series", "img", 5);
    // Not created here: the conversion has to make the folder itself.
    const fs::path projects = m_folder.Path() / "projects";
    std::string printed;
    ASSERT_TRUE(CreateProject("Cells", projects, series, printed)) << printed;
    EXPECT_NE(printed.find("Finished creating project!\n"), std::string::npos) << printed;
    const VolumeLibrary::LibraryEntry entry = LibraryEntry("Cells");
    EXPECT_EQ(entry.name, "Cells");
    // The project gets a folder of its own name, with a file of that name inside.
    EXPECT_EQ(entry.path, (projects / "Cells" / "Cells.vxg").string());
    ProjectIO::Project project = ProjectIO::OpenProject(entry.path, ProjectIO::OpenMode::ReadOnly);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
    // Width and height come from the TIFF layout, and the depth of 5 from the number of files,
    // though only img_000.tif was named.
    EXPECT_EQ(project.GetSourceSize(), glm::ivec3(40, 30, 5));
}

TEST_F(LabViewFacadeTest, ARefusedSourceLeavesAnOlderProjectOfThatName)
{
    LumivoxTest::ThreadSafeAssertCapture asserts;
    LabViewFacade_Init();
    const fs::path projects = m_folder.Path() / "projects";
    const SB::Path kept = WriteProject(projects / "Keep", "Keep", glm::ivec3(16), glm::vec3(1.0f));
    // Together with opening the project again below, this shows that the refusals did not touch
    // it.
    const auto keptSize = fs::file_size(kept);
    std::ofstream(m_folder.Path() / "scan.lif") << "not really a LIF file";

    std::string printed;
    EXPECT_FALSE(CreateProject("Keep", projects, m_folder.Path() / "scan.lif", printed));
    // Compares the whole output, so nothing else may be printed, not even a line end.
    EXPECT_EQ(printed, "Unsupported file type.");
    // A source that is not there at all.
    EXPECT_FALSE(CreateProject("Keep", projects, m_folder.Path() / "missing_000.tif", printed));
    EXPECT_EQ(fs::file_size(kept), keptSize);
    EXPECT_EQ(ProjectIO::OpenProject(kept, ProjectIO::OpenMode::ReadOnly).GetStatus(), ProjectIO::PS_VALID);
    // WriteProject does not go through the facade, so an entry of this name could only come from a
    // refused conversion.
    EXPECT_EQ(LibraryEntry("Keep").name, "");

    // Null strings and names that are no plain names.
    EXPECT_FALSE(LabViewFacade_CreateProject(nullptr, "x", "y", false));
    // The facade is called directly here, as the helper's string and path parameters cannot carry
    // a null pointer.
    EXPECT_FALSE(LabViewFacade_CreateProject("a", nullptr, "y", false));
    EXPECT_FALSE(LabViewFacade_CreateProject("a", "x", nullptr, false));
    // A series that could be converted, so that the name is the only reason left to refuse.
    const fs::path series = WriteSeries(m_folder.Path() / "series", "img", 2);
    EXPECT_FALSE(CreateProject("../Escape", projects, series, printed));
    // Where "../Escape" would lead when appended to the projects folder.
    EXPECT_FALSE(fs::exists(m_folder.Path() / "Escape"));
    LabViewFacade_OpenProject(nullptr);
    EXPECT_EQ(asserts.Count(), 0u) << asserts.All();
}

// A conversion that fails after its source opened costs nothing: an older
// project of the name keeps every byte and nothing is left beside it.
TEST_F(LabViewFacadeTest, AConversionThatFailsReturnsFalseAndKeepsTheOlderProject)
{
    LabViewFacade_Init();
    const fs::path projects = m_folder.Path() / "projects";
    const SB::Path older = WriteProject(projects, "Broken", glm::ivec3(16), glm::vec3(1.0f));
    // Both files are kept whole, since a changed byte need not change the size.
    const std::string blockFile = LumivoxTest::ReadText(older);
    const std::string archive = LumivoxTest::ReadText(projects / "Broken" / "Broken.vxm");
    // The first plane opens; the second is no TIFF file at all.
    const fs::path series = WriteSeries(m_folder.Path() / "broken", "img", 2);
    std::ofstream(m_folder.Path() / "broken" / "img_001.tif", std::ios::trunc) << "not a TIFF file";
    std::string printed;
    EXPECT_FALSE(CreateProject("Broken", projects, series, printed));
    EXPECT_NE(printed.find("Failed to create project: "), std::string::npos) << printed;
    EXPECT_NE(printed.find("The project " + (projects / "Broken").string() + " is kept as it was"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Finished creating project!"), std::string::npos) << printed;
    EXPECT_EQ(LibraryEntry("Broken").name, "");

    // EXPECT_TRUE on a comparison, because EXPECT_EQ would print the binary contents on failure.
    EXPECT_TRUE(LumivoxTest::ReadText(older) == blockFile);
    EXPECT_TRUE(LumivoxTest::ReadText(projects / "Broken" / "Broken.vxm") == archive);
    ProjectIO::Project kept = ProjectIO::OpenProject(older, ProjectIO::OpenMode::ReadOnly);
    ASSERT_EQ(kept.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(kept.GetBlockSize(), glm::ivec3(16));
    // Counts the entries of the projects folder: one means that the failed conversion left no
    // partial folder next to the old project. It must come before "Notes" is written there.
    EXPECT_EQ(std::distance(fs::directory_iterator(projects), fs::directory_iterator()), 1);

    // The same name over something that is not a project: refused, untouched.
    std::ofstream(projects / "Notes") << "mine";
    // "Notes" is a plain file where the project folder would go. The series is a new, intact one,
    // so the source cannot be the cause of the refusal.
    EXPECT_FALSE(CreateProject("Notes", projects, WriteSeries(m_folder.Path() / "good", "img", 2), printed));
    EXPECT_EQ(LumivoxTest::ReadText(projects / "Notes"), "mine");
}

// A complete conversion takes an older project's place, leaving nothing
// beside it.
TEST_F(LabViewFacadeTest, ACompleteConversionReplacesAnOlderProject)
{
    LabViewFacade_Init();
    const fs::path projects = m_folder.Path() / "projects";
    // A 16 x 16 x 16 project, so the 40 x 30 x 3 found afterwards can only be the new one.
    WriteProject(projects, "Cells", glm::ivec3(16), glm::vec3(1.0f));
    const fs::path series = WriteSeries(m_folder.Path() / "series", "img", 3);
    std::string printed;
    ASSERT_TRUE(CreateProject("Cells", projects, series, printed)) << printed;
    ProjectIO::Project project =
        ProjectIO::OpenProject(projects / "Cells" / "Cells.vxg", ProjectIO::OpenMode::ReadOnly);
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_EQ(project.GetSourceSize(), glm::ivec3(40, 30, 3));
    EXPECT_EQ(std::distance(fs::directory_iterator(projects), fs::directory_iterator()), 1);
}

TEST_F(LabViewFacadeTest, TheCrosshairAndTheRegionTakeVoxelIndices)
{
    // Nothing open: nothing happens, the getters give 0.
    LabViewFacade_SetCrosshair(1, 2, 3, true);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
    LabViewFacade_Init();
    LabViewFacade_SetROI(0, 0, 0, 1, 1, 1);
    // Checked again with the engine running, as before Init there was no engine at all and now
    // only the project is missing.
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 0);

    // 100 x 100 x 50 voxels of 0.5 x 0.5 x 2 span 50 x 50 x 100 units centred on the origin, from
    // -25 to 25 in x and y and from -50 to 50 in z.
    const SB::Path path =
        WriteProject(m_folder.Path() / "Grid", "Grid", glm::ivec3(100, 100, 50), glm::vec3(0.5f, 0.5f, 2.0f));
    LabViewFacade_OpenProject(path.c_str());
    VoxelProject* project = nullptr;
    // The project may appear only some frames after the call, so up to 200 are run, stopping at
    // the first that has it.
    for (int frame = 0; frame < 200 && !project; ++frame) {
        LabViewFacade_Update();
        project = BaseProject::ToVoxelProject(EngineCore()->GetProject());
    }
    ASSERT_NE(project, nullptr);
    Crosshair& crosshair = *project->GetCrosshair();

    LabViewFacade_SetCrosshair(50, 50, 25, true);
    // 50 * 0.5 - 25 = 0 in x and y, and 25 * 2 - 50 = 0 in z.
    EXPECT_EQ(crosshair.GetPosition(), glm::vec3(0.0f));
    EXPECT_TRUE(crosshair.GetVisible());
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 50);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 50);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 25);
    LabViewFacade_SetCrosshair(0, 0, 0, false);
    EXPECT_EQ(crosshair.GetPosition(), glm::vec3(-25.0f, -25.0f, -50.0f));
    EXPECT_FALSE(crosshair.GetVisible());
    // Voxel 7 lies at -21.5, 93 at 21.5 and 49 at 48. Floats hold these exactly, so the way back
    // gives the same indices.
    LabViewFacade_SetCrosshair(7, 93, 49, true);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 7);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionY(), 93);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 49);
    // Voxel -0.5 along x and -0.25 along z: towards zero, voxel 0.
    crosshair.SetPosition(glm::vec3(-25.25f, 0.0f, -50.5f));
    // Rounding down would give -1 on both axes.
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionX(), 0);
    EXPECT_EQ(LabViewFacade_GetCrosshairPositionZ(), 0);
    // Runs a frame while the crosshair lies just outside the volume.
    LabViewFacade_Update();

    LabViewFacade_SetROI(30, 40, 15, 10, 20, 5);
    const ROIManager& roi = *project->GetROIManager();
    // The corners are given larger first and must be sorted. The smaller one, voxel (10, 20, 5),
    // lies at 10 * 0.5 - 25 = -20, 20 * 0.5 - 25 = -15 and 5 * 2 - 50 = -40.
    EXPECT_EQ(roi.GetMin(), glm::vec3(-20.0f, -15.0f, -40.0f));
    // The differences of 20, 20 and 10 voxels times the voxel size; the end voxel adds nothing.
    EXPECT_EQ(roi.GetROIDimensions(), glm::vec3(10.0f, 10.0f, 20.0f));
    LabViewFacade_Update();
}

} // namespace
