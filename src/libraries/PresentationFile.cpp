/*
 * Builds presentation records and moves them between memory and disk. Reading makes two passes
 * over the same bytes: LayoutWalker measures the layout from the stream's position, then the
 * stream is put back and SerialiseFields fills a fresh record. Writing uses the same
 * SerialiseFields, so one field order serves both directions, while LayoutWalker repeats that
 * order by hand and has to change with it. Save lays a record out in memory before it touches the
 * disk, and CreateNewFile chains the title check, MakeNew and Save.
 */
#include "libraries/PresentationFile.h"

#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/SafeSave.h"

#include <iomanip>
#include <sstream>
#include <string_view>

namespace {

// Each call makes a stream of its own, so records built by the default constructors share no
// embedded file until one is copied.
SB::FileHandle NewPresentationEmbeddedFile()
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
}

std::string PresentationStreamName(const SB::FileHandle& file)
{
    const std::string path = SB::PathToUtf8(file.GetPath());
    return path.empty() ? std::string("(memory)") : path;
}

// Walks the layout from the stream's position, reading only the counts and
// lengths and stepping over what they announce. Empty when the bytes hold a
// whole record, else what failed. Allocates nothing that a stored number
// decides.
class LayoutWalker {
public:
    // Keeps a reference to the handle, which must outlive the walker, and takes the size once, so
    // the file must not change length during the walk. The walk moves the handle's own position;
    // the caller has to put it back.
    explicit LayoutWalker(const SB::FileHandle& file) : m_file(file), m_size(file.GetSize()) {}

