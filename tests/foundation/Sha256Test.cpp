/*
 * Checks the SHA-256 code three ways: against fixed digests, against itself when the same bytes
 * arrive in differing pieces, and against the sha256sum tool run on real files. The file-based
 * tests write their inputs into a directory owned by the fixture, hash them with the tool through
 * a pipe, then compare the digests by file name. The handle tests also check that hashing starts
 * at the beginning of the file wherever the handle stands, and puts the position back afterwards.
 */
#include "foundation/Sha256.h"

#include "foundation/DiskFile.h"
#include "foundation/FileHandle.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Runs sha256sum on the files and returns file name -> digest.
std::map<std::string, std::string> Sha256Sum(const fs::path& dir, const std::vector<std::string>& names)
{
    std::string command = "cd '" + dir.string() + "' && sha256sum";
    // Names are relative to dir because of the cd, so the keys in the result match the names
    // passed in. Each is wrapped in single quotes and must not contain one itself.
    for (const auto& name : names)
        command += " '" + name + "'";
    std::map<std::string, std::string> digests;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // An empty map stands for failure here; callers compare the number of digests with the number
    // of files before looking any up.
    if (!pipe)
        return digests;
    char line[512];
    while (std::fgets(line, sizeof(line), pipe)) {
        std::string s(line);
        // A line holds 64 hex digits, a space, a mode character and then the name, which therefore
        // starts at index 66.
        if (s.size() > 66 && s[64] == ' ') {
            std::string name = s.substr(66);
            while (!name.empty() && name.back() == '\n')
                name.pop_back();
            digests[name] = s.substr(0, 64);
        }
    }
    ::pclose(pipe);
    return digests;
}

// Gives each test its own scratch directory and removes it afterwards, whether or not the test
// passed.
class Sha256FileTest : public testing::Test {
protected:
    void SetUp() override
    {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep tests that run at the same time in separate processes
        // out of each other's files.
        m_dir = fs::temp_directory_path() /
                ("lumivox-sha256-" + std::to_string(::getpid()) + "-" + info->name());
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ec;
        // With an error code argument a failed removal does not throw out of the teardown.
        fs::remove_all(m_dir, ec);
        LoggingFunc = nullptr;
    }

    fs::path m_dir;
};

// Builds reproducible data, so a test can regenerate the same bytes instead of keeping them. The
// (i >> 8) term stops the pattern repeating every 256 bytes: byte 0 is 3 but byte 256 is 10, so
// swapped or repeated blocks change the digest.
std::string MixedBytes(size_t length)
{
    std::string s(length, '\0');
    for (size_t i = 0; i < length; ++i)
        s[i] = static_cast<char>((i * 131 + (i >> 8) * 7 + 3) & 0xFF);
    return s;
}

TEST(Sha256Test, StandardDigests)
{
    const struct {
        const char* name;
        std::string input;
        const char* digest;
    } cases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"448bits", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"896bits",
         "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {"millionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256(c.input), c.digest);
        EXPECT_EQ(sha256(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size()), c.digest);
    }
}

TEST(Sha256Test, PiecewiseUpdatesMatchOneShot)
{
    const std::string data = MixedBytes(1000);
    const std::string expected = sha256(data);
    // The steps sit on either side of the 64-byte block and of the 56-byte padding limit. Step 999
    // leaves a last piece of a single byte.
    for (unsigned int step : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 999u}) {
        SHA256 hash;
        for (size_t offset = 0; offset < data.size(); offset += step) {
            const unsigned int piece = static_cast<unsigned int>(std::min<size_t>(step, data.size() - offset));
            hash.update(reinterpret_cast<const unsigned char*>(data.data()) + offset, piece);
            // An empty update with a null pointer must leave the state alone, even with part of a
            // block pending.
            hash.update(nullptr, 0);
        }
        unsigned char digest[SHA256::DIGEST_SIZE];
        hash.final(digest);
        // Each snprintf writes two digits and a terminator that the next one overwrites; the last
        // terminator lands at index 64.
        char hex[2 * SHA256::DIGEST_SIZE + 1];
        for (unsigned int i = 0; i < SHA256::DIGEST_SIZE; ++i)
            std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(hex, expected) << "step " << step;
    }
    // init starts over on a used object.
    SHA256 hash;
    hash.update(reinterpret_cast<const unsigned char*>("junk"), 4);
    hash.init();
    hash.update(reinterpret_cast<const unsigned char*>("abc"), 3);
    unsigned char digest[SHA256::DIGEST_SIZE];
    hash.final(digest);
    // These are the first and last bytes of the digest of "abc"; leftover "junk" would change
    // them.
    EXPECT_EQ(digest[0], 0xba);
    EXPECT_EQ(digest[31], 0xad);
}

