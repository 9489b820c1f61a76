// A file written piece by piece reaches its name only when complete: until
// the commit the old file stays as it was, and a writer dropped without a
// commit leaves nothing behind.
#include "foundation/SafeSave.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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
