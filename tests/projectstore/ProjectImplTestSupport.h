// Test helpers for the native project implementation: a home folder of its
// own per test, assertion capture that tolerates worker threads, and the
// steps with which the opening and creating functions prepare a project.
#pragma once

#include "ProjectTestSupport.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/ProjectImplStandard.h"

#include "foundation/FileSystem.h"
#include "foundation/MessageBox.h"
#include "foundation/Raster.h"
#include "foundation/ZipReader.h"

#include "support/AssertCapture.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LumivoxTest {

using ByteVector = std::vector<uint8_t>;

inline ByteVector ReadAllBytes(const SB::Path& path)
{
    std::ifstream in(path, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteAllBytes(const SB::Path& path, const ByteVector& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline uint32_t LoadU32(const ByteVector& bytes, size_t at)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, sizeof(v));
    return v;
}
inline uint64_t LoadU64(const ByteVector& bytes, size_t at)
{
    uint64_t v;
    std::memcpy(&v, bytes.data() + at, sizeof(v));
    return v;
}
inline void StoreU32(ByteVector& bytes, size_t at, uint32_t v)
{
    std::memcpy(bytes.data() + at, &v, sizeof(v));
}

// The record offset of a slot as the index at the end of a finished file says.
inline uint64_t StoredOffset(const ByteVector& file, uint64_t slot)
{
    const uint64_t indexOffset = LoadU64(file, file.size() - 12);
    return LoadU64(file, indexOffset + 12 + 8 * slot);
}

// Polls until `done` answers true; false when `timeout` passed first.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Voxel bytes that depend on the block, the time point and the position, so
// that a block read from the wrong record never compares equal.
inline Raster PatternBlock(Raster::DataType type, const glm::ivec3& size, uint32_t seed)
{
    Raster raster = Raster::ConstructEmpty(type, size);
    uint8_t* data = raster.GetData();
    for (uint64_t i = 0; i < raster.GetDataSize(); ++i)
        data[i] = static_cast<uint8_t>((i / 7) * 3 + seed * 31 + ((i * seed) >> 9));
    return raster;
}

// Drains both queues of a project, bounded: a read queues its decompression
// on the pool after the pool may already have looked idle, hence two rounds.
inline void Settle(ProjectIO::ProjectImplStandard& impl)
{
    for (int round = 0; round < 2; ++round)
        ASSERT_TRUE(impl.WaitUntilIdle(std::chrono::seconds(20))) << "the project's queues did not drain";
}

// A test with its own home folder (the working database folders live there)
// and its own project folder.
class ProjectTest : public ::testing::Test {
public:
    using Impl = ProjectIO::ProjectImplStandard;

protected:
    // As the project handle makes one.
    static std::shared_ptr<Impl> MakeImpl()
    {
        auto impl = std::make_shared<Impl>();
        impl->SetPointer(impl);
        impl->InitMemoryReservation();
        return impl;
    }

    SB::Path Folder(const std::string& sub = "project") const { return m_dir.Path() / sub; }

    // As creating a project prepares it: paths, a new database, an empty
    // block file open for appending; then Init.
    std::shared_ptr<Impl> CreateNew(const std::string& name, ProjectIO::DataType type, ProjectIO::Channels channels,
                                    const glm::ivec3& blockSize, int frames, int height,
                                    const std::string& sub = "project")
    {
        std::filesystem::create_directories(Folder(sub));
        auto impl = MakeImpl();
        impl->SetPaths(Folder(sub), name);
        std::filesystem::remove_all(impl->GetDatabaseFolder());
        EXPECT_TRUE(impl->InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
        impl->SetBlockFile(SB::FileSystem::OpenFile(impl->GetPathToVxgFile(), SB::IFile::FILE_APPEND_PLUS,
                                                    SB::Location::WorkingDir));
        impl->Init(type, channels, blockSize, frames, height);
        return impl;
    }

    // As opening a project prepares it: paths, the block file, CreateIndex,
    // and the database (restored from the archive when its folder is gone).
    std::shared_ptr<Impl> OpenExisting(const std::string& name, SB::IFile::MODE mode = SB::IFile::FILE_READ_UPDATE,
                                       const std::string& sub = "project")
    {
        auto impl = MakeImpl();
        impl->SetPaths(Folder(sub), name);
        impl->SetBlockFile(SB::FileSystem::OpenFile(impl->GetPathToVxgFile(), mode, SB::Location::WorkingDir));
        impl->CreateIndex();
        const SB::Path database = impl->GetDatabaseFolder();
        if (!std::filesystem::exists(database) && std::filesystem::exists(impl->GetArchivePath())) {
            SB::FileHandle archive =
                SB::FileSystem::OpenFile(impl->GetArchivePath(), SB::IFile::FILE_READ, SB::Location::WorkingDir);
            SB::ZipReader reader(archive);
            EXPECT_TRUE(reader.IsValid());
            EXPECT_TRUE(reader.UnzipTo(database));
        }
        ProjectIO::DBAccessor::OpenOptions options = ProjectIO::DBAccessor::OpenOptions::ForOpen();
        options.createIfMissing = true;
        EXPECT_TRUE(impl->InitDB(options));
        return impl;
    }

    TempDir m_dir;
    SB::Path m_home = m_dir.Path() / "home";
    ScopedEnv m_homeRoot{"LUMIVOX_HOME_ROOT", m_home.string()};
};

} // namespace LumivoxTest