    // Follows the field order of SerialiseFields and TransferNarrations and stops at the first
    // field that fails. A field added, moved or resized there needs the same change here, or sound
    // files are refused and bad ones get through.
    std::string FirstBadField()
    {
        uint16_t formatVersion = 0;
        if (!m_file.ReadUInt16(formatVersion))
            return "the format version is cut off";
        uint32_t minBuildNumber = 0;
        if (!m_file.ReadUInt(minBuildNumber))
            return "the build number is cut off";
        for (const char* text : {"title", "author", "creation date", "description"})
            if (!SkipString(text))
                return m_fault;
        int32_t count = 0;
        // The second argument is the least an element can take on disk. An empty tag is still its
        // 4-byte length.
        if (!ReadCount("tags", 4, count))
            return m_fault;
        for (int32_t i = 0; i < count; ++i)
            if (!SkipString("tag"))
                return m_fault;
        if (!SkipEmbedded("preview"))
            return m_fault;
        // Three strings, each at least a 4-byte length: 3 x 4 = 12.
        if (!ReadCount("projects", 12, count))
            return m_fault;
        for (int32_t i = 0; i < count; ++i)
            for (const char* text : {"project name", "project hash", "project url"})
                if (!SkipString(text))
                    return m_fault;
        // A name length of 4, a format of 4 and an embedded length of 8 make 16.
        if (!ReadCount("supplementary files", 16, count))
            return m_fault;
        for (int32_t i = 0; i < count; ++i) {
            int32_t format = 0;
            if (!SkipString("supplementary file name"))
                return m_fault;
            if (!m_file.ReadInt(format))
                return "the format of a supplementary file is cut off";
            if (!SkipEmbedded("supplementary file"))
                return m_fault;
        }
        // The version just read from the file decides the shape of the narrations. Without
        // thumbnails the least is 4 + 4 + 8 = 16 bytes; the thumbnail's own length adds 8 and
        // makes it 24.
        const bool thumbnails = PresentationFile::HasThumbnails(formatVersion);
        if (!ReadCount("narrations", thumbnails ? 24 : 16, count))
            return m_fault;
        for (int32_t i = 0; i < count; ++i) {
            int32_t duration = 0;
            if (!SkipString("narration name"))
                return m_fault;
            if (!m_file.ReadInt(duration))
                return "the duration of a narration is cut off";
            if (!SkipEmbedded("narration recording"))
                return m_fault;
            if (thumbnails && !SkipEmbedded("narration thumbnail"))
                return m_fault;
        }
        // Bytes after the last narration are not looked at, so a record may be followed by other
        // data in the same stream.
        return std::string();
    }

private:
    uint64_t Left() const
    {
        // A position beyond the end gives 0; the plain unsigned subtraction would wrap round to a
        // huge number.
        const size_t position = m_file.Tell();
        return position < m_size ? m_size - position : 0;
    }
    bool Skip(uint64_t bytes)
    {
        // The test comes before the seek, so a refused skip leaves the position where it was. At
        // position 90 of 100, Skip(10) moves to the end, while Skip(11) returns false and stays at
        // 90. The bound also means the cast to size_t loses nothing.
        if (bytes > Left())
            return false;
        m_file.Seek(m_file.Tell() + static_cast<size_t>(bytes));
        return true;
    }
    bool ReadCount(const char* list, uint64_t leastElementBytes, int32_t& count)
    {
        if (!m_file.ReadInt(count)) {
            m_fault = std::string("the count of the ") + list + " is cut off";
            return false;
        }
        // Dividing the bytes left avoids the overflow that multiplying the count could bring. With
        // 40 bytes left and elements of at least 12, 40 / 12 = 3, so a count of 3 passes and 4 is
        // refused. This also bounds the loops in FirstBadField by the size of the file.
        if (count < 0 || static_cast<uint64_t>(count) > Left() / leastElementBytes) {
            m_fault = "the count of the " + std::string(list) + " (" + std::to_string(count) +
                      ") does not fit in the " + std::to_string(Left()) + " bytes left";
            return false;
        }
        return true;
    }
    bool SkipString(const char* what)
    {
        int32_t length = 0;
        if (!m_file.ReadInt(length)) {
            m_fault = std::string("the length of the ") + what + " is cut off";
            return false;
        }
        // A negative length is caught before the cast to unsigned. A length of 0 is a legal empty
        // string. Since a failed Skip does not move, Left() in the message is what remained right
        // after the length.
        if (length < 0 || !Skip(static_cast<uint64_t>(length))) {
            m_fault = "the " + std::string(what) + " claims " + std::to_string(length) + " bytes of the " +
                      std::to_string(Left()) + " left";
            return false;
        }
        return true;
    }
    // The length is unsigned, so there is no negative case as in SkipString. The embedded bytes
    // are stepped over without a look at their content: a preview that is no picture still passes
    // here.
    bool SkipEmbedded(const char* what)
    {
        uint64_t length = 0;
        if (!m_file.ReadUInt64(length)) {
            m_fault = std::string("the length of the ") + what + " is cut off";
            return false;
        }
        if (!Skip(length)) {
            m_fault = "the " + std::string(what) + " claims " + std::to_string(length) + " bytes of the " +
                      std::to_string(Left()) + " left";
            return false;
        }
        return true;
    }

    const SB::FileHandle& m_file;
    const size_t m_size;
    std::string m_fault;
};

// The narrations' count and elements; the thumbnail only for the versions
// that store it.
void TransferNarrations(SB::SerialisationStream& stream, PresentationFile& record)
{
    // When reading, this relies on the header having been transferred already. A narration cannot
    // tell by itself whether its thumbnail is stored, which is why the list is handled here with
    // the whole record at hand.
    const bool thumbnails = PresentationFile::HasThumbnails(record.header.formatVersion);
    std::vector<PresentationFile::Narration>& narrations = record.narrations;
    if (stream.IsWriting()) {
        // The loop is bounded by the count WriteCount returns, not by narrations.size(), to keep
        // the elements in step with it.
        const size_t count = SB::detail::WriteCount(stream, narrations.size());
        for (size_t i = 0; i < count; ++i) {
            PresentationFile::Narration& narration = narrations[i];
            SB::TransferField(stream, narration.narrationName);
            SB::TransferField(stream, narration.narrationDurationSeconds);
            SB::TransferField(stream, narration.narrationRecording);
            // A record read from a version 1 file keeps that version, so thumbnails put into it
            // later are dropped on writing unless formatVersion is raised first.
            if (thumbnails)
                SB::TransferField(stream, narration.narrationThumbnail);
        }
        return;
    }
    int count = 0;
    // The least sizes are the same 16 and 24 that LayoutWalker uses; the two places must agree.
    if (!SB::detail::ReadCount(stream, count, thumbnails ? 24 : 16))
        return;
    // New elements come from Narration's constructor, with a recording and a thumbnail stream of
    // their own ready to be filled. Elements already in the list would keep their old handles, so
    // the record should start out empty.
    narrations.resize(static_cast<size_t>(count));
    for (PresentationFile::Narration& narration : narrations) {
        SB::TransferField(stream, narration.narrationName);
        SB::TransferField(stream, narration.narrationDurationSeconds);
        SB::TransferField(stream, narration.narrationRecording);
        if (thumbnails)
            SB::TransferField(stream, narration.narrationThumbnail);
    }
}

} // namespace

