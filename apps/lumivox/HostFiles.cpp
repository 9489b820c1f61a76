#include "HostFiles.h"

#include "projectstore/ProjectIO.h"
#include "foundation/FileHandle.h"
#include "foundation/SafeSave.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace LumivoxCli {

namespace fs = std::filesystem;

// The resource folders: those named by LUMIVOX_DATA_DIR (a list separated
// by ':') for an installed layout, else the source tree's data folder and
// the build's generated data.
std::vector<fs::path> DataFolders()
{
    std::vector<fs::path> folders;
    if (const char* list = std::getenv("LUMIVOX_DATA_DIR"); list && *list) {
        std::string rest = list;
        for (size_t at; !rest.empty(); rest.erase(0, at == std::string::npos ? rest.size() : at + 1)) {
            at = rest.find(':');
            const std::string folder = rest.substr(0, at);
            if (!folder.empty())
                folders.emplace_back(folder);
        }
        return folders;
    }
    return {fs::path(LUMIVOX_DATA_DIR), fs::path(LUMIVOX_GENERATED_DATA_DIR)};
}

// Why the picture could not be written to `out`, or empty when it can be:
// its folder exists and takes new files, and nothing but a file is there.
std::string OutputProblem(const fs::path& out)
{
    std::error_code error;
    if (out.filename().empty())
        return "names a folder, not a file";
    const fs::path folder = out.parent_path().empty() ? fs::path(".") : out.parent_path();
    const fs::file_status status = fs::status(folder, error);
    if (!fs::exists(status))
        return "its folder " + folder.string() + " does not exist";
    if (!fs::is_directory(status))
        return folder.string() + " is not a folder";
    if (fs::is_directory(out, error))
        return "it is a folder";
    if (::access(folder.c_str(), W_OK) != 0)
        return "the folder " + folder.string() + " is not writable (" + std::strerror(errno) + ")";
    if (fs::exists(out, error) && ::access(out.c_str(), W_OK) != 0)
        return std::string("the file is not writable (") + std::strerror(errno) + ")";
    return {};
}

// Writes the bytes beside `out` and renames them into place, so that a
// failed write never leaves a truncated picture (or destroys an older one).
std::string WriteFile(const fs::path& out, const std::vector<uint8_t>& bytes)
{
    bool opened = false;
    std::string reason;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (SB::WriteWholeFileSafely(out, text, reason, &opened))
        return {};
    return (opened ? "write failed (" : "cannot create a file in its folder (") + reason + ")";
}

// The project file a path names (its folder or the file itself); empty when
// it names none.
std::string ProjectFileOf(const std::string& path)
{
    SB::Path folder;
    std::string name;
    bool isImaris = false;
    if (!ProjectIO::ResolveProjectPath(SB::PathFromUtf8(path), folder, name, isImaris))
        return {};
    return SB::PathToUtf8(folder / (name + (isImaris ? ".ims" : ".vxg")));
}

} // namespace LumivoxCli
