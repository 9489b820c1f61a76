/*
 * Reads the header of a DICOM file into a DICOMFileInfo and finds where its pixel bytes start,
 * without decoding them. A ParseRun settles the encoding, from the file meta information or the
 * first element, then walks the elements in file order, keeping a few attributes, until it meets
 * the pixel data. That step needs the image size gathered before it, so the order of the walk
 * matters. Stream guards reads against the file's end, and the first failure reason travels back
 * to the caller. Afterwards the DICOMFileInfo getters reopen the file by name and read from the
 * offsets the parse stored.
 */
#include "volumesources/DICOMParser.h"

#include "foundation/DiskFile.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

// IsKnownVR casts a position in this table to DICOM_eType, so the order here must match the enum.
// The last entry stands for "no representation in the file" and is not compared: the search stops
// before TYPE_Implicit.
const char* const k_dicomValueRepresentations[28] = {
    "AE", "AS", "AT", "CS", "DA", "DS", "DT", "FL", "FD", "IS", "LO", "LT", "OB", "OW",
    "OF", "PN", "SH", "SL", "SQ", "SS", "ST", "TM", "UI", "UL", "US", "UT", "UN", "Implicit",
};

namespace {

// A length field with this value states no size: the value runs until a delimitation tag. It must
// be tested before a length is used to skip or allocate.
constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint16_t kItemGroup = 0xFFFE;
constexpr uint16_t kItem = 0xE000;
constexpr uint16_t kItemDelimitation = 0xE00D;
constexpr uint16_t kSequenceDelimitation = 0xE0DD;
constexpr uint16_t kPixelDataGroup = 0x7FE0;
constexpr uint16_t kPixelData = 0x0010;
// The attributes kept are a few short strings and numbers; anything longer
// is not a value a conforming file holds, and reading it would let a hostile
// length decide how much memory a probe takes.
constexpr uint32_t kMaxKeptValueLength = 64 * 1024;
// Nested sequences recurse; real data sets nest a handful of levels.
constexpr int kMaxSequenceNesting = 64;

uint16_t Swap16(uint16_t v)
{
    return static_cast<uint16_t>((v >> 8) | (v << 8));
}

uint32_t Swap32(uint32_t v)
{
    return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

// Built from single bytes, so neither the host's byte order nor the alignment of p matters: the
// bytes 08 00 give 0x0008. Big-endian values are loaded this way too and swapped afterwards.
uint16_t LoadLE16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t LoadLE32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Explicit value representations whose header carries two reserved bytes and
// a 32-bit length. OB, OW, OF, SQ, UT and UN from the start; the others were
// added to the standard later and would otherwise desynchronise the walk.
bool HasLongLength(const char vr[2])
{
    static const char* const kLong[] = {"OB", "OW", "OF", "SQ", "UT", "UN", "OD", "OL", "OV", "UC", "UR", "SV", "UV"};
    for (const char* name : kLong)
        if (vr[0] == name[0] && vr[1] == name[1])
            return true;
    return false;
}

// True for representations in the table and for the later long-length ones. For those outside the
// table, such as OD, type is left untouched, so the caller must set a fallback before the call.
bool IsKnownVR(const char vr[2], DICOM_eType* type = nullptr)
{
    for (int i = 0; i < TYPE_Implicit; ++i) {
        if (vr[0] == k_dicomValueRepresentations[i][0] && vr[1] == k_dicomValueRepresentations[i][1]) {
            if (type)
                *type = static_cast<DICOM_eType>(i);
            return true;
        }
    }
    return HasLongLength(vr);
}

// Strips padding at both ends, then one leading plus sign: DICOM number strings may carry it, but
// std::from_chars does not accept it. "+1.5 " becomes "1.5". The result is a view into the
// caller's text.
std::string_view Trim(std::string_view text)
{
    auto isPad = [](char c) { return c == ' ' || c == '\0' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isPad(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isPad(text.back()))
        text.remove_suffix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return text;
}

// Decimal and integer strings are read independently of the process locale:
// a host running under a decimal-comma locale must read "0.5" as 0.5.
// False (value untouched) unless the whole text is one finite number.
bool ReadFiniteFloat(std::string_view text, float& value)
{
    text = Trim(text);
    float read = 0.0f;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), read);
    // from_chars stops at the first character it cannot use, so the end pointer must be compared:
    // "1.5x" is refused rather than read as 1.5. It also accepts "inf" and "nan", which the finite
    // test turns away.
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(read))
        return false;
    value = read;
    return true;
}

// An empty value states nothing (some writers keep the element, empty).
DICOMFileInfo::Rescale ReadRescale(std::string_view text, float& value)
{
    if (Trim(text).empty())
        return DICOMFileInfo::Rescale::Absent;
    return ReadFiniteFloat(text, value) ? DICOMFileInfo::Rescale::Stated : DICOMFileInfo::Rescale::Unreadable;
}

// Lenient where ReadFiniteFloat is strict: trailing text is ignored ("12abc" gives 12), and text
// that is no number or is beyond a float's range gives 0. It therefore suits only values for which
// 0 does no harm.
float TextToFloat(std::string_view text)
{
    text = Trim(text);
    float value = 0.0f;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() ? value : 0.0f;
}

