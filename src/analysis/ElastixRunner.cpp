/*
 * Runs an external program as a child process and turns each way it can fail into a message. Run
 * needs a valid PrivateTempFolder, writes the parameter files there, spawns the program with its
 * output sent to a log, waits for it and then looks for the result file. The returned path points
 * into that folder, so the caller must keep the folder alive until the result has been read.
 */
#include "ElastixRunner.h"

#include "ElastixParameterMaps.h" // generated from data/registration

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How much of the program's output a failure message carries.
constexpr std::streamoff kOutputTailBytes = 600;

// Opening at the end makes tellg give the file size: a 1000-byte log is read from offset 400, a
// 200-byte one from 0. A log that cannot be opened gives an empty string, and the callers then
// leave the tail out of their message.
std::string OutputTail(const std::string& logPath)
{
    std::ifstream in(logPath, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    const std::streamoff start = size > kOutputTailBytes ? size - kOutputTailBytes : 0;
    in.seekg(start);
    std::string tail(static_cast<size_t>(size - start), '\0');
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    while (!tail.empty() && (tail.back() == '\n' || tail.back() == '\r'))
        tail.pop_back();
    return tail;
}

} // namespace

PrivateTempFolder::PrivateTempFolder(const std::string& parent)
{
    std::string base = parent;
    if (base.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    // mkdtemp replaces the six X characters in place, so the pattern holds the real path
    // afterwards. On failure m_path stays empty, which is what IsValid and the destructor test.
    std::string pattern = base + "/lumivox-registration-XXXXXX";
    // mkdtemp makes the folder with mode 0700.
    if (mkdtemp(pattern.data()) == nullptr) {
        m_error = "cannot make a temporary folder under " + base + ": " + std::strerror(errno);
        return;
    }
    m_path = pattern;
}

PrivateTempFolder::~PrivateTempFolder()
{
    if (m_path.empty())
        return;
    // With an error code, remove_all reports file system errors there instead of throwing out of
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

const std::vector<ElastixRunner::ParameterMap>& ElastixRunner::DefaultParameterMaps()
{
    // The order matters: the result file's name carries the last map's index, counted from 0, so
    // adding or removing a map means changing kResultFile too.
    static const std::vector<ParameterMap> maps = {
        {"translation.txt", kElastixTranslationMap},
        {"affine.txt", kElastixAffineMap},
        {"bspline.txt", kElastixBSplineMap},
    };
    return maps;
}

std::vector<std::string> ElastixRunner::Arguments(const std::string& program, const std::string& fixed,
                                                  const std::string& moving, const std::string& folder,
                                                  const std::vector<std::string>& parameterFiles)
{
    std::vector<std::string> words = {program, "-f", fixed, "-m", moving, "-out", folder};
    for (const std::string& file : parameterFiles) {
        words.push_back("-p");
        words.push_back(file);
    }
    return words;
}

std::string ElastixRunner::Run(const PrivateTempFolder& folder, const std::string& fixed,
                               const std::string& moving, std::string* error) const
{
    std::string ignored;
    // Lets the failure paths below write a message even when the caller passed a null error.
    std::string& message = error ? *error : ignored;
    if (!folder.IsValid()) {
        message = folder.Error();
        return {};
    }

    std::vector<std::string> parameterFiles;
    for (const ParameterMap& map : DefaultParameterMaps()) {
        const std::string path = folder.File(map.fileName);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << map.text;
        // Closing flushes the buffer, so the test below also catches a write that fails only then,
        // and the child finds the whole file.
        out.close();
        if (!out) {
            message = "cannot write the parameter map " + path;
            return {};
        }
        parameterFiles.push_back(path);
    }

    // elastix 5.0.1 turns its -out value into an escaped shell path ("a b"
    // becomes "a\\ b") and then finds no such folder; so the program runs in
    // the folder and writes into ".". The other paths it takes as given.
    std::vector<std::string> words = Arguments(m_program, fixed, moving, kOutputFolder, parameterFiles);
    // The pointers refer to the strings in words, which must stay unchanged until the spawn. The
    // null pointer ends the list, as the exec convention requires.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string logPath = folder.File(kOutputLog);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so standard output already goes to the log
    // when standard error is made a copy of it.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, folder.GetPath().c_str());
    pid_t child = -1;
    // posix_spawnp returns the error number itself, so the message uses spawned and not errno.
    const int spawned = posix_spawnp(&child, m_program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        message = "cannot run " + m_program + ": " + std::strerror(spawned);
        return {};
    }

    int status = 0;
    pid_t waited = -1;
    // A signal handler can interrupt the wait before the child ends; only that case is retried.
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child) {
        message = "the end of " + m_program + " could not be read: " + std::strerror(errno);
        return {};
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        message = m_program + (WIFEXITED(status) ? " ended with status " + std::to_string(WEXITSTATUS(status))
                                                 : " was killed by signal " + std::to_string(WTERMSIG(status)));
        const std::string tail = OutputTail(logPath);
        if (!tail.empty())
            message += "; its output ends: " + tail;
        return {};
    }

    const std::string result = folder.File(kResultFile);
    std::error_code ec;
    // Exit status 0 alone does not count as success. A file system error during this check also
    // reads as no file, without throwing.
    if (!std::filesystem::is_regular_file(result, ec)) {
        message = m_program + " wrote no " + kResultFile;
        const std::string tail = OutputTail(logPath);
        if (!tail.empty())
            message += "; its output ends: " + tail;
        return {};
    }
    return result;
}
