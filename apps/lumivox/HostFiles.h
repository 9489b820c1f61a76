// Files the command-line host's drawing commands share: where the resources
// are, whether and how a picture is written, and which file a project path
// names.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace LumivoxCli {

// The resource folders: those named by LUMIVOX_DATA_DIR (a list separated
// by ':') for an installed layout, else the source tree's data folder and
// the build's generated data.
std::vector<std::filesystem::path> DataFolders();
// Why the picture could not be written to `out`, or empty when it can be:
// its folder exists and takes new files, and nothing but a file is there.
std::string OutputProblem(const std::filesystem::path& out);
// Writes the bytes beside `out` and renames them into place, so that a
// failed write never leaves a truncated picture (or destroys an older one).
// Empty on success, else why it failed.
std::string WriteFile(const std::filesystem::path& out, const std::vector<uint8_t>& bytes);
// The project file a path names (its folder or the file itself); empty when
// it names none.
std::string ProjectFileOf(const std::string& path);

} // namespace LumivoxCli