// A spacing or thickness as stated: a value beyond what a float holds
// becomes an infinite one (not 0, as TextToFloat gives), so that it is
// named as what it is; text that is no number gives 0.
float SpacingFromText(std::string_view text)
{
    text = Trim(text);
    double value = 0.0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow and underflow with the same error, so the text itself has to
    // tell them apart. With an exponent its sign decides: "1e999" is huge, "1e-999" is 0. Without
    // one, a nonzero digit before the point means huge.
    if (result.ec == std::errc::result_out_of_range) {
        // Too small a magnitude lands here too (a negative exponent, or no
        // whole part): it is 0 then.
        const bool negative = !text.empty() && text.front() == '-';
        const size_t exponent = text.find_first_of("eE");
        // Either search may return npos, the largest size_t; min then picks the other position,
        // and substr with npos takes the whole text.
        const std::string_view whole = text.substr(0, std::min(exponent, text.find('.')));
        const bool huge = exponent != std::string_view::npos
                              ? text.substr(exponent + 1).find('-') == std::string_view::npos
                              : whole.find_first_of("123456789") != std::string_view::npos;
        if (!huge)
            return 0.0f;
        return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    if (result.ec != std::errc())
        return 0.0f;
    if (std::fabs(value) > double(std::numeric_limits<float>::max()))
        return value < 0.0 ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

// Reads the leading integer and ignores the rest, so "3.7" gives 3. The 64-bit intermediate lets
// values outside the 32-bit range be clamped instead of wrapped: "3000000000" gives 2147483647.
// Text without a number, or beyond 64 bits, gives 0.
int32_t TextToInt(std::string_view text)
{
    text = Trim(text);
    int64_t value = 0;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc())
        return 0;
    return static_cast<int32_t>(
        std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Splits a multi-valued string at its backslashes. The result holds at least one part, even for
// empty text, and callers index [0] relying on that. The parts are views into text, so they are
// valid only while the string behind it is unchanged.
std::vector<std::string_view> SplitValues(std::string_view text)
{
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\\', start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// A read cursor over one file that refuses every read, skip and seek that
// would leave the file.
class Stream {
public:
    explicit Stream(const SB::IFile& file) : m_file(file), m_size(file.GetSize()) { m_file.Seek(0); }

    uint64_t Size() const { return m_size; }
    uint64_t Position() const { return m_position; }
    uint64_t Remaining() const { return m_size - m_position; }

    bool Read(void* buffer, uint64_t count)
    {
        if (count > Remaining())
            return false;
        if (count == 0)
            return true;
        if (!m_file.Read(static_cast<char*>(buffer), static_cast<size_t>(count))) {
            // A failed read may have moved the file's position; seeking back keeps it equal to
            // m_position, so the caller may go on from where it was.
            m_file.Seek(static_cast<size_t>(m_position));
            return false;
        }
        m_position += count;
        return true;
    }

    bool Skip(uint64_t count)
    {
        if (count > Remaining())
            return false;
        return SeekTo(m_position + count);
    }

    // A refused seek leaves the position as it was. The position m_size itself is allowed: it is
    // where the stream stands after the last byte has been consumed.
    bool SeekTo(uint64_t position)
    {
        if (position > m_size)
            return false;
        m_position = position;
        m_file.Seek(static_cast<size_t>(position));
        return true;
    }

    bool ReadU16(uint16_t& value, bool bigEndian)
    {
        uint8_t b[2];
        if (!Read(b, 2))
            return false;
        value = LoadLE16(b);
        if (bigEndian)
            value = Swap16(value);
        return true;
    }

    bool ReadU32(uint32_t& value, bool bigEndian)
    {
        uint8_t b[4];
        if (!Read(b, 4))
            return false;
        value = LoadLE32(b);
        if (bigEndian)
            value = Swap32(value);
        return true;
    }

private:
    const SB::IFile& m_file;
    uint64_t m_size;
    uint64_t m_position = 0;
};

// length is the number as written in the file and may be kUndefinedLength; valueStart is the file
// offset of the first value byte, directly after the header.
struct ElementHeader {
    uint16_t group = 0;
    uint16_t element = 0;
    DICOM_eType type = TYPE_UN;
    uint32_t length = 0;
    uint64_t valueStart = 0;

    bool Is(uint16_t g, uint16_t e) const { return group == g && element == e; }
    bool Undefined() const { return length == kUndefinedLength; }
};

// How a transfer syntax encodes the elements and the pixels. jpeg marks compressed pixel data in
// general and is set for JPEG 2000 too; j2k narrows it, so code must test both to tell the two
// apart.
struct TransferSyntax {
    const char* uid;
    bool implicit;
    bool bigEndian;
    bool jpeg;
    bool j2k;
};

// The identifiers are compared whole, not by prefix: the first one is a prefix of all the others.
// The compressed entries have implicit and bigEndian false because DICOM encodes their elements as
// explicit VR little endian.
const TransferSyntax kTransferSyntaxes[] = {
    {"1.2.840.10008.1.2", true, false, false, false},
    {"1.2.840.10008.1.2.1", false, false, false, false},
    {"1.2.840.10008.1.2.2", false, true, false, false},
    {"1.2.840.10008.1.2.4.50", false, false, true, false},
    {"1.2.840.10008.1.2.4.51", false, false, true, false},
    {"1.2.840.10008.1.2.4.55", false, false, true, false},
    {"1.2.840.10008.1.2.4.57", false, false, true, false},
    {"1.2.840.10008.1.2.4.58", false, false, true, false},
    {"1.2.840.10008.1.2.4.70", false, false, true, false},
    {"1.2.840.10008.1.2.4.80", false, false, true, false},
    {"1.2.840.10008.1.2.4.81", false, false, true, false},
    {"1.2.840.10008.1.2.4.90", false, false, true, true},
    {"1.2.840.10008.1.2.4.91", false, false, true, true},
};

// One parse of one file: the stream, the data set's encoding and the
// reason of a failure.
class ParseRun {
public:
    ParseRun(const SB::IFile& file, DICOMFileInfo& info, glm::vec3* aspect)
        : m_stream(file), m_info(info), m_aspect(aspect)
    {
    }

    bool Run();
    const std::string& Reason() const { return m_reason; }

private:
    // Returns false so that callers can report and leave in one statement. The first reason wins:
    // an outer caller that fails in turn does not hide the inner cause. Code that recovers from a
    // failure or wants another reason must clear m_reason first.
    bool Fail(std::string reason)
    {
        if (m_reason.empty())
            m_reason = std::move(reason);
        return false;
    }

    bool ReadMetaInformation();
    bool DetectEncodingWithoutMeta();
    bool WalkDataSet();
    bool KeepAttribute(const ElementHeader& header);
    bool LocatePixelData(const ElementHeader& header);
    bool SearchPixelData(uint64_t expected);
    bool FindFirstFragment(uint64_t& fragmentStart);

    bool ReadHeaderElemStart(ElementHeader& header, bool implicit, bool bigEndian);
    bool ReadHeaderElemStart(ElementHeader& header) { return ReadHeaderElemStart(header, m_implicit, m_bigEndian); }
    bool GetUInt(const ElementHeader& header, DICOM_eType type, int32_t& value);
    bool ParseUndefLengthSequence(bool implicit, bool bigEndian, int nesting);
    bool ReadSizedElement(const ElementHeader& header);
    bool SkipUnusedElement(const ElementHeader& header);

    Stream m_stream;
    DICOMFileInfo& m_info;
    glm::vec3* m_aspect;
    bool m_implicit = false;
    bool m_bigEndian = false;
    std::string m_scratch;
    std::string m_reason;
};

// Reads one element header and leaves the stream on the first byte of its value. Three forms
// exist: tag and 32-bit length without a representation (8 bytes), tag, representation and 16-bit
// length (8 bytes), and tag, representation, two reserved bytes and 32-bit length (12 bytes).
// Taking the wrong form would misplace every element after it.
bool ParseRun::ReadHeaderElemStart(ElementHeader& header, bool implicit, bool bigEndian)
{
    uint8_t tag[4];
    if (!m_stream.Read(tag, 4))
        return Fail("the file ends inside an element header");
    header.group = LoadLE16(tag);
    header.element = LoadLE16(tag + 2);
    // The file meta information is explicit VR little endian whatever the
    // data set uses.
    if (header.group == 0x0002) {
        implicit = false;
        bigEndian = false;
    } else if (bigEndian) {
        header.group = Swap16(header.group);
        header.element = Swap16(header.element);
    }

    // Item and delimitation tags never carry a value representation.
    if (implicit || header.group == kItemGroup) {
        header.type = TYPE_Implicit;
        if (!m_stream.ReadU32(header.length, bigEndian))
            return Fail("the file ends inside an element header");
        header.valueStart = m_stream.Position();
        return true;
    }

    char vr[2];
    if (!m_stream.Read(vr, 2))
        return Fail("the file ends inside an element header");
    // TYPE_UN is the fallback for letters that IsKnownVR does not find in its table. The width of
    // the length below is decided from the letters, not from this type, because a type of TYPE_UN
    // may come with either width.
    header.type = TYPE_UN;
    IsKnownVR(vr, &header.type);
    if (HasLongLength(vr)) {
        uint8_t reserved[2];
        if (!m_stream.Read(reserved, 2) || !m_stream.ReadU32(header.length, bigEndian))
            return Fail("the file ends inside an element header");
    } else {
        uint16_t length = 0;
        if (!m_stream.ReadU16(length, bigEndian))
            return Fail("the file ends inside an element header");
        header.length = length;
    }
    header.valueStart = m_stream.Position();
    return true;
}

// Reads the whole value into m_scratch, replacing what was there, and leaves the stream at the
// next element. The length is checked before the resize, so a corrupt length cannot cause a large
// allocation.
bool ParseRun::ReadSizedElement(const ElementHeader& header)
{
    if (header.Undefined() || header.length > kMaxKeptValueLength)
        return Fail("an attribute's value is too long");
    m_scratch.resize(header.length);
    if (!m_stream.Read(m_scratch.data(), header.length))
        return Fail("an attribute's value runs past the end of the file");
    return true;
}

bool ParseRun::SkipUnusedElement(const ElementHeader& header)
{
    if (header.Undefined())
        return ParseUndefLengthSequence(m_implicit, m_bigEndian, 0);
    if (!m_stream.Skip(header.length))
        return Fail("an element's value runs past the end of the file");
    return true;
}

// Consumes the whole value, whatever its length, so the walk stays on the
// element boundaries; reads the first value of a binary number.
bool ParseRun::GetUInt(const ElementHeader& header, DICOM_eType type, int32_t& value)
{
    if (!ReadSizedElement(header))
        return false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(m_scratch.data());
    // A value representation the walk could not know (explicit "UN") holds
    // the binary number as it would be encoded.
    if (type == TYPE_UN)
        type = header.length == 4 ? TYPE_UL : (header.length == 2 ? TYPE_US : TYPE_UN);
    switch (type) {
    case TYPE_IS:
    case TYPE_DS:
    // Text is the reading for an unstated type. Series and image number rely on it in implicit
    // data sets, as they pass header.type unchanged.
    case TYPE_Implicit:
        value = TextToInt(m_scratch);
        break;
    case TYPE_UL:
    case TYPE_SL:
        if (header.length >= 4) {
            uint32_t v = LoadLE32(bytes);
            // In a big-endian file the bytes 00 00 02 00 load as 0x00020000 and swap to
            // 0x00000200, which is 512. Values from 2^31 up come out negative, and
            // GetExpectedDataSize answers a negative size with 0.
            value = static_cast<int32_t>(m_bigEndian ? Swap32(v) : v);
        } else {
            value = 0;
        }
        break;
    case TYPE_US:
        if (header.length >= 2) {
            uint16_t v = LoadLE16(bytes);
            value = m_bigEndian ? Swap16(v) : v;
        } else {
            value = 0;
        }
        break;
    case TYPE_SS:
        if (header.length >= 2) {
            uint16_t v = LoadLE16(bytes);
            // The cast to 16 bits signed restores the sign before widening: FF FF gives -1, not
            // 65535.
            value = static_cast<int16_t>(m_bigEndian ? Swap16(v) : v);
        } else {
            value = 0;
        }
        break;
    default:
        value = 0;
        break;
    }
    return true;
}

// Skips a sequence (or any element) of undefined length up to its Sequence
// Delimitation; nothing inside is kept. Items of defined length are stepped
// over whole.
bool ParseRun::ParseUndefLengthSequence(bool implicit, bool bigEndian, int nesting)
{
    if (nesting > kMaxSequenceNesting)
        return Fail("sequences are nested too deeply");
    // Counts the open items of undefined length. Items with a stated length are skipped whole and
    // do not count. An undefined item raises it to 1, its elements are then allowed, and its Item
    // Delimitation brings it back to 0.
    int depth = 0;
    for (;;) {
        const uint64_t tagStart = m_stream.Position();
        uint16_t group = 0, element = 0;
        uint32_t length = 0;
        if (!m_stream.ReadU16(group, bigEndian) || !m_stream.ReadU16(element, bigEndian))
            return Fail("a sequence runs past the end of the file");
        if (group == kItemGroup) {
            if (!m_stream.ReadU32(length, bigEndian))
                return Fail("a sequence runs past the end of the file");
            if (element == kSequenceDelimitation)
                return true;
            // The delimitation's length field has already been read above and is ignored, but it
            // had to be consumed to reach the next tag.
            if (element == kItemDelimitation) {
                --depth;
            } else if (element == kItem) {
                if (length == kUndefinedLength)
                    ++depth;
                else if (!m_stream.Skip(length))
                    return Fail("a sequence item runs past the end of the file");
            } else {
                return Fail("an unknown item tag inside a sequence");
            }
            continue;
        }
        if (depth <= 0)
            return Fail("an element outside an item of a sequence");
        // The tag was read only to tell items from ordinary elements. The header reader expects to
        // start at the tag, so the stream goes back to it.
        m_stream.SeekTo(tagStart);
        ElementHeader header;
        if (!ReadHeaderElemStart(header, implicit, bigEndian))
            return false;
        if (header.Undefined()) {
            // A sequence of unknown representation is encoded implicit VR
            // little endian, whatever the data set uses.
            const bool unknown = header.type == TYPE_UN;
            if (!ParseUndefLengthSequence(unknown || implicit, !unknown && bigEndian, nesting + 1))
                return false;
        } else if (!m_stream.Skip(header.length)) {
            return Fail("an element inside a sequence runs past the end of the file");
        }
    }
}

// Starts right after "DICM" and leaves the stream on the first element of the data set. The
// encoding found here governs how everything after it is read.
bool ParseRun::ReadMetaInformation()
{
    bool haveSyntax = false;
    for (;;) {
        // Looks at the next group without consuming it. The first element outside group 0002
        // belongs to the data set and must be read again with that set's own encoding.
        uint8_t peek[2];
        const uint64_t start = m_stream.Position();
        if (!m_stream.Read(peek, 2))
            return Fail("the file ends inside the file meta information");
        m_stream.SeekTo(start);
        if (LoadLE16(peek) != 0x0002)
            break;
        ElementHeader header;
        if (!ReadHeaderElemStart(header, false, false))
            return false;
        // The stated group length is checked for its form and then skipped; the end of the group
        // is found by the look-ahead above.
        if (header.element == 0x0000) {
            if (header.length != 4)
                return Fail("the file meta information group length is not 4 bytes long");
            if (!m_stream.Skip(4))
                return Fail("the file ends inside the file meta information");
        } else if (header.element == 0x0010) {
            if (!ReadSizedElement(header))
                return false;
            std::string uid = m_scratch;
            // The padding must go before the comparison, since std::string counts a trailing NUL
            // as a character: "1.2.840.10008.1.2" has 17 characters and is stored as 18.
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            const TransferSyntax* found = nullptr;
            for (const TransferSyntax& syntax : kTransferSyntaxes)
                if (uid == syntax.uid)
                    found = &syntax;
            if (!found)
                return Fail("unsupported transfer syntax \"" + uid + "\"");
            m_implicit = found->implicit;
            m_bigEndian = found->bigEndian;
            m_info.m_bIsBigEndian = found->bigEndian;
            m_info.m_bIsJPEGEncoded = found->jpeg;
            m_info.m_isJ2K = found->j2k;
            haveSyntax = true;
        } else if (header.Undefined()) {
            return Fail("an element of undefined length in the file meta information");
        } else if (!m_stream.Skip(header.length)) {
            return Fail("the file ends inside the file meta information");
        }
    }
    // Without a transfer syntax the data set is taken to be explicit VR
    // little endian, the encoding of the meta information itself.
    (void)haveSyntax;
    return true;
}

// A data set without preamble and meta information: implicit VR little
// endian unless the first element shows a value representation, and its
// first element must belong to group 0008.
bool ParseRun::DetectEncodingWithoutMeta()
{
    uint8_t head[6];
    if (!m_stream.Read(head, 6))
        return Fail("the file is too short");
    m_stream.SeekTo(0);
    // After the four tag bytes, an explicit header has two letters here, an implicit one the low
    // half of its length. 08 00 05 00 "CS" is therefore explicit, and 08 00 05 00 0A 00 implicit.
    const char vr[2] = {static_cast<char>(head[4]), static_cast<char>(head[5])};
    const bool explicitVR = IsKnownVR(vr);
    if (LoadLE16(head) == 0x0008) {
        m_implicit = !explicitVR;
        m_bigEndian = false;
        return true;
    }
    // Group 0008 written big endian is 00 08, which loads as 0x0800 and swaps back to 0x0008. The
    // representation is required as well, because DICOM's big-endian encoding is explicit.
    if (Swap16(LoadLE16(head)) == 0x0008 && explicitVR) {
        m_implicit = false;
        m_bigEndian = true;
        m_info.m_bIsBigEndian = true;
        return true;
    }
    return Fail("not a DICOM file: no \"DICM\" and the first element is not of group 0008");
}

// Stores the attribute if it is one of those kept, and otherwise skips it. Either way a true
// result means that the whole value was consumed and the stream stands on the next header; a new
// case must keep to this or the walk loses its place.
bool ParseRun::KeepAttribute(const ElementHeader& header)
{
    DICOMFileInfo& info = m_info;
    int32_t number = 0;
    switch (header.group) {
    case 0x0008:
        switch (header.element) {
        case 0x0022:
        case 0x0032:
        case 0x0060:
        case 0x1030: {
            if (!ReadSizedElement(header))
                return false;
            std::string& field = header.element == 0x0022   ? info.m_strAcquDate
                                 : header.element == 0x0032 ? info.m_strAcquTime
                                 : header.element == 0x0060 ? info.m_strModality
                                                            : info.m_strDesc;
            field = m_scratch;
            return true;
        }
        }
        break;
    case 0x0018:
        if (header.element == 0x0050) {
            if (!ReadSizedElement(header))
                return false;
            const float thickness = SpacingFromText(m_scratch);
            info.m_fvfAspect.z = thickness;
            info.m_aspectStated.z = true;
            // info records the thickness as stated, even an unusable one, so that it can be
            // reported. The caller's aspect changes only for a usable value and otherwise keeps
            // what it held.
            if (m_aspect && DICOMParser::IsUsableSpacing(thickness))
                m_aspect->z = thickness;
            return true;
        }
        break;
    case 0x0020:
        switch (header.element) {
        case 0x000E: {
            if (!ReadSizedElement(header))
                return false;
            // A UID is padded to an even length with a NUL.
            std::string uid = m_scratch;
            while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' '))
                uid.pop_back();
            info.m_strSeriesUID = uid;
            return true;
        }
        case 0x0011:
            if (!GetUInt(header, header.type, number))
                return false;
            info.m_iSeries = number;
            return true;
        case 0x0013:
            if (!GetUInt(header, header.type, number))
                return false;
            info.m_iImageIndex = number;
            info.m_hasImageIndex = true;
            return true;
        case 0x0032: {
            if (!ReadSizedElement(header))
                return false;
            auto parts = SplitValues(m_scratch);
            // Takes at most three coordinates; those missing from the text keep their earlier
            // values.
            for (size_t i = 0; i < 3 && i < parts.size(); ++i)
                info.m_fvPatientPosition[static_cast<int>(i)] = TextToFloat(parts[i]);
            return true;
        }
        case 0x1041:
            if (!ReadSizedElement(header))
                return false;
            info.m_fSliceLocation = -TextToFloat(m_scratch);
            return true;
        }
        break;
    case 0x0028: {
        // Implicit data sets do not say how a number is encoded: the image
        // attributes are binary except Number of Frames, which is text.
        const DICOM_eType binary = m_implicit ? TYPE_US : header.type;
        switch (header.element) {
        case 0x0002:
        case 0x0006:
        case 0x0010:
        case 0x0011:
        case 0x0100:
        case 0x0101:
        case 0x0103: {
            if (!GetUInt(header, binary, number))
                return false;
            switch (header.element) {
            case 0x0002: info.m_iComponentCount = number; break;
            case 0x0006: info.m_iPlanarConfig = number; break;
            case 0x0010: info.m_ivSize.y = number; break;
            case 0x0011: info.m_ivSize.x = number; break;
            case 0x0100: info.m_iAllocated = number; break;
            case 0x0101: info.m_iStored = number; break;
            case 0x0103: info.m_bSigned = number == 1; break;
            }
            return true;
        }
        case 0x0008:
            if (!GetUInt(header, m_implicit ? TYPE_IS : header.type, number))
                return false;
            info.m_ivSize.z = number;
            return true;
        case 0x0030: {
            // Pixel Spacing holds the spacing between rows (the extent along
            // y) first, then the spacing between columns (along x).
            if (!ReadSizedElement(header))
                return false;
            auto parts = SplitValues(m_scratch);
            const float rowSpacing = SpacingFromText(parts[0]);
            // A single value serves both directions. With "0.5\0.7" the row spacing 0.5 goes to y
            // and the column spacing 0.7 to x.
            const float columnSpacing = parts.size() > 1 ? SpacingFromText(parts[1]) : rowSpacing;
            info.m_fvfAspect.x = columnSpacing;
            info.m_fvfAspect.y = rowSpacing;
            info.m_aspectStated.x = info.m_aspectStated.y = true;
            if (m_aspect) {
                if (DICOMParser::IsUsableSpacing(columnSpacing))
                    m_aspect->x = columnSpacing;
                if (DICOMParser::IsUsableSpacing(rowSpacing))
                    m_aspect->y = rowSpacing;
            }
            return true;
        }
        case 0x1050:
        case 0x1051:
        case 0x1052:
        case 0x1053: {
            if (!ReadSizedElement(header))
                return false;
            // These attributes may list several values, and only the first is used. The view
            // points into m_scratch, not into the temporary vector, so it outlives this statement.
            const std::string_view text = SplitValues(m_scratch)[0];
            const float value = TextToFloat(text);
            switch (header.element) {
            case 0x1050: info.m_fWindowCenter = value; break;
            case 0x1051: info.m_fWindowWidth = -value; break;
            // The rescale changes what every value means: kept only when
            // the file states it as a number, and said to be stated even
            // when it cannot be read, so that the reader can refuse it.
            case 0x1052: info.m_rescaleIntercept = ReadRescale(text, info.m_fBias); break;
            case 0x1053: info.m_rescaleSlope = ReadRescale(text, info.m_fScale); break;
            }
            return true;
        }
        }
        break;
    }
    }
    return SkipUnusedElement(header);
}

// Ends at the first top-level pixel data element; attributes stored after it are not read.
bool ParseRun::WalkDataSet()
{
    for (;;) {
        ElementHeader header;
        if (!ReadHeaderElemStart(header)) {
            // Whatever stopped the header read, running out of elements means that there was no
            // pixel data. The recorded reason is cleared, since Fail would otherwise keep it in
            // place of this fixed text.
            m_reason.clear();
            return Fail(DICOMParser::kNoPixelData);
        }
        // Must come before the test for undefined length: encapsulated pixel data has one itself
        // and would be skipped like a sequence.
        if (header.Is(kPixelDataGroup, kPixelData))
            return LocatePixelData(header);
        if (header.Undefined()) {
            const bool unknown = header.type == TYPE_UN;
            if (!ParseUndefLengthSequence(unknown || m_implicit, !unknown && m_bigEndian, 0))
                return false;
            continue;
        }
        // Skips a sequence of stated length whole, so that attributes inside its items are not
        // taken for those of the image. Implicit data sets do not mark sequences, and
        // KeepAttribute skips them there as tags it does not keep.
        if (header.type == TYPE_SQ) {
            if (!SkipUnusedElement(header))
                return false;
            continue;
        }
        if (!KeepAttribute(header))
            return false;
    }
}

// The start of the first fragment of encapsulated pixel data, the basic
// offset table skipped.
bool ParseRun::FindFirstFragment(uint64_t& fragmentStart)
{
    bool tableSeen = false;
    for (;;) {
        uint16_t group = 0, element = 0;
        uint32_t length = 0;
        if (!m_stream.ReadU16(group, false) || !m_stream.ReadU16(element, false) || !m_stream.ReadU32(length, false))
            return Fail("encapsulated pixel data run past the end of the file");
        if (group != kItemGroup || element != kItem || length == kUndefinedLength)
            return Fail("encapsulated pixel data hold no fragment");
        if (tableSeen) {
            if (length > m_stream.Remaining())
                return Fail("a pixel data fragment runs past the end of the file");
            fragmentStart = m_stream.Position();
            return true;
        }
        tableSeen = true;
        if (!m_stream.Skip(length))
            return Fail("the basic offset table runs past the end of the file");
    }
}

// Turns the pixel data header into m_iOffsetToData. Compressed data are located by their start
// marker, uncompressed data by comparing the element's length with the size that the attributes
// imply.
bool ParseRun::LocatePixelData(const ElementHeader& header)
{
    DICOMFileInfo& info = m_info;
    const uint64_t expected = info.GetExpectedDataSize();
    // This is the size of the uncompressed image, also when the pixel data are compressed; the
    // compressed length is not stored.
    info.m_iDataSize = expected;
    if (expected == 0)
        return Fail("the image has no columns, rows, frames, samples or bits allocated");

    if (info.m_bIsJPEGEncoded) {
        uint64_t searchStart = header.valueStart;
        if (header.Undefined()) {
            // Recorded only for encapsulated data, so that GetEncapsulatedFragments can walk the
            // items again from here, offset table included. It points at the first item header,
            // whereas m_iOffsetToData points into a fragment.
            info.m_iOffsetToItems = header.valueStart;
            if (!FindFirstFragment(searchStart))
                return false;
        }
        // The codestream starts at its first marker: start of image (FF D8)
        // for the JPEG processes, start of codestream (FF 4F) for JPEG 2000.
        const uint8_t marker = info.m_isJ2K ? 0x4F : 0xD8;
        m_stream.SeekTo(searchStart);
        uint8_t pair[2];
        while (m_stream.Read(pair, 2)) {
            if (pair[0] == 0xFF && pair[1] == marker) {
                // The two marker bytes have been consumed, and the offset must include them: a
                // decoder expects the stream to begin with its marker.
                info.m_iOffsetToData = m_stream.Position() - 2;
                return true;
            }
        }
        return Fail(info.m_isJ2K ? "no JPEG 2000 codestream in the pixel data" : "no JPEG image in the pixel data");
    }

    if (header.Undefined())
        return Fail("encapsulated pixel data under an uncompressed transfer syntax");
    // A longer element holds the image followed by padding.
    if (header.length >= expected && expected > 0) {
        info.m_iOffsetToData = header.valueStart;
        // Written as a subtraction because valueStart is at most the file size, whereas adding
        // expected to it could overflow.
        if (expected > m_stream.Size() - header.valueStart)
            return Fail("the pixel data run past the end of the file");
        return true;
    }
    return SearchPixelData(expected);
}

// The pixel data element does not have the size the image needs: look for a
// later pixel data element of that size, else take the file's last bytes.
bool ParseRun::SearchPixelData(uint64_t expected)
{
    uint16_t word = 0;
    while (m_stream.ReadU16(word, m_bigEndian)) {
        if (word != kPixelDataGroup)
            continue;
        // The word found may be the group of a tag, so the stream returns to its start and the
        // header is read in full.
        m_stream.SeekTo(m_stream.Position() - 2);
        ElementHeader header;
        if (!ReadHeaderElemStart(header))
            break;
        const bool binary = header.type == TYPE_OB || header.type == TYPE_OW || header.type == TYPE_OF ||
                            header.type == TYPE_Implicit;
        if (binary && header.length == expected && expected <= m_stream.Remaining()) {
            m_info.m_iOffsetToData = header.valueStart;
            return true;
        }
        // Another element of the pixel data group is stepped over and the search goes on after it.
        // Anything else ends the search and leaves the fallback below.
        if (header.group != kPixelDataGroup || header.Undefined() || !m_stream.Skip(header.length))
            break;
    }
    // A failed header read may have left a reason. It must not survive if the fallback succeeds,
    // nor replace the message below if that fails.
    m_reason.clear();
    if (expected == 0 || expected > m_stream.Size())
        return Fail("the file does not hold the image's pixel data");
    // For example, a file of 10000 bytes and an image of 8192 give offset 1808. The check above
    // keeps the subtraction from wrapping.
    m_info.m_iOffsetToData = m_stream.Size() - expected;
    return true;
}

bool ParseRun::Run()
{
    DICOMFileInfo& info = m_info;
    // Number of Frames is optional, so an image that does not state it has one frame. Without this
    // the expected size could be 0 and the pixel data refused.
    info.m_ivSize.z = 1;
    // The 128-byte preamble and the four letters "DICM" take 132 bytes. Files without a preamble
    // must reach this length too.
    if (m_stream.Size() <= 131)
        return Fail("the file is too short for a DICOM file");

    char magic[4];
    if (!m_stream.SeekTo(128) || !m_stream.Read(magic, 4))
        return Fail("cannot read the file");
    if (std::memcmp(magic, "DICM", 4) == 0) {
        if (!ReadMetaInformation())
            return false;
    } else {
        m_stream.SeekTo(0);
        if (!DetectEncodingWithoutMeta())
            return false;
    }
    if (!WalkDataSet())
        return false;
    if (info.m_ivSize.x <= 0 || info.m_ivSize.y <= 0 || info.m_ivSize.z <= 0)
        return Fail("the image has no columns, rows or frames");
    return true;
}

// Opens the file anew for this one read. destination must have room for size bytes. Comparing
// offset first keeps the subtraction from wrapping; a range that passes the end fails instead of
// being cut short.
bool ReadRange(const std::string& path, uint64_t offset, uint64_t size, uint8_t* destination)
{
    SB::DiskFile file(path, SB::IFile::FILE_READ);
    if (!file.Valid())
        return false;
    const uint64_t fileSize = file.GetSize();
    if (offset > fileSize || size > fileSize - offset)
        return false;
    if (size == 0)
        return true;
    file.Seek(static_cast<size_t>(offset));
    return file.Read(reinterpret_cast<char*>(destination), static_cast<size_t>(size));
}

// Gives 0 for a missing path, a directory or an error, without throwing, so callers can treat
// these cases like an empty file.
uint64_t FileSize(const std::string& path)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return 0;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<uint64_t>(size);
}

} // namespace

