#include "libraries/TeleprompterScriptLibrary.h"

#include "libraries/LibraryPaths.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/SafeSave.h"

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr SB::Location::Type kTeleprompterScripts = SB::Location::ProgramData;

// The value's serialised bytes, written whole in place of the file at `path`
// of the program-data location.
template <typename T>
bool SaveScriptFile(const std::string& path, const T& value)
{
    SB::FileHandle memory(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(memory, value);
    const SB::Path target = SB::FileSystem::GetWritePath(path, kTeleprompterScripts);
    if (!SB::SaveFileSafely(target, std::string_view(memory.GetPointerConst(), memory.GetSize())))
        return false;
    SB::FileSystem::GrantAllUsersFilePermission(target);
    return true;
}

} // namespace

void SerialiseFields(SB::SerialisationStream& stream, ScriptRecord& record)
{
    SB::TransferField(stream, record.name);
    SB::TransferField(stream, record.path);
    SB::TransferField(stream, record.extra);
}

std::string TeleprompterScriptLibrary::ScriptFilePath(const std::string& name)
{
    return std::string(kFolder) + "/" + name + ".txt";
}

void TeleprompterScriptLibrary::ReloadLibrary()
{
    m_records.clear();
    if (!SB::FileSystem::IsDirectory(kFolder, kTeleprompterScripts)) {
        const SB::Path folder = SB::FileSystem::GetAbsolutePath(kFolder, kTeleprompterScripts);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            Print(LOG_ERROR, "TeleprompterScriptLibrary: the folder %s could not be made: %s",
                  folder.string().c_str(), error.message().c_str());
        return;
    }
    if (SB::FileSystem::IsFile(kRecordsFile, kTeleprompterScripts)) {
        ReadRecords();
    } else {
        std::vector<std::string> names;
        SB::FileSystem::GetFileList(SB::FileSystem::GetAbsolutePath(kFolder, kTeleprompterScripts).string() + "/*.txt",
                                    names);
        for (const std::string& fileName : names) {
            const std::string name = SB::Path(fileName).stem().string();
            m_records.push_back({std::string(kFolder) + "/" + name, name, std::string()});
        }
        WriteRecords();
    }
    m_isDirty = true;
}

void TeleprompterScriptLibrary::ReadRecords()
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(kRecordsFile, SB::IFile::FILE_READ, kTeleprompterScripts);
    if (!file.Valid()) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary: %s could not be opened; the list is empty.", kRecordsFile);
        return;
    }
    if (file.GetSize() < 4) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary: %s holds no count; the list is empty.", kRecordsFile);
        return;
    }
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    int32_t count = 0;
    SB::Deserialise(stream, count);
    if (count < 0) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary: %s gives %d records; none were read.", kRecordsFile, count);
        return;
    }
    // A count larger than the records present is bounded by the bytes left:
    // every record takes at least its three string lengths.
    while (static_cast<int32_t>(m_records.size()) < count && file.GetSize() - file.Tell() >= 12) {
        ScriptRecord record;
        SB::Deserialise(stream, record);
        m_records.push_back(std::move(record));
    }
    if (static_cast<int32_t>(m_records.size()) < count)
        Print(LOG_ERROR, "TeleprompterScriptLibrary: %s gives %d records but holds %zu; those were kept.",
              kRecordsFile, count, m_records.size());
}

bool TeleprompterScriptLibrary::WriteRecords() const
{
    if (SaveScriptFile(kRecordsFile, m_records))
        return true;
    Print(LOG_ERROR, "TeleprompterScriptLibrary: the records file %s was not written; the list holds %zu scripts.",
          kRecordsFile, m_records.size());
    return false;
}

bool TeleprompterScriptLibrary::WriteScriptFile(const std::string& name, const std::string& text) const
{
    if (SaveScriptFile(ScriptFilePath(name), text))
        return true;
    Print(LOG_ERROR, "TeleprompterScriptLibrary: the script file %s was not written.", ScriptFilePath(name).c_str());
    return false;
}

