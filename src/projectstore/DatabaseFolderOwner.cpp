/*
 * Records which process holds a working database folder and settles what becomes of one found
 * standing. Mark writes a small text file of key and value lines into the folder, Read parses it
 * back, and Inspect turns it into a state by asking the system about the recorded process.
 * ReclaimDatabaseFolder acts on that state: it packs a folder whose owner has ended, or renames it
 * when packing is impossible or fails. Nothing is cached between calls, so an answer holds only
 * for the moment it was given.
 */
#include "projectstore/DatabaseFolderOwner.h"

#include "projectstore/DatabaseArchive.h"

#include "foundation/Log.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace ProjectIO {

namespace fs = std::filesystem;

namespace {

// Field 22 of /proc/<pid>/stat (the start time in clock ticks after boot);
// 0 when it cannot be read. The command name (field 2) may hold spaces and
// parentheses: the fields are counted after its last ')'.
uint64_t StartTicksOf(int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // The text after the ')' begins with field 3, so the count starts there; the twentieth read
    // leaves field 22 in `field`.
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field))
            return 0;
    try {
        return std::stoull(field);
    } catch (...) {
        return 0;
    }
}

bool Exists(const SB::Path& path)
{
    // The overload with an error code does not throw; a path that cannot be examined counts as not
    // there.
    std::error_code error;
    return fs::exists(path, error);
}

SB::Path Normal(const SB::Path& path)
{
    // Symbolic links are resolved in the part of the path that exists and the rest is normalised
    // as text, so an archive that has not been written yet can be compared too.
    std::error_code error;
    const SB::Path canonical = fs::weakly_canonical(path, error);
    return error ? path.lexically_normal() : canonical;
}

} // namespace

// --- ProcessStamp -------------------------------------------------------------------

ProcessStamp ProcessStamp::OfThisProcess()
{
    return OfProcess(::getpid());
}

ProcessStamp ProcessStamp::OfProcess(int64_t pid)
{
    return ProcessStamp{pid, StartTicksOf(pid)};
}

bool ProcessStamp::IsThisProcess() const
{
    return pid == ::getpid();
}

bool ProcessStamp::IsRunning() const
{
    // Zero and negative ids would make kill address process groups. The round trip through pid_t
    // refuses an id too large for it: with a 32-bit pid_t, 4294967297 would otherwise be tested as
    // process 1.
    if (pid <= 0 || static_cast<int64_t>(static_cast<pid_t>(pid)) != pid)
        return false;
    // Signal 0 delivers nothing and only tests that the id is in use. EPERM means that the process
    // exists but belongs to another user, so it counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    const uint64_t now = StartTicksOf(pid);
    // A mark with start 9000 whose id now belongs to a process started at 12000 names an ended
    // run. If either time is unknown the id alone decides, which errs towards running.
    return startTicks == 0 || now == 0 || now == startTicks;
}

// --- The mark -----------------------------------------------------------------------

bool DatabaseFolderOwner::Mark(const SB::Path& folder, const SB::Path& archive)
{
    const ProcessStamp self = ProcessStamp::OfThisProcess();
    const SB::Path file = folder / kFileName;
    {
        std::ofstream out(file, std::ios::trunc);
        out << "pid " << self.pid << "\nstart " << self.startTicks << "\narchive " << SB::PathToUtf8(archive)
            << "\n";
        // Buffered bytes may fail only when they reach the disk, so the stream is tested after the
        // flush.
        out.flush();
        if (out)
            return true;
    }
    Print(LOG_ERROR, "Could not mark %s as held by this process.", SB::PathToUtf8(folder).c_str());
    return false;
}