DICOMFileInfo::DICOMFileInfo() = default;

// These values stand when the file does not state the attribute: scale 1, one component, one frame
// and equal spacing. Columns and rows start at 0, so GetExpectedDataSize gives 0 until both are
// known.
DICOMFileInfo::DICOMFileInfo(const std::string& path)
    : m_fScale(1.0f), m_iComponentCount(1), m_ivSize(0, 0, 1), m_fvfAspect(1.0f, 1.0f, 1.0f), m_strFileName(path)
{
}

// 512 columns by 512 rows with one component, one frame and 16 bits allocated give 262144 samples
// and 524288 bytes. A missing or negative factor gives 0, which LocatePixelData refuses.
uint64_t DICOMFileInfo::GetExpectedDataSize() const
{
    if (m_ivSize.x <= 0 || m_ivSize.y <= 0 || m_ivSize.z <= 0 || m_iComponentCount <= 0 || m_iAllocated <= 0)
        return 0;
    // At most 2^16 x 2^16 x 2^31 x 2^31 x 2^31 bits overflows 64 bits only for
    // absurd component counts and bit depths; those are clamped by the
    // checks against the file size that follow every use.
    const uint64_t columns = static_cast<uint64_t>(m_ivSize.x);
    const uint64_t rows = static_cast<uint64_t>(m_ivSize.y);
    const uint64_t frames = static_cast<uint64_t>(m_ivSize.z);
    const uint64_t components = static_cast<uint64_t>(std::min(m_iComponentCount, 4));
    const uint64_t bits = static_cast<uint64_t>(std::min(m_iAllocated, 64));
    const uint64_t samples = columns * rows * components; // < 2^34
    // Tests by division, as the product itself could wrap to a small number that looks valid. The
    // largest value returned instead exceeds the size of a real file, so the later range checks
    // turn it down.
    if (frames > std::numeric_limits<uint64_t>::max() / (samples * bits))
        return std::numeric_limits<uint64_t>::max();
    return samples * bits * frames / 8;
}

