// The system's own DICOM file parser: walks the element stream of one file
// (explicit or implicit VR, little or big endian), keeps the attributes the
// volume reader needs in a DICOMFileInfo and locates the pixel data so that
// raw or encoded bytes can be read straight from the file. Decoding
// JPEG-family pixel data is left to DCMTK and J2KDecoder (DICOMReader).
//
// Every length and size read from a file is checked against the bytes the
// file holds before it is used: a short, truncated or hostile file is refused
// (false), never read past its end, and no allocation exceeds the file.
// The parser neither throws nor logs: file-series detection probes many
// files that are not DICOM; callers that care log what they were given.
//
// Ownership: DICOMFileInfo is a plain value. Thread safety: the parser keeps
// no state between calls; any number of threads may parse at once.
#pragma once

#include <glm/vec3.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace SB {
class IFile;
}

// The value representation of an element as the parser codes it. Explicit
// representations that are not in the table (and "UN" itself) give TYPE_UN.
enum DICOM_eType : int32_t {
    TYPE_AE = 0,
    TYPE_AS = 1,
    TYPE_AT = 2,
    TYPE_CS = 3,
    TYPE_DA = 4,
    TYPE_DS = 5,
    TYPE_DT = 6,
    TYPE_FL = 7,
    TYPE_FD = 8,
    TYPE_IS = 9,
    TYPE_LO = 10,
    TYPE_LT = 11,
    TYPE_OB = 12,
    TYPE_OW = 13,
    TYPE_OF = 14,
    TYPE_PN = 15,
    TYPE_SH = 16,
    TYPE_SL = 17,
    TYPE_SQ = 18,
    TYPE_SS = 19,
    TYPE_ST = 20,
    TYPE_TM = 21,
    TYPE_UI = 22,
    TYPE_UL = 23,
    TYPE_US = 24,
    TYPE_UT = 25,
    TYPE_UN = 26,
    TYPE_Implicit = 27,
};

// The names of the codes above, "AE" to "UN" and then "Implicit".
extern const char* const k_dicomValueRepresentations[28];

// The attributes of one DICOM file, as the parser reads them.
class DICOMFileInfo {
public:
    // Zero numbers, false flags, empty strings.
    DICOMFileInfo();
    // The values a parse starts from: one component, one frame, aspect 1.
    explicit DICOMFileInfo(const std::string& path);

    // Pixel data: m_iDataSize bytes from m_iOffsetToData, resized to fit.
    // False when the file cannot be opened or does not hold those bytes.
    bool GetData(std::vector<uint8_t>& data) const;
    // `size` bytes from m_iOffsetToData + extraOffset into the start of data,
    // which must already hold them. False when the file cannot be opened or
    // does not hold the bytes.
    bool GetData(std::vector<uint8_t>& data, uint64_t size, uint64_t extraOffset) const;
    // The bytes from m_iOffsetToData to the end of the file (a JPEG 2000
    // codestream and whatever follows it).
    bool GetJ2kData(std::vector<uint8_t>& data) const;
    // The data of the encapsulated pixel data's fragments, in file order, the
    // basic offset table left out. False when the pixel data are not
    // encapsulated or the fragments do not lie within the file.
    bool GetEncapsulatedFragments(std::vector<std::vector<uint8_t>>& fragments) const;

    uint64_t GetOffsetToData() const { return m_iOffsetToData; }
    uint64_t GetDataSize() const { return m_iDataSize; }
    // Sets the offset and recomputes the size from the image shape.
    void SetOffsetToData(uint64_t offset);
    // Bytes of all frames of uncompressed pixel data: columns x rows x
    // frames x components x Bits Allocated / 8 (0 for negative fields).
    uint64_t GetExpectedDataSize() const;

    // Whether the file states a rescale value, and whether it reads as a
    // finite number.
    enum class Rescale : uint8_t { Absent, Stated, Unreadable };

    bool m_bSigned = false;
    // Rescale Intercept and Rescale Slope (the file's values are stored x
    // slope + intercept); read only where m_rescaleIntercept and
    // m_rescaleSlope say Stated.
    float m_fBias = 0.0f;
    float m_fScale = 0.0f;
    Rescale m_rescaleIntercept = Rescale::Absent;
    Rescale m_rescaleSlope = Rescale::Absent;
    float m_fWindowWidth = 0.0f; // stored negated
    float m_fWindowCenter = 0.0f;
    float m_fSliceLocation = 0.0f; // stored negated
    int32_t m_iComponentCount = 0;
    int32_t m_iSeries = 0;
    glm::vec3 m_fvPatientPosition{0.0f, 0.0f, 0.0f};
    // Columns, rows, frames.
    glm::ivec3 m_ivSize{0, 0, 0};
    // Column spacing (x), row spacing (y), slice thickness (z); a value too
    // large for a float is infinite, text that is no number 0.
    glm::vec3 m_fvfAspect{0.0f, 0.0f, 0.0f};
    // Which of them the file states at all.
    glm::bvec3 m_aspectStated{false, false, false};
    int32_t m_iAllocated = 0;
    int32_t m_iStored = 0;
    int32_t m_iPlanarConfig = 0;
    bool m_bIsBigEndian = false;
    bool m_bIsJPEGEncoded = false;
    bool m_isJ2K = false;
    std::string m_strAcquDate;
    std::string m_strAcquTime;
    std::string m_strModality;
    // Series Instance UID (0020,000E); empty when the file has none.
    std::string m_strSeriesUID;
    std::string m_strDesc;
    std::string m_strFileName;
    int32_t m_iImageIndex = 0;
    bool m_hasImageIndex = false;
    // Offsets are 64-bit: a multi-frame file may pass 4 GiB.
    uint64_t m_iOffsetToData = 0;
    uint64_t m_iDataSize = 0;
    // Where the items of encapsulated pixel data start (the pixel data
    // element's value); 0 when the pixel data are not encapsulated.
    uint64_t m_iOffsetToItems = 0;
};

namespace DICOMParser {

// The reason Parse gives for a file whose data set holds no pixel data at
// all (a DICOMDIR, a report): a DICOM object, but no image.
extern const char* const kNoPixelData;

// The largest spacing or thickness taken as a voxel size: beyond it a
// position in the volume would overflow what a float holds.
constexpr float kLargestSpacing = 1e30f;

// True for a spacing or thickness that can size a voxel: finite, above 0 and
// at most kLargestSpacing. Other stated values are not written into the
// aspect.
bool IsUsableSpacing(float spacing);

// Parses the file at path into info (which starts from DICOMFileInfo(path)).
// True when the file was parsed, its pixel data located within the file, and
// it describes a non-empty image. Pixel Spacing and Slice Thickness met are
// also written into *aspect when it is given (x column spacing, y row
// spacing, z thickness). On false, info holds what was read so far and
// *reason (when given) says what was wrong.
bool Parse(const std::string& path, DICOMFileInfo& info, glm::vec3* aspect = nullptr,
           std::string* reason = nullptr);
// The same over an open stream; info.m_strFileName is left as it is.
bool Parse(const SB::IFile& file, DICOMFileInfo& info, glm::vec3* aspect = nullptr, std::string* reason = nullptr);

} // namespace DICOMParser
