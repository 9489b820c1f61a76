// J2KDecoder: decodes a raw JPEG 2000 codestream (J2K, not the JP2 file
// format) held in memory into one interleaved plane, the form in which the
// DICOM reader hands out its planes. DICOM files with a JPEG 2000 transfer
// syntax carry their pixel data this way.
//
// Result: a DICOMReader::Description that owns its samples: m_dataType UINT8
// or UINT16, m_channels = m_colorchannels = the component count (4 at most),
// m_width and m_height of the first component, m_depth 1, m_bitDepth 8 or 16,
// and m_pData holding height rows of width pixels, components interleaved.
// 12-bit codestreams are scaled to 8 bits (4095 -> 255); signed data are
// raised so that the plane's smallest sample becomes 0.
//
// Errors: every failure throws std::logic_error with a message saying what
// failed ("input data is null", "Components have different sizes or
// precisions.", the library's own message for a corrupt codestream, ...).
// Library errors and warnings are logged as well.
//
// Ownership: the input bytes stay the caller's and are only read during the
// call. Thread safety: stateless; every call has its own stream, codec and
// image, so calls may run on any number of threads at once.
#pragma once

#include "volumesources/DICOMReader.h"

#include <cstddef>
#include <cstdint>

struct opj_image; // OpenJPEG's decoded image (opj_image_t)

namespace J2KDecoder {

// Decodes `length` bytes of codestream starting at `data`.
DICOMReader::Description DecodeFromMemory(const uint8_t* data, size_t length);

// Converts an image decoded by OpenJPEG into a plane. A null image or one
// without components gives a description without data; components whose
// size or precision differ from the first one's are refused (throws).
DICOMReader::Description ConvertImage(const opj_image* image);

} // namespace J2KDecoder
