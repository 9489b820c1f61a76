// The file dialogs over the file chooser: the user's answer is scripted by a
// stand-in chooser program that records its arguments and prints the path.
#include "app/desktop/FileDialog.h"
#include "app/desktop/ProjectFileBrowser.h"

#include "support/LogCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

using LumivoxTest::ScopedEnv;

// A chooser that writes its arguments, one a line, to <dir>/arguments, and
// answers with <dir>/answer (printed when present) and the status in
// <dir>/status.
class ScriptedChooserTest : public ::testing::Test {
protected:
    // The script finds its folder from $0, so the answer, status and arguments files lie beside it
    // in the temporary directory. Without a status file it exits with 0.
    ScriptedChooserTest()
    {
        const fs::path script = m_dir / "chooser";
        std::ofstream(script) << "#!/bin/sh\n"
                                 "dir=\"$(dirname \"$0\")\"\n"
                                 "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$dir/arguments\"\n"
                                 "[ -f \"$dir/answer\" ] && cat \"$dir/answer\"\n"
                                 "exit $(cat \"$dir/status\" 2>/dev/null || echo 0)\n";
        // A file written by a stream is not executable. The temporary stream has closed by now, so
        // the script is complete and no longer open for writing when it is run.
        chmod(script.c_str(), 0755);
        FileChooser::SetProgram(script.string());
    }
    // The program is set through a static call and outlives the fixture, so it is reset here;
    // otherwise later tests would still be pointed at this script.
    ~ScriptedChooserTest() override { FileChooser::SetProgram(""); }

    // Each call overwrites both files, so the last answer applies to each run until the next call.
    // The text is printed exactly as given, so a trailing newline has to be part of it.
    void Answer(const std::string& printed, int status)
    {
        std::ofstream(m_dir / "answer") << printed;
        std::ofstream(m_dir / "status") << status;
    }
    // The script rewrites the file on each run, so this returns the arguments of the latest run
    // only, or an empty list if the chooser was never started.
    std::vector<std::string> Arguments() const
    {
        std::ifstream file(m_dir / "arguments");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The constructor body writes into this directory, which works because members are initialised
    // before the body runs.
    LumivoxTest::TempDir m_dir;
    // Without a display the chooser is not started at all. The script never connects to one, so
    // any value serves.
    ScopedEnv m_display{"DISPLAY", ":0"};
};

TEST_F(ScriptedChooserTest, OnlyAnExistingFileInAnExistingFolderIsAccepted)
{
    const std::string file = (m_dir / "project.json").string();
    std::ofstream(file) << "{}";
    struct DialogCase {
        const char* name;
        bool save;
        std::string printed;
        int status;
        bool ok;
    };
    // Saving follows the same rule as opening: new.json is refused because it does not exist yet,
    // although its folder does. With status 255 even a valid printed path is ignored. Accepted
    // paths come back without the printed newline.
    const DialogCase cases[] = {
        {"opened", false, file + "\n", 0, true},
        {"saved over an existing file", true, file + "\n", 0, true},
        {"saved as a new file", true, (m_dir / "new.json").string() + "\n", 0, false},
        {"in a missing folder", false, (m_dir / "missing" / "project.json").string() + "\n", 0, false},
        {"a folder", false, m_dir.Path().string() + "\n", 0, false},
        {"cancelled", false, "", 1, false},
        {"the chooser failed", false, file + "\n", 255, false},
        {"too long", false, "/" + std::string(2100, 'p') + "\n", 0, false},
    };
    for (const DialogCase& c : cases) {
        SCOPED_TRACE(c.name);
        Answer(c.printed, c.status);
        // A new dialog for each case, so a path accepted earlier cannot pass for the result of
        // this one.
        FileDialog dialog;
        dialog.Show("Project file (*.json)|*.json|", c.save);
        EXPECT_EQ(dialog.IsOk(), c.ok);
        EXPECT_EQ(dialog.GetPath(), c.ok ? file : "");
    }
}

TEST_F(ScriptedChooserTest, TheFilterAndTitleReachTheChooserAsTheyAre)
{
    Answer("", 1);
    FileDialog open;
    // The filter is a list of description and pattern pairs split at '|'. Semicolons between
    // patterns become spaces, and the last description is dropped because it has no pattern.
    open.Show("Text $(touch PWNED); \"quoted\" (*.txt;*.log)|*.txt;*.log|Images|*.png|Unpaired", false);
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"--file-selection", "--title=Open dialog",
                                                     "--file-filter=Text $(touch PWNED); \"quoted\" (*.txt;*.log) | "
                                                     "*.txt *.log",
                                                     "--file-filter=Images | *.png"}));
    // Had a shell expanded the description, touch would have created this file in the working
    // directory or beside the script.
    EXPECT_FALSE(fs::exists("PWNED"));
    EXPECT_FALSE(fs::exists(m_dir / "PWNED"));

    FileDialog save;
    // An empty description ends the list, as the double NUL does.
    save.Show("A|*.a||B|*.b|", true);
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"--file-selection", "--title=Save dialog", "--save",
                                                     "--file-filter=A | *.a"}));
}

