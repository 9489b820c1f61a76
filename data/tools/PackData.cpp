// pack_data: writes the data archive "data.sb" that the application mounts
// at start-up: every file of the given folders (later folders may add files,
// not replace them) under its path relative to its folder, and
// "buildInfo.txt" with "BUILD: local" (a developer build) and
// "GIT_DESCRIBE: " followed by `git describe` of the source tree. Written
// with the application's archive key, deflated.
//
//   pack_data <out.sb> <source tree> <folder>...
#include "foundation/DataArchiveKey.h"
#include "foundation/FileSystem.h"
#include "foundation/MemoryFile.h"
#include "foundation/ZipWriter.h"

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string GitDescribe(const std::string& sourceTree)
{
    const std::string command = "git -C '" + sourceTree + "' describe --always --dirty --tags 2>/dev/null";
    std::string text;
    if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof(buffer), pipe))
            text += buffer;
        ::pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text.empty() ? "unknown" : text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: pack_data <out.sb> <source tree> <folder>...\n");
        return 2;
    }
    const fs::path out = argv[1];
    const fs::path temporary = out.string() + ".part";
    const std::string key = SB::GetDataArchiveKey();
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(temporary, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
        if (!file.Valid()) {
            std::fprintf(stderr, "pack_data: cannot write %s\n", temporary.c_str());
            return 1;
        }
        SB::ZipWriter writer(file, key.c_str());
        std::set<std::string> added;
        const std::string info = "BUILD: local\nGIT_DESCRIBE: " + GitDescribe(argv[2]) + "\n";
        writer.AddFile("buildInfo.txt", SB::FileHandle(new SB::MemoryFile(info.data(), info.size()), "buildInfo.txt"), 8);
        added.insert("buildInfo.txt");
        for (int i = 3; i < argc; ++i) {
            const fs::path folder = argv[i];
            std::error_code error;
            for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::end(it);
                 it.increment(error)) {
                const std::string name = fs::relative(it->path(), folder).generic_string();
                // The reader finds entries through their folders, which come
                // first (the walk visits a folder before what it holds).
                if (it->is_directory()) {
                    if (name != "tools" && name.rfind("tools/", 0) != 0 && added.insert(name + "/").second)
                        writer.AddDirectory((name + "/").c_str());
                    continue;
                }
                if (!it->is_regular_file())
                    continue;
                // The tools that made data files are not data.
                if (name == "CMakeLists.txt" || name.rfind("tools/", 0) == 0 || !added.insert(name).second)
                    continue;
                SB::FileHandle entry =
                    SB::FileSystem::OpenFile(it->path(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
                if (!entry.Valid()) {
                    std::fprintf(stderr, "pack_data: cannot read %s\n", it->path().c_str());
                    return 1;
                }
                writer.AddFile(name, entry, 8);
            }
            if (error) {
                std::fprintf(stderr, "pack_data: cannot list %s: %s\n", folder.c_str(), error.message().c_str());
                return 1;
            }
        }
    }
    std::error_code error;
    fs::rename(temporary, out, error);
    if (error) {
        std::fprintf(stderr, "pack_data: cannot put %s in place: %s\n", out.c_str(), error.message().c_str());
        return 1;
    }
    return 0;
}