// The size is computed from the fields as they are at this moment; dimensions, components and bits
// allocated must be set before the call.
void DICOMFileInfo::SetOffsetToData(uint64_t offset)
{
    m_iOffsetToData = offset;
    m_iDataSize = GetExpectedDataSize();
}

// Gives the stored bytes as they are, without swapping their order or applying the rescale. The
// range is checked before the resize, so a size that the file cannot hold allocates nothing.
bool DICOMFileInfo::GetData(std::vector<uint8_t>& data) const
{
    const uint64_t fileSize = FileSize(m_strFileName);
    if (m_iOffsetToData > fileSize || m_iDataSize > fileSize - m_iOffsetToData)
        return false;
    data.resize(static_cast<size_t>(m_iDataSize));
    return ReadRange(m_strFileName, m_iOffsetToData, m_iDataSize, data.data());
}

// Reads part of the data into the front of a buffer that the caller has already sized; it is not
// resized here. extraOffset counts from the start of the pixel data: with frames of 524288 bytes,
// that value reaches the second frame.
bool DICOMFileInfo::GetData(std::vector<uint8_t>& data, uint64_t size, uint64_t extraOffset) const
{
    if (size > data.size())
        return false;
    if (extraOffset > std::numeric_limits<uint64_t>::max() - m_iOffsetToData)
        return false;
    return ReadRange(m_strFileName, m_iOffsetToData + extraOffset, size, data.data());
}