bool TeleprompterScriptLibrary::CreateScript(const std::string& name, const std::string& text)
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::CreateScript: \"%s\" is not a script name; nothing was made.",
              name.c_str());
        return false;
    }
    if (!WriteScriptFile(name, text))
        return false;
    if (HasScript(name))
        return false;
    m_records.push_back({std::string(kFolder) + "/" + name + ".txt", name, std::string()});
    WriteRecords();
    m_isDirty = true;
    return true;
}

std::string TeleprompterScriptLibrary::GetScript(const std::string& name) const
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: \"%s\" is not a script name.", name.c_str());
        return std::string();
    }
    const std::string path = ScriptFilePath(name);
    if (!SB::FileSystem::IsFile(path, kTeleprompterScripts)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: %s does not exist; the script is empty.",
              path.c_str());
        return std::string();
    }
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kTeleprompterScripts);
    int32_t length = 0;
    if (!file.Valid() || file.GetSize() < 4 || !file.ReadInt(length) || length < 0 ||
        static_cast<size_t>(length) > file.GetSize() - 4) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: %s is no script file; the script is empty.",
              path.c_str());
        return std::string();
    }
    std::string text(static_cast<size_t>(length), '\0');
    if (length > 0 && !file.Read(text.data(), text.size())) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: %s could not be read; the script is empty.",
              path.c_str());
        return std::string();
    }
    return text;
}

std::vector<SB::Path> TeleprompterScriptLibrary::GetScriptNames() const
{
    std::vector<SB::Path> names;
    names.reserve(m_records.size());
    for (const ScriptRecord& record : m_records)
        names.emplace_back(record.name);
    return names;
}

bool TeleprompterScriptLibrary::HasScript(const std::string& name) const
{
    return Find(name) < m_records.size();
}

size_t TeleprompterScriptLibrary::Find(const std::string& name) const
{
    size_t at = 0;
    while (at < m_records.size() && m_records[at].name != name)
        ++at;
    return at;
}

void TeleprompterScriptLibrary::Swap(size_t first, size_t second)
{
    std::swap(m_records[first], m_records[second]);
    m_isDirty = true;
    // A file that was not written would bring the old order back.
    if (WriteRecords())
        ReloadLibrary();
}

void TeleprompterScriptLibrary::IncreasePosition(const std::string& name)
{
    const size_t at = Find(name);
    if (at + 1 < m_records.size())
        Swap(at, at + 1);
}

void TeleprompterScriptLibrary::DecreasePosition(const std::string& name)
{
    const size_t at = Find(name);
    if (at > 0 && at < m_records.size())
        Swap(at, at - 1);
}

void TeleprompterScriptLibrary::RemoveScript(const std::string& name)
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::RemoveScript: \"%s\" is not a script name; nothing was removed.",
              name.c_str());
        return;
    }
    const size_t at = Find(name);
    if (at == m_records.size())
        return;
    SB::FileSystem::Delete(ScriptFilePath(name), kTeleprompterScripts);
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
    m_isDirty = true;
    WriteRecords();
}

bool TeleprompterScriptLibrary::RenameScript(const std::string& oldName, const std::string& newName)
{
    if (!Libraries::IsPlainFileName(oldName) || !Libraries::IsPlainFileName(newName)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::RenameScript: \"%s\" to \"%s\": not a script name; nothing "
              "was renamed.", oldName.c_str(), newName.c_str());
        return false;
    }
    const size_t at = Find(oldName);
    if (at == m_records.size())
        return false;
    if (oldName == newName)
        return true;
    if (HasScript(newName) || SB::FileSystem::IsFile(ScriptFilePath(newName), kTeleprompterScripts)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::RenameScript: a script \"%s\" exists; \"%s\" keeps its name.",
              newName.c_str(), oldName.c_str());
        return false;
    }
    m_records[at].name = newName;
    SB::FileSystem::Rename(ScriptFilePath(oldName), ScriptFilePath(newName), kTeleprompterScripts);
    m_isDirty = true;
    WriteRecords();
    return true;
}

void TeleprompterScriptLibrary::ReplaceScriptText(const std::string& name, const std::string& text)
{
    if (!HasScript(name) || !Libraries::IsPlainFileName(name))
        return;
    if (!WriteScriptFile(name, text))
        return;
    m_isDirty = true;
    WriteRecords();
}
