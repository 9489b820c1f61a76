#include "projects/ProjectOpener.h"

#include "projects/DataWindows.h"
#include "projects/VoxelProject.h"
#include "volumerender/RenderSchemes.h"

#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectImplStandard.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace {

// Whether this process may change the project file and its folder; a file
// that is not there counts as writable (its opening says what is wrong).
bool IsWritable(const std::string& file)
{
    const SB::Path path = SB::PathFromUtf8(file);
    if (::access(path.c_str(), W_OK) != 0)
        return errno == ENOENT;
    const SB::Path folder = path.has_parent_path() ? path.parent_path() : SB::Path(".");
    return ::access(folder.c_str(), W_OK) == 0;
}

// Makes the slice render current, with its own defaults; a scheme without
// one keeps its render.
void ShowSlice(RenderSchemes& schemes)
{
    const RenderSchemes::Render* slice = schemes.GetSliceRender();
    for (int i = 0; slice && i < schemes.GetRenderCount(); ++i)
        if (schemes.GetRender(i) == slice) {
            schemes.ActivateRender(i, true);
            return;
        }
}

} // namespace

// --- ProjectOpening ------------------------------------------------------------------

bool ProjectOpening::IsFinished() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished;
}

bool ProjectOpening::HasFailed() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_finished && !m_status.IsOk();
}

SB::Status ProjectOpening::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

void ProjectOpening::Finish(const SB::Status& status)
{
    std::vector<std::function<void(const SB::Status&)>> callbacks;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_finished)
            return;
        m_finished = true;
        m_status = status;
        callbacks.swap(m_callbacks);
    }
    for (const auto& callback : callbacks)
        callback(status);
}

void ProjectOpening::OnFinished(std::function<void(const SB::Status&)> callback)
{
    SB::Status status;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_finished) {
            m_callbacks.push_back(std::move(callback));
            return;
        }
        status = m_status;
    }
    callback(status);
}

// --- ProjectOpener -------------------------------------------------------------------

SB::Status ProjectOpener::CheckFile(const std::string& given, std::string& file)
{
    file.clear();
    const SB::Path path = SB::PathFromUtf8(given);
    std::error_code error;
    if (given.empty() || !std::filesystem::exists(path, error)) {
        if (error && error != std::errc::no_such_file_or_directory)
            return SB::Status::Unreadable(given + " cannot be read (" + error.message() + ")");
        return SB::Status::NotFound("project not found: " + given);
    }
    SB::Path folder;
    std::string name;
    bool isImaris = false;
    if (!ProjectIO::ResolveProjectPath(path, folder, name, isImaris))
        return SB::Status::Invalid(given + " is not a Lumivox project");
    const SB::Path resolved = folder / (name + (isImaris ? ".ims" : ".vxg"));
    if (::access(resolved.c_str(), R_OK) != 0 && errno != ENOENT)
        return SB::Status::Unreadable(given + " cannot be read (" + std::strerror(errno) + ")");
    if (!ProjectIO::IsAProjectFile(resolved))
        return SB::Status::Invalid(given + " is not a Lumivox project");
    file = SB::PathToUtf8(resolved);
    return SB::Status::Ok();
}

SB::Status ProjectOpener::Check(const ProjectFiles& given, ProjectFiles& files)
{
    files = ProjectFiles();
    SB::Status status = CheckFile(given.main, files.main);
    if (status && given.HasAttached())
        status = CheckFile(given.attached, files.attached);
    if (!status)
        files = ProjectFiles();
    files.checked = status.IsOk();
    return status;
}

std::unique_ptr<VoxelProject> ProjectOpener::Make(bool attached) const
{
    auto project = std::make_unique<VoxelProject>(m_core, attached);
    project->Init();
    return project;
}

SB::Status ProjectOpener::OpenFile(VoxelProject& project, const std::string& file, const Options& options)
{
    if (options.wholeView)
        project.SetFoveated(false);
    // A project the user may not change (its file or its folder is
    // read-only) opens to be looked at, as it does for a picture.
    if (options.readOnly || !IsWritable(file))
        project.SetOpenReadOnly(true);
    project.OpenProjectFile(file.c_str(), options.attached, options.share);
    const ProjectIO::ProjectStatus opened = project.GetProjectFile().GetStatus();
    if (opened == ProjectIO::PS_VALID) {
        // Without display settings of its own, the project shows its data
        // through their automatic window rather than its type's full range.
        RenderSchemes* schemes = project.GetRenderSchemes();
        ProjectIO::Project projectFile = project.GetProjectFile();
        if (schemes && !schemes->HasStoredRenderSettings(projectFile, 0, schemes->GetCurrentRenderID())) {
            // A ray through a one-plane picture crosses a single voxel: the
            // volume renders gather next to no light there and the picture
            // shows almost black. Its one plane is the picture itself.
            if (projectFile.GetSourceSize().z == 1)
                ShowSlice(*schemes);
            DataWindows::Automatic(project).Apply(project);
        }
        return SB::Status::Ok();
    }
    // Why it did not open: a file gone or locked away says so; otherwise
    // the project store found it damaged and says what it found.
    std::string checked;
    if (SB::Status why = CheckFile(file, checked); !why)
        return why;
    if (opened == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED)
        return SB::Status::Invalid(file + ": its conversion was interrupted");
    const auto impl = project.GetProjectFile().GetImplementation();
    if (auto* standard = dynamic_cast<ProjectIO::ProjectImplStandard*>(impl.get()))
        if (SB::Status why = standard->GetOpenStatus(); !why.IsOk())
            return why;
    return SB::Status::Invalid(file + " does not open as a project");
}

std::unique_ptr<VoxelProject> ProjectOpener::Open(const std::string& file, const Options& options,
                                                  SB::Status& status) const
{
    std::unique_ptr<VoxelProject> project = Make(options.attached);
    project->ResetFrameHz();
    status = OpenFile(*project, file, options);
    if (!status)
        project.reset();
    return project;
}

void ProjectOpener::LogUnopened(const std::string& name, const SB::Status& status)
{
    if (!status)
        Print(LOG_ERROR, "The project \"%s\" does not open: %s", name.c_str(), status.GetMessage().c_str());
}