// Reads from the start of the codestream to the end of the file, because its length is not
// recorded. The buffer may therefore hold bytes that follow the codestream.
bool DICOMFileInfo::GetJ2kData(std::vector<uint8_t>& data) const
{
    const uint64_t fileSize = FileSize(m_strFileName);
    if (m_iOffsetToData >= fileSize)
        return false;
    const uint64_t size = fileSize - m_iOffsetToData;
    data.resize(static_cast<size_t>(size));
    return ReadRange(m_strFileName, m_iOffsetToData, size, data.data());
}

// Walks the items again from m_iOffsetToItems, where 0 means that the parse met no encapsulated
// data. It succeeds only when a Sequence Delimitation follows at least one fragment; after a
// failure, fragments may still hold those read so far.
bool DICOMFileInfo::GetEncapsulatedFragments(std::vector<std::vector<uint8_t>>& fragments) const
{
    fragments.clear();
    if (m_iOffsetToItems == 0)
        return false;
    SB::DiskFile file(m_strFileName, SB::IFile::FILE_READ);
    if (!file.Valid())
        return false;
    Stream stream(file);
    if (!stream.SeekTo(m_iOffsetToItems))
        return false;
    bool tableSeen = false;
    for (;;) {
        uint16_t group = 0, element = 0;
        uint32_t length = 0;
        if (!stream.ReadU16(group, false) || !stream.ReadU16(element, false) || !stream.ReadU32(length, false))
            return false;
        if (group == kItemGroup && element == kSequenceDelimitation)
            return !fragments.empty();
        // The length is compared with what is left of the file before the fragment is allocated.
        if (group != kItemGroup || element != kItem || length > stream.Remaining())
            return false;
        if (!tableSeen) {
            tableSeen = true;
            stream.Skip(length);
            continue;
        }
        std::vector<uint8_t> fragment(length);
        if (!stream.Read(fragment.data(), length))
            return false;
        fragments.push_back(std::move(fragment));
    }
}

