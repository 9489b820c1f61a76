/*
 * Reads and writes a narration record: format version, build number, two lists, a duration, then
 * the recording and the preview as embedded files. Reading takes two passes: FirstBadField
 * measures the record from the stream's position, then the stream goes back and the fields are
 * transferred. SerialiseFields serves both directions, so writing and reading share one order. A
 * failed read is logged and leaves a default record.
 */
#include "libraries/NarrationFile.h"

#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <string>

namespace {

SB::FileHandle NewEmbeddedFile()
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
}

std::string StreamName(const SB::FileHandle& file)
{
    const std::string path = SB::PathToUtf8(file.GetPath());
    return path.empty() ? std::string("(memory)") : path;
}

// Walks the layout from the stream's position, reading only the counts and
// lengths and stepping over what they announce. Empty when the bytes hold a
// whole record, else what failed. Allocates nothing that a stored number
// decides.
std::string FirstBadField(const SB::FileHandle& file)
{
    const size_t size = file.GetSize();
    const auto left = [&]() -> uint64_t {
        // A position past the end counts as nothing left; the unsigned subtraction would otherwise
        // wrap to a huge number.
        const size_t position = file.Tell();
        return position < size ? size - position : 0;
    };
    const auto skip = [&](uint64_t bytes) {
        // Tested before the seek, so a refused length leaves the position right behind it and the
        // messages below can state how many bytes were left.
        if (bytes > left())
            return false;
        file.Seek(file.Tell() + static_cast<size_t>(bytes));
        return true;
    };

    // The order and widths from here on must match SerialiseFields. The shortest record that
    // passes, with empty lists and empty files, has 2 + 4 + 4 + 4 + 4 + 8 + 8 = 34 bytes.
    uint16_t formatVersion = 0;
    if (!file.ReadUInt16(formatVersion))
        return "the format version is cut off";
    uint32_t minBuildNumber = 0;
    if (!file.ReadUInt(minBuildNumber))
        return "the build number is cut off";
    for (const char* list : {"project names", "supplementary file paths"}) {
        int32_t count = 0;
        if (!file.ReadInt(count))
            return std::string("the count of the ") + list + " is cut off";
        // Each entry needs at least its 4-byte length, so with 40 bytes left a count of 10 passes
        // and 11 is refused before the loop starts. The sign is tested first because the cast
        // would turn a negative count into a huge one.
        if (count < 0 || static_cast<uint64_t>(count) > left() / 4)
            return "the count of the " + std::string(list) + " (" + std::to_string(count) +
                   ") does not fit in the " + std::to_string(left()) + " bytes left";
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            if (!file.ReadInt(length))
                return std::string("the length of one of the ") + list + " is cut off";
            if (length < 0 || !skip(static_cast<uint64_t>(length)))
                return "one of the " + std::string(list) + " claims " + std::to_string(length) + " bytes of the " +
                       std::to_string(left()) + " left";
        }
    }
    int32_t duration = 0;
    if (!file.ReadInt(duration))
        return "the duration is cut off";
    for (const char* embedded : {"recording", "preview"}) {
        uint64_t length = 0;
        if (!file.ReadUInt64(length))
            return std::string("the length of the ") + embedded + " is cut off";
        if (!skip(length))
            return "the " + std::string(embedded) + " claims " + std::to_string(length) + " bytes of the " +
                   std::to_string(left()) + " left";
    }
    // Bytes behind the preview are not looked at, so other data may follow the record.
    return std::string();
}

// A target for an embedded file's bytes: a fresh memory file unless the
// record's own one is empty and writable.
void PrepareTarget(SB::FileHandle& target)
{
    // A file that already holds bytes is swapped for a new one, so nothing of an earlier recording
    // or preview is left behind the new bytes.
    if (!target.Valid() || target.GetSize() != 0)
        target = NewEmbeddedFile();
}

} // namespace

// A new record starts with empty memory files for the recording and the preview, which
// PrepareTarget can use as they are.
NarrationFile::Narration::Narration() : recording(NewEmbeddedFile()) {}

NarrationFile::NarrationFile() : preview(NewEmbeddedFile()) {}

bool NarrationFile::Read(const SB::FileHandle& file, NarrationFile& record)
{
    if (!file.Valid()) {
        Print(LOG_ERROR, "The narration file %s is unreadable: it is not open", StreamName(file).c_str());
        record = NarrationFile();
        return false;
    }
    // The record may start anywhere in the stream, so the rewind goes to this position and not to
    // 0. After a fault the stream stays where the walk stopped.
    const size_t start = file.Tell();
    const std::string fault = FirstBadField(file);
    if (!fault.empty()) {
        Print(LOG_ERROR, "The narration file %s is unreadable: %s", StreamName(file).c_str(), fault.c_str());
        record = NarrationFile();
        return false;
    }
    // Measured whole: the reads below meet no short field.
    file.Seek(start);
    PrepareTarget(record.narration.recording);
    PrepareTarget(record.preview);
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    SerialiseFields(stream, record);
    return true;
}

// Transfers only the fields ahead of the two embedded files, whose contents stay empty in
// `record`. The whole record is still measured first: a preview that is cut off fails here just as
// in Read.
bool NarrationFile::ReadHead(const SB::FileHandle& file, NarrationFile& record)
{
    record = NarrationFile();
    if (!file.Valid()) {
        Print(LOG_ERROR, "The narration file %s is unreadable: it is not open", StreamName(file).c_str());
        return false;
    }
    const size_t start = file.Tell();
    const std::string fault = FirstBadField(file);
    if (!fault.empty()) {
        Print(LOG_ERROR, "The narration file %s is unreadable: %s", StreamName(file).c_str(), fault.c_str());
        return false;
    }
    file.Seek(start);
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    // These transfers repeat the start of SerialiseFields and must keep its order.
    SB::TransferField(stream, record.header.formatVersion);
    SB::TransferField(stream, record.header.minBuildNumber);
    SB::TransferField(stream, record.projectNames);
    SB::TransferField(stream, record.supplementaryFilePaths);
    SB::TransferField(stream, record.narration.narrationDurationSeconds);
    return true;
}

// The order of these lines is the file layout. A field added, moved or resized here needs the same
// change in FirstBadField, and in ReadHead when it comes before the recording; otherwise the check
// would take its counts and lengths from the wrong offsets.
void SerialiseFields(SB::SerialisationStream& stream, NarrationFile& record)
{
    SB::TransferField(stream, record.header.formatVersion);
    SB::TransferField(stream, record.header.minBuildNumber);
    SB::TransferField(stream, record.projectNames);
    SB::TransferField(stream, record.supplementaryFilePaths);
    SB::TransferField(stream, record.narration.narrationDurationSeconds);
    SB::TransferField(stream, record.narration.recording);
    SB::TransferField(stream, record.preview);
}

namespace SB {

void Serialiser<NarrationFile>::Write(SerialisationStream& stream, const NarrationFile& value)
{
    // The routine only reads the record when the stream writes.
    SerialiseFields(stream, const_cast<NarrationFile&>(value));
}

void Serialiser<NarrationFile>::Read(SerialisationStream& stream, NarrationFile& value)
{
    // Goes through the measuring Read rather than straight to SerialiseFields, starting at the
    // file's current position; on failure `value` becomes a default record.
    NarrationFile::Read(stream.GetFile(), value);
}

} // namespace SB
