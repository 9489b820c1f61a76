/*
 * Forwards each library operation to one ScriptRecords object, which holds the list, the dirty
 * flag and the records file. What is added here is the check that a name is a plain file name
 * before a script is added or deleted.
 */
#include "libraries/PythonScriptLibrary.h"

#include "libraries/LibraryPaths.h"

#include "foundation/Log.h"

void SerialiseFields(SB::SerialisationStream& stream, PythonScriptRecord& record)
{
    // This order is the file's layout for reading and writing alike, and the 2 in the constructor
    // must match the number of strings transferred.
    SB::TransferField(stream, record.name);
    SB::TransferField(stream, record.path);
}

PythonScriptLibrary::PythonScriptLibrary() : m_records({"PythonScriptLibrary", kFolder, kRecordsFile, ".py", 2}) {}

void PythonScriptLibrary::ReloadLibrary()
{
    m_records.Reload();
}

bool PythonScriptLibrary::AddScript(const std::string& name, const std::string& path)
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "PythonScriptLibrary::AddScript: \"%s\" is not a script name; nothing was added.",
              name.c_str());
        return false;
    }
    // The braces follow the struct's order, path first; both are strings, so swapped ones would
    // still compile.
    m_records.Records().push_back({path, name});
    m_records.Write();
    m_records.SetDirty(true);
    return true;
}

std::vector<SB::Path> PythonScriptLibrary::GetScriptNames() const
{
    return m_records.Names();
}

bool PythonScriptLibrary::HasScript(const std::string& name) const
{
    return m_records.Has(name);
}

void PythonScriptLibrary::IncreasePosition(const std::string& name)
{
    m_records.Move(name, 1);
}

void PythonScriptLibrary::DecreasePosition(const std::string& name)
{
    m_records.Move(name, -1);
}

void PythonScriptLibrary::RemoveScript(const std::string& name)
{
    if (!Libraries::IsPlainFileName(name)) {
        Print(LOG_ERROR, "PythonScriptLibrary::RemoveScript: \"%s\" is not a script name; nothing was removed.",
              name.c_str());
        return;
    }
    m_records.Remove(name);
}
