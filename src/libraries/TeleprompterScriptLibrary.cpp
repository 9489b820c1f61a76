/*
 * Stores teleprompter texts as one file each and keeps their order in a separate list of records.
 * The list work (finding, moving, removing, the dirty flag) is passed to the shared records
 * object, while this code checks names and reads and writes the texts. ReloadLibrary has to fill
 * the list before a stored script can be found, moved or renamed; GetScript goes straight to the
 * file and needs no record. A text is written before the list is touched, so a failed write leaves
 * list and flag alone.
 */
#include "libraries/TeleprompterScriptLibrary.h"

#include "libraries/LibraryPaths.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/SafeSave.h"

#include <cstddef>
#include <cstdint>
#include <string_view>


namespace {

constexpr SB::Location::Type kTeleprompterScripts = SB::Location::ProgramData;

// The value's serialised bytes, written whole in place of the file at `path`
// of the program-data location.
template <typename T>
bool SaveScriptFile(const std::string& path, const T& value)
{
    // Serialising into memory first gives the save all bytes at once; the text "Hi" makes 6 bytes,
    // a length of 4 and then the 2 characters.
    SB::FileHandle memory(new SB::MemoryFileAppenable(), SB::Path());
    SB::WriteToFile(memory, value);
    const SB::Path target = SB::FileSystem::GetWritePath(path, kTeleprompterScripts);
    if (!SB::SaveFileSafely(target, std::string_view(memory.GetPointerConst(), memory.GetSize())))
        return false;
    // Comes after the save because the target may not exist before it.
    SB::FileSystem::GrantAllUsersFilePermission(target);
    return true;
}

} // namespace

void SerialiseFields(SB::SerialisationStream& stream, ScriptRecord& record)
{
    // This order is the file format: swapping two lines would make existing records files read
    // names as paths. The struct declares `path` first, so its order is no guide.
    SB::TransferField(stream, record.name);
    SB::TransferField(stream, record.path);
    SB::TransferField(stream, record.extra);
}

std::string TeleprompterScriptLibrary::ScriptFilePath(const std::string& name)
{
    // Joins without checking; a caller must have passed the name through IsPlainFileName before
    // using the path on disk.
    return std::string(kFolder) + "/" + name + ".txt";
}

TeleprompterScriptLibrary::TeleprompterScriptLibrary()
    : m_records({"TeleprompterScriptLibrary", kFolder, kRecordsFile, ".txt", 3})
{
}

void TeleprompterScriptLibrary::ReloadLibrary()
{
    m_records.Reload();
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
    // False here does not mean a failed write: the listed script has its new text, while the list
    // and the flag stay as they were. ReplaceScriptText is the call that raises the flag for a
    // changed text.
    if (HasScript(name))
        return false;
    // The braces follow the struct's order, path before name.
    m_records.Records().push_back({std::string(kFolder) + "/" + name + ".txt", name, std::string()});
    m_records.Write();
    m_records.SetDirty(true);
    return true;
}

std::string TeleprompterScriptLibrary::GetScript(const std::string& name) const
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: \"%s\" is not a script name.", name.c_str());
        return std::string();
    }
    const std::string path = ScriptFilePath(name);
    // Asked separately so that the log tells a missing file from one with the wrong content.
    if (!SB::FileSystem::IsFile(path, kTeleprompterScripts)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: %s does not exist; the script is empty.",
              path.c_str());
        return std::string();
    }
    const SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kTeleprompterScripts);
    int32_t length = 0;
    // The order of the tests matters: the size is known to be at least 4 before 4 is subtracted,
    // and the length is not negative before the cast. A 10-byte file may claim at most 6 bytes of
    // text, so a damaged prefix cannot cause a huge allocation; bytes beyond the text are ignored.
    if (!file.Valid() || file.GetSize() < 4 || !file.ReadInt(length) || length < 0 ||
        static_cast<size_t>(length) > file.GetSize() - 4) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: %s is no script file; the script is empty.",
              path.c_str());
        return std::string();
    }
    std::string text(static_cast<size_t>(length), '\0');
    // An empty script is valid, and there is nothing to read for it.
    if (length > 0 && !file.Read(text.data(), text.size())) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::GetScript: %s could not be read; the script is empty.",
              path.c_str());
        return std::string();
    }
    return text;
}

std::vector<SB::Path> TeleprompterScriptLibrary::GetScriptNames() const
{
    return m_records.Names();
}

bool TeleprompterScriptLibrary::HasScript(const std::string& name) const
{
    return m_records.Has(name);
}

void TeleprompterScriptLibrary::IncreasePosition(const std::string& name)
{
    m_records.Move(name, 1);
}

void TeleprompterScriptLibrary::DecreasePosition(const std::string& name)
{
    m_records.Move(name, -1);
}

void TeleprompterScriptLibrary::RemoveScript(const std::string& name)
{
    // Checked before Remove, which deletes a file by this name.
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::RemoveScript: \"%s\" is not a script name; nothing was removed.",
              name.c_str());
        return;
    }
    m_records.Remove(name);
}

bool TeleprompterScriptLibrary::RenameScript(const std::string& oldName, const std::string& newName)
{
    if (!Libraries::IsPlainFileName(oldName) || !Libraries::IsPlainFileName(newName)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::RenameScript: \"%s\" to \"%s\": not a script name; nothing "
              "was renamed.", oldName.c_str(), newName.c_str());
        return false;
    }
    const size_t at = m_records.Find(oldName);
    // Find reports a missing name as the list's size, which must not be used as an index below.
    if (at == m_records.Records().size())
        return false;
    // Has to precede the next test, which would find the script itself and refuse.
    if (oldName == newName)
        return true;
    // The disk is asked as well because a script file can lie in the folder without a record, and
    // renaming must not replace it.
    if (HasScript(newName) || SB::FileSystem::IsFile(ScriptFilePath(newName), kTeleprompterScripts)) {
        Print(LOG_ERROR, "TeleprompterScriptLibrary::RenameScript: a script \"%s\" exists; \"%s\" keeps its name.",
              newName.c_str(), oldName.c_str());
        return false;
    }
    m_records.Records()[at].name = newName;
    SB::FileSystem::Rename(ScriptFilePath(oldName), ScriptFilePath(newName), kTeleprompterScripts);
    m_records.SetDirty(true);
    m_records.Write();
    return true;
}

void TeleprompterScriptLibrary::ReplaceScriptText(const std::string& name, const std::string& text)
{
    // A name without a record must not get a file here; making new scripts is left to
    // CreateScript.
    if (!HasScript(name) || !Libraries::IsPlainFileName(name))
        return;
    if (!WriteScriptFile(name, text))
        return;
    // The records are the same as before; the flag is what shows that a text has changed.
    m_records.SetDirty(true);
    m_records.Write();
}
