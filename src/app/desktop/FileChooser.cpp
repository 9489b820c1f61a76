/*
 * Builds a command line from a request, runs the chooser as a child process and reads the chosen
 * path from its standard output. Run blocks from the spawn until the child has closed its output
 * and been reaped. Each failure is logged and returns an answer with nothing chosen, as a cancel
 * does without a log line. The program name is shared state that Run copies once at its start.
 */
#include "app/desktop/FileChooser.h"

#include "foundation/Log.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace FileChooser {
namespace {

constexpr const char* kDefaultProgram = "zenity";
// More than any path the dialogs accept; a longer answer is cut here.
constexpr size_t kMaxAnswerBytes = 65536;

std::string& Program()
{
    // A local static is built on first use, so it is ready even for calls made during static
    // initialisation.
    static std::string program = kDefaultProgram;
    return program;
}

bool HasDisplay()
{
    // A variable that is set but empty counts as no display.
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}

std::string Join(const std::vector<std::string>& words, const char* separator)
{
    std::string joined;
    for (const std::string& word : words) {
        if (!joined.empty())
            joined += separator;
        joined += word;
    }
    return joined;
}

} // namespace

std::vector<std::string> Arguments(const Request& request)
{
    // A filter "Projects" with the patterns *.json and *.txt becomes the single argument
    // "--file-filter=Projects | *.json *.txt".
    std::vector<std::string> arguments{"--file-selection", "--title=" + request.title};
    if (request.save)
        arguments.emplace_back("--save");
    for (const Filter& filter : request.filters)
        arguments.push_back("--file-filter=" + filter.description + " | " + Join(filter.patterns, " "));
    return arguments;
}

void SetProgram(const std::string& program)
{
    Program() = program.empty() ? kDefaultProgram : program;
}

Answer Run(const Request& request)
{
    if (!HasDisplay()) {
        Print(LOG_WARNING, "No display to show the file chooser on; nothing is chosen");
        return {};
    }
    const std::string program = Program();
    std::vector<std::string> words = Arguments(request);
    words.insert(words.begin(), program);
    // These pointers refer into the strings of words, which must not change or go away before the
    // spawn. The closing null marks the end of the list.
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    int output[2];
    // Close-on-exec keeps both pipe ends out of the child; only the copy made on its standard
    // output survives the exec.
    if (pipe2(output, O_CLOEXEC) != 0) {
        Print(LOG_WARNING, "The file chooser cannot be run: %s", std::strerror(errno));
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write end, or the read loop would never see the end of the output.
    close(output[1]);
    if (spawned != 0) {
        close(output[0]);
        // posix_spawnp returns its error code directly, so errno is not consulted.
        Print(LOG_WARNING, "The file chooser %s cannot be run: %s", program.c_str(), std::strerror(spawned));
        return {};
    }

    std::string printed;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(output[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Reading goes on past the limit while the surplus is dropped, so a talkative child does
        // not block on a full pipe. The test comes before the append, so the text can exceed the
        // limit by less than one buffer.
        if (printed.size() < kMaxAnswerBytes)
            printed.append(buffer, static_cast<size_t>(n));
    }
    close(output[0]);
    int status = 0;
    pid_t waited = -1;
    do
        waited = waitpid(child, &status, 0);
    while (waited < 0 && errno == EINTR);
    if (waited != child) {
        // Reaped elsewhere (SIGCHLD ignored): its answer cannot be trusted.
        Print(LOG_WARNING, "The file chooser's end could not be read: %s", std::strerror(errno));
        return {};
    }

    // 0 chosen, 1 cancelled; anything else is the chooser's own failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 1)
            Print(LOG_WARNING, "The file chooser %s failed (status %d)", program.c_str(), status);
        return {};
    }
    // Only the one closing newline is removed; a file name may itself contain others.
    if (!printed.empty() && printed.back() == '\n')
        printed.pop_back();
    if (printed.empty())
        return {};
    return Answer{true, printed};
}

} // namespace FileChooser
