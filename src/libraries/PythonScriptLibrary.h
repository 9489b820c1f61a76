// PythonScriptLibrary: the user's Python scripts in the order the user gave
// them. The scripts are ".py" files in the folder "pythonScripts" of the
// program-data location; the records file "pythonScripts/PythonScriptRecords.bin"
// beside them lists each script's name and path in that order (an int32
// count, then per record its name and its path as serialisation strings).
// The library never reads or runs a script; it lists, reorders, adds records
// and deletes a script file on removal.
//
// Names are compared byte for byte and the first record of a name is the one
// every operation uses. A name is a plain file name without extension: one
// holding a separator, or "", "." or "..", is refused where it would reach
// the disk (AddScript, RemoveScript). Every change writes the records file
// whole (".tmp", then moved into place), so a failed write keeps the old one.
//
// Ownership: the application core owns one and reloads it when it is made;
// hosts may make more over the same files. Thread safety: none; the
// application thread uses it through host calls.
#pragma once

#include "libraries/ScriptRecords.h"

#include "foundation/IFile.h"
#include "foundation/Serialisation.h"

#include <string>
#include <vector>

struct PythonScriptRecord {
    // "pythonScripts/<name>" for a scanned script, else what AddScript was
    // given; kept for the records file only.
    std::string path;
    // The script's file name without ".py".
    std::string name;
};

// The records file's order: name, then path.
void SerialiseFields(SB::SerialisationStream& stream, PythonScriptRecord& record);

class PythonScriptLibrary {
public:
    // The folder in the program-data location and the records file in it.
    static constexpr const char* kFolder = "pythonScripts";
    static constexpr const char* kRecordsFile = "pythonScripts/PythonScriptRecords.bin";

    // Empty, the flag clear; nothing is read until ReloadLibrary.
    PythonScriptLibrary();

    // Empties the list, then: with the records file, takes exactly its
    // records; without it, takes every "*.py" of the folder in listing order
    // and writes the records file; both set the dirty flag. Without the
    // folder, creates it and leaves the list empty and the flag as it was.
    // A records file with a negative count, or fewer records than its count,
    // is logged and keeps the records read.
    void ReloadLibrary();
    // Appends a record (a name already listed gets a second one), writes the
    // records file and sets the flag. False, logged and nothing changed, for
    // a name that is not a plain file name.
    bool AddScript(const std::string& name, const std::string& path);
    std::vector<SB::Path> GetScriptNames() const;
    bool HasScript(const std::string& name) const;
    // Moves the script one place later (Increase) or earlier (Decrease),
    // writes the records file, sets the flag and reloads. Nothing happens
    // for the last (first) record or a name without a record.
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    // Deletes "pythonScripts/<name>.py" (whatever the record's path says),
    // removes the record, sets the flag and writes the records file. Nothing
    // happens for a name without a record; a name that is not a plain file
    // name is refused (logged).
    void RemoveScript(const std::string& name);

    bool GetIsDirty() const { return m_records.IsDirty(); }
    void SetIsDirty(bool isDirty) { m_records.SetDirty(isDirty); }

private:
    Libraries::ScriptRecords<PythonScriptRecord> m_records;
};
