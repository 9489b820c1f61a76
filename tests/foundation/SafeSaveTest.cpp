// A file written piece by piece reaches its name only when complete: until
// the commit the old file stays as it was, and a writer dropped without a
// commit leaves nothing behind.
#include "foundation/SafeSave.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <iterator>
#include <string>

namespace {

std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(SafeFileWriterTest, TheOldFileStaysUntilTheCommit)
{
    LumivoxTest::TempDir dir;
    const std::filesystem::path path = dir.Path() / "out.obj";
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    std::ofstream(path) << "earlier\n";

    // Pieces larger than the writer's buffer reach the temporary file only.
    const std::string piece(3 << 20, 'x');
    {
        SB::SafeFileWriter writer(path);
        std::string reason;
        ASSERT_TRUE(writer.Open(reason)) << reason;
        ASSERT_TRUE(writer.Write(piece));
        EXPECT_EQ(ReadAll(path), "earlier\n");
        EXPECT_TRUE(std::filesystem::exists(temporary));
    }
    EXPECT_EQ(ReadAll(path), "earlier\n") << "dropped without a commit";
    EXPECT_FALSE(std::filesystem::exists(temporary));

    SB::SafeFileWriter writer(path);
    std::string reason;
    ASSERT_TRUE(writer.Open(reason)) << reason;
    ASSERT_TRUE(writer.Write("new "));
    ASSERT_TRUE(writer.Write(piece));
    EXPECT_EQ(ReadAll(path), "earlier\n");
    ASSERT_TRUE(writer.Commit(reason)) << reason;
    EXPECT_EQ(ReadAll(path), "new " + piece);
    EXPECT_FALSE(std::filesystem::exists(temporary));

    // A folder that is not there: refused at the open, with the reason.
    SB::SafeFileWriter nowhere(dir.Path() / "no" / "such.obj");
    EXPECT_FALSE(nowhere.Open(reason));
    EXPECT_FALSE(reason.empty());
}

// A write past the file-size limit fails as a full disk does: the commit
// reports it, and the old file and no temporary file remain.
TEST(SafeFileWriterTest, AFailedWriteLeavesTheOldFile)
{
    LumivoxTest::TempDir dir;
    const std::filesystem::path path = dir.Path() / "out.obj";
    std::ofstream(path) << "earlier\n";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        SB::SafeFileWriter writer(path);
        std::string reason;
        if (!writer.Open(reason))
            _exit(2);
        for (int i = 0; i < 4; ++i)
            writer.Write(std::string(1 << 20, 'x'));
        _exit(writer.Commit(reason) || reason.empty() ? 3 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the commit did not report the failed write";
    EXPECT_EQ(ReadAll(path), "earlier\n");
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    EXPECT_FALSE(std::filesystem::exists(temporary));
}

// Whole exports: each target either gets the new content whole or keeps
// what it held, and no temporary file is left either way.
TEST(WriteWholeFileSafelyTest, EachTargetGetsTheNewFileWholeOrKeepsTheOld)
{
    namespace fs = std::filesystem;
    LumivoxTest::TempDir dir;
    const fs::path plain = dir.Path() / "plain.csv";
    const fs::path linked = dir.Path() / "linked.csv";
    const fs::path link = dir.Path() / "link.csv";
    const fs::path blocked = dir.Path() / "blocked.csv";
    const fs::path folder = dir.Path() / "folder.csv";
    const fs::path guarded = dir.Path() / "guarded.csv";
    for (const fs::path& path : {plain, linked, blocked, guarded})
        std::ofstream(path) << "earlier\n";
    fs::create_symlink(linked, link);
    fs::create_directory(folder);
    // A folder at the temporary name stands for a place where nothing can
    // be created.
    fs::create_directory(dir.Path() / "blocked.csv.tmp");
    fs::permissions(plain, fs::perms(0600));
    fs::permissions(guarded, fs::perms(0444));
    const bool root = ::geteuid() == 0;

    struct Row {
        const char* name;
        fs::path target;
        fs::path holds; // the file whose content is checked
        bool written;
        bool opened;
    };
    const Row rows[] = {
        {"a file", plain, plain, true, true},
        {"a new file", dir.Path() / "new.csv", dir.Path() / "new.csv", true, true},
        {"a link: the file it names", link, linked, true, true},
        {"no folder", dir.Path() / "none" / "x.csv", {}, false, false},
        {"a folder", folder, {}, false, false},
        {"nothing can be created beside it", blocked, blocked, false, false},
        // Root writes whatever the permissions say.
        {"a read-only file", guarded, guarded, root, root},
        {"no name", fs::path(), {}, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string reason;
        bool opened = !row.opened;
        EXPECT_EQ(SB::WriteWholeFileSafely(row.target, "new\n", reason, &opened), row.written) << reason;
        EXPECT_EQ(opened, row.opened);
        EXPECT_EQ(reason.empty(), row.written) << reason;
        if (!row.holds.empty()) {
            EXPECT_EQ(ReadAll(row.holds), row.written ? "new\n" : "earlier\n");
        }
    }
    EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced instead of the file it names";
    EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all, fs::perms(0600));
    for (const auto& entry : fs::directory_iterator(dir.Path()))
        EXPECT_TRUE(entry.path().extension() != ".tmp" || entry.path() == dir.Path() / "blocked.csv.tmp")
            << entry.path();

    // A pipe is written directly, and its reader sees the bytes.
    const fs::path pipe = dir.Path() / "pipe.csv";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string why;
        _exit(SB::WriteWholeFileSafely(pipe, "through the pipe\n", why) ? 0 : 1);
    }
    EXPECT_EQ(ReadAll(pipe), "through the pipe\n");
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A reader looking while saves replace the file always finds it whole, old
// or new: the name never stands empty; no ".tmp" or ".bak" stays behind.
TEST(SaveFileSafelyTest, TheFileIsNeverMissingWhileItIsReplaced)
{
    LumivoxTest::TempDir dir;
    const std::filesystem::path path = dir.Path() / "index.json";
    const std::string first(4096, 'a');
    const std::string second(4096, 'b');
    ASSERT_TRUE(SB::SaveFileSafely(path, first));
    std::atomic<bool> saving{true};
    std::atomic<int> missing{0};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (saving) {
            std::ifstream in(path, std::ios::binary);
            if (!in) {
                ++missing;
                continue;
            }
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (text != first && text != second)
                ++torn;
        }
    });
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(SB::SaveFileSafely(path, i % 2 ? first : second));
    saving = false;
    reader.join();
    EXPECT_EQ(missing, 0);
    EXPECT_EQ(torn, 0);
    std::filesystem::path temporary = path, backup = path;
    temporary += ".tmp";
    backup += ".bak";
    EXPECT_FALSE(std::filesystem::exists(temporary));
    EXPECT_FALSE(std::filesystem::exists(backup));
}
