// ProjectReplacement: where a conversion builds its project so that an older
// project of the same name is never lost to a run that fails, is stopped or
// is killed. Over an older project the new one is built in a hidden sibling
// folder of the output folder (".lumivox-replacing-NAME-PID/NAME") and put in
// the older one's place only by Commit, once it is complete: in one step
// where the file system can swap two folders, else by moving the older one
// aside first (and back when the second move fails). Without an older
// project the new one is built in its place directly.
//
// A build folder left by a process that has ended (killed before it could
// clean up) is removed by the next replacement of the same name.
//
// Ownership: a plain value owning nothing but its build folder, which it
// removes when it is destroyed uncommitted. Thread safety: one thread.
#pragma once

#include "foundation/IFile.h"

#include <string>

namespace ProjectIO {

class ProjectReplacement {
public:
    // What the project's place holds before the conversion.
    enum class Place {
        Free,    // nothing
        Project, // a native project (its folder with its block file)
        Other,   // anything else: never replaced
    };

    // The project `name` (a plain name) in `outputFolder`.
    ProjectReplacement(const SB::Path& outputFolder, const std::string& name);
    ~ProjectReplacement();
    ProjectReplacement(const ProjectReplacement&) = delete;
    ProjectReplacement& operator=(const ProjectReplacement&) = delete;

    Place GetPlace() const { return m_place; }
    bool IsReplacing() const { return m_place == Place::Project; }
    // outputFolder / name.
    const SB::Path& GetProjectFolder() const { return m_projectFolder; }

    // Makes the folder the new project is created in (CreateProject's first
    // argument) and, when replacing, clears abandoned builds of this name.
    // False, with the reason, when it cannot be made.
    bool Prepare(std::string& why);
    // The folder to create the project in, and the project's folder there.
    const SB::Path& GetCreateFolder() const { return m_createFolder; }
    SB::Path GetBuildFolder() const;

    // Puts the complete new project in its place (nothing to do when it was
    // built there). False, with the reason, when the older project is still
    // in its place; the build is then discarded.
    bool Commit(std::string& why);
    // Removes the build folder of a replacement (an unfinished project built
    // in its own place stays, opening as interrupted). True when nothing of
    // the build is left; never touches the older project.
    bool Discard();

    // The build folder's name for `name` and process `pid`.
    static std::string BuildFolderName(const std::string& name, long long pid);

private:
    void RemoveAbandonedBuilds() const;

    SB::Path m_outputFolder;
    std::string m_name;
    SB::Path m_projectFolder;
    SB::Path m_createFolder;
    Place m_place = Place::Free;
    bool m_done = false;
};

} // namespace ProjectIO
