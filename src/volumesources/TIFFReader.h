// TIFFReader: the reader of TIFF images. One class serves three layouts: a
// single multi-page file (pages are z-planes), a list of single-page files
// (each file one z-plane, in the order given) and a list of multi-page files
// (each file one time point). Stacks that store one channel per page and say
// so in an ImageJ-style description ("channels=", "slices=", "images=") are
// read with their channels interleaved; an ImageJ hyperstack that counts
// "frames=" too gives that many time points of its slices (pages in the
// order channel, slice, time point). Only whole planes of strip-organised
// files with 8, 16 or 32 bits per sample are served. Signed 8- and 16-bit
// samples are stored as offset binary (SignedSamples.h), which
// GetValueMapping undoes.
//
// An OME-TIFF file (OME-XML in the first page's description) is read as its
// first image: SizeC channels, SizeZ slices and SizeT time points, its pages
// in its DimensionOrder; its physical sizes are its voxel size. An ImageJ
// description gives the voxel size too (TIFFMetadata.h). Planes are never
// dropped without a word: a description that counts more images or pages
// than the file holds, and a chain of pages that links past what can be
// read (a file cut short), are refused when the file is opened.
//
// Sizes in a header are believed only as far as the file backs them: more
// than four samples per pixel, pages whose strips (as far as they lie in the
// file, times the best ratio of their compression) cannot hold their pixels,
// and pages that differ from the first one are refused before anything is
// allocated for them.
//
// Errors: a file that cannot be opened throws TIFFException<0>, content the
// reader does not handle throws TIFFException<4>; both pass out of OpenFile,
// OpenFiles and ReadBlock. The exception's what() is std::exception's: the
// text is in GetMessage().
//
// Ownership: shared through IReaderPtr / DataProvider like every reader. The
// reader owns a pool of open libtiff handles, closed when it is destroyed.
//
// Cost: the files stay open across planes and are read through read(), not
// a memory map. The first handle on a multi-page file learns where each
// page's directory lies from the chain of links alone, and a page is loaded
// from that offset (past a link that could not be read, by reading on from
// the nearest page before it), so reading all pages of a file costs time
// linear in its pages in any order and from any number of threads. An idle
// handle of a multi-page file keeps its strip buffer (at most a page's
// bytes) for its next plane.
//
// Thread safety: ReadBlock may run on any number of threads at once; each
// read works on a handle of its own taken from the pool. OpenFile, OpenFiles
// and SetIncludedChannels must be done before the reader is shared.
#pragma once

#include "volumesources/IReader.h"

#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TIFFReader : public IReader {
public:
    // One exception class per error kind: 0 the file cannot be opened, 4
    // content the reader does not support (1 to 3 are not raised).
    template <int Kind>
    class TIFFException : public std::exception {
    public:
        ~TIFFException() override = default;
        // Stores the message and throws a copy of this exception.
        [[noreturn]] virtual void Raise(const std::string& message)
        {
            m_message = message;
            throw *this;
        }
        [[noreturn]] virtual void Raise()
        {
            m_message = "TIFFReader error";
            throw *this;
        }
        virtual const std::string& GetMessage() const { return m_message; }

    private:
        std::string m_message;
    };

    // What a file's first page says about the file; compared field by field
    // (but for the two channel counts) to find files inconsistent with the
    // first one of a series.
    struct TIFFDescriptor {
        ProjectIO::DataType dataType = ProjectIO::UINT8;
        // Channels delivered per voxel (the included channels' count once
        // SetIncludedChannels has been called).
        int32_t channelCount = 1;
        // Channels as the file describes them: the pages per z-plane of a
        // channel-per-page stack, else the colour channels.
        int32_t channelsInFile = 1;
        bool channelPerPage = false;
        // Recorded only: values are not inverted.
        bool minIsWhite = false;
        // SamplesPerPixel minus the ExtraSamples.
        uint16_t colourChannels = 1;
        // SamplesPerPixel: a pixel's stride in a scanline, extra samples included.
        uint16_t samplesPerPixel = 1;
        // As stored: 1 for bilevel files, whose samples are widened to 8 bits.
        uint16_t bitsPerSample = 8;
        // Recorded only: no flip is applied.
        uint16_t orientation = 4;
        uint32_t width = 0;
        uint32_t height = 0;
        // Rows per strip of the first page, once libtiff has cut a single
        // uncompressed strip into smaller ones; recorded only (later pages
        // may differ).
        uint32_t rowsPerStrip = 0;
        // The first page's compression; recorded only.
        uint16_t compression = 1;
        // Directories in the file; z-planes of one time point for a
        // channel-per-page stack or a hyperstack.
        uint32_t pages = 0;
        // Directories in the file, whatever they hold.
        uint32_t pagesInFile = 0;
        // Time points in the file: the "frames=" of a hyperstack, else 1.
        uint32_t frames = 1;
        // SampleFormat 2: signed integers, stored as offset binary.
        bool isSigned = false;
        // Where a plane lies among the pages: page = t * frameStride + z *
        // sliceStride + c * channelStride for time point t, slice z and (in
        // a channel-per-page stack) channel c.
        uint64_t channelStride = 0;
        uint64_t sliceStride = 1;
        uint64_t frameStride = 1;
        // The voxel size an ImageJ or OME-XML description gives (0 for an
        // axis it does not give), in voxelUnit.
        glm::vec3 voxelSize{0.0f};
        std::string voxelUnit;

        // Every field but the two channel counts.
        bool SameLayout(const TIFFDescriptor& other) const;
        bool operator==(const TIFFDescriptor& other) const;
    };

    TIFFReader();
    ~TIFFReader() override;
    TIFFReader(const TIFFReader&) = delete;
    TIFFReader& operator=(const TIFFReader&) = delete;

    // One file: its pages are the z-planes of one frame. The path is UTF-8.
    void OpenFile(const std::string& path);
    // A series in the order given. With timeSeries, or when the first file
    // holds more than one z-plane or time point, or for a list of one, each
    // file gives its time points; otherwise each file is one z-plane of a
    // single frame. The list must not be empty.
    void OpenFiles(const std::vector<std::string>& files, bool timeSeries);

    // Whole planes only: offset (0, 0, z), size (width, height, 1). Anything
    // else asserts and gives an invalid Raster. A file of the series that
    // cannot be opened throws TIFFException<0>, one inconsistent with the
    // first file TIFFException<4>, both naming the file (and logged).
    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;

    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override;
    ProjectIO::DataType GetDataType() const override;
    // At most 4.
    ProjectIO::Channels GetChannelsCount() const override;
    bool HasSupportOfArbitraryReads() const override { return false; }
    // When the first page holds at least eight strips: a band then decodes
    // at most a strip's rows beyond its own at either end.
    bool HasSupportOfRowBandReads() const override;
    // When the first page's strips are not compressed (later pages may be,
    // and are then decoded again).
    bool RereadsRowBandsCheaply() const override;
    // Rows of uncompressed strips whose samples are stored as delivered
    // (every channel in order, 8, 16 or 32 bits in this machine's byte
    // order, unsigned, no padding) are read from the file straight into the
    // spans, rows that follow one another in one call; other pages, and
    // strips too short for their rows, are left to the band read.
    bool ReadRowsInPlace(int32_t z, int32_t frame, int32_t firstRow, int32_t rows,
                         const RowSpans& spansOfRow) override;
    // The voxel size the first file's ImageJ or OME-XML description gives,
    // in GetVoxelUnit (0 on an axis it leaves without a length); (1, 1, 1)
    // when it gives none.
    glm::vec3 GetVoxelDimensions() override;
    using IReader::GetVoxelDimensions;
    std::string GetVoxelUnit() const;
    // Signed samples: source = stored - 128 (8 bits) or - 32768 (16 bits).
    ValueMapping GetValueMapping() const override;
    // Channels the file holds, delivered or not.
    int32_t GetChannelsInFile() const;
    // "Channel 1" to "Channel n" for the delivered channel count.
    std::vector<std::string> GetChannelNames() override;
    // Delivers the listed channels (indices into the file's channels) in the
    // order listed; an empty list delivers all of them again.
    void SetIncludedChannels(const std::vector<int32_t>& channels) override;

    // An open libtiff file; defined where libtiff is used.
    struct Handle;

