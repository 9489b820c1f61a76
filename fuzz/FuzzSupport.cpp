#include "FuzzTarget.h"

#include "volumesources/ProjectBackends.h"

#include "foundation/FileSystem.h"
#include "foundation/KnownFolders.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace LumivoxFuzz {

namespace {

std::map<std::string, TestOneInput>& Registry()
{
    static std::map<std::string, TestOneInput> registry;
    return registry;
}

void LogToStandardError(const char* format, va_list arguments)
{
    std::vfprintf(stderr, format, arguments);
}

fs::path MakeWorkFolder()
{
    std::string pattern = (fs::temp_directory_path() / "lumivox-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        std::fprintf(stderr, "lumivox fuzz: cannot create a work folder from %s\n", pattern.c_str());
        std::abort();
    }
    return fs::path(pattern);
}

void RemoveWorkFolder()
{
    std::error_code error;
    fs::remove_all(WorkFolder(), error);
}

} // namespace

std::vector<std::string> DefaultFlags(const std::string& name)
{
    // Formats read line by line or token by token, whose parsers meet
    // outside text of any length.
    static const char* const kTextTargets[] = {"annotation_import", "hoc", "mouselight", "multivariate", "ngmesh",
                                               "obj", "settings_xml", "step", "swc"};
    for (const char* text : kTextTargets)
        if (name == text)
            return {"-max_len=131072"};
    // What peers, services and library files send: runs of datagrams and
    // fragment groups past one datagram, streams past the small message
    // limit, patches against bases up to 64 KB, whole snapshots, JSON
    // nested past the parsers' depth limits, compressed blocks, archives
    // and databases of several pages.
    static const char* const kLongTargets[] = {"bdelta_patch", "bossdb_cutout", "datagram", "dvid_payload",
                                               "legacy_cards", "library_index", "record_files", "service_answers",
                                               "slide_show", "snapshot_merge", "tcp_reassembly"};
    for (const char* target : kLongTargets)
        if (name == target)
            return {"-max_len=131072"};
    return {};
}

void AddDefaultFlags(const char* name, int* argc, char*** argv)
{
    // Kept for the process: libFuzzer holds on to the pointers.
    static std::vector<std::string> defaults;
    static std::vector<char*> arguments;
    defaults = DefaultFlags(name);
    arguments.assign(*argv, *argv + *argc);
    std::vector<char*> added;
    for (std::string& flag : defaults)
        added.push_back(flag.data());
    arguments.insert(arguments.begin() + std::min(*argc, 1), added.begin(), added.end());
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size()) - 1;
    *argv = arguments.data();
}

bool RegisterTarget(const char* name, TestOneInput run)
{
    Registry()[name] = run;
    return true;
}

std::vector<Target> RegisteredTargets()
{
    std::vector<Target> targets;
    for (const auto& [name, run] : Registry())
        targets.push_back({name.c_str(), run});
    return targets;
}

const fs::path& WorkFolder()
{
    static const fs::path folder = [] {
        fs::path made = MakeWorkFolder();
        return made;
    }();
    return folder;
}

void Setup()
{
    static std::once_flag once;
    std::call_once(once, [] {
        LoggingFunc = std::getenv("LUMIVOX_FUZZ_LOG") ? &LogToStandardError : nullptr;
        const fs::path home = WorkFolder() / "home";
        fs::create_directories(home);
        setenv(SB::KnownFolders::HomeRootVariable, home.c_str(), 1);
        std::atexit(&RemoveWorkFolder);
        // The shipped defaults, which a setting read before it was set falls back on.
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
        VolumeSources::RegisterProjectBackends();
    });
}

fs::path RunFolder()
{
    return WorkFolder() / "run";
}

void ClearRunFolder()
{
    // The user folders go too: a database a project left there would be
    // opened instead of the input's.
    std::error_code error;
    for (const fs::path& folder : {RunFolder(), WorkFolder() / "home"}) {
        fs::remove_all(folder, error);
        fs::create_directories(folder, error);
    }
}

bool WriteFile(const fs::path& path, const uint8_t* data, size_t size)
{
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

fs::path WriteInput(const std::string& name, const uint8_t* data, size_t size)
{
    ClearRunFolder();
    const fs::path path = RunFolder() / name;
    WriteFile(path, data, size);
    return path;
}

} // namespace LumivoxFuzz
