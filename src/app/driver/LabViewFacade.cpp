/*
 * Carries out the interface as calls on the one driver, guarded by a flag that the start sets and
 * the stop clears. Crosshair and region calls first look for an open project with a usable voxel
 * size, then convert between voxel indices and the project's centred physical coordinates. Project
 * creation is the long path: it opens the source, builds the project through a replacement object,
 * runs driver frames while the conversion works, and commits and registers the result only after
 * it reads back as valid.
 */
#include "app/driver/LabViewFacade.h"

#include "app/driver/ExecutionDriver.h"
#include "app/driver/LabViewDriver.h"
#include "app/core/Core.h"
#include "app/core/vxApplication.h"

#include "libraries/CardManager.h"
#include "libraries/VolumeLibrary.h"
#include "projects/BaseProject.h"
#include "projects/Crosshair.h"
#include "projects/VoxelProject.h"
#include "annotations/ROIManager.h"
#include "volumesources/ConversionDriver.h"
#include "volumesources/SourceOpener.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectReplacement.h"

#include "foundation/FileHandle.h"
#include "foundation/Log.h"

#include <glm/common.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

// A plain flag without a lock, since one host thread makes these calls. It follows the driver's
// mode, not the return value of Initialize.
bool s_initialised = false;

// How long one wait for the conversion lasts before the next frame.
constexpr std::chrono::milliseconds kConversionWait{10};

// The constant false lets a caller log and refuse in one return statement; functions without a
// result drop it.
bool Refuse(const char* function, const char* why)
{
    Print(LOG_ERROR, "%s: %s", function, why);
    return false;
}

// The mode is tested besides the flag because the driver's Update raises an assertion outside
// Manual mode.
bool IsEngineRunning(const char* function)
{
    if (s_initialised && GetLabViewDriver().GetMode() == ExecutionDriver::Manual)
        return true;
    return Refuse(function, "the engine is not running; call LabViewFacade_Init first");
}

Core* GetEngineCore()
{
    // Logs nothing, unlike IsEngineRunning: the null travels through GetMainProject, and the
    // crosshair and region functions then do nothing or return 0.
    return s_initialised ? GetLabViewDriver().GetApp()->GetCore() : nullptr;
}

// The open project, when it has a file with a usable voxel size.
VoxelProject* GetMainProject()
{
    Core* core = GetEngineCore();
    VoxelProject* project = core ? BaseProject::ToVoxelProject(core->GetProject()) : nullptr;
    if (!project || !project->GetProjectFile().GetImplementation())
        return nullptr;
    const glm::vec3 voxelSize = project->GetProjectFile().GetVoxelSize();
    // FrameOf divides by this size, so a zero on one axis must not get through. A NaN component
    // fails the comparison too.
    return voxelSize.x > 0.0f && voxelSize.y > 0.0f && voxelSize.z > 0.0f ? project : nullptr;
}

// The open project's frame of voxel indices: voxel size s, n = the volume's
// size in voxels.
ProjectIO::CoordinateFrame FrameOf(VoxelProject& project)
{
    const glm::vec3 voxelSize = project.GetProjectFile().GetVoxelSize();
    // Divides axis by axis: a stack 50 long with a voxel size of 0.5 has 100 voxels.
    return ProjectIO::CoordinateFrame(voxelSize, project.GetStackSize() / voxelSize);
}

glm::vec3 VoxelToInside(VoxelProject& project, const glm::ivec3& voxel)
{
    // The origin and units set on the frame describe the point going in; the arguments of
    // FromCustomFrame name those of the result. InsideToVoxel swaps the two pairs, so a change to
    // one function needs its mirror in the other.
    ProjectIO::CoordinateFrame frame = FrameOf(project);
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
    return frame.FromCustomFrame(glm::vec3(voxel), ProjectIO::CoordinateFrame::kOriginCentre,
                                 ProjectIO::CoordinateFrame::kUnitsPhysical);
}

glm::ivec3 InsideToVoxel(VoxelProject& project, const glm::vec3& inside)
{
    ProjectIO::CoordinateFrame frame = FrameOf(project);
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCentre);
    frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsPhysical);
    const glm::vec3 voxel = frame.FromCustomFrame(inside, ProjectIO::CoordinateFrame::kOriginCorner,
                                                  ProjectIO::CoordinateFrame::kUnitsVoxels);
    // Cuts the fraction off without clamping to the volume: 12.9 gives 12, -0.4 gives 0 and -1.5
    // gives -1.
    return glm::ivec3(glm::trunc(voxel));
}

glm::ivec3 CrosshairVoxel()
{
    VoxelProject* project = GetMainProject();
    if (!project || !project->GetCrosshair())
        return glm::ivec3(0);
    return InsideToVoxel(*project, project->GetCrosshair()->GetPosition());
}

