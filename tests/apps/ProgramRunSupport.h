// Test helpers of the command-line host's tests: runs of the built programs
// through the shell, with their output kept in the test's folder.
#pragma once

#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glm/mat4x4.hpp>

#include <fcntl.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ProgramRunSupport {

// The processor seconds (user and system) of the children this process has
// waited for, with those of the children they waited for: a bound on a
// run's own work that a busy machine does not stretch, as it does the wall
// time.
inline double WaitedChildrenProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// One run of a program: its exit status (128 + signal when a runner sees a
// signal end it) and what it wrote.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command with its standard output and error kept in the files
// `<name>-out` and `<name>-err` of the test's folder.
inline Outcome RunShellCommand(const LumivoxTest::TempDir& dir, std::string command, const std::string& name)
{
    using LumivoxTest::ShellQuote;
    const std::filesystem::path out = dir / (name + "-out");
    const std::filesystem::path err = dir / (name + "-err");
    command += " > " + ShellQuote(out.string()) + " 2> " + ShellQuote(err.string());
    const int status = std::system(command.c_str());
    Outcome o;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = LumivoxTest::ReadText(out);
    o.err = LumivoxTest::ReadText(err);
    return o;
}

// Runs the built command-line host with `args`. Projects keep a working
// database under the data home: it is kept in the test's folder. The
// suite's environment names a home root shared by every test process, which
// takes precedence over the data home; the test's own replaces it.
inline Outcome RunLumivox(const LumivoxTest::TempDir& dir, const std::vector<std::string>& args)
{
    using LumivoxTest::ShellQuote;
    const std::string home = (dir / "data-home").string();
    std::string command = "LUMIVOX_HOME_ROOT=" + ShellQuote((dir / "home").string()) +
                          " XDG_DATA_HOME=" + ShellQuote(home) + " XDG_CONFIG_HOME=" + ShellQuote(home) + " " +
                          ShellQuote(LUMIVOX_CLI);
    for (const std::string& a : args)
        command += " " + ShellQuote(a);
    return RunShellCommand(dir, command, "cli");
}

#ifdef MAKE_SAMPLE_STACK
// A sample stack of `size` voxels (8 bits) converted by the command-line
// host: the project folder, or empty (the failure reported) when either
// step fails.
inline std::string ConvertedSampleProject(const LumivoxTest::TempDir& dir, const std::string& size)
{
    using LumivoxTest::ShellQuote;
    const Outcome stack = RunShellCommand(
        dir, ShellQuote(MAKE_SAMPLE_STACK) + " " + ShellQuote((dir / "cell.tif").string()) + " --size " + size + " --bits 8",
        "stack");
    if (stack.status != 0) {
        ADD_FAILURE() << "the sample stack was not made: " << stack.err;
        return {};
    }
    const Outcome convert = RunLumivox(dir, {"convert", (dir / "cell.tif").string(), (dir / "projects").string()});
    if (convert.status != 0) {
        ADD_FAILURE() << "the sample stack was not converted: " << convert.err;
        return {};
    }
    return (dir / "projects" / "cell").string();
}
#endif

// Mesa's cache of compiled programs: the build's folder for it when the
// suite names one, otherwise none, so that nothing is written into the
// user's cache folder.
inline std::string ShaderCacheSettings()
{
    const char* folder = std::getenv("LUMIVOX_TEST_SHADER_CACHE");
    if (!folder || !*folder)
        return "MESA_SHADER_CACHE_DISABLE=true";
    return "MESA_SHADER_CACHE_DISABLE=false MESA_SHADER_CACHE_DIR=" + LumivoxTest::ShellQuote(folder);
}

// Runs a built program that may draw, with extra environment settings
// ("NAME=value"); its output is kept as `run-out` and `run-err`.
inline Outcome RunProgram(const LumivoxTest::TempDir& dir, const std::string& program,
                          const std::vector<std::string>& args, const std::vector<std::string>& environment = {})
{
    using LumivoxTest::ShellQuote;
    // Projects keep a working database, and settings, under the data home:
    // keep them in the test's folder.
    std::string command = "env XDG_DATA_HOME=" + ShellQuote((dir / "data-home").string()) +
                          " XDG_CONFIG_HOME=" + ShellQuote((dir / "data-home").string()) +
                          " LUMIVOX_HOME_ROOT=" + ShellQuote((dir / "home").string()) +
                          // As the GL tests: Mesa's software renderer, whatever the machine,
                          // and the build's shader cache where the suite has one.
                          " LIBGL_ALWAYS_SOFTWARE=1 " + ShaderCacheSettings();
    for (const std::string& setting : environment)
        command += " " + ShellQuote(setting);
    command += " " + ShellQuote(program);
    for (const std::string& a : args)
        command += " " + ShellQuote(a);
    return RunShellCommand(dir, command, "run");
}

