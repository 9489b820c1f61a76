// The opening functions: each builds one reader on the heap, lets it open its
// input and returns it wrapped in a DataProvider. They are for callers that
// know the reader they want; what a user names (files, a folder) is opened
// through SourceOpener (SourceOpener.h), which picks the function and hides
// how each reader fails.
//
// The functions neither catch nor check: what a reader does with an input it
// cannot open (throw its error, or stay open but unusable) is that reader's
// contract, and an exception passes to the caller with no provider returned.
//
// Only sources built into this library have a function here; a format gets
// its function together with its reader. The decorator factories (Combine2,
// ConvertTo8Bit, ...) are in ReaderDecorators.h.
//
// Thread safety: the functions share nothing; call them from any thread.
#pragma once

#include "volumesources/DataProvider.h"

// An empty source: size (0, 0, 0), one UINT8 channel, one frame.
DataProvider OpenEmptyReader();
// A source of that shape whose blocks are all zero.
DataProvider OpenEmptyReader(const glm::ivec3& size, ProjectIO::Channels channels, ProjectIO::DataType dataType,
                             int32_t frameCount = 1);

// A PNGReader or JPEGReader over the files, one picture per z-plane in the
// order given. The list must not be empty.
DataProvider OpenPNGs(const std::vector<std::string>& files);
DataProvider OpenJPEGs(const std::vector<std::string>& files);

// A DICOMReader over the files (a series of single-frame files, or one
// multi-frame file), ordered by instance number. The list must not be empty.
DataProvider OpenDICOMs(const std::vector<std::string>& files);

// A TIFFReader over one file (its pages are the z-planes), or over a series
// in the order given: single-page files as the planes of one frame, or each
// file a frame when timeSeries is set or the files hold several planes. The
// list must not be empty. Throws TIFFReader::TIFFException<0> when a file
// cannot be opened and TIFFReader::TIFFException<4> for content it cannot read.
DataProvider OpenTIFF(const std::string& path);
DataProvider OpenTIFFs(const std::vector<std::string>& files, bool timeSeries);

// An HDF5Reader over an Imaris file. A file that cannot be opened is logged
// and leaves the reader unopened (HDF5Reader::IsOpen false, the reason in
// GetLastError); the provider still holds it.
DataProvider OpenHDF5(const std::string& path);

// A CZIReader over one file, whatever its OpenFile returned (a file it could
// not open gives a reader of size 0 without channels).
DataProvider OpenCZI(const std::string& path);

// A LIFReader over one file, after its OpenFile (a file it could not open
// gives a reader of size 0 without channels).
DataProvider OpenLIF(const std::string& path);

// An Nd2Reader over one file, after its OpenFile. Without the Nikon ND2
// library, or for a file it refuses, the reader is unopened
// (Nd2Reader::LastOpenFileSucceeded false, the reason in GetLastError) and
// delivers zero blocks; the provider still holds it.
DataProvider OpenNd2(const std::string& path);

// An OlympusReader over one OIR or VSI file, after its OpenFile. Without the
// Olympus library, or for a file it refuses, the reader is unopened
// (OlympusReader::IsOpen false, the reason in GetLastError); the provider
// still holds it.
DataProvider OpenOlympus(const std::string& path);