// The reader families the interface converts; a LIF file and anything
// unrecognised are not among them.
bool IsConvertedFormat(SourceFormat format)
{
    // A listed family is accepted and the default refuses, so a format added to the enumeration
    // stays refused until it is named here.
    switch (format) {
    case SourceFormat::Imaris:
    case SourceFormat::DICOM:
    case SourceFormat::TIFF:
    case SourceFormat::PNG:
    case SourceFormat::JPEG:
    case SourceFormat::Olympus:
    case SourceFormat::ND2:
    case SourceFormat::CZI:
        return true;
    default:
        return false;
    }
}

bool IsPlainName(const std::string& name)
{
    // The name becomes both a folder and a file name below the caller's folder, so it must be a
    // single path component: "a.b" passes, "a/b" and ".." do not.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

void Say(const char* text)
{
    std::fputs(text, stdout);
    // Output to a pipe is normally buffered in blocks; without the flush a host reading it would
    // get the progress lines late.
    std::fflush(stdout);
}

} // namespace

void LabViewFacade_Init()
{
    if (s_initialised)
        return;
    ExecutionDriver& driver = GetLabViewDriver();
    // Has to precede Initialize, as the decoration can be chosen only before the window exists.
    driver.SetDecorated();
    driver.Initialize(true);
    // Without a display the engine does not start; later calls then refuse
    // rather than run into the driver's mode checks.
    s_initialised = driver.GetMode() == ExecutionDriver::Manual;
    if (!s_initialised)
        Refuse("LabViewFacade_Init", "the engine did not start");
}

void LabViewFacade_Update()
{
    if (IsEngineRunning("LabViewFacade_Update"))
        GetLabViewDriver().Update();
}

void LabViewFacade_Terminate()
{
    // Needs no engine check, since StopManual does nothing outside Manual mode. Clearing the flag
    // afterwards lets the next LabViewFacade_Init past its early return.
    GetLabViewDriver().StopManual();
    s_initialised = false;
}

void LabViewFacade_ToForeground()
{
    GetLabViewDriver().BringForeground();
}

void LabViewFacade_ToBackground()
{
    GetLabViewDriver().BringBackground();
}

bool LabViewFacade_IsGoingToClose()
{
    return GetLabViewDriver().IsGoingToExit();
}

bool LabViewFacade_CreateProject(const char* name, const char* folder, const char* referenceFile, bool timeSeries)
{
    const char* function = "LabViewFacade_CreateProject";
    if (!name || !folder || !referenceFile)
        return Refuse(function, "a name, a folder and a reference file are needed");
    // The engine is needed even though no project is opened, because the wait for the conversion
    // below runs driver frames.
    if (!IsEngineRunning(function))
        return false;
    if (!IsPlainName(name))
        return Refuse(function, ("\"" + std::string(name) + "\" is not a plain project name").c_str());

    // The source first: a source that does not open leaves an older project
    // of the same name as it was.
    SourceOptions options;
    options.timeSeries = timeSeries;
    SourceOpener opener({referenceFile}, options);
    if (!opener.FindSeries()) {
        Say(("Cannot open the source: " + opener.GetError() + "\n").c_str());
        return false;
    }
    // Tested between finding the series and opening it, so an unsupported type gets its own
    // message instead of an opening error.
    if (!IsConvertedFormat(opener.GetFormat())) {
        Say("Unsupported file type.");
        return false;
    }
    if (!opener.Open()) {
        Say(("Cannot open the source: " + opener.GetError() + "\n").c_str());
        return false;
    }

    // An older project of this name stays in its place until the new one is
    // complete: a conversion that fails never costs it.
    ProjectIO::ProjectReplacement replacement(SB::PathFromUtf8(folder), name);
    const std::string where = SB::PathToUtf8(replacement.GetProjectFolder());
    if (replacement.GetPlace() == ProjectIO::ProjectReplacement::Place::Other) {
        Say(("Cannot create the project " + where + ": something that is not a project is there\n").c_str());
        return false;
    }
    if (replacement.IsReplacing() && ProjectIO::IsProjectInUse(replacement.GetProjectFolder())) {
        Say(("Cannot replace the project " + where + ": it is open; close it first\n").c_str());
        return false;
    }
    std::string why;
    if (!replacement.Prepare(why)) {
        Say(("Cannot create the project " + where + ": " + why + "\n").c_str());
        return false;
    }
    ProjectIO::Project project = ProjectIO::CreateProject(replacement.GetCreateFolder(), name);
    std::error_code error;
    // The error_code overload reports a failed lookup as false instead of throwing, so an
    // unreadable path counts as a project that was not created.
    if (project.GetPathToVxgFile().empty() || !std::filesystem::exists(project.GetPathToVxgFile(), error)) {
        project.Close();
        replacement.Discard();
        Say((std::string("Cannot create the project ") + name + " in " + folder + "\n").c_str());
        return false;
    }

    // Both results are copied out because the conversion object is destroyed at the end of the
    // block, before the project's files are finished.
    bool failed = false;
    std::string message;
    {
        ConversionDriver conversion;
        conversion.SetInput(opener.GetSource());
        conversion.SetOutput(project);
        conversion.StartAsynchronous();
        // Until the run has ended, well or not: a failed run never reaches 100 %.
        while (!conversion.WaitUntilFinished(kConversionWait)) {
            // Reached only when a wait of 10 ms ran out, so a conversion that ends within the
            // first wait prints no progress line. The frame drawn here keeps the window alive,
            // since this thread is also the one that runs it.
            Say("Creating project...\n");
            GetLabViewDriver().Update();
        }
        failed = conversion.HasFailed();
        message = conversion.GetErrorMessage();
    }
    if (failed) {
        project.Close();
        Say(("Failed to create project: " + message + "\n").c_str());
        if (replacement.IsReplacing()) {
            replacement.Discard();
            Say(("The project " + where + " is kept as it was\n").c_str());
        }
        return false;
    }
    // Set while the project is still open, ahead of finishing its files. Without a positive voxel
    // size GetMainProject would treat the project as absent.
    project.SetVoxelSize(opener.GetVoxelSize());
    project.SetVoxelUnit(opener.GetVoxelUnit());
    // The files are finished now (index, database archive), so the project
    // opens at once from the library; it takes the older one's place only
    // once it reads back whole.
    std::shared_ptr<ProjectIO::ProjectImplInterface> files = project.GetImplementation();
    // The shared pointer taken above keeps the implementation alive past this call, so its files
    // can still be finished.
    project.Close();
    // The comma operator makes FinishFiles run before the archive is queried; a null pointer skips
    // both and counts as not archived.
    const bool archived = files && (files->FinishFiles(), files->IsDatabaseArchived());
    // Drops this function's own hold on the files before they are opened again for the read-back.
    files.reset();
    // The read-only project is a temporary that ends with this statement, so it is gone before
    // Commit runs.
    const bool complete = archived && ProjectIO::OpenProject(replacement.GetBuildFolder(), ProjectIO::OpenMode::ReadOnly)
                                              .GetStatus() == ProjectIO::PS_VALID;
    // Commit is tried only on a complete project. It alone can fill the reason here, hence the
    // choice of text in the message.
    if (!complete || !replacement.Commit(why)) {
        Say(("Failed to create project: " + (complete ? why : "it could not be completed") + "\n").c_str());
        if (replacement.IsReplacing())
            Say(("The project " + where + " is kept as it was\n").c_str());
        return false;
    }
    Say("Finished creating project!\n");

    VolumeLibrary library;
    // The library object is new and local, so the stored entries are loaded before the new one is
    // put in.
    library.ReloadLibrary();
    VolumeLibrary::LibraryEntry entry;
    entry.name = name;
    // Names the final place, valid only after Commit: "cells" in "/data" gives
    // /data/cells/cells.vxg.
    entry.path = SB::PathToUtf8(SB::PathFromUtf8(folder) / name / (std::string(name) + ".vxg"));
    library.PutEntry(entry, std::string(), true);
    return true;
}