// Every length across the padding boundaries (55/56 and 119/120 bytes) and
// across pieces of 65,535 bytes, checked against coreutils.
TEST_F(Sha256FileTest, EveryPaddingLengthMatchesSha256sum)
{
    // Padding adds at least 9 bytes, so 55 bytes still fill one block (55 + 9 = 64) while 56 need
    // a second; 119 and 120 repeat this one block later.
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 130; ++n)
        lengths.push_back(n);
    // 131070 is exactly two pieces of 65,535 bytes, and 200000 is three pieces plus 3,395 bytes.
    for (size_t n : {65534u, 65535u, 65536u, 131070u, 131071u, 200000u})
        lengths.push_back(n);
    std::vector<std::string> names;
    for (size_t n : lengths) {
        names.push_back("len" + std::to_string(n));
        const std::string data = MixedBytes(n);
        // The temporary stream closes at the end of this statement, so the data is on file before
        // sha256sum runs.
        std::ofstream(m_dir / names.back(), std::ios::binary).write(data.data(), data.size());
    }
    const auto expected = Sha256Sum(m_dir, names);
    // Stops here if the tool gave too few digests, since at() below would throw.
    ASSERT_EQ(expected.size(), names.size());
    for (size_t i = 0; i < lengths.size(); ++i) {
        const std::string data = MixedBytes(lengths[i]);
        EXPECT_EQ(sha256(reinterpret_cast<const uint8_t*>(data.data()), data.size()), expected.at(names[i]))
            << "length " << lengths[i];
    }
}

TEST(Sha256Test, FileHandleHashesFromTheStartAndRestoresPosition)
{
    const std::string data = MixedBytes(150000);
    SB::FileHandle file(new SB::MemoryFile(data.data(), data.size()), "memory");
    file.Seek(1234);
    EXPECT_EQ(sha256(file, data.size()), sha256(data));
    EXPECT_EQ(file.Tell(), 1234u);
    // The length argument limits the hash to a prefix, here one that is longer than a single
    // 65,535-byte piece.
    EXPECT_EQ(sha256(file, 70000), sha256(data.substr(0, 70000)));
    // Zero length gives the digest of the empty message, not an empty string.
    EXPECT_EQ(sha256(file, 0), sha256(std::string()));
    EXPECT_EQ(file.Tell(), 1234u);
}

TEST(Sha256Test, FileHandleShorterThanLengthHashesWhatItHoldsAndWarns)
{
    const std::string data = MixedBytes(1000);
    SB::FileHandle file(new SB::MemoryFile(data.data(), data.size()), "short.bin");
    LumivoxTest::LogCapture logged;
    EXPECT_EQ(sha256(file, 5000), sha256(data));
    EXPECT_NE(logged.Text().find("short.bin"), std::string::npos) << logged.Text();
    EXPECT_EQ(file.Tell(), 0u);
}

TEST(Sha256Test, EmptyHandleYieldsEmptyDigest)
{
    LumivoxTest::LogCapture logged;
    // The empty string marks failure and cannot be confused with the digest of an empty message,
    // which has 64 digits.
    EXPECT_EQ(sha256(SB::FileHandle(), 10), "");
    EXPECT_FALSE(logged.Text().empty());
}

// Past 512 MiB the message length in bits no longer fits 32 bits.
TEST_F(Sha256FileTest, FileOver512MiBMatchesSha256sum)
{
    const fs::path path = m_dir / "big.bin";
    // 537,919,495 bytes are 4,303,355,960 bits, just above 2^32 = 4,294,967,296. The extra 7 bytes
    // leave the last block partly filled.
    const size_t size = (size_t(513) << 20) + 7;
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        // Extending the file this way makes the gap read as zeros without writing it out. The
        // markers at both ends make a lost start or end show up in the digest.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        const char head[] = "head";
        const char tail[] = "tail!!";
        ASSERT_EQ(::pwrite(fd, head, 4, 0), 4);
        ASSERT_EQ(::pwrite(fd, tail, 6, static_cast<off_t>(size - 6)), 6);
        ::close(fd);
    }
    const auto expected = Sha256Sum(m_dir, {"big.bin"});
    ASSERT_EQ(expected.size(), 1u);

    SB::FileHandle file(new SB::DiskFile(path, SB::IFile::FILE_READ), path);
    ASSERT_TRUE(file.Valid());
    ASSERT_EQ(file.GetSize(), size);
    file.Seek(99);
    EXPECT_EQ(sha256(file, size), expected.at("big.bin"));
    EXPECT_EQ(file.Tell(), 99u);
}

} // namespace
