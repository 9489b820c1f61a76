// IReader: the one interface through which every volume source (image files,
// remote volumes, decorators, other projects) reports its shape and delivers
// boxes of voxels as Raster blocks.
//
// Conventions: offsets and sizes are voxel counts (x along a row, y across
// rows, z across planes) of resolution level 0 unless a level is given; frames
// and levels count from 0. A block has the Raster type that
// ProjectIO::DataTypeAndChannelToRasterType gives for GetDataType() and
// GetChannelsCount(), channels interleaved per voxel.
//
// Ownership: readers are shared, never copied by their users: hold them
// through IReaderPtr (or a DataProvider), so a reader lives as long as its
// last holder.
//
// Thread safety: the conversion calls ReadBlock of one reader from many worker
// threads at once and the shape queries from its own thread meanwhile; every
// implementation makes that safe. The included-channels list is not guarded:
// set it before the reader is shared between threads.
#pragma once

#include "projectstore/ProjectTypes.h"
#include "foundation/Raster.h"

#include <glm/vec3.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class HDF5Reader;

class IReader {
public:
    IReader() = default;
    IReader(const IReader&) = default;
    IReader& operator=(const IReader&) = default;
    virtual ~IReader() = default;

    // The box [offset, offset + size) of the frame at resolution level `level`.
    // Readers without levels serve level 0 whatever is asked.
    virtual Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame, int32_t level);
    // The box [offset, offset + size) of the frame at full resolution, exactly
    // size voxels. A reader with arbitrary reads accepts any box and fills the
    // part outside the volume with zeros; the others serve whole planes only.
    virtual Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) = 0;

    virtual glm::ivec3 GetSize() const = 0;
    virtual int32_t GetFrameCount() const = 0;
    // Kept for the host and scripting interfaces; no reader gives the text a
    // meaning, so the answer is (0, 0, 0).
    virtual glm::vec3 GetVoxelDimensions(std::string unit);
    // The extent of one voxel in the source's own unit.
    virtual glm::vec3 GetVoxelDimensions();
    // How a delivered sample maps back to the source's own value: source =
    // delivered x scale + offset. A reader that stores signed samples as
    // offset binary, or scales a wider sample into a narrower type, says so
    // here; (1, 0) when the values are the source's own.
    struct ValueMapping {
        double scale = 1.0;
        double offset = 0.0;
        bool operator==(const ValueMapping& o) const { return scale == o.scale && offset == o.offset; }
    };
    virtual ValueMapping GetValueMapping() const { return ValueMapping(); }
    virtual ProjectIO::DataType GetDataType() const = 0;
    virtual ProjectIO::Channels GetChannelsCount() const = 0;
    virtual bool HasSupportOfArbitraryReads() const = 0;
    // Whether a reader of whole planes also serves a band of whole rows of
    // one plane, offset (0, y, z) and size (width, rows, 1), decoding little
    // more than those rows (a TIFF's strips), so that a plane larger than a
    // block need not be held whole. Readers of arbitrary boxes serve bands
    // anyway.
    virtual bool HasSupportOfRowBandReads() const { return false; }
    // Whether the bands of one plane are best read in order from its first
    // row: a decoder that cannot seek (JPEG) goes on from where the last
    // band of the plane ended, and starts over for any other row.
    virtual bool ReadsRowBandsInOrder() const { return false; }
    // Whether a band of rows read a second time costs about a copy of its
    // bytes: they are stored as they are, not decoded (a TIFF without
    // compression). A reader may then be asked for the same rows twice to
    // hold less in memory.
    virtual bool RereadsRowBandsCheaply() const { return false; }
    // Where the bytes of one row go when rows are read in place: spans in
    // order along the row, their lengths adding up to the row's bytes (a
    // block's voxels of it, each span in its own block).
    struct RowSpan {
        uint8_t* bytes = nullptr;
        size_t length = 0;
    };
    using RowSpans = std::function<void(int32_t row, std::vector<RowSpan>& spans)>;
    // Reads rows [firstRow, firstRow + rows) of plane z of the frame, as a
    // band read would deliver them, straight into the spans that spansOfRow
    // gives for each row: no band buffer and no copy. False, with nothing
    // written, when this reader cannot for these rows (the caller then reads
    // a band); a read that fails once begun throws as ReadBlock does.
    virtual bool ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows,
                                 const RowSpans& spansOfRow)
    {
        (void)z;
        (void)frame;
        (void)firstRow;
        (void)rows;
        (void)spansOfRow;
        return false;
    }
    virtual size_t GetBytesPerVoxel() const;
    // The memory a block of this size takes, rows padded as a Raster pads
    // them (the width is rounded up to 4 voxels, which covers any padding);
    // SB::kSizeOverflow when that does not fit in 64 bits.
    virtual size_t GetDataSizeForBlock(const glm::ivec3& size) const;
    virtual int32_t GetResolutionLayersCount() const;
    // Only sampling sources support these; the others assert and return 0
    // (or ignore the value).
    virtual float GetSampleMagnitude() const;
    virtual void SetSampleMagnitude(float magnitude);
    // "Channel 1", "Channel 2", ... unless the source knows better.
    virtual std::vector<std::string> GetChannelNames();
    // The channels (by index from 0, in the order listed) that a supporting
    // reader delivers; empty means all of them.
    virtual std::vector<int32_t> GetIncludedChannels() const;
    virtual void SetIncludedChannels(const std::vector<int32_t>& channels);
    // The HDF5 reader behind this source, for its own operations; null for
    // every other source.
    virtual HDF5Reader* GetNativeHDF5Reader();

protected:
    std::vector<int32_t> m_includedChannels;
};

using IReaderPtr = std::shared_ptr<IReader>;
