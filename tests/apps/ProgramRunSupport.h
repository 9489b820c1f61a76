// Test helpers of the command-line host's tests: runs of the built programs
// through the shell, with their output kept in the test's folder.
#pragma once

#include "support/ShellQuote.h"
#include "support/TempDir.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ProgramRunSupport {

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

// Runs a Python script with Debian's Python, whose packages (tifffile,
// Pillow, numpy) write the fixtures as other programs would. The script
// finds numpy, tifffile and os imported and the test's folder in `d`.
inline bool RunPython(const LumivoxTest::TempDir& dir, const std::string& script)
{
    std::ofstream(dir / "write.py") << "import numpy, tifffile, os\nd = '" << dir.Path().string() << "'\n" << script;
    return std::system(("/usr/bin/python3 " + LumivoxTest::ShellQuote((dir / "write.py").string())).c_str()) == 0;
}

inline bool Contains(const std::string& text, const std::string& needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace ProgramRunSupport
