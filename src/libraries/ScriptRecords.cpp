/*
 * Does the disk work for ScriptRecords that does not depend on the record type: it finds or makes
 * the folder, lists scripts, opens the records file up to its first record, and replaces that
 * file. Failures to make the folder or to read or write the records file are logged under the
 * owner's name.
 */
#include "libraries/ScriptRecords.h"

#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <filesystem>
#include <system_error>

namespace Libraries {

namespace {

constexpr SB::Location::Type kScriptsLocation = SB::Location::ProgramData;

} // namespace

// Returns false even when the folder was just made, so that Reload stops there with an empty list
// and writes no records file.
bool ScriptFolder::FolderExists() const
{
    if (SB::FileSystem::IsDirectory(folder, kScriptsLocation))
        return true;
    const SB::Path absolute = SB::FileSystem::GetAbsolutePath(folder, kScriptsLocation);
    std::error_code error;
    std::filesystem::create_directories(absolute, error);
    if (error)
        Print(LOG_ERROR, "%s: the folder %s could not be made: %s", owner, absolute.string().c_str(),
              error.message().c_str());
    return false;
}

std::vector<std::string> ScriptFolder::ScanNames() const
{
    std::vector<std::string> files;
    SB::FileSystem::GetFileList(
        SB::FileSystem::GetAbsolutePath(folder, kScriptsLocation).string() + "/*" + extension, files);
    std::vector<std::string> names;
    names.reserve(files.size());
    // Only the last extension is cut: "a.b.py" gives the name "a.b".
    for (const std::string& file : files)
        names.push_back(SB::Path(file).stem().string());
    return names;
}

bool ScriptFolder::OpenRecords(SB::FileHandle& file, int32_t& count) const
{
    file = SB::FileSystem::OpenFile(recordsFile, SB::IFile::FILE_READ, kScriptsLocation);
    if (!file.Valid()) {
        Print(LOG_ERROR, "%s: %s could not be opened; the list is empty.", owner, recordsFile);
        return false;
    }
    // Checked first because reading the count needs four bytes.
    if (file.GetSize() < sizeof(int32_t)) {
        Print(LOG_ERROR, "%s: %s holds no count; the list is empty.", owner, recordsFile);
        return false;
    }
    // Reading the count moves the file on to the first record, where Reload's own stream over the
    // same handle continues.
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    SB::Deserialise(stream, count);
    if (count < 0) {
        Print(LOG_ERROR, "%s: %s gives %d records; none were read.", owner, recordsFile, count);
        return false;
    }
    return true;
}

// With two strings per record this asks for 8 bytes: 8 left may be a record of two empty strings,
// 7 left cannot be one.
bool ScriptFolder::HasRecordLeft(const SB::FileHandle& file) const
{
    // Every record takes at least its strings' lengths.
    return file.GetSize() - file.Tell() >= textsPerRecord * sizeof(int32_t);
}

void ScriptFolder::ReportShortRecords(int32_t count, size_t held) const
{
    Print(LOG_ERROR, "%s: %s gives %d records but holds %zu; those were kept.", owner, recordsFile, count, held);
}

void ScriptFolder::DeleteScript(const std::string& name) const
{
    // The name is joined as it stands, so the caller must have made sure that it is a plain file
    // name.
    SB::FileSystem::Delete(std::string(folder) + "/" + name + extension, kScriptsLocation);
}

bool ScriptFolder::WriteRecords(std::string_view bytes, size_t count) const
{
    const SB::Path path = SB::FileSystem::GetWritePath(recordsFile, kScriptsLocation);
    if (SB::SaveFileSafely(path, bytes)) {
        // Set after each save, since saving puts a new file in the old one's place.
        SB::FileSystem::GrantAllUsersFilePermission(path);
        return true;
    }
    Print(LOG_ERROR, "%s: the records file %s was not written; the list holds %zu scripts.", owner,
          path.string().c_str(), count);
    return false;
}

} // namespace Libraries
