// HDF5Reader: reads volumes stored in HDF5 files laid out as Imaris files
// (".ims"): a pyramid of resolution levels under "DataSet", each holding one
// 3-D dataset per time point and channel, the image geometry as text
// attributes under "DataSetInfo", and a scene part ("Scene/Content") with
// spot sets and filament graphs. It is the only reader with more than one
// resolution level and the only one that hands out point sets and skeleton
// graphs (GetCounts, GetSWCGraph), which the Imaris-backed project imports.
//
// Made by OpenHDF5 (OpeningFunctions.h), which opens the file and wraps the
// reader in a DataProvider; GetNativeHDF5Reader of that provider reaches the
// operations of this class.
//
// A file that cannot be opened, or whose level 0 has no readable "Data" of a
// supported type (8-, 16- or 32-bit integers, 32-bit floats; other widths are
// refused with a warning rather than narrowed), leaves the reader unopened
// (IsOpen false): size (0, 0, 0), no frames, no levels; its reads give
// zero-filled blocks. Attribute texts longer than 1,023 bytes are refused
// with a warning and treated as missing. Data sets whose values lie outside
// the file (HDF5 external storage, virtual data sets) are never read, and
// links into other files never followed: at
// level 0's first data they leave the reader unopened, elsewhere the block
// read throws std::runtime_error naming the file.
//
// Ownership: shared (DataProvider, IReaderPtr). The HDF5 handles of the file
// live as long as the reader; block reads open and close their own.
//
// Thread safety: construct, OpenFile once, set the included channels, then
// read blocks from any number of threads. The other operations (GetCounts,
// GetSWCGraph and the getters) may run meanwhile. Every call into the HDF5
// library goes through one process-wide lock when the library was built
// without its own thread safety (see LibraryIsThreadSafe).
#pragma once

#include "volumesources/IReader.h"

#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The skeleton graph (projectstore/SWCGraph.h), a plain value that the store
// and the skeleton subsystem exchange; callers of GetSWCGraph include its
// header.
namespace SWCP {
struct Graph;
}

// The last line the check program writes when it has walked a file.
#define LUMIVOX_HDF5_CHECK_DONE "HDF5 check done"

class HDF5Reader : public IReader {
public:
    // Resolution levels looked for: "ResolutionLevel 0" to "ResolutionLevel 7".
    static constexpr int32_t kMaxResolutionLevels = 8;

    HDF5Reader();
    ~HDF5Reader() override;
    HDF5Reader(const HDF5Reader&) = delete;
    HDF5Reader& operator=(const HDF5Reader&) = delete;

    // Opens the file read-only and reads its shape, type, time points,
    // channels and geometry. A failure (a file that is not HDF5, a missing
    // part, an unsupported voxel type) is logged as an error naming the file
    // and leaves the reader unopened, the reason in GetLastError.
    //
    // The HDF5 library decodes a damaged file's headers without checking
    // them all, and a hostile file can make it read past its buffers. So
    // before the file is opened here, the check program (CheckProgram) opens
    // it and every part of it this reader can come to open (OpenEveryPart),
    // in a process of its own with a time limit; a file on which the
    // program crashes, fails or does not finish is refused as damaged,
    // naming the file and how the check ended. Without the program every
    // file is refused.
    void OpenFile(const std::string& path);
    // OpenFile without the check: what the check program itself runs.
    void OpenFileInThisProcess(const std::string& path);
    // Asks of the library everything the reader's other operations can ask
    // of an opened file short of the voxels: opens each level's
    // "TimePoint t/Channel c/Data" that the file holds (any t below the time
    // point count, any c), reads the channel names, the histograms and the
    // scene tables. Nothing when the reader is unopened.
    void OpenEveryPart();
    // The check program, found beside the engine library (or the program
    // that links the readers) and else where the build wrote it; empty,
    // logged once, when there is none.
    static const std::string& CheckProgram();
    // Seconds the check of one file may take before it is refused.
    static constexpr int kCheckSeconds = 300;
    bool IsOpen() const { return m_levelCount > 0; }
    // Why the last OpenFile failed; empty after a success.
    const std::string& GetLastError() const { return m_lastError; }

    // The box at resolution level `level` (0 = full resolution) of a time
    // point, the channels (all, or the included ones in their order; at most
    // four) interleaved per voxel. The part of the box outside the level's
    // dataset reads as zeros; so does a time point the file does not have.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t level) override;
    // Level 0.
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::GetVoxelDimensions;
    // One channel (counted from 0) of the box, as a single-channel block.
    Raster ReadBlockOfChannel(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t channel,
                              int32_t level);