void LabViewFacade_OpenProject(const char* projectFilePath)
{
    const char* function = "LabViewFacade_OpenProject";
    if (!projectFilePath) {
        Refuse(function, "no project file was given");
        return;
    }
    Core* core = GetEngineCore();
    if (!IsEngineRunning(function) || !core)
        return;
    // Set ahead of the opening so that it already holds while the project is being opened.
    if (CardManager* cards = core->GetCardManager())
        cards->SetIsRestoringSharedCard(true);
    GetLabViewDriver().GetApp()->OpenProjectByPath(projectFilePath, "", false);
}

void LabViewFacade_SetCrosshair(int x, int y, int z, bool visible)
{
    VoxelProject* project = GetMainProject();
    if (!project || !project->GetCrosshair())
        return;
    // The indices are not checked against the volume's size. The position is set even when the
    // crosshair is hidden, and the getters read it regardless of visibility.
    const glm::vec3 inside = VoxelToInside(*project, glm::ivec3(x, y, z));
    project->GetCrosshair()->SetVisible(visible);
    project->GetCrosshair()->SetPosition(inside);
}

// Each getter reads the crosshair afresh, so the three values belong together only if no frame
// runs and nothing moves it between the calls.
int LabViewFacade_GetCrosshairPositionX()
{
    return CrosshairVoxel().x;
}

int LabViewFacade_GetCrosshairPositionY()
{
    return CrosshairVoxel().y;
}

int LabViewFacade_GetCrosshairPositionZ()
{
    return CrosshairVoxel().z;
}

void LabViewFacade_SetROI(int x0, int y0, int z0, int x1, int y1, int z1)
{
    VoxelProject* project = GetMainProject();
    if (!project || !project->GetROIManager())
        return;
    // Both corners are passed on in the order given, unsorted and unclamped. With a voxel size of
    // 0.5, x0 = 2 and x1 = 5 lie 1.5 apart.
    const glm::vec3 a = VoxelToInside(*project, glm::ivec3(x0, y0, z0));
    const glm::vec3 b = VoxelToInside(*project, glm::ivec3(x1, y1, z1));
    project->GetROIManager()->SetRoiBB(a, b, true);
}
