/*
 * Decides where a conversion writes its project and swaps the finished result into place. The
 * constructor inspects the target once and derives the create folder from it; later steps branch
 * on that stored answer rather than looking again. Prepare must come before building, and then
 * Commit or Discard ends the attempt, with the destructor discarding if neither ran.
 */
#include "projectstore/ProjectReplacement.h"

#include "projectstore/DatabaseFolderOwner.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace ProjectIO {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBuildPrefix = ".lumivox-replacing-";

} // namespace

ProjectReplacement::ProjectReplacement(const SB::Path& outputFolder, const std::string& name)
    : m_outputFolder(outputFolder), m_name(name), m_projectFolder(outputFolder / SB::PathFromUtf8(name)),
      m_createFolder(outputFolder)
{
    std::error_code error;
    // The status is taken without following links, so a symbolic link at this place counts as
    // Other even when it points to a project.
    const fs::file_status status = fs::symlink_status(m_projectFolder, error);
    if (!fs::exists(status))
        return;
    const bool isProject = fs::is_directory(status) &&
                           fs::is_regular_file(m_projectFolder / SB::PathFromUtf8(name + ".vxg"), error);
    m_place = isProject ? Place::Project : Place::Other;
    if (isProject)
        m_createFolder = outputFolder / SB::PathFromUtf8(BuildFolderName(name, ::getpid()));
}

ProjectReplacement::~ProjectReplacement()
{
    if (!m_done)
        Discard();
}

std::string ProjectReplacement::BuildFolderName(const std::string& name, long long pid)
{
    return kBuildPrefix + name + "-" + std::to_string(pid);
}

SB::Path ProjectReplacement::GetBuildFolder() const
{
    return m_createFolder / SB::PathFromUtf8(m_name);
}

bool ProjectReplacement::Prepare(std::string& why)
{
    if (IsReplacing())
        RemoveAbandonedBuilds();
    std::error_code error;
    fs::create_directories(m_createFolder, error);
    if (error) {
        why = error.message();
        return false;
    }
    return true;
}

void ProjectReplacement::RemoveAbandonedBuilds() const
{
    const std::string prefix = kBuildPrefix + m_name + "-";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_outputFolder, error)) {
        const std::string file = SB::PathToUtf8(entry.path().filename());
        // At most 18 digits may follow the prefix, which keeps the number within the range of
        // std::stoll below.
        if (file.compare(0, prefix.size(), prefix) != 0 || file.size() == prefix.size() ||
            file.size() > prefix.size() + 18)
            continue;
        const std::string pid = file.substr(prefix.size());
        // For the name "a", the folder of a project "a-b" also matches the prefix, but its
        // remainder "b-12" is not all digits and is skipped.
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        if (ProcessStamp{std::stoll(pid), 0}.IsRunning())
            continue;
        std::error_code removeError;
        fs::remove_all(entry.path(), removeError);
    }
}

bool ProjectReplacement::Commit(std::string& why)
{
    // Set before any step can fail, so the destructor can't remove the build folder while it holds
    // the older project set aside.
    m_done = true;
    if (!IsReplacing())
        return true;
    const SB::Path built = GetBuildFolder();
    std::error_code error;
    if (::renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, m_projectFolder.c_str(), RENAME_EXCHANGE) != 0) {
        // These two codes mean that the swap itself is unsupported; any other error ends the
        // commit with the older project untouched.
        if (errno != EINVAL && errno != ENOSYS) {
            why = std::strerror(errno);
            Discard();
            return false;
        }
        // No swap here: move the older project aside, then the new one in.
        const SB::Path aside = m_createFolder / "previous";
        fs::rename(m_projectFolder, aside, error);
        if (error) {
            why = error.message();
            Discard();
            return false;
        }
        fs::rename(built, m_projectFolder, error);
        if (error) {
            why = error.message();
            std::error_code back;
            fs::rename(aside, m_projectFolder, back);
            if (back) {
                // The older project is only where it was moved aside: it
                // stays there, named, rather than going with the build.
                why += "; the older project is kept at " + SB::PathToUtf8(aside);
                return false;
            }
            Discard();
            return false;
        }
    }
    // The older project is in the build folder now.
    fs::remove_all(m_createFolder, error);
    // A failed cleanup is not reported, since the new project is already in place.
    return true;
}

bool ProjectReplacement::Discard()
{
    m_done = true;
    // Without a replacement the create folder is the output folder itself, so going on would
    // delete everything in it.
    if (!IsReplacing())
        return true;
    std::error_code error;
    fs::remove_all(m_createFolder, error);
    return !error && !fs::exists(m_createFolder, error);
}

} // namespace ProjectIO
