#include "Commands.h"
#include "EngineMessages.h"
#include "ProgressDisplay.h"

#include "meshes/MeshStorage.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplInterface.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace LumivoxCli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Opens a project to change its meshes; false, reported, when it cannot.
bool OpenForMeshes(const std::string& path, ProjectIO::Project& project)
{
    const fs::path projectPath = SB::PathFromUtf8(path);
    std::error_code error;
    fs::path folder;
    std::string name;
    bool isImaris = false;
    if (!fs::exists(projectPath, error)) {
        Fail("project not found: " + path);
        return false;
    }
    if (!ProjectIO::ResolveProjectPath(projectPath, folder, name, isImaris) || isImaris) {
        Fail(path + " is not a Lumivox project");
        return false;
    }
    SB::Status why;
    project = ProjectIO::OpenProject(projectPath, ProjectIO::OpenMode::ReadWrite, why);
    const ProjectIO::ProjectStatus status = project.GetStatus();
    if (status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED) {
        Fail(InterruptedProjectMessage(path));
        return false;
    }
    // The block file's check names the file and what is damaged.
    if (status != ProjectIO::PS_VALID && !why.IsOk()) {
        Fail(why.GetMessage());
        return false;
    }
    if (status != ProjectIO::PS_VALID || !project.GetImplementation()->GetDatabaseWarning().empty()) {
        Fail(path + " is not a readable project with a database");
        EngineMessages::PrintErrors();
        return false;
    }
    return true;
}

// Waits for the project's mesh import or export, showing its progress; a
// Ctrl-C (or SIGTERM) asks it to stop between files. True when stopped so.
bool WaitForMeshIO(ProjectIO::Project& project)
{
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    ProgressDisplay progress(isatty(STDERR_FILENO) == 1);
    const Clock::time_point start = Clock::now();
    bool interrupted = false;
    std::string shownName;
    for (;;) {
        const std::string name = project.GetMeshIOName();
        // Read before the percentage: the query at 100 releases the run.
        const float percentage = project.GetMeshIOPercentage();
        const float elapsed = std::chrono::duration<float>(Clock::now() - start).count();
        if (percentage >= 100.0f) {
            progress.Update(100.0f, elapsed, 0.0f);
            break;
        }
        if (!name.empty() && name != shownName) {
            const std::pair<int, int> item = project.GetMeshIOItemizedProgress();
            progress.Note((name + " (" + std::to_string(item.first) + " of " + std::to_string(item.second) + ")").c_str());
            shownName = name;
        }
        const float remaining = percentage > 0.0f ? elapsed * (100.0f - percentage) / percentage : 0.0f;
        progress.Update(percentage, elapsed, remaining);
        const timespec wait{0, 50 * 1000 * 1000};
        const int received = sigtimedwait(&interrupt, nullptr, &wait);
        if ((received == SIGINT || received == SIGTERM) && !interrupted) {
            interrupted = true;
            progress.Note("lumivox: interrupted; stopping after the current file");
        }
        if (interrupted)
            project.CancelMeshIO();
    }
    progress.Finish();
    return interrupted;
}

// The errors logged since `before`: one alone is the command's own error
// line (it names the file and the cause); several follow a heading.
int ReportErrorsSince(size_t before, const char* heading)
{
    const std::vector<std::string> errors = EngineMessages::Errors();
    if (errors.size() == before + 1)
        return Fail(errors.back());
    std::fprintf(stderr, "lumivox: %s:\n", heading);
    EngineMessages::PrintErrors();
    return EXIT_FAILED;
}

} // namespace

int MeshImport(const std::string& path, const std::vector<std::string>& files)
{
    std::string list;
    for (const std::string& file : files) {
        std::error_code error;
        if (!fs::is_regular_file(SB::PathFromUtf8(file), error))
            return Fail("mesh file not found: " + file);
        list += (list.empty() ? "" : "\n") + SB::PathToUtf8(fs::absolute(SB::PathFromUtf8(file)));
    }
    ProjectIO::Project project;
    if (!OpenForMeshes(path, project))
        return EXIT_FAILED;
    const size_t errorsBefore = EngineMessages::Errors().size();
    const size_t warningsBefore = EngineMessages::Warnings().size();
    if (!project.ImportMeshOBJs(project.GetCurrentExperiment(), list))
        return Fail("the meshes could not be imported");
    const bool interrupted = WaitForMeshIO(project);
    project.Close();
    if (EngineMessages::Errors().size() > errorsBefore)
        return ReportErrorsSince(errorsBefore, "not every mesh file was imported");
    // What the files asked for and did not get (a material library outside
    // the model's folder, an image that is not there) is said, not dropped.
    // A failed import says why in its error lines instead.
    const std::vector<std::string> warnings = EngineMessages::Warnings();
    for (size_t i = warningsBefore; i < warnings.size(); ++i)
        std::fprintf(stderr, "lumivox: warning: %s\n", warnings[i].c_str());
    return interrupted ? EXIT_INTERRUPTED : EXIT_OK;
}

int MeshExport(const std::string& path, const std::vector<std::string>& names, const std::string& outputFolder)
{
    std::error_code error;
    const fs::path folder = SB::PathFromUtf8(outputFolder);
    if (!fs::is_directory(folder, error))
        return Fail("output folder not found: " + outputFolder);
    ProjectIO::Project project;
    if (!OpenForMeshes(path, project))
        return EXIT_FAILED;
    const std::string experiment = project.GetCurrentExperiment();
    const auto stored = project.GetMeshNamesAndSizes(experiment);
    std::string nameList, pathList;
    std::vector<std::string> files;
    const ProjectIO::DBAccessor db = project.GetDBAccessor();
    for (const std::string& name : names) {
        if (!stored.count(name))
            return Fail("no mesh named \"" + name + "\" in " + path);
        // Refused before any file is written.
        if (const std::string problem = Meshes::StoredMeshProblem(db, experiment, name); !problem.empty())
            return Fail(path + ": the mesh \"" + name + "\" cannot be exported: " + problem);
        // The file is named after the mesh without its extension.
        std::string base = name;
        std::replace(base.begin(), base.end(), '/', '_');
        const std::string file = SB::PathToUtf8(folder / (SB::PathFromUtf8(base).stem().string() + ".obj"));
        if (std::find(files.begin(), files.end(), file) != files.end())
            return Fail("two of the meshes would both be written to " + file);
        files.push_back(file);
        nameList += (nameList.empty() ? "" : "\n") + name;
        pathList += (pathList.empty() ? "" : "\n") + file;
    }
    const size_t errorsBefore = EngineMessages::Errors().size();
    if (!project.ExportMeshOBJs(experiment, nameList, pathList))
        return Fail("the meshes could not be exported");
    const bool interrupted = WaitForMeshIO(project);
    project.Close();
    if (EngineMessages::Errors().size() > errorsBefore)
        return ReportErrorsSince(errorsBefore, "not every mesh was exported");
    return interrupted ? EXIT_INTERRUPTED : EXIT_OK;
}

} // namespace LumivoxCli
