// The file dialog with the desktop's own chooser on the virtual display,
// answered by synthetic key presses as a user would type.
#include "app/FileDialog.h"
#include "app/ProjectFileBrowser.h"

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
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (Xdotool("search --onlyvisible --name '^" + title + "$' windowfocus --sync"))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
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

// Declared after a dialog's future: a chooser that a failed step left open
// is closed before the future waits for it, so the test ends.
struct CloseChooserOnFailure {
    ~CloseChooserOnFailure()
    {
        if (::testing::Test::HasFailure())
            Xdotool("search --name '^(Open|Save) dialog$' windowkill");
    }
};

// A project-file dialog shown on another thread; IsOk and the path once the
// user has answered.
std::future<std::pair<bool, std::string>> ShowDialog(bool save)
{
    return std::async(std::launch::async, [save] {
        FileDialog dialog;
        dialog.Show(ProjectFileBrowser::kFilter, save);
        return std::make_pair(dialog.IsOk(), dialog.GetPath());
    });
}

TEST_F(ChooserWindowTest, ATypedPathIsChosenAndEscapeCancels)
{
    LumivoxTest::TempDir dir;
    const std::string file = (dir / "project.json").string();
    std::ofstream(file) << "{}";

    auto chosen = ShowDialog(false);
    CloseChooserOnFailure closeChosen;
    ASSERT_TRUE(FocusChooser("Open dialog"));
    // The location entry first: a "/" typed into the file list opens it
    // and loses the next key.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(Xdotool("key ctrl+l"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_TRUE(Xdotool("type --delay 30 '" + file + "'"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(Xdotool("key Return"));
    ASSERT_EQ(chosen.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto answer = chosen.get();
    EXPECT_TRUE(answer.first);
    EXPECT_EQ(answer.second, file);

    auto cancelled = ShowDialog(true);
    CloseChooserOnFailure closeCancelled;
    ASSERT_TRUE(FocusChooser("Save dialog"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(Xdotool("key Escape"));
    ASSERT_EQ(cancelled.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto none = cancelled.get();
    EXPECT_FALSE(none.first);
    EXPECT_EQ(none.second, "");
}

} // namespace