// A picture read back from a PNG file.
struct Picture {
    bool ok = false;
    int width = 0;
    int height = 0;
    // RGB, top row first.
    std::vector<uint8_t> rgb;
    std::array<int, 3> At(int x, int y) const
    {
        const size_t at = (size_t(y) * size_t(width) + size_t(x)) * 3;
        return {rgb[at], rgb[at + 1], rgb[at + 2]};
    }
};

inline Picture ReadPNG(const std::filesystem::path& path)
{
    Picture picture;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return picture;
    image.format = PNG_FORMAT_RGB;
    picture.width = int(image.width);
    picture.height = int(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    picture.ok = png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return picture;
}

// Runs a Python script with Debian's Python, whose packages (tifffile,
// Pillow, numpy) write the fixtures as other programs would. The script
// finds numpy, tifffile and os imported and the test's folder in `d`.
inline bool RunPython(const LumivoxTest::TempDir& dir, const std::string& script)
{
    std::ofstream(dir / "write.py") << "import numpy, tifffile, os\nd = '" << dir.Path().string() << "'\n" << script;
    return std::system(("/usr/bin/python3 " + LumivoxTest::ShellQuote((dir / "write.py").string())).c_str()) == 0;
}

// A started program whose output goes to files in `dir`.
class Child {
public:
    // `setup` runs in the child before exec (limits, signal dispositions).
    Child(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::function<void()>& setup = {})
        : m_out(dir / ("out-" + std::to_string(Counter()))), m_err(dir / ("err-" + std::to_string(Counter())))
    {
        // Projects keep a working database under the data home: keep it in
        // the test's folder.
        const std::string dataHome = (dir / "data-home").string();
        m_pid = fork();
        if (m_pid == 0) {
            setenv("LUMIVOX_HOME_ROOT", (dir / "home").c_str(), 1);
            setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
            setenv("XDG_CONFIG_HOME", dataHome.c_str(), 1);
            const int out = open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            if (setup)
                setup();
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }

    pid_t Pid() const { return m_pid; }
    std::string Err() const { return LumivoxTest::ReadText(m_err); }
    std::string Out() const { return LumivoxTest::ReadText(m_out); }

    // Wait up to `timeout` for `text` on standard error, or output.
    bool WaitForErr(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) const
    {
        return WaitFor(m_err, text, timeout);
    }
    bool WaitForOut(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) const
    {
        return WaitFor(m_out, text, timeout);
    }

    bool Running() const
    {
        if (m_done)
            return false;
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
    }

    Outcome Wait()
    {
        Outcome o;
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_done = true;
        o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        o.out = LumivoxTest::ReadText(m_out);
        o.err = LumivoxTest::ReadText(m_err);
        return o;
    }

private:
    static int Counter()
    {
        static int n = 0;
        return n++;
    }

    static bool WaitFor(const std::filesystem::path& file, const std::string& text, std::chrono::seconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (LumivoxTest::ReadText(file).find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::filesystem::path m_out;
    std::filesystem::path m_err;
    pid_t m_pid = -1;
    bool m_done = false;
};

// The 16 numbers of the project's placement in a "Placement: project ..."
// line of a view's output (the last such line).
inline std::vector<float> PrintedPlacement(const std::string& out)
{
    const size_t at = out.rfind("Placement: project ");
    std::vector<float> numbers;
    if (at == std::string::npos)
        return numbers;
    std::istringstream line(out.substr(at + 19, out.find(';', at) - at - 19));
    float number = 0;
    while (line >> number)
        numbers.push_back(number);
    return numbers;
}

// Column by column, as printed; identity where numbers are missing.
inline glm::mat4 MatrixOf(const std::vector<float>& numbers)
{
    glm::mat4 m(1.0f);
    for (int i = 0; i < 16 && i < static_cast<int>(numbers.size()); ++i)
        m[i / 4][i % 4] = numbers[static_cast<size_t>(i)];
    return m;
}

inline bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace ProgramRunSupport