    // Full-resolution size in voxels ("X", "Y", "Z" of "DataSetInfo/Image").
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    int32_t GetResolutionLayersCount() const override;
    ProjectIO::DataType GetDataType() const override;
    // The channel count, at most 4 (the channels a block interleaves).
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return true; }
    // The physical extent of one voxel: (ExtMax - ExtMin) / size per axis.
    glm::vec3 GetVoxelDimensions() override;
    // Also sets the channel count to the list's length (all channels when
    // the list is empty).
    void SetIncludedChannels(const std::vector<int32_t>& channels) override;
    HDF5Reader* GetNativeHDF5Reader() override { return this; }

    // "Channel i: name" for i from 1 to the channel count, the name from the
    // "Name" attribute of "DataSetInfo/Channel i" (empty when missing).
    std::vector<std::string> GetChannelNames() override;

    // The highest histogram bin (of 256) in use over every time point and
    // channel of level 0 ("Histogram" beside each "Data"), over 255: how
    // much of the value range the data use, 0 to 1.
    virtual float GetDataRangeUsage() const;
    // The point sets of "Scene/Content/Points0", "Points1", ... (up to the
    // first group missing): the (x, y, z) of every row of "CoordsXYZR",
    // shifted so that the volume's corner (ExtMin) is the origin.
    virtual std::vector<std::vector<glm::vec3>> GetCounts();
    // The filament graphs of "Scene/Content/Filaments0", ... (up to the first
    // group missing) as one graph: a vertex per row of "Graphs/Vertices"
    // (shifted like the points, with its radius), an edge per row of
    // "Graphs/Segments". Vertex ids count on across the groups, so the
    // segments of each group keep pointing at that group's own vertices.
    virtual SWCP::Graph GetSWCGraph();
    // The unit of the voxel dimensions as the file names it; "um" comes back
    // as the Latin-1 micro sign followed by "m".
    virtual std::string GetUnits() const;

    // The largest extent (x, y, z) that the first channel's data of any
    // level has along each axis: what the file holds, whatever "X", "Y" and
    // "Z" state. (0, 0, 0) when no level's data can be read.
    glm::ivec3 GetStoredExtent() const;
    // The time points whose groups level 0 holds, counted from 0 up to the
    // first one missing, and never beyond GetFrameCount: what the file
    // holds, whatever "FileTimePoints" states.
    int32_t GetStoredFrameCount() const;

    // Whether the HDF5 library serialises its calls itself; when it does not,
    // this reader takes a process-wide lock around each of its calls. Every
    // other user of the library in the process must then take the same lock
    // (LockLibrary) around its calls.
    static bool LibraryIsThreadSafe();
    // Holds the process-wide HDF5 lock while the library needs one; the lock
    // is recursive.
    class LibraryLock {
    public:
        LibraryLock();
        ~LibraryLock();
        LibraryLock(const LibraryLock&) = delete;
        LibraryLock& operator=(const LibraryLock&) = delete;

    private:
        bool m_locked = false;
    };

private:
    void Close();
    // The channels a block combines, in order.
    std::vector<int32_t> ChannelsToRead() const;

    std::string m_path;
    std::string m_lastError;
    // HDF5 identifiers (hid_t); -1 when not open. Set by OpenFile only.
    int64_t m_fileId = -1;
    int64_t m_dataSetGroup = -1;
    int64_t m_dataSetInfoGroup = -1;

    glm::ivec3 m_size{0};
    glm::vec3 m_voxelDimensions{0.0f};
    // Added to scene coordinates so that they start at the volume's corner.
    glm::vec3 m_originShift{0.0f};
    int32_t m_frameCount = 0;
    int32_t m_levelCount = 0;
    // The channel groups found in the file.
    int32_t m_fileChannelCount = 0;
    // The channels a block has: the file's, or the included list's length.
    int32_t m_channelCount = 0;
    std::string m_units;
    ProjectIO::DataType m_dataType = ProjectIO::UINT8;
    // Class (H5T_class_t) and byte size of level 0's voxels; every dataset
    // read must have them.
    int32_t m_storedTypeClass = -1;
    int32_t m_storedTypeSize = 0;
    // A read that fails is logged once per reader, not once per block.
    std::atomic<bool> m_readFailureReported{false};
};
