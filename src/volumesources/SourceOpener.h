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
//   name), the first in natural name order ("img9" before "img10"). A folder
//   whose DICOM files belong to several series (Series Instance UID) opens
//   none of them unless SourceOptions::series chooses one of the series
//   GetDICOMSeries lists. No DICOM file of the folder that holds or may hold
//   an image of the chosen series is passed over: one cut short stays in its
//   series (the conversion then fails naming it), and one that does not
//   parse as far as its image (an unsupported transfer syntax) is refused by
//   name here, unless the series it names (read by DCMTK) is another one:
//   then it is passed over with a line (GetPassedOver) and a warning;
//   files without any image (a DICOMDIR) are no part of any series;
// - one file of a numbered series (TIFF, PNG, JPEG or DICOM: "img9.png",
//   "img10.png") stands for the whole series in the order of its varying
//   number; a TIFF file holding more than one plane is a stack of its own and
//   is never joined with its neighbours;
// - several files are the source in the order given;
// - a volume file (Imaris/HDF5, CZI, LIF, ND2, Olympus OIR/VSI) holds a whole
//   volume with its own time points: it is opened alone, and never as a time
//   series of files.
// The format is the volume format its name gives, else DICOM when the first
// file is one by content (or is named ".dcm"), else what its first bytes say
// (TIFF, PNG, JPEG), else PNG or JPEG by name, else TIFF (the TIFF reader
// says whether it is one).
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
// has voxels of 1 "pixel". A TIFF file calibrated by its ImageJ description
// (unit, spacing, resolution tags) or by OME-XML (PhysicalSizeX/Y/Z and their
// units) gives those lengths; other TIFF files and PNG, JPEG and Olympus
// sources carry no unit the readers report: their voxels are 1 "pixel". A
// TIFF file of more than four channels is refused (Unsupported) unless the
// channels to keep were chosen.
//
// Failures: FindSeries and Open return false and keep an SB::Status in
// GetStatus: its code says what kind of failure it was, its one line (also
// GetError) names the file and the reason; the line is logged as an error
// too. What the reader itself found wrong is in the log before it. Nothing a
// user's file holds ends in an assertion here. The codes:
// - Usage: the request itself is wrong: no input, a volume file given with
//   other files or as a time series (both checked on the paths as given,
//   before any of them is looked at), a series chosen (SourceOptions::series)
//   where there are no DICOM series to choose from;
// - NotFound: an input that does not exist, a folder without any image
//   file, a chosen series that the folder does not hold;
// - Unreadable: a file that may not be read (its permissions);
// - Unsupported: a folder among files, a file no reader takes (not a TIFF,
//   HDF5 or DICOM file at all, a TIFF layout or a DICOM transfer syntax the
//   readers do not decode);
// - Invalid: a damaged or cut-short file, one that holds no readable image;
// - TooLarge: a reader ran out of memory;
// - Failed: a folder of several DICOM series of which none was chosen (then
//   GetDICOMSeriesChoices lists them).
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

#include "foundation/Status.h"

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <utility>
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
    // Of a folder holding several DICOM series, the one to open: its number
    // (from 1) in GetDICOMSeries' list; 0 chooses none.
    int series = 0;
    // One file given alone is the whole source, never one of the numbered
    // series it belongs to (a live folder's files are a stack each).
    bool singleFile = false;
};

// One DICOM series of a folder.
struct DICOMSeriesEntry {
    // Series Instance UID; empty for files without one.
    std::string uid;
    // Series Number (0020,0011) of its first file.
    int32_t number = 0;
    // Columns and rows of its first file.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::string> files;
};

class SourceOpener {
public:
    // Micrometres, as projects name them: the Greek mu and "m", in UTF-8.
    static const char* const kMicrometre;
    // The unit of a voxel whose source gives none.
    static const char* const kUncalibrated;

    SourceOpener(std::vector<std::string> paths, SourceOptions options = {});

    // Works out the files and the format without opening a reader. False,
    // with GetStatus, when the paths name nothing that can be opened.
    bool FindSeries();
    // Opens the source (finding the series first unless FindSeries has run).
    // False, with GetStatus, when it cannot be read; no source is kept then.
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
    // The outcome of the last FindSeries or Open: ok, or the failure's code
    // and one line naming the file and the reason.
    const SB::Status& GetStatus() const { return m_status; }
    // The last failure's line (GetStatus().GetMessage()); empty when none.
    const std::string& GetError() const { return m_status.GetMessage(); }
    // The DICOM series of a folder given alone, by series number and UID;
    // empty for any other source. Filled by FindSeries.
    const std::vector<DICOMSeriesEntry>& GetDICOMSeries() const { return m_dicomSeries; }
    // When the folder holds more than one DICOM series: one line for each,
    // in GetDICOMSeries' order, that a user chooses by its number ("1:
    // 1.2.840.113619.2.1, 512 x 512, 120 files"); empty otherwise.
    std::vector<std::string> GetDICOMSeriesChoices() const;
    // Files of the folder that FindSeries passed over, one line each saying
    // why (a DICOM file of another series that the reader cannot take); also
    // logged as warnings.
    const std::vector<std::string>& GetPassedOver() const { return m_passedOver; }
    // What the opened source stated of its voxel size but could not be
    // used and was replaced (a DICOM pixel spacing of 1e39), one line each
    // naming the file, the value and why; empty when nothing was. Filled by
    // Open.
    const std::vector<std::string>& GetCalibrationNotes() const { return m_calibrationNotes; }

    // The voxel size and unit of an opened source as GetVoxelSize and
    // GetVoxelUnit give them, for a source opened without an opener (an
    // opening function of OpeningFunctions.h): the format is the reader's
    // class. A reader behind a decorator, and any reader without a unit of
    // its own, gives its voxel dimensions in "pixel".
    static std::pair<glm::vec3, std::string> CalibrationOf(const DataProvider& source);

    // The volume format a file's name gives (Imaris for ".ims", ".h5" and
    // ".hdf5"); Unknown for any other name. The file is not looked at.
    static SourceFormat VolumeFormatOf(const std::string& path);
    static bool IsVolumeFormat(SourceFormat format);
    // For messages: "a TIFF file", "an Imaris (HDF5) file".
    static std::string FileKind(SourceFormat format);

private:
    bool Refuse(SB::Status status);
    bool RefuseVolumeFiles(SB::Status::Code code);
    bool OpenPlanes();
    bool OpenVolumeFile();
    bool CheckSource(const std::string& kind);
    void Calibrate();
    static SourceFormat ReaderFormatOf(const DataProvider& source);
    static std::pair<glm::vec3, std::string> CalibrationOf(DataProvider source, SourceFormat format);

    std::vector<std::string> m_paths;
    std::vector<std::string> m_calibrationNotes;
    SourceOptions m_options;
    bool m_found = false;
    std::vector<std::string> m_files;
    SourceFormat m_format = SourceFormat::Unknown;
    DataProvider m_source;
    glm::vec3 m_voxelSize{1.0f};
    std::string m_voxelUnit;
    SB::Status m_status;
    std::vector<DICOMSeriesEntry> m_dicomSeries;
    std::vector<std::string> m_passedOver;
};