PresentationFile::SupplementaryFile::SupplementaryFile() : file(NewPresentationEmbeddedFile()) {}

PresentationFile::Narration::Narration()
    : narrationRecording(NewPresentationEmbeddedFile()), narrationThumbnail(NewPresentationEmbeddedFile())
{
}

Raster PresentationFile::Narration::GetRaster() const
{
    // Checked first, because an empty stream is the ordinary state of a narration without a
    // thumbnail and nothing can be read from it.
    if (!narrationThumbnail.Valid() || narrationThumbnail.GetSize() == 0)
        return Raster();
    narrationThumbnail.Seek(0);
    Raster raster;
    SB::ReadFromFile(narrationThumbnail, raster);
    // Although the method is const, it moves the position of a stream that copies of this
    // narration share. Rewinding lets the next reader start at the first byte.
    narrationThumbnail.Seek(0);
    return raster;
}

PresentationFile::PresentationFile() : preview(NewPresentationEmbeddedFile()) {}

bool PresentationFile::Read(const SB::FileHandle& file, PresentationFile& record)
{
    // Reset before the first check, so both failure returns below leave a default record, whatever
    // the caller passed in.
    record = PresentationFile();
    if (!file.Valid()) {
        Print(LOG_ERROR, "The presentation file %s is unreadable: it is not open", PresentationStreamName(file).c_str());
        return false;
    }
    // The start need not be 0. LayoutWalker moves the same position that the real read uses, so it
    // is remembered here and restored after the walk.
    const size_t start = file.Tell();
    const std::string fault = LayoutWalker(file).FirstBadField();
    if (!fault.empty()) {
        Print(LOG_ERROR, "The presentation file %s is unreadable: %s", PresentationStreamName(file).c_str(), fault.c_str());
        return false;
    }
    // Measured whole: the reads below meet no short field, and go into the
    // fresh record's own embedded files, shared with nobody.
    file.Seek(start);
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    SerialiseFields(stream, record);
    return true;
}

// Separators of both kinds are refused whatever the platform, so a title cannot reach into another
// folder. PresentationLibrary also passes whole file names such as "Talk.vxp", which are judged by
// the same rules.
bool PresentationFile::IsValidTitle(const std::string& title)
{
    return !title.empty() && title != "." && title != ".." && title.find('/') == std::string::npos &&
           title.find('\\') == std::string::npos && title.find('\0') == std::string::npos;
}

std::string PresentationFile::FormatCreationDate(std::time_t time)
{
    std::tm utc{};
    // gmtime_r fills the local struct instead of a static buffer shared with other callers. The Z
    // in the format is a plain letter, and is true only because the time was broken down as UTC:
    // time 0 gives "1970-01-01T00:00:00Z".
    gmtime_r(&time, &utc);
    std::ostringstream text;
    text << std::put_time(&utc, "%Y-%m-%dT%TZ");
    return text.str();
}

SB::Path PresentationFile::PathForTitle(const std::string& title)
{
    // The extension is appended to the text, not swapped in, so "Talk.v2" becomes "Talk.v2.vxp"
    // and keeps its dot. The title is not checked here; CreateNewFile does that first.
    return SB::Path(kFolder) / SB::PathFromUtf8(title + kExtension);
}

