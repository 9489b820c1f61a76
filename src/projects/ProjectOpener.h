// ProjectOpener: the one way from a path the user gave to an open volume
// project. It checks the files once (the path exists, names a project, and
// its file can be read), makes and initialises the project objects, opens
// the file into them and says in one line naming the file what failed. The
// order of the opening's steps stays the callers' own where they differ
// (the menus place and announce the project between making and opening it);
// what they share is here:
//
//   CheckFile / Check   the path (a project file or its folder) -> the
//                       project file, or why not;
//   Make                a new project of the core, initialised;
//   OpenFile            the file into a project made by Make (or by a
//                       menu state), with the outcome as a status;
//   Open                Make, the frame rate reset, OpenFile: a project
//                       ready for its first time point, or null and why.
//
// A failed opening is diagnosed after the fact: a file that vanished or
// cannot be read says so, a damaged one says that it does not open; the
// project store's own reasons stay in the log.
//
// ProjectOpening is the outcome of an opening that finishes later (the card
// manager opens the projects in a queued task): pending until the task
// finishes it, then the status of the first project that failed, or ok.
//
// Ownership: the opener does not own the core; Make and Open hand the new
// project to the caller. An opening is shared between who started it and
// who finishes it.
//
// Thread safety: the checks may run on any thread; making and opening
// projects on the application thread only (the core's GL context). A
// ProjectOpening may be read from any thread; its callbacks run on the
// thread that finishes it.
#pragma once

#include "foundation/Status.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IProjectCore;
class VoxelProject;

// The files of one opening: the main project and an optional attached one,
// as given, or once checked the project files they name.
struct ProjectFiles {
    std::string main;
    // Empty: no attached project.
    std::string attached;
    // Set by ProjectOpener::Check: the paths are the checked project files.
    bool checked = false;

    bool HasAttached() const { return !attached.empty(); }
};

class ProjectOpening {
public:
    // Pending.
    ProjectOpening() = default;
    // Finished at once with `status` (a check that failed, say).
    explicit ProjectOpening(SB::Status status) : m_finished(true), m_status(std::move(status)) {}
    ProjectOpening(const ProjectOpening&) = delete;
    ProjectOpening& operator=(const ProjectOpening&) = delete;

    bool IsFinished() const;
    // Finished and failed.
    bool HasFailed() const;
    // Ok while pending.
    SB::Status GetStatus() const;
    // The first call decides; later ones are ignored. Runs the callbacks.
    void Finish(const SB::Status& status);
    // Calls `callback` with the status once finished: at once when it is.
    void OnFinished(std::function<void(const SB::Status&)> callback);

private:
    mutable std::mutex m_mutex;
    bool m_finished = false;
    SB::Status m_status;
    std::vector<std::function<void(const SB::Status&)>> m_callbacks;
};

class ProjectOpener {
public:
    // How a project is opened.
    struct Options {
        // The core's attached second project.
        bool attached = false;
        // Placed in the room and announced to the session (the opening's
        // share flag).
        bool share = false;
        // Opened without writing to it (a picture of a project on a
        // read-only folder).
        bool readOnly = false;
        // Foveation off: a still picture draws the whole view at full
        // resolution.
        bool wholeView = false;
    };

    explicit ProjectOpener(IProjectCore* core) : m_core(core) {}

    // The project file that `given` names (the file itself or its folder),
    // checked: it exists, names a project and can be read. On failure
    // `file` is emptied and the status names `given`: not found, not a
    // project (invalid), or unreadable.
    static SB::Status CheckFile(const std::string& given, std::string& file);
    // Checks the main file, then the attached one when given; `files`
    // receives the project files, marked checked. The first failure is the
    // result (and `files` is then empty).
    static SB::Status Check(const ProjectFiles& given, ProjectFiles& files);

    // A new project of the core, initialised (not yet opened).
    std::unique_ptr<VoxelProject> Make(bool attached) const;
    // Opens the project file into `project` (initialised) and says whether
    // it opened; on failure the project holds no project file and the
    // status names `file`.
    static SB::Status OpenFile(VoxelProject& project, const std::string& file, const Options& options);
    // Make, the frame rate reset and OpenFile: a project ready for its first
    // time point, or null with `status` saying why.
    std::unique_ptr<VoxelProject> Open(const std::string& file, const Options& options, SB::Status& status) const;
    // Logs a failed opening of the project `name` as an error, with the
    // status's line; nothing for ok.
    static void LogUnopened(const std::string& name, const SB::Status& status);

private:
    IProjectCore* m_core;
};
