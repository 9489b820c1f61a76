// The fuzz targets of the parsers that read outside input: one file per
// target in targets/, each defining its body with LUMIVOX_FUZZ_TARGET(name).
//
// Built two ways from the same source:
//  - for libFuzzer (LUMIVOX_FUZZ_LIBFUZZER defined: clang, -DLUMIVOX_FUZZ=ON),
//    one executable per target, the body being LLVMFuzzerTestOneInput;
//  - for the replay driver (any compiler), all targets in one executable,
//    each registered under its name, which the tests run over the seed
//    corpus and the regression inputs.
//
// A target gets one input and must return 0 whatever the bytes are: a crash,
// a sanitizer report, a hang or an allocation beyond kMemoryLimit is the
// finding. What it calls is what the engine calls for such a file, within the
// memory budget a caller would grant (kMemoryLimit).
//
// Thread safety: targets run one input at a time on one thread; the work
// folder belongs to the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <filesystem>

namespace LumivoxFuzz {

// The memory budget a target grants the parser for one block, plane or
// archive entry: far below the fuzzer's 2 GiB allocation limit, far above
// what a seed needs.
constexpr uint64_t kMemoryLimit = uint64_t(256) << 20;

using TestOneInput = int (*)(const uint8_t* data, size_t size);

struct Target {
    const char* name;
    TestOneInput run;
};

// The libFuzzer flags a target runs with unless the command line gives them
// otherwise: the text formats take inputs long enough for lines of 100 KB,
// since libFuzzer's own default length (4 KB, or the longest seed) never
// tries a long line, number or nesting.
std::vector<std::string> DefaultFlags(const std::string& name);
// Puts DefaultFlags(name) in front of the command line's own flags, which
// libFuzzer reads later and so override them (LLVMFuzzerInitialize).
void AddDefaultFlags(const char* name, int* argc, char*** argv);

// Registers a target of the replay driver; returns true.
bool RegisterTarget(const char* name, TestOneInput run);
// Every registered target, in name order.
std::vector<Target> RegisteredTargets();

// Quiets the engine's log and dialogs (LUMIVOX_FUZZ_LOG=1 keeps the log on
// standard error), moves the user folders into the work folder and registers
// the project backends. Runs once; every target calls it first.
void Setup();

// A folder of this process's own, removed at exit. It holds the user
// folders' home, the run folder and whatever a target prepares once.
const std::filesystem::path& WorkFolder();
// WorkFolder() / "run": where one input's files go.
std::filesystem::path RunFolder();
// Empties the run folder and the user folders' home (both created when
// missing).
void ClearRunFolder();
// Empties the run folder and writes the input to RunFolder() / name
// (folders created); returns the path.
std::filesystem::path WriteInput(const std::string& name, const uint8_t* data, size_t size);
// Writes bytes to a file (folders created); false when it cannot.
bool WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size);
// The input as text.
inline std::string Text(const uint8_t* data, size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace LumivoxFuzz

// Aborts, naming the condition and its line, when a property a target
// checks does not hold: the finding's log says which.
#define LUMIVOX_FUZZ_CHECK(condition)                                                          \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

#define LUMIVOX_FUZZ_CONCAT_(a, b) a##b
#define LUMIVOX_FUZZ_CONCAT(a, b) LUMIVOX_FUZZ_CONCAT_(a, b)

#ifdef LUMIVOX_FUZZ_LIBFUZZER
#define LUMIVOX_FUZZ_TARGET(name)                                                              \
    static int LUMIVOX_FUZZ_CONCAT(FuzzOne_, name)(const uint8_t* data, size_t size);         \
    extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)                               \
    {                                                                                          \
        ::LumivoxFuzz::AddDefaultFlags(#name, argc, argv);                                     \
        return 0;                                                                              \
    }                                                                                          \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)                    \
    {                                                                                          \
        ::LumivoxFuzz::Setup();                                                                \
        return LUMIVOX_FUZZ_CONCAT(FuzzOne_, name)(data, size);                                \
    }                                                                                          \
    static int LUMIVOX_FUZZ_CONCAT(FuzzOne_, name)(const uint8_t* data, size_t size)
#else
#define LUMIVOX_FUZZ_TARGET(name)                                                              \
    static int LUMIVOX_FUZZ_CONCAT(FuzzOne_, name)(const uint8_t* data, size_t size);         \
    static int LUMIVOX_FUZZ_CONCAT(FuzzRun_, name)(const uint8_t* data, size_t size)           \
    {                                                                                          \
        ::LumivoxFuzz::Setup();                                                                \
        return LUMIVOX_FUZZ_CONCAT(FuzzOne_, name)(data, size);                                \
    }                                                                                          \
    [[maybe_unused]] static const bool LUMIVOX_FUZZ_CONCAT(fuzzRegistered_, name) =           \
        ::LumivoxFuzz::RegisterTarget(#name, LUMIVOX_FUZZ_CONCAT(FuzzRun_, name));             \
    static int LUMIVOX_FUZZ_CONCAT(FuzzOne_, name)(const uint8_t* data, size_t size)
#endif
