// Test helpers for project handles and the opening functions: a fixture that
// redirects the known folders into a temporary home, deterministic blocks,
// a writer of small finished projects, and a child process that holds a file
// lock the way LevelDB does.
#pragma once

#include "projectstore/BlockFileFormat.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"

#include "foundation/FileSystem.h"
#include "foundation/Raster.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace LumivoxTest {

// Every test that opens or creates projects touches the local application
// data: it is redirected into a fresh temporary home.
class ProjectFixture : public ::testing::Test {
protected:
    // The application folder in the local application data.
    static SB::Path AppData()
    {
        return SB::FileSystem::GetLocationFolder(SB::Location::LocalAppData) / SB::FileSystem::ApplicationFolder;
    }

    TempDir m_home;
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.Path().string()};
    TempDir m_dir;
};

// Voxel i of a block made from seed s: a pattern that differs per block.
inline Raster MakeBlock(Raster::DataType type, const glm::ivec3& size, uint32_t seed)
{
    Raster block = Raster::ConstructEmpty(type, size);
    uint8_t* bytes = block.GetData();
    for (uint64_t i = 0; i < block.GetDataSize(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed * 131 + (i >> 9)) & 0xFF);
    return block;
}

inline bool SameBytes(const Raster& a, const Raster& b)
{
    return a.Valid() && b.Valid() && a.GetDataType() == b.GetDataType() && a.GetSize() == b.GetSize() &&
           a.GetDataSize() == b.GetDataSize() && std::memcmp(a.GetData(), b.GetData(), a.GetDataSize()) == 0;
}

// A finished project of one time point, 8-bit single channel, with blocks of
// `blockSize` at every node of a tree of height `height` (block of node n
// made with seed n). The handle is returned open; drop it to close.
inline ProjectIO::Project WriteSmallProject(const SB::Path& folder, const std::string& name,
                                            glm::ivec3 blockSize = glm::ivec3(8), int height = 1)
{
    ProjectIO::Project project = ProjectIO::CreateProject(folder, name);
    project.Init(ProjectIO::UINT8, ProjectIO::SingleChannel, blockSize, 1, height);
    const int nodes = static_cast<int>(BlockFile::NodesPerFrame(BlockFile::kTreeArity, height));
    for (int node = 0; node < nodes; ++node)
        project.AddBlock(MakeBlock(Raster::R8, blockSize, node), 0, node, MemoryReservation(), false);
    project.Wait();
    project.FinilizeConversion();
    return project;
}

inline std::vector<uint8_t> ReadAll(const SB::Path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const SB::Path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A child process that holds a write lock on the whole of a file (as LevelDB
// locks its "LOCK" file) until Release or destruction.
class ForeignLock {
public:
    explicit ForeignLock(const SB::Path& file)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0)
            return;
        m_child = fork();
        if (m_child == 0) {
            // Only async-signal-safe calls in the child.
            close(ready[0]);
            close(m_release[1]);
            const int fd = open(file.c_str(), O_RDWR | O_CREAT, 0644);
            struct flock lock {};
            lock.l_type = F_WRLCK;
            lock.l_whence = SEEK_SET;
            char ok = (fd >= 0 && fcntl(fd, F_SETLK, &lock) == 0) ? 1 : 0;
            if (write(ready[1], &ok, 1) != 1)
                _exit(2);
            char byte = 0;
            while (read(m_release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(m_release[0]);
        char ok = 0;
        m_locked = m_child > 0 && read(ready[0], &ok, 1) == 1 && ok == 1;
        close(ready[0]);
    }
    ~ForeignLock() { Release(); }
    ForeignLock(const ForeignLock&) = delete;
    ForeignLock& operator=(const ForeignLock&) = delete;

    bool Locked() const { return m_locked; }
    void Release()
    {
        if (m_child <= 0)
            return;
        char byte = 1;
        (void)!write(m_release[1], &byte, 1);
        close(m_release[1]);
        int status = 0;
        waitpid(m_child, &status, 0);
        m_child = -1;
    }

private:
    pid_t m_child = -1;
    int m_release[2] = {-1, -1};
    bool m_locked = false;
};

// True when a process other than this one sees a lock on the file: asked
// from a child, which sees this process's locks as foreign.
inline bool LockVisibleFromChild(const SB::Path& file)
{
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(file.c_str(), O_RDWR);
        struct flock probe {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
        const bool locked = fd >= 0 && fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
        _exit(locked ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

} // namespace LumivoxTest