PresentationFile PresentationFile::MakeNew(const std::string& title, const std::string& author,
                                           const std::string& description, int minBuildNumber,
                                           const std::vector<NarrationProject>& projects,
                                           const std::vector<SupplementaryFile>& files,
                                           const std::vector<Narration>& narrations)
{
    // Tags and preview stay as the constructor left them. Copying the lists copies their handles,
    // so the new record reads the same embedded streams as the caller's.
    PresentationFile record;
    record.header.formatVersion = kFormatVersion;
    record.header.minBuildNumber = static_cast<uint32_t>(minBuildNumber);
    record.header.title = title;
    record.header.author = author;
    record.header.description = description;
    record.header.creationDateString = FormatCreationDate(std::time(nullptr));
    record.projects = projects;
    record.files = files;
    record.narrations = narrations;
    return record;
}

bool PresentationFile::Save(const PresentationFile& record, const SB::Path& path, int location)
{
    const SB::Path absolute = SB::FileSystem::GetWritePath(path, static_cast<SB::Location::Type>(location));
    // An empty result means there is no place to write to, and the function ends before any
    // serialising.
    if (absolute.empty()) {
        Print(LOG_ERROR, "The presentation %s cannot be written there", SB::PathToUtf8(path).c_str());
        return false;
    }
    // The whole record is laid out in memory first: the embedded files are
    // read from their start, which moves their shared positions only.
    SB::FileHandle memory(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(memory, record);
    // The view borrows the memory file's buffer: memory must stay alive and unchanged until
    // SaveFileSafely returns.
    const std::string_view bytes(memory.GetPointerConst(), memory.GetSize());
    if (!SB::SaveFileSafely(absolute, bytes)) {
        Print(LOG_ERROR, "The presentation %s could not be written", SB::PathToUtf8(absolute).c_str());
        return false;
    }
    return true;
}

bool PresentationFile::CreateNewFile(const std::string& title, const std::string& author,
                                     const std::string& description, int minBuildNumber,
                                     const std::vector<NarrationProject>& projects,
                                     const std::vector<SupplementaryFile>& files,
                                     const std::vector<Narration>& narrations)
{
    // Has to come before PathForTitle, which would turn a title with a separator into a path
    // outside the library folder.
    if (!IsValidTitle(title)) {
        Print(LOG_ERROR, "\"%s\" cannot name a presentation file; nothing was written", title.c_str());
        return false;
    }
    const PresentationFile record =
        MakeNew(title, author, description, minBuildNumber, projects, files, narrations);
    return Save(record, PathForTitle(title), SB::Location::ProgramData);
}

void SerialiseFields(SB::SerialisationStream& stream, PresentationFile::NarrationProject& project)
{
    SB::TransferField(stream, project.name);
    SB::TransferField(stream, project.hash);
    SB::TransferField(stream, project.url);
}

// The order here is the order on disk, for both directions, and matches the walker's loop over
// supplementary files.
void SerialiseFields(SB::SerialisationStream& stream, PresentationFile::SupplementaryFile& file)
{
    SB::TransferField(stream, file.name);
    SB::TransferField(stream, file.format);
    SB::TransferField(stream, file.file);
}

void SerialiseFields(SB::SerialisationStream& stream, PresentationFile& record)
{
    // The version goes first because TransferNarrations, at the end, reads it from the record to
    // decide on thumbnails.
    SB::TransferField(stream, record.header.formatVersion);
    SB::TransferField(stream, record.header.minBuildNumber);
    SB::TransferField(stream, record.header.title);
    SB::TransferField(stream, record.header.author);
    SB::TransferField(stream, record.header.creationDateString);
    SB::TransferField(stream, record.header.description);
    SB::TransferField(stream, record.tags);
    SB::TransferField(stream, record.preview);
    SB::TransferField(stream, record.projects);
    SB::TransferField(stream, record.files);
    TransferNarrations(stream, record);
}

namespace SB {

void Serialiser<PresentationFile>::Write(SerialisationStream& stream, const PresentationFile& value)
{
    // The routine only reads the record when the stream writes.
    SerialiseFields(stream, const_cast<PresentationFile&>(value));
}

void Serialiser<PresentationFile>::Read(SerialisationStream& stream, PresentationFile& value)
{
    // Goes through the checked read on the stream's underlying file. The result is dropped, so a
    // caller on this route learns of a failure from the log and the default record.
    PresentationFile::Read(stream.GetFile(), value);
}

} // namespace SB
