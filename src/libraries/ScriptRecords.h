// ScriptRecords: the user's order of the scripts in one folder of the
// program-data location (the teleprompter's texts, the Python scripts), kept
// in a records file in that folder: an int32 count, then each record's texts
// as serialised strings. Without the records file, the first reload lists
// the folder's files of the scripts' extension in listing order and writes
// it. The records file is written whole (SB::SaveFileSafely), so a failed
// write keeps the old one; a count larger than the records present keeps
// those present (logged), and nothing past the file's bytes is read.
//
// Record: a struct with the strings `name` and `path` and SerialiseFields,
// whose serialised form is `textsPerRecord` strings.
//
// Ownership: a member of its library. Thread safety: none; the application
// thread uses it.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/IFile.h"
#include "foundation/Location.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Libraries {

// The folder, the files and the names of one kind of script.
struct ScriptFolder {
    // The owning class, for messages ("PythonScriptLibrary").
    const char* owner;
    // The folder and the records file, in the program-data location.
    const char* folder;
    const char* recordsFile;
    // The scripts' extension (".py").
    const char* extension;
    // The serialised strings of one record.
    size_t textsPerRecord;

    // Whether the folder is there; a missing one is made (logged when it
    // cannot be).
    bool FolderExists() const;
    // The names (file names without the extension) of the folder's scripts,
    // in listing order.
    std::vector<std::string> ScanNames() const;
    // The records file opened for reading, its count read; false (logged,
    // no records) when it cannot be opened, holds no count, or gives a
    // negative count.
    bool OpenRecords(SB::FileHandle& file, int32_t& count) const;
    // Whether the file holds the bytes of one more record at least.
    bool HasRecordLeft(const SB::FileHandle& file) const;
    // Logs a records file that gave more records than it holds.
    void ReportShortRecords(int32_t count, size_t held) const;
    void DeleteScript(const std::string& name) const;
    // Writes the records file's bytes whole; false, logged, when it could not
    // be replaced.
    bool WriteRecords(std::string_view bytes, size_t count) const;
};

template <typename Record>
class ScriptRecords {
public:
    explicit ScriptRecords(const ScriptFolder& folder) : m_folder(folder) {}

    // Empties the list, then: with the records file, takes exactly its
    // records; without it, one record per script of the folder (path
    // "<folder>/<name>"), and writes the records file; both set the dirty
    // flag. Without the folder, makes it and leaves the flag as it was.
    void Reload()
    {
        m_records.clear();
        if (!m_folder.FolderExists())
            return;
        SB::FileHandle file;
        int32_t count = 0;
        if (SB::FileSystem::IsFile(m_folder.recordsFile, SB::Location::ProgramData)) {
            if (m_folder.OpenRecords(file, count)) {
                SB::SerialisationStream stream = SB::SerialisationStream::ForReading(file);
                while (static_cast<int32_t>(m_records.size()) < count && m_folder.HasRecordLeft(file)) {
                    Record record;
                    SB::Deserialise(stream, record);
                    m_records.push_back(std::move(record));
                }
                if (static_cast<int32_t>(m_records.size()) < count)
                    m_folder.ReportShortRecords(count, m_records.size());
            }
        } else {
            for (const std::string& name : m_folder.ScanNames()) {
                Record record;
                record.path = std::string(m_folder.folder) + "/" + name;
                record.name = name;
                m_records.push_back(std::move(record));
            }
            Write();
        }
        m_isDirty = true;
    }

    // Writes the records file; false, logged, when it could not be replaced.
    bool Write() const
    {
        SB::FileHandle memory(new SB::MemoryFileAppenable(), SB::Path());
        SB::WriteToFile(memory, m_records);
        return m_folder.WriteRecords(std::string_view(memory.GetPointerConst(), memory.GetSize()), m_records.size());
    }

    // The first record of the name, or Records().size().
    size_t Find(const std::string& name) const
    {
        size_t at = 0;
        while (at < m_records.size() && m_records[at].name != name)
            ++at;
        return at;
    }
    bool Has(const std::string& name) const { return Find(name) < m_records.size(); }
    // The names in list order.
    std::vector<SB::Path> Names() const
    {
        std::vector<SB::Path> names;
        names.reserve(m_records.size());
        for (const Record& record : m_records)
            names.emplace_back(record.name);
        return names;
    }
    // Moves the name's record one place later (`step` 1) or earlier (-1),
    // writes the file, sets the flag and reloads; nothing at the list's end
    // or for a name without a record.
    void Move(const std::string& name, int step)
    {
        const size_t at = Find(name);
        if (at >= m_records.size() || (step > 0 && at + 1 >= m_records.size()) || (step < 0 && at == 0))
            return;
        std::swap(m_records[at], m_records[step > 0 ? at + 1 : at - 1]);
        m_isDirty = true;
        // A file that was not written would bring the old order back.
        if (Write())
            Reload();
    }

    // Deletes the name's script file ("<folder>/<name><extension>", whatever
    // the record's path says), removes the record, sets the flag and writes
    // the file; nothing for a name without a record.
    void Remove(const std::string& name)
    {
        const size_t at = Find(name);
        if (at == m_records.size())
            return;
        m_folder.DeleteScript(name);
        m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(at));
        m_isDirty = true;
        Write();
    }

    std::vector<Record>& Records() { return m_records; }
    bool IsDirty() const { return m_isDirty; }
    void SetDirty(bool dirty) { m_isDirty = dirty; }

private:
    const ScriptFolder m_folder;
    std::vector<Record> m_records;
    bool m_isDirty = false;
};

} // namespace Libraries
