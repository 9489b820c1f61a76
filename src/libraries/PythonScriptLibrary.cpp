#include "libraries/PythonScriptLibrary.h"

#include "libraries/LibraryPaths.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/SafeSave.h"

#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

namespace {

constexpr SB::Location::Type kScriptsLocation = SB::Location::ProgramData;

} // namespace

void SerialiseFields(SB::SerialisationStream& stream, PythonScriptRecord& record)
{
    SB::TransferField(stream, record.name);
    SB::TransferField(stream, record.path);
}

void PythonScriptLibrary::ReloadLibrary()
{
    m_records.clear();
    if (!SB::FileSystem::IsDirectory(kFolder, kScriptsLocation)) {
        const SB::Path folder = SB::FileSystem::GetAbsolutePath(kFolder, kScriptsLocation);
        std::error_code error;
        fs::create_directories(folder, error);
        if (error)
            Print(LOG_ERROR, "PythonScriptLibrary: the folder %s could not be made: %s", folder.string().c_str(),
                  error.message().c_str());
        return;
    }
    if (SB::FileSystem::IsFile(kRecordsFile, kScriptsLocation)) {
        ReadRecords();
    } else {
        std::vector<std::string> names;
        SB::FileSystem::GetFileList(SB::FileSystem::GetAbsolutePath(kFolder, kScriptsLocation).string() + "/*.py", names);
        for (const std::string& fileName : names) {
            const std::string name = SB::Path(fileName).stem().string();
            m_records.push_back({std::string(kFolder) + "/" + name, name});
        }
        WriteRecords();
    }
    m_isDirty = true;
}

void PythonScriptLibrary::ReadRecords()
{
    const SB::FileHandle file = SB::FileSystem::OpenFile(kRecordsFile, SB::IFile::FILE_READ, kScriptsLocation);
    if (!file.Valid()) {
        Print(LOG_ERROR, "PythonScriptLibrary: %s could not be opened; the list is empty.", kRecordsFile);
        return;
    }
    SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
    int32_t count = 0;
    SB::Deserialise(stream, count);
    if (count < 0) {
        Print(LOG_ERROR, "PythonScriptLibrary: %s gives %d records; none were read.", kRecordsFile, count);
        return;
    }
    // A count larger than the records present is bounded by the bytes left:
    // every record takes at least its two string lengths.
    while (static_cast<int32_t>(m_records.size()) < count && file.GetSize() - file.Tell() >= 8) {
        PythonScriptRecord record;
        SB::Deserialise(stream, record);
        m_records.push_back(std::move(record));
    }
    if (static_cast<int32_t>(m_records.size()) < count)
        Print(LOG_ERROR, "PythonScriptLibrary: %s gives %d records but holds %zu; those were kept.", kRecordsFile,
              count, m_records.size());
}

bool PythonScriptLibrary::WriteRecords() const
{
    SB::FileHandle memory(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(memory, m_records);
    const SB::Path path = SB::FileSystem::GetWritePath(kRecordsFile, kScriptsLocation);
    if (SB::SaveFileSafely(path, std::string_view(memory.GetPointerConst(), memory.GetSize())))
        return true;
    Print(LOG_ERROR, "PythonScriptLibrary: the records file %s was not written; the list holds %zu scripts.",
          path.string().c_str(), m_records.size());
    return false;
}

bool PythonScriptLibrary::AddScript(const std::string& name, const std::string& path)
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "PythonScriptLibrary::AddScript: \"%s\" is not a script name; nothing was added.",
              name.c_str());
        return false;
    }
    m_records.push_back({path, name});
    WriteRecords();
    m_isDirty = true;
    return true;
}

std::vector<SB::Path> PythonScriptLibrary::GetScriptNames() const
{
    std::vector<SB::Path> names;
    names.reserve(m_records.size());
    for (const PythonScriptRecord& record : m_records)
        names.emplace_back(record.name);
    return names;
}

bool PythonScriptLibrary::HasScript(const std::string& name) const
{
    return Find(name) < m_records.size();
}

size_t PythonScriptLibrary::Find(const std::string& name) const
{
    size_t at = 0;
    while (at < m_records.size() && m_records[at].name != name)
        ++at;
    return at;
}

void PythonScriptLibrary::Swap(size_t first, size_t second)
{
    std::swap(m_records[first], m_records[second]);
    m_isDirty = true;
    // A file that was not written would bring the old order back.
    if (WriteRecords())
        ReloadLibrary();
}

void PythonScriptLibrary::IncreasePosition(const std::string& name)
{
    const size_t at = Find(name);
    if (at + 1 < m_records.size())
        Swap(at, at + 1);
}

void PythonScriptLibrary::DecreasePosition(const std::string& name)
{
    const size_t at = Find(name);
    if (at > 0 && at < m_records.size())
        Swap(at, at - 1);
}

void PythonScriptLibrary::RemoveScript(const std::string& name)
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "PythonScriptLibrary::RemoveScript: \"%s\" is not a script name; nothing was removed.",
              name.c_str());
        return;
    }
    const size_t at = Find(name);
    if (at == m_records.size())
        return;
    SB::FileSystem::Delete(std::string(kFolder) + "/" + name + ".py", kScriptsLocation);
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
    m_isDirty = true;
    WriteRecords();
}
