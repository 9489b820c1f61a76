// ProjectIO::DatabaseFolderOwner: the mark a process leaves in a working
// database folder while one of its projects holds it — the process (its id
// and its start time, so that a recycled id is never taken for it) and the
// archive the folder is packed into. A folder whose mark names a process that
// has ended is stale: its project was never closed (a crash, kill -9), and its
// annotations were never packed. The mark is the file kFileName inside the
// folder; packing leaves it out of the archive.
//
// ProcessStamp names one run of a process; its queries read /proc afresh.
//
// Thread safety: plain values and free functions without shared state. Two
// writers of one folder's mark are the callers' concern (a project holds its
// folder alone, see ProjectImplInterface::ClaimDatabaseFolder).
#pragma once

#include "foundation/IFile.h"

#include <cstdint>
#include <string>

namespace ProjectIO {

// One run of a process: its id and its start time in clock ticks after boot
// (0 when unknown; then only the id is compared).
struct ProcessStamp {
    int64_t pid = 0;
    uint64_t startTicks = 0;

    static ProcessStamp OfThisProcess();
    // The process with this id, with its start time (0 when it cannot be
    // read).
    static ProcessStamp OfProcess(int64_t pid);
    bool IsThisProcess() const;
    // The process still runs: its id is in use, by a process started when
    // this one was (when both start times are known).
    bool IsRunning() const;
};

struct DatabaseFolderOwner {
    // The mark's file name inside the working database folder.
    static constexpr const char* kFileName = "LUMIVOX-OWNER";

    ProcessStamp process;
    // The archive the folder belongs to (the project's ".vxm").
    SB::Path archive;

    // Who holds a working database folder.
    enum class State {
        Absent,      // there is no such folder
        Unmarked,    // a folder without a (readable) mark: its owner is unknown
        Held,        // marked by another process that still runs
        Stale,       // marked by a process that has ended, or by this process
                     // (which holds it through no project now)
    };

    // Writes the mark of this process and `archive` into `folder`, replacing
    // any earlier one; false (logged) when it cannot be written.
    static bool Mark(const SB::Path& folder, const SB::Path& archive);
    // The mark of `folder`; false when it has none or it cannot be read.
    static bool Read(const SB::Path& folder, DatabaseFolderOwner& owner);
    // The state of `folder`; `owner` receives its mark when it has one.
    static State Inspect(const SB::Path& folder, DatabaseFolderOwner& owner);

    // The folder belongs to the project whose archive is `archive`.
    bool Owns(const SB::Path& archive) const;
};

// A stale or unmarked working database folder standing where the project of
// `archive` needs its own: the annotations it holds go back into the archive
// of the project that left it when that project's folder is still there (and
// is not this project's), else the folder is moved aside beside it
// ("<folder>.unclaimed-<date>-<time>"), never deleted. Logged either way;
// true when the folder is gone. A folder of this very project is not touched
// (false): the caller takes it up.
bool ReclaimDatabaseFolder(const SB::Path& folder, const SB::Path& archive);

} // namespace ProjectIO