bool DatabaseFolderOwner::Read(const SB::Path& folder, DatabaseFolderOwner& owner)
{
    std::ifstream in(folder / kFileName);
    if (!in)
        return false;
    // Parsed into a local value, so the caller's `owner` changes only when the whole mark is
    // accepted.
    DatabaseFolderOwner read;
    bool hasPid = false;
    std::string line;
    while (std::getline(in, line)) {
        // Only the first space splits the line, which keeps an archive path with spaces whole. A
        // line without a space is all key and has an empty value; for "pid" or "start" the number
        // conversion then throws and the mark is refused.
        const size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? std::string() : line.substr(space + 1);
        try {
            if (key == "pid") {
                read.process.pid = std::stoll(value);
                hasPid = true;
            } else if (key == "start") {
                read.process.startTicks = std::stoull(value);
            } else if (key == "archive") {
                read.archive = SB::PathFromUtf8(value);
            }
        } catch (...) {
            return false;
        }
    }
    // Only the pid is required: without a start line the ticks stay 0, and without an archive line
    // the path stays empty.
    if (!hasPid || read.process.pid <= 0)
        return false;
    owner = read;
    return true;
}

DatabaseFolderOwner::State DatabaseFolderOwner::Inspect(const SB::Path& folder, DatabaseFolderOwner& owner)
{
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return State::Absent;
    if (!Read(folder, owner))
        return State::Unmarked;
    // IsThisProcess compares the id alone, so a mark left by an ended process whose id this one
    // was given also comes out as Stale.
    if (!owner.process.IsThisProcess() && owner.process.IsRunning())
        return State::Held;
    return State::Stale;
}

bool DatabaseFolderOwner::Owns(const SB::Path& other) const
{
    return !archive.empty() && Normal(archive) == Normal(other);
}

// --- Reclaiming ---------------------------------------------------------------------

namespace {

// "<folder>.unclaimed-<date>-<time>", with a number after it when taken.
SB::Path SetAsideName(const SB::Path& folder)
{
    char stamp[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    const std::string base = folder.filename().string() + ".unclaimed-" + stamp;
    SB::Path aside = folder.parent_path() / base;
    for (int n = 2; Exists(aside); ++n)
        aside = folder.parent_path() / (base + "-" + std::to_string(n));
    return aside;
}

} // namespace

bool ReclaimDatabaseFolder(const SB::Path& folder, const SB::Path& archive)
{
    DatabaseFolderOwner owner;
    const DatabaseFolderOwner::State state = DatabaseFolderOwner::Inspect(folder, owner);
    if (state == DatabaseFolderOwner::State::Absent)
        return true;
    // An unmarked folder leaves `owner` at its defaults; its empty archive owns nothing, so the
    // folder goes on to be moved aside.
    if (state == DatabaseFolderOwner::State::Held || owner.Owns(archive))
        return false;
    const std::string where = SB::PathToUtf8(folder);
    // A mark without an archive has an empty parent path, which does not exist, so it skips
    // packing as well.
    if (state == DatabaseFolderOwner::State::Stale && Exists(owner.archive.parent_path())) {
        Print(LOG_WARNING, "The working database %s was left by process %lld, which ended without closing its "
                           "project; its annotations go back into %s.",
              where.c_str(), static_cast<long long>(owner.process.pid), SB::PathToUtf8(owner.archive).c_str());
        // A failed pack leaves the folder whole, so it can still be moved aside below.
        if (PackDatabaseFolder(folder, owner.archive))
            return true;
    }
    // Nobody's to take up, but perhaps someone's last annotations: kept
    // beside, under a name no project uses, for the user to look at.
    const SB::Path aside = SetAsideName(folder);
    std::error_code error;
    fs::rename(folder, aside, error);
    if (error) {
        Print(LOG_ERROR, "Could not move the working database %s aside: %s.", where.c_str(), error.message().c_str());
        return false;
    }
    Print(LOG_WARNING, "The working database %s belongs to no open project%s; it is kept as %s.", where.c_str(),
          state == DatabaseFolderOwner::State::Unmarked ? " (it names no owner)" : "",
          SB::PathToUtf8(aside).c_str());
    return true;
}

} // namespace ProjectIO