private:
    using DescribedHandle = std::pair<TIFFDescriptor, Handle*>;

    // A described, open handle on path: from the pool when one is idle,
    // otherwise freshly opened and described.
    DescribedHandle ReadTIFF(const std::string& path);
    void ReturnHandle(DescribedHandle handle, const std::string& path);
    // Loads the directory of page `page` of path into handle, learning the
    // offsets of the pages it reads on the way; refuses a page that cannot
    // be read.
    void SelectPage(Handle& handle, uint32_t page, const std::string& path);
    // Where plane z of a frame lies: the file and its first page there, with
    // the reference descriptor it is read against.
    struct PlaneLocation {
        TIFFDescriptor reference;
        std::string file;
        uint64_t firstPage = 0;
    };
    // False (asserted) when no file is open.
    bool LocatePlane(int z, int frame, PlaneLocation& plane) const;
    // A handle on page `page` of the plane's file, checked against the
    // reference; throws as ReadBlock does when the file cannot be opened or
    // differs from the first one.
    DescribedHandle TakePage(const PlaneLocation& plane, uint32_t page);
    // Rows [firstRow, firstRow + rows) of plane z of the frame.
    Raster ReadImagePlane(int z, int frame, uint32_t firstRow, uint32_t rows);
    // The channels a plane delivers, in order: the included list (at most
    // four) or, when none is included, the first channels of the file.
    std::vector<int32_t> DeliveredChannels(const TIFFDescriptor& descriptor) const;
    // Decodes the strips of the handle's page that cover rows [firstRow,
    // firstRow + raster height) into raster.
    void Read(Raster& raster, const DescribedHandle& handle, const std::vector<int32_t>& channels,
              const std::string& path, uint32_t firstRow);
    // Stores a plane of signed samples as offset binary (SignedSamples.h).
    static void ToOffsetBinary(Raster& plane);

    std::vector<std::string> m_files;
    bool m_filesAreFrames = false;
    // The first file's descriptor: the reference every read is compared with.
    TIFFDescriptor m_tiff;
    // Guards m_pool, and the members above while they change.
    mutable std::mutex m_mutex;
    struct PathHandles {
        std::vector<DescribedHandle> idle;
        // What the first handle opened on the file said about it.
        std::optional<TIFFDescriptor> descriptor;
        // Directory offsets of the file's first pages, as far as reads have
        // walked: from page 0 without a gap.
        std::vector<uint64_t> pageOffsets;
    };
    // Idle open handles and known page offsets per file path.
    std::map<std::string, PathHandles> m_pool;
};
