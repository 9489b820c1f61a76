// TeleprompterScriptLibrary: the texts the teleprompter scrolls, in the
// order the user gave them. Each script is a file "scripts/<name>.txt" of
// the program-data location holding one serialised string (an int32 length,
// then the bytes); a plain text file is not a script file. The records file
// "scripts/ScriptRecords.bin" lists each script's name, path and a third
// text (always empty) in that order, after an int32 count.
//
// Names are compared byte for byte and the first record of a name is the one
// every operation uses. A name is a plain file name without extension: one
// holding a separator, or "", "." or "..", is refused wherever it would reach
// the disk (CreateScript, RemoveScript, RenameScript, ReplaceScriptText), so
// no file outside the folder is written or deleted. Renaming onto a name
// that has a record or a script file is refused, so no script's text is
// lost. Every file is written whole through SB::SaveFileSafely, so a failed
// write keeps the old one.
//
// Ownership: the application core owns one and reloads it when it is made;
// hosts may make more over the same files. Thread safety: none; the
// application thread uses it (the teleprompter and host calls).
#pragma once

#include "libraries/ScriptRecords.h"

#include "foundation/IFile.h"
#include "foundation/Serialisation.h"

#include <string>
#include <vector>

struct ScriptRecord {
    // "scripts/<name>" for a scanned script, "scripts/<name>.txt" for a
    // created one; kept for the records file only (a rename keeps it).
    std::string path;
    std::string name;
    // Written empty, read and kept as it comes.
    std::string extra;
};

// The records file's order: name, path, then the third text.
void SerialiseFields(SB::SerialisationStream& stream, ScriptRecord& record);

class TeleprompterScriptLibrary {
public:
    // The folder in the program-data location and the records file in it.
    static constexpr const char* kFolder = "scripts";
    static constexpr const char* kRecordsFile = "scripts/ScriptRecords.bin";

    // Empty, the flag clear; nothing is read until ReloadLibrary.
    TeleprompterScriptLibrary();

    // Empties the list, then: with the records file, takes exactly its
    // records (script files without a record are not listed, records
    // without a file stay); without it, takes every "*.txt" of the folder in
    // listing order and writes the records file; both set the dirty flag.
    // Without the folder, creates it and leaves the list empty, writes
    // nothing and leaves the flag as it was. A records file with a negative
    // count, or fewer records than its count, is logged and keeps the
    // records read.
    void ReloadLibrary();
    // Writes the text into the name's script file, then appends a record
    // for the name, writes the records file, sets the flag and returns true.
    // A name that already has a record gets no second one: false, with the
    // file holding the new text. False, logged, nothing written, for a name
    // that is not a plain file name or when the script file could not be
    // written.
    bool CreateScript(const std::string& name, const std::string& text);
    // The text of the name's script file (no record is consulted); empty,
    // logged, when the file is missing, shorter than its length prefix, or
    // the name is not a plain file name.
    std::string GetScript(const std::string& name) const;
    // The names in list order.
    std::vector<SB::Path> GetScriptNames() const;
    bool HasScript(const std::string& name) const;
    // Moves the script one place later (Increase) or earlier (Decrease),
    // writes the records file, sets the flag and reloads. Nothing happens
    // for the last (first) record or a name without a record.
    void IncreasePosition(const std::string& name);
    void DecreasePosition(const std::string& name);
    // Deletes "scripts/<name>.txt", removes the record, sets the flag and
    // writes the records file. Nothing happens for a name without a record;
    // a name that is not a plain file name is refused (logged).
    void RemoveScript(const std::string& name);
    // Gives the record its new name (its path is kept), renames the script
    // file, sets the flag and writes the records file; true when done.
    // Refused (false, logged, nothing changed) for an old name without a
    // record, a name that is not a plain file name, and a new name that
    // already has a record or a script file.
    bool RenameScript(const std::string& oldName, const std::string& newName);
    // Writes the text into the script file of a name that has a record,
    // sets the flag and writes the records file; nothing happens for a name
    // without a record.
    void ReplaceScriptText(const std::string& name, const std::string& text);

    bool GetIsDirty() const { return m_records.IsDirty(); }
    void SetIsDirty(bool isDirty) { m_records.SetDirty(isDirty); }

    // "scripts/<name>.txt".
    static std::string ScriptFilePath(const std::string& name);

private:
    bool WriteScriptFile(const std::string& name, const std::string& text) const;

    Libraries::ScriptRecords<ScriptRecord> m_records;
};