TEST_F(ScriptedChooserTest, WithoutADisplayOrAChooserNothingIsChosen)
{
    const std::string file = (m_dir / "project.json").string();
    std::ofstream(file) << "{}";
    // The answer names an existing file with status 0, so an empty result can come only from the
    // conditions set up below.
    Answer(file, 0);
    {
        // Both variables are removed, since either could announce a display. They are restored at
        // the end of the block, so the later parts have DISPLAY again.
        ScopedEnv noX("DISPLAY", nullptr);
        ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
        FileDialog dialog;
        dialog.Show(ProjectFileBrowser::kFilter, false);
        EXPECT_FALSE(dialog.IsOk());
        EXPECT_EQ(dialog.GetPath(), "");
        EXPECT_FALSE(fs::exists(m_dir / "arguments")); // never started
    }
    {
        // A host that ignores SIGCHLD has its children reaped for it: how
        // the chooser ended is unknown, so nothing is taken from it.
        struct sigaction ignore {}, previous {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGCHLD, &ignore, &previous);
        FileDialog dialog;
        dialog.Show(ProjectFileBrowser::kFilter, false);
        // The previous handling is restored before the checks, so the ignored signal does not
        // reach later tests.
        sigaction(SIGCHLD, &previous, nullptr);
        EXPECT_FALSE(dialog.IsOk());
        EXPECT_TRUE(fs::exists(m_dir / "arguments")); // it did run
    }
    LumivoxTest::LogCapture log;
    // A program that cannot be started has to end like a cancelled dialog, with the reason in the
    // log.
    FileChooser::SetProgram((m_dir / "no-such-chooser").string());
    FileDialog dialog;
    dialog.Show(ProjectFileBrowser::kFilter, false);
    EXPECT_FALSE(dialog.IsOk());
    EXPECT_TRUE(log.Contains("cannot be run"));
}

TEST_F(ScriptedChooserTest, TheProjectBrowserOffersProjectFilesAndSaysWhatItOpens)
{
    const std::string file = (m_dir / "moved.json").string();
    std::ofstream(file) << "{}";
    Answer(file + "\n", 0);
    ProjectFileBrowser browser;
    // Capturing starts just before the call, so the captured text is exactly what Browse prints.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(browser.Browse());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Opening file: " + file + "\n");
    EXPECT_EQ(browser.GetPath(), file);
    EXPECT_EQ(Arguments(), (std::vector<std::string>{"--file-selection", "--title=Open dialog",
                                                     "--file-filter=Project file (*.json) | *.json"}));

    // Cancelling keeps the path it had.
    Answer("", 1);
    EXPECT_FALSE(browser.Browse());
    EXPECT_EQ(browser.GetPath(), file);
}

// This test does without the fixture, so no scripted program is set and the installed chooser is
// used.
TEST(FileChooserTest, TheDesktopChooserWithoutAReachableDisplayChoosesNothing)
{
    if (access("/usr/bin/zenity", X_OK) != 0)
        GTEST_SKIP() << "zenity is not installed";
    // A display nobody serves: the real chooser starts and fails.
    ScopedEnv display("DISPLAY", ":97");
    // With Wayland still announced, the chooser could open a real window and wait for a user.
    ScopedEnv noWayland("WAYLAND_DISPLAY", nullptr);
    FileDialog dialog;
    dialog.Show(ProjectFileBrowser::kFilter, false);
    EXPECT_FALSE(dialog.IsOk());
    EXPECT_EQ(dialog.GetPath(), "");
}

} // namespace