namespace DICOMParser {

const char* const kNoPixelData = "the data set ends before the pixel data";

// Also turns away what SpacingFromText returns for bad input: 0 for text that is no number and
// infinity for a value out of range.
bool IsUsableSpacing(float spacing)
{
    return std::isfinite(spacing) && spacing > 0.0f && spacing <= kLargestSpacing;
}

// Both aspect and reason may be null, and reason is written only on failure. Apart from the frame
// count, info is not reset: fields that the file does not state keep what they held. m_strFileName
// is not set here, yet the getters of info need it.
bool Parse(const SB::IFile& file, DICOMFileInfo& info, glm::vec3* aspect, std::string* reason)
{
    ParseRun run(file, info, aspect);
    const bool ok = run.Run();
    if (!ok && reason)
        *reason = run.Reason();
    return ok;
}

bool Parse(const std::string& path, DICOMFileInfo& info, glm::vec3* aspect, std::string* reason)
{
    // Stored before parsing because the getters reopen the file by this name to fetch the pixel
    // data.
    info.m_strFileName = path;
    info.m_ivSize.z = 1;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        if (reason)
            *reason = "no such file";
        return false;
    }
    SB::DiskFile file(path, SB::IFile::FILE_READ);
    if (!file.Valid()) {
        if (reason)
            *reason = "cannot open the file";
        return false;
    }
    return Parse(file, info, aspect, reason);
}

} // namespace DICOMParser
