// fuzz_replay: feeds files to the fuzz targets without libFuzzer, so that the
// seed corpus and the regression inputs run as ordinary tests.
//
//   fuzz_replay TARGET PATH...   every file under each PATH (a file or a
//                                folder, searched recursively) to TARGET
//   fuzz_replay --list           the registered targets, each with the flags
//                                its libFuzzer build adds by default
//
// A missing PATH is an error (a corpus that went missing would otherwise
// pass unnoticed). Exits 0 when every input ran; a fault in a target ends the
// process as it would under libFuzzer.
#include "FuzzTarget.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> InputsUnder(const fs::path& path)
{
    std::vector<fs::path> inputs;
    if (fs::is_regular_file(path)) {
        inputs.push_back(path);
        return inputs;
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(path))
        if (entry.is_regular_file())
            inputs.push_back(entry.path());
    std::sort(inputs.begin(), inputs.end());
    return inputs;
}

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<LumivoxFuzz::Target> targets = LumivoxFuzz::RegisteredTargets();
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (const LumivoxFuzz::Target& target : targets) {
            std::string flags;
            for (const std::string& flag : LumivoxFuzz::DefaultFlags(target.name))
                flags += " " + flag;
            std::printf("%s%s\n", target.name, flags.c_str());
        }
        return 0;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s TARGET PATH... | --list\n", argv[0]);
        return 2;
    }
    auto found = std::find_if(targets.begin(), targets.end(),
                              [&](const LumivoxFuzz::Target& t) { return std::strcmp(t.name, argv[1]) == 0; });
    if (found == targets.end()) {
        std::fprintf(stderr, "%s: no target %s (--list shows them)\n", argv[0], argv[1]);
        return 2;
    }

    std::vector<fs::path> inputs;
    for (int i = 2; i < argc; ++i) {
        std::error_code error;
        if (!fs::exists(argv[i], error)) {
            std::fprintf(stderr, "%s: %s does not exist\n", argv[0], argv[i]);
            return 2;
        }
        std::vector<fs::path> more = InputsUnder(argv[i]);
        inputs.insert(inputs.end(), more.begin(), more.end());
    }

    using Clock = std::chrono::steady_clock;
    double slowestSeconds = 0.0;
    std::string slowest;
    const Clock::time_point start = Clock::now();
    for (const fs::path& input : inputs) {
        const std::vector<uint8_t> bytes = ReadBytes(input);
        std::printf("%s\n", input.c_str());
        std::fflush(stdout);
        const Clock::time_point one = Clock::now();
        found->run(bytes.data(), bytes.size());
        const double seconds = std::chrono::duration<double>(Clock::now() - one).count();
        if (seconds > slowestSeconds) {
            slowestSeconds = seconds;
            slowest = input.string();
        }
    }
    std::printf("%s: %zu inputs in %.2f s (slowest %.2f s: %s)\n", found->name, inputs.size(),
                std::chrono::duration<double>(Clock::now() - start).count(), slowestSeconds, slowest.c_str());
    return 0;
}
