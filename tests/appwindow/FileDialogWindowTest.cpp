// The file dialog with the desktop's own chooser on the virtual display,
// answered by synthetic key presses as a user would type.
#include "app/desktop/FileDialog.h"
#include "app/desktop/ProjectFileBrowser.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

// Runs xdotool with `arguments`; true when it succeeds.
bool Xdotool(const std::string& arguments)
{
    return std::system(("timeout 30 xdotool " + arguments + " > /dev/null 2>&1").c_str()) == 0;
}

// Waits (at most 30 s) for the chooser titled `title` to be shown and gives
// it keyboard focus (there is no window manager to do so). A window is named
// before it is mapped, and focusing it then fails: hence the retries.
bool FocusChooser(const std::string& title)
{
    for (int attempt = 0; attempt < 300; ++attempt) {
        if (Xdotool("search --onlyvisible --name '^" + title + "$' windowfocus --sync"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

class ChooserWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/zenity", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "zenity and xdotool are needed";
    }
};

using DialogAnswer = std::pair<bool, std::string>;

// Shows a project-file dialog on another thread, lets `answer` act on the
// chooser titled `title`, and returns IsOk and the path. A chooser still
// open 10 s later is closed (its client killed), which reads as not chosen.
template <typename Act>
DialogAnswer AnswerDialog(bool save, const std::string& title, Act answer)
{
    auto shown = std::async(std::launch::async, [save] {
        FileDialog dialog;
        dialog.Show(ProjectFileBrowser::kFilter, save);
        return std::make_pair(dialog.IsOk(), dialog.GetPath());
    });
    if (FocusChooser(title)) {
        // Given time to draw: keys sent earlier may reach no widget.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        answer();
    }
    if (shown.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
        Xdotool("search --name '^" + title + "$' windowkill");
    return shown.get();
}

TEST_F(ChooserWindowTest, ATypedPathIsChosenAndEscapeCancels)
{
    LumivoxTest::TempDir dir;
    const std::string file = (dir / "project.json").string();
    std::ofstream(file) << "{}";

    // The location entry first: a "/" typed into the file list opens it
    // and loses the next key. Keys typed while the entry is still opening
    // are lost on a busy machine, so a failed try is made again.
    const auto typePath = [&file] {
        Xdotool("key ctrl+l");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        Xdotool("type --delay 30 '" + file + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Xdotool("key Return");
    };
    DialogAnswer chosen;
    for (int attempt = 0; attempt < 3 && !chosen.first; ++attempt)
        chosen = AnswerDialog(false, "Open dialog", typePath);
    EXPECT_TRUE(chosen.first);
    EXPECT_EQ(chosen.second, file);

    // Cancelled by the user, not closed by the test: no failure is logged.
    LumivoxTest::LogCapture log;
    const DialogAnswer cancelled = AnswerDialog(true, "Save dialog", [] { Xdotool("key Escape"); });
    EXPECT_FALSE(cancelled.first);
    EXPECT_EQ(cancelled.second, "");
    EXPECT_FALSE(log.Contains("failed")) << log.Text();
}

} // namespace
