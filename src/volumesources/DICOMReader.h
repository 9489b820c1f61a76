// DICOMReader: the volume source over DICOM images, either a series of
// single-frame files (one z-plane per file, ordered by instance number) or one
// multi-frame file (one z-plane per frame). Each file is parsed by
// DICOMParser; uncompressed pixel data are read straight from the file,
// JPEG-family data are decoded in memory by DCMTK (in its own module, loaded
// by the first file that needs it, DcmtkModule.h) and JPEG 2000 codestreams
// by J2KDecoder. Samples are normalised to what a project stores: the
// machine's byte order, signed samples as offset binary (SignedSamples.h),
// 12-bit data scaled to 8 bits; GetValueMapping gives the way back to the
// file's values, its Rescale Slope and Intercept included (stored values are
// never rescaled). A series whose files rescale differently is refused.
//
// Whole planes only: a request for less than a whole plane asserts and gives
// an empty Raster. A file that cannot be read or decoded, or whose image
// differs from the first file's in size or type, fails its plane's read with
// a std::runtime_error naming the file (and a warning in the log): a series
// with a bad member is never converted with a blank plane in its place.
//
// Ownership: shared through IReaderPtr / DataProvider like every reader.
// Thread safety: ReadBlock may be called from many threads; it holds the
// reader's lock for the whole decode of a plane (DCMTK's decoders share
// process-wide state). OpenFiles and the shape queries take no lock: open
// before sharing the reader. RegisterDecoderCodecs and CleanupDecoderCodecs
// are called once per process, by the host at start and at exit.
#pragma once

#include "volumesources/IReader.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class DICOMFileInfo;

class DICOMReader : public IReader {
public:
    // One decoded plane (or, for the description a reader keeps, only its
    // shape): rows of m_width voxels one after the other, channels
    // interleaved, components in the machine's byte order.
    struct Description {
        ProjectIO::DataType m_dataType = ProjectIO::UINT8;
        ProjectIO::Channels m_channels = ProjectIO::SingleChannel;
        int32_t m_width = 0;
        int32_t m_height = 0;
        // Frames of the file the plane came from.
        int32_t m_depth = 0;
        int32_t m_bitDepth = 8;
        uint16_t m_colorchannels = 1;
        // How the stored samples map back to the file's (offset binary for
        // signed samples, the scale of 12-bit samples narrowed to 8 bits);
        // the reader's own description adds the series' rescale.
        IReader::ValueMapping m_valueMapping;
        // The plane's samples; empty for a description without data.
        std::vector<uint8_t> m_pData;
    };

    DICOMReader();
    ~DICOMReader() override;

    // Orders the files by instance number (a later file with the same number
    // replaces the earlier one), derives the slice spacing from the first two
    // slice locations and describes the series by decoding the first file.
    // The list must not be empty.
    void OpenFiles(const std::vector<std::string>& files);

    // Parses one file (DICOMParser::Parse) and takes over the pixel spacing
    // and slice thickness it finds as this reader's voxel aspect. True when
    // the file was parsed and describes a non-empty image. Changes the voxel
    // dimensions: not while the reader is shared.
    bool GetDICOMFileInfo(const std::string& path, DICOMFileInfo& info);

    Raster ReadBlock(const glm::ivec3& offset, const glm::ivec3& size, int32_t frame) override;
    using IReader::ReadBlock;
    glm::ivec3 GetSize() const override;
    int32_t GetFrameCount() const override { return 1; }
    // (column spacing, row spacing, z): z is the distance between the first
    // two slice locations when they differ, else the slice thickness.
    glm::vec3 GetVoxelDimensions() override;
    using IReader::GetVoxelDimensions;
    ProjectIO::DataType GetDataType() const override { return m_description.m_dataType; }
    // The first file's: the series' files share their sample layout.
    ValueMapping GetValueMapping() const override { return m_description.m_valueMapping; }
    ProjectIO::Channels GetChannelsCount() const override { return m_description.m_channels; }
    bool HasSupportOfArbitraryReads() const override { return false; }

    // The files in reading order (ascending instance number).
    const std::vector<std::string>& GetFiles() const { return m_files; }
    // Why OpenFiles refused the whole series (its files rescale their values
    // differently, or one states a rescale that cannot be used), naming the
    // file; empty when it did not. A refused series has no files and size 0.
    const std::string& GetOpenError() const { return m_openError; }
    // What OpenFiles found unusable in the series' calibration and replaced
    // (a pixel spacing of 1e39, slice locations without a finite distance),
    // one line each naming the file, the value and why; also logged as
    // warnings.
    const std::vector<std::string>& GetCalibrationNotes() const { return m_calibrationNotes; }

    // Registers DCMTK's JPEG (baseline, extended, spectral selection,
    // progressive, lossless) and JPEG-LS decoders; later calls do nothing
    // until CleanupDecoderCodecs. Without them JPEG-family files decode to
    // nothing. Cheap: DCMTK is loaded only by the first file that needs it,
    // which then registers them; from then on DCMTK's diagnostics go into
    // the log (errors as warnings, the rest as information), away from the
    // terminal.
    static void RegisterDecoderCodecs();
    static void CleanupDecoderCodecs();

private:
    // Decodes plane z of the file: frame z of a multi-frame file, the only
    // frame otherwise. A description without data when the file cannot be
    // read or decoded; JPEG 2000 errors throw std::logic_error.
    Description ReadDICOM(const std::string& path, int32_t z);
    // Logs a warning and keeps it as m_problem.
    void Warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Logs a warning and keeps it among the calibration notes.
    void Note(const char* format, ...) __attribute__((format(printf, 2, 3)));
    Raster ReadImagePlane(int32_t z);
    // Copies the description's rows into the raster, as far as both reach.
    void Read(Raster& raster, const Description& description) const;

    Description m_description; // the first file's shape, without data
    // x and y from the last Pixel Spacing, z from the last Slice Thickness
    // met while opening (reads leave it alone, so it never changes under a
    // caller of GetVoxelDimensions).
    glm::vec3 m_voxelAspect{1.0f, 1.0f, 1.0f};
    float m_sliceSpacing = 1.0f;
    std::vector<std::string> m_files;
    // Held for each whole ReadBlock: one plane decodes at a time per reader.
    std::mutex m_mutex;
    // Why the last ReadDICOM gave no data; guarded by m_mutex while reading.
    std::string m_problem;
    std::string m_openError; // written by OpenFiles only
    std::vector<std::string> m_calibrationNotes; // written by OpenFiles only

};
