// SourceOpener: the one way from what a user names (image files, a folder, a
// volume file) to an opened volume source. It works out which files make the
// source, picks the reader, opens it, makes sure the reader can deliver the
// first plane, and says how large a voxel is and in which unit. Every caller
// (the command line, a conversion dialog, a script) gets the same series, the
// same reader and the same calibration from the same paths.
//
// Finding the series (FindSeries):
// - a folder given alone stands for its DICOM files (recognised by content,
//   whatever their names; the reader orders them by instance number), or else
//   for the numbered series of its first image file (TIFF, PNG, JPEG, by
//   name);
// - one file of a numbered series (TIFF, PNG, JPEG or DICOM: "img9.png",
//   "img10.png") stands for the whole series in the order of its varying
//   number; a TIFF file holding more than one plane is a stack of its own and
//   is never joined with its neighbours;
// - several files are the source in the order given;
// - a volume file (Imaris/HDF5, CZI, LIF, ND2, Olympus OIR/VSI) holds a whole
//   volume with its own time points: it is opened alone, and never as a time
//   series of files.
// The format is the volume format its name gives, else DICOM when the first
// file is one by content, else PNG or JPEG by name, else TIFF (the TIFF
// reader says whether it is one).
//
// Opening (Open) hides how each reader fails: the TIFF reader throws, the
// HDF5 reader and the ND2 and Olympus readers stay unopened with a reason,
// the CZI, LIF and picture readers report an empty shape. A source must have
// a size, one to four channels and at least one time point, and its first
// plane must read (planes of more than 256 MB are left to the conversion), so
// that a damaged file is refused before anything is written.
//
// Calibration: DICOM spacings are in millimetres; CZI lengths come in tenths
// of a micrometre and LIF lengths in metres, both given in micrometres, as
// are ND2 calibrations; an Imaris file names its own unit (the micro sign of
// "um" becomes the Greek mu that projects use). In those volume files an axis
// without a length takes the length of the others, and a file without any
// has voxels of 1 "pixel". TIFF, PNG, JPEG and Olympus sources carry no unit
// the readers report: their voxels are what the reader says, in "pixel".
//
// Failures: FindSeries and Open return false and keep one line in GetError
// that names the file and the reason (an input not found, a folder without
// images, a volume file given with others or as a time series, a file no
// reader opens, a file that may not be read, a damaged file); the line is
// logged as an error too. What the reader itself found wrong is in the log
// before it. Nothing a user's file holds ends in an assertion here.
//
// Ownership: the opener owns its results; GetSource hands out the reader
// shared (DataProvider), and it lives as long as its last holder.
//
// Thread safety: one opener is used by one thread at a time; openers on
// different threads share nothing but what the readers share process-wide
// (DICOM JPEG decoding needs DICOMReader::RegisterDecoderCodecs, done once by
// the host).
#pragma once

#include "volumesources/DataProvider.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

// The reader family of a source.
enum class SourceFormat : int32_t {
    Unknown = 0,
    // Planes: one file holding a stack, or a series of files.
    TIFF,
    PNG,
    JPEG,
    DICOM,
    // Volume files, opened alone.
    Imaris,
    CZI,
    LIF,
    ND2,
    Olympus,
};

struct SourceOptions {
    // The files of a series are time points rather than z-planes; only
    // series of TIFF files have time points of this kind.
    bool timeSeries = false;
    // One file given alone is the whole source, never one of the numbered
    // series it belongs to (a live folder's files are a stack each).
    bool singleFile = false;
};

class SourceOpener {
public:
    // Micrometres, as projects name them: the Greek mu and "m", in UTF-8.
    static const char* const kMicrometre;
    // The unit of a voxel whose source gives none.
    static const char* const kUncalibrated;

    SourceOpener(std::vector<std::string> paths, SourceOptions options = {});

    // Works out the files and the format without opening a reader. False,
    // with GetError, when the paths name nothing that can be opened.
    bool FindSeries();
    // Opens the source (finding the series first unless FindSeries has run).
    // False, with GetError, when it cannot be read; no source is kept then.
    bool Open();

    // The files that make the source, in the order the reader takes them
    // (DICOM files: the reader orders them); empty before FindSeries.
    const std::vector<std::string>& GetFiles() const { return m_files; }
    SourceFormat GetFormat() const { return m_format; }
    // The opened reader; holds nothing until Open succeeds.
    DataProvider GetSource() const { return m_source; }
    // Valid once Open succeeded.
    glm::vec3 GetVoxelSize() const { return m_voxelSize; }
    const std::string& GetVoxelUnit() const { return m_voxelUnit; }
    // The last failure: one line naming the file and the reason.
    const std::string& GetError() const { return m_error; }

    // The volume format a file's name gives (Imaris for ".ims", ".h5" and
    // ".hdf5"); Unknown for any other name. The file is not looked at.
    static SourceFormat VolumeFormatOf(const std::string& path);
    static bool IsVolumeFormat(SourceFormat format);
    // For messages: "a TIFF file", "an Imaris (HDF5) file".
    static std::string FileKind(SourceFormat format);

private:
    bool Refuse(const std::string& message);
    bool OpenPlanes();
    bool OpenVolumeFile();
    bool CheckSource(const std::string& kind);
    void Calibrate();

    std::vector<std::string> m_paths;
    SourceOptions m_options;
    bool m_found = false;
    std::vector<std::string> m_files;
    SourceFormat m_format = SourceFormat::Unknown;
    DataProvider m_source;
    glm::vec3 m_voxelSize{1.0f};
    std::string m_voxelUnit;
    std::string m_error;
};
