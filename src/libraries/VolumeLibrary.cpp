/*
 * Keeps the list of projects in maps and folder lists in memory and mirrors them in one JSON
 * document on disk. A reload makes sure the file exists, parses it into those members, adds the
 * projects of the "mandatory" folder and saves the result in the current layout. Edits change the
 * members first and then save; PutEntry and DeleteEntry go on to reload, but only after a save
 * that succeeded. InitLibrary and SaveLibrary each lock m_mutex themselves, and it is not
 * recursive, so neither may be called while it is held. The helpers at the top turn JSON values of
 * the wrong type into defaults, so an odd field does not stop the reading.
 */
#include "libraries/VolumeLibrary.h"

#include "libraries/LibraryFileNames.h"
#include "libraries/LibraryPaths.h"

#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "projectstore/Project.h"
#include "projectstore/ProjectIO.h"
#include "projectstore/ProjectTypes.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace {

constexpr SB::Location::Type kLibraryLocation = SB::Location::ProgramData;
// The file version this code writes; "1.1" files filed everything under a
// "Library" folder, which the reading drops.
constexpr const char* kLibraryVersion = "1.2";
constexpr const char* kLegacyFolderVersion = "1.1";
constexpr const char* kLegacyRootFolder = "Library";

SB::Path LibraryFile()
{
    return SB::FileSystem::GetAbsolutePath(Libraries::k_projectsLibraryFileName, kLibraryLocation);
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    // A text shorter than the prefix is no special case: compare then takes what there is and
    // finds it unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& text, const std::string& suffix)
{
    // The size test must come first: for a shorter text the unsigned subtraction would wrap to a
    // huge position and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// What a value of the file says as text; `fallback` when it is missing or
// cannot be text (an array or object where text belongs).
std::string Text(const Json::Value& value, const std::string& fallback = std::string())
{
    if (value.isString())
        return value.asString();
    // Null has its own test because JsonCpp counts it as convertible to an empty string, which
    // would hide the fallback. Numbers and booleans do convert, so a voxel size stored as the
    // number 5 reads as "5".
    if (value.isNull() || !value.isConvertibleTo(Json::stringValue))
        return fallback;
    return value.asString();
}

int32_t Integer(const Json::Value& value)
{
    // The test covers the range as well as the type: asInt throws on a value such as 3000000000,
    // which therefore reads as 0, as text does.
    return value.isConvertibleTo(Json::intValue) ? value.asInt() : 0;
}

bool Boolean(const Json::Value& value, bool fallback)
{
    // Null would convert to false, so without its own test a missing "local" would read as false
    // instead of the fallback true. Text such as "true" is not convertible and gives the fallback
    // too.
    if (value.isNull() || !value.isConvertibleTo(Json::booleanValue))
        return fallback;
    return value.asBool();
}

std::string WithoutPrefix(const std::string& text, const std::string& prefix)
{
    return StartsWith(text, prefix) ? text.substr(prefix.size()) : text;
}

// The file layout of older versions, whose folders all lay inside
// "Library": "Library" itself is the top level.
std::string RepairedDisplayPath(std::string displayPath)
{
    // Two steps, so that the bare root works as well: "Library\Sites" becomes "\Sites" and then
    // "Sites", while "Library" alone becomes the empty path of the top level. A path without the
    // root passes through unchanged.
    displayPath = WithoutPrefix(displayPath, kLegacyRootFolder);
    return WithoutPrefix(displayPath, "\\");
}

VolumeLibrary::LibraryEntry ReadEntry(const Json::Value& object)
{
    // The object is constant, so looking up a missing member yields null and the readers supply
    // the default. A "citation" is not read here; ReloadLibrary deals with it, because it belongs
    // in the project's database.
    VolumeLibrary::LibraryEntry entry;
    entry.name = Text(object["name"]);
    entry.path = Text(object["path"]);
    entry.displayPath = Text(object["displayPath"]);
    // Only the exact text "sparse" gives 1; a missing or different type gives 0.
    entry.type = Text(object["type"]) == "sparse" ? 1 : 0;
    entry.voxelSize = Text(object["voxelSize"]);
    entry.grade = Integer(object["grade"]);
    entry.thumbnail = Text(object["thumbnail"]);
    entry.notes = Text(object["notes"]);
    entry.mandatory = Boolean(object["mandatory"], false);
    entry.local = Boolean(object["local"], true);
    entry.creationDate = Text(object["creationDate"]);
    entry.dataType = Text(object["dataType"]);
    return entry;
}

// The name comes from the map key the caller is writing under, so the "name" inside the object
// matches its key in "Projects". ReadEntry takes the name from inside the object, and the two must
// keep the same member names.
Json::Value WriteEntry(const std::string& name, const VolumeLibrary::LibraryEntry& entry)
{
    Json::Value object(Json::objectValue);
    object["name"] = name;
    object["path"] = entry.path;
    object["displayPath"] = entry.displayPath;
    object["type"] = VolumeLibrary::LibraryEntry::GetTypeString(entry.type);
    object["voxelSize"] = entry.voxelSize;
    object["grade"] = entry.grade;
    object["thumbnail"] = entry.thumbnail;
    object["notes"] = entry.notes;
    object["mandatory"] = entry.mandatory;
    object["local"] = entry.local;
    object["creationDate"] = entry.creationDate;
    object["dataType"] = entry.dataType;
    return object;
}

Json::Value StringArray(const std::vector<std::string>& items)
{
    // Starting from an array value makes an empty list come out as [] instead of null.
    Json::Value array(Json::arrayValue);
    for (const std::string& item : items)
        array.append(item);
    return array;
}

// Appends the text elements of a "Folders"-like array; other elements are
// not folders and are skipped.
void ReadFolders(const Json::Value& array, bool repair, std::vector<std::string>& folders)
{
    if (!array.isArray())
        return;
    for (const Json::Value& element : array) {
        if (!element.isString())
            continue;
        std::string folder = element.asString();
        if (repair) {
            // The old root is the top level now, so it is no folder of its own. Below it the
            // prefix is cut together with its backslash: "Library\A\B" becomes "A\B", and
            // "Library2" stays as it is.
            if (folder == kLegacyRootFolder)
                continue;
            folder = WithoutPrefix(folder, std::string(kLegacyRootFolder) + "\\");
        }
        folders.push_back(std::move(folder));
    }
}

// Moves a citation the library file used to carry into the project's own
// database; false when the project could not take it.
bool MoveCitation(const std::string& path, const std::string& citation)
{
    ProjectIO::Project project = ProjectIO::OpenProject(VolumeLibrary::StringToPath(path));
    if (project.GetStatus() != ProjectIO::PS_VALID)
        return false;
    ProjectIO::DBAccessor database = project.GetDBAccessor();
    if (!database.IsOpen())
        return false;
    // Reading the text back is the proof that it arrived. Anything but an exact match returns
    // false, and the caller then keeps the citation in the library file, so it is not lost between
    // the two places.
    database.PutSerializedString(ProjectIO::Keys::kCitation, citation);
    return database.GetString(ProjectIO::Keys::kCitation) == citation;
}

// A name a file can be renamed to inside its own folder.
bool IsPlainFileName(const std::string& name)
{
    // A separator or a dot name would lead out of the project's folder, and a zero byte would end
    // the name early in system calls that take C strings.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

std::string WithExtension(const std::string& path, const char* extension)
{
    // Only the last extension is replaced: "scan.v2.vxg" gives "scan.v2.vxm".
    return SB::PathToUtf8(VolumeLibrary::StringToPath(path).replace_extension(extension));
}

// A project hash is text; a project without one reports a block of zero
// bytes, which would name every such project at once.
std::string HashText(const std::string& hash)
{
    // Without a zero byte find returns npos and the whole text is kept. Callers take an empty
    // result as "no hash" and store nothing.
    return hash.substr(0, hash.find('\0'));
}

bool Exists(const std::string& path)
{
    std::error_code error;
    // A path that cannot be examined counts as existing. RenameEntry then refuses the target
    // instead of risking a file it could not see.
    return std::filesystem::exists(VolumeLibrary::StringToPath(path), error) || error;
}

} // namespace

// --- The file ------------------------------------------------------------------

void VolumeLibrary::InitLibrary()
{
    using SB::FileSystem;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_convertLegacy = false;
    try {
        // The order of these checks is the order of preference: the current file wins, then the
        // legacy library, then the oldest project library. A new file is made only when none of
        // the three is there.
        if (FileSystem::IsFile(Libraries::k_projectsLibraryFileName, kLibraryLocation))
            return;
        // An older file is copied, never moved or changed: an older version
        // of the program may still use it.
        if (FileSystem::IsFile(Libraries::k_legacyLibraryFileName, kLibraryLocation)) {
            FileSystem::Copy(Libraries::k_legacyLibraryFileName, kLibraryLocation, Libraries::k_projectsLibraryFileName,
                             kLibraryLocation);
            return;
        }
        if (FileSystem::IsFile(Libraries::k_legacyProjectLibraryFileName, kLibraryLocation)) {
            FileSystem::Copy(Libraries::k_legacyProjectLibraryFileName, kLibraryLocation,
                             Libraries::k_projectsLibraryFileName, kLibraryLocation);
            m_convertLegacy = true;
            return;
        }
        // An empty JSON object is enough: the reload parses it into an empty library and its save
        // then writes the full layout. The 2 is the length of "{}" in bytes.
        SB::FileHandle file =
            FileSystem::OpenFile(Libraries::k_projectsLibraryFileName, SB::IFile::FILE_WRITE, kLibraryLocation);
        if (!file.Valid() || !file.Write("{}", 2))
            Print(LOG_WARNING, "The volume library %s cannot be created.", LibraryFile().c_str());
        // Assigning an empty handle gives up the one used for writing before the permissions of
        // the file are changed.
        file = SB::FileHandle();
        FileSystem::GrantAllUsersFilePermission(LibraryFile());
    } catch (const std::exception& error) {
        // The program-data folder may be out of this user's reach.
        Print(LOG_WARNING, "The volume library %s cannot be created: %s", LibraryFile().c_str(), error.what());
    }
}

VolumeLibrary::FileRead VolumeLibrary::ReadLibraryFile(std::string& text)
{
    const SB::Path path = LibraryFile();
    std::error_code error;
    // Only a clear "not there" counts as Missing. If the check itself fails, the open below
    // decides, because the difference matters to ReloadLibrary: after Missing it allows saves,
    // after Unreadable it refuses them.
    if (!std::filesystem::exists(path, error) && !error)
        return FileRead::Missing;
    // Binary mode keeps every byte as it is on disk, which KeepUnreadableFile needs to compare and
    // copy the text exactly.
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return FileRead::Unreadable;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set the bad bit; only a real read error does, and a
    // text cut short that way must not be parsed.
    return file.bad() ? FileRead::Unreadable : FileRead::Read;
}

bool VolumeLibrary::KeepUnreadableFile(const std::string& text)
{
    const std::string base = SB::PathToUtf8(LibraryFile()) + ".unreadable";
    // An earlier unreadable file keeps its own copy.
    for (int attempt = 1; attempt <= 100; ++attempt) {
        // The names run from ".unreadable" through ".unreadable.2" up to ".unreadable.100".
        const std::string candidate = attempt == 1 ? base : base + "." + std::to_string(attempt);
        const SB::Path path = StringToPath(candidate);
        std::error_code error;
        if (std::filesystem::exists(path, error) || error) {
            std::ifstream kept(path, std::ios::binary);
            const std::string keptText((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
            // A copy with the same bytes means this broken text was already kept, so reloading it
            // again does not pile up copies. A different or unopenable file leads on to the next
            // name.
            if (kept.is_open() && keptText == text)
                return true;
            continue;
        }
        // A failed write ends the search at once; another name in the same folder is not tried.
        if (!SB::SaveFileSafely(path, text))
            return false;
        Print(LOG_WARNING, "The unreadable volume library was copied to %s before it is replaced.", candidate.c_str());
        return true;
    }
    // Every name is taken by some other content. The caller then refuses to save.
    return false;
}

void VolumeLibrary::ReloadLibrary()
{
    // Called before the lock below is taken, because InitLibrary locks the same mutex.
    InitLibrary();
    {
        // The inner block exists for this lock: it must be released before AddMandatoryProjects
        // and SaveLibrary run, since SaveLibrary locks again and would otherwise block for ever.
        std::lock_guard<std::mutex> lock(m_mutex);
        std::string text;
        const FileRead read = ReadLibraryFile(text);
        Json::Value root;
        std::string errors;
        // The text is parsed only after a complete read, and a valid document whose root is an
        // array or a number also counts as not parsed.
        const bool parsed = read == FileRead::Read && Libraries::ParseDocument(text, root, errors) && root.isObject();
        // Everything is cleared before the outcome is looked at, so a missing or broken file
        // leaves an empty library and not the entries of an earlier load. Changes that were never
        // saved are lost here.
        m_entries.clear();
        m_hashes.clear();
        m_folders.clear();
        m_syncedFolders.clear();
        m_unmovedCitations.clear();
        if (read == FileRead::Missing) {
            // Nothing to protect: the library lives in memory until a save
            // can make the file.
            m_saveRefused = false;
            return;
        }
        if (!parsed) {
            if (read == FileRead::Unreadable)
                errors = "the file cannot be read";
            else if (errors.empty())
                errors = "the document is not a JSON object";
            VXLOG_WARNING("Failed to parse volume library: %s", errors.c_str());
            // An unreadable file gives no text to copy, so saving is refused straight away. A file
            // that was read but did not parse may be replaced once its copy is kept. Either way
            // the return below skips the save, and the file stays as it is until a later change
            // saves.
            m_saveRefused = read == FileRead::Unreadable || !KeepUnreadableFile(text);
            if (m_saveRefused)
                Print(LOG_ERROR, "The volume library %s will not be replaced until it can be read or copied.",
                      LibraryFile().c_str());
            return;
        }
        m_saveRefused = false;

        // Read through a constant: looking a member up must not add it.
        const Json::Value& original = root;
        // Both conditions lead to the same repair of folder names. A document without a version
        // counts as "1.0" and is read as it stands, unless it has just been taken over from the
        // oldest layout. This must be decided before the conversion below replaces the root.
        const bool repair = Text(original["Version"], "1.0") == kLegacyFolderVersion || m_convertLegacy;
        if (m_convertLegacy) {
            // In the oldest layout the whole document is the project table, so it is wrapped as
            // "Projects" and the loop below needs no second way of reading.
            Json::Value converted(Json::objectValue);
            converted["Folders"] = Json::Value(Json::arrayValue);
            converted["Projects"] = root;
            converted["Version"] = "1.0";
            root = std::move(converted);
        }
        const Json::Value& document = root;
        // Members other than the four handled here are ignored, and since SaveLibrary builds its
        // document from nothing, they are gone after the next save.
        for (const std::string& member : document.getMemberNames()) {
            const Json::Value& value = document[member];
            if (member == "Projects" && value.isObject()) {
                for (const std::string& key : value.getMemberNames()) {
                    const Json::Value& object = value[key];
                    if (!object.isObject()) {
                        Print(LOG_WARNING, "The volume library's project \"%s\" is not an entry; it is left out.",
                              key.c_str());
                        continue;
                    }
                    LibraryEntry entry = ReadEntry(object);
                    if (repair)
                        entry.displayPath = RepairedDisplayPath(entry.displayPath);
                    const std::string citation = Text(object["citation"]);
                    // A citation that was moved is not remembered, so the next save leaves it out
                    // of the library file. One that was not moved goes back into the file and is
                    // tried again at the next reload.
                    if (!citation.empty() && !MoveCitation(entry.path, citation)) {
                        Print(LOG_WARNING,
                              "The citation of \"%s\" stays in the volume library: its project %s did not open.",
                              entry.name.c_str(), entry.path.c_str());
                        m_unmovedCitations[entry.name] = citation;
                    }
                    // The key is the name inside the object, not the member's key, so of two
                    // objects with the same name the later one wins. std::move is only a cast
                    // here: the name is read for the subscript before the entry is moved from.
                    m_entries[entry.name] = std::move(entry);
                }
            } else if (member == "Folders") {
                ReadFolders(value, repair, m_folders);
            } else if (member == "SyncedFolders") {
                // Synced folders are taken as written, even when the plain folders are repaired.
                ReadFolders(value, false, m_syncedFolders);
            } else if (member == "Hashes" && value.isObject()) {
                for (const std::string& hash : value.getMemberNames())
                    m_hashes[hash] = Text(value[hash]);
            }
        }
    }
    // When this adds a project it saves and calls ReloadLibrary again. The nesting ends there,
    // because the inner pass finds the new names already in the file and adds nothing.
    AddMandatoryProjects();
    SaveLibrary();
}

bool VolumeLibrary::SaveLibrary()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const SB::Path path = LibraryFile();
    // Checked before anything is built, so every path to a save respects the refusal.
    // ReloadLibrary sets the flag and clears it again once the file is missing, parsed or copied.
    if (m_saveRefused) {
        VXLOG_ERROR("The volume library %s was not saved: it could not be read, and no copy of it could be kept.",
                    path.c_str());
        return false;
    }
    Json::Value root(Json::objectValue);
    // Without entries this stays null, from which the reading takes no projects; the first entry
    // turns it into an object.
    root["Projects"] = Json::Value();
    for (const auto& [name, entry] : m_entries) {
        Json::Value object = WriteEntry(name, entry);
        // Keyed by entry name, so a citation is written only while its entry exists under the same
        // name; RenameEntry moves the key for that reason.
        if (const auto citation = m_unmovedCitations.find(name); citation != m_unmovedCitations.end())
            object["citation"] = citation->second;
        root["Projects"][name] = std::move(object);
    }
    root["Version"] = kLibraryVersion;
    for (const auto& [hash, name] : m_hashes)
        root["Hashes"][hash] = name;
    root["Folders"] = StringArray(m_folders);
    root["SyncedFolders"] = StringArray(m_syncedFolders);
    const std::string text = Json::StyledWriter().write(root);

    std::error_code error;
    // The error is not looked at: if the folder is still not there, the save below fails and
    // reports it.
    std::filesystem::create_directories(path.parent_path(), error);
    if (!SB::SaveFileSafely(path, text))
        return false;
    // The save puts a new file in place of the old one, so the permission has to be granted again
    // each time.
    SB::FileSystem::GrantAllUsersFilePermission(path);
    return true;
}

std::string VolumeLibrary::GetFilePath()
{
    InitLibrary();
    return SB::PathToUtf8(LibraryFile());
}

void VolumeLibrary::AddMandatoryProjects()
{
    const std::string folder =
        SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("mandatory", kLibraryLocation));
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(folder + "/*.vxg", names, false);
    bool added = false;
    for (const std::string& fileName : names) {
        // The stem of the file is the entry's name, so "Site.vxg" is listed as "Site". An entry
        // that already has this name is left alone, whatever path it points to.
        const std::string name = SB::PathToUtf8(StringToPath(fileName).stem());
        if (name.empty() || m_entries.count(name) != 0)
            continue;
        LibraryEntry entry;
        entry.name = name;
        entry.path = folder + "/" + fileName;
        entry.mandatory = true;
        std::string hash;
        ProjectIO::Project project = ProjectIO::OpenProject(StringToPath(entry.path));
        // A project that does not open is listed all the same, only without its creation date,
        // data type and hash.
        if (project.GetStatus() == ProjectIO::PS_VALID) {
            entry.creationDate = project.GetProjectCreationTime();
            entry.dataType = ProjectIO::GetDataTypeAsString(project.GetDataType());
            hash = HashText(project.GetProjectHash());
        }
        m_entries[name] = entry;
        if (!hash.empty())
            m_hashes[hash] = name;
        added = true;
    }
    // Reloading after a failed save would read the file without them and
    // add them again, for ever.
    if (added && SaveLibrary())
        ReloadLibrary();
}

// --- Entries -------------------------------------------------------------------

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntry(const std::string& name) const
{
    const auto found = m_entries.find(name);
    return found == m_entries.end() ? LibraryEntry() : found->second;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetEntryFromPath(const std::string& path) const
{
    // The map is keyed by name, so finding a path means comparing entries one by one, without
    // evening out separators or letter case.
    for (const auto& [name, entry] : m_entries)
        if (entry.path == path)
            return entry;
    return LibraryEntry();
}

bool VolumeLibrary::HasProjectFile(const std::string& path) const
{
    return std::any_of(m_entries.begin(), m_entries.end(),
                       [&path](const auto& item) { return item.second.path == path; });
}

std::vector<VolumeLibrary::LibraryEntry> VolumeLibrary::GetLibraryEntries() const
{
    std::vector<LibraryEntry> entries;
    entries.reserve(m_entries.size());
    for (const auto& [name, entry] : m_entries)
        entries.push_back(entry);
    return entries;
}

VolumeLibrary::LibraryEntry VolumeLibrary::GetProjectByHash(const std::string& hash) const
{
    // Two lookups, hash to name and name to entry. The second can miss as well, since a hash may
    // outlive its entry, and GetEntry then returns the default.
    const auto found = m_hashes.find(hash);
    return found == m_hashes.end() ? LibraryEntry() : GetEntry(found->second);
}

std::string VolumeLibrary::GetHashByProject(const std::string& name) const
{
    for (const auto& [hash, named] : m_hashes)
        if (named == name)
            return hash;
    return std::string();
}

std::vector<std::string> VolumeLibrary::GetFolders(bool synced) const
{
    return synced ? m_syncedFolders : m_folders;
}

void VolumeLibrary::PutEntry(const LibraryEntry& entry, const std::string& hash, bool save)
{
    if (entry.name.empty())
        return;
    // Replaces an entry of the same name whole. A hash already known is pointed at this entry,
    // while other hashes naming it stay. With `save` false the change lives only in memory, and a
    // reload before the next save drops it.
    m_entries[entry.name] = entry;
    if (const std::string text = HashText(hash); !text.empty())
        m_hashes[text] = entry.name;
    // A save that failed keeps the change in memory: reloading would read
    // the file without it.
    if (save && SaveLibrary())
        ReloadLibrary();
}

void VolumeLibrary::DeleteEntry(const std::string& name)
{
    VXASSERT(HasEntry(name), "No such entry in the volume library: %s", name.c_str());
    // The assertion alone is not relied on: if it lets the call go on, an unknown name still
    // changes and saves nothing.
    if (!HasEntry(name))
        return;
    m_entries.erase(name);
    for (auto hash = m_hashes.begin(); hash != m_hashes.end(); ++hash)
        if (hash->second == name) {
            // Erasing invalidates the iterator, so the loop has to stop here.
            m_hashes.erase(hash);
            break;
        }
    // The reload runs AddMandatoryProjects, so a project whose file still lies in the "mandatory"
    // folder comes back as a new entry.
    if (SaveLibrary())
        ReloadLibrary();
}

VolumeLibrary::LibraryEntry VolumeLibrary::CreateEntryFromPath(const std::string& path, const std::string& name,
                                                              const std::string& folder, bool synced)
{
    // Only the path, the name and the display path are filled in; the other fields keep their
    // defaults for the caller to set before handing the entry to PutEntry.
    LibraryEntry entry;
    entry.path = path;
    entry.name = name;
    const std::string displayFolder =
        folder.empty() ? std::string(kLegacyRootFolder) : std::string(kLegacyRootFolder) + "\\" + folder;
    const std::vector<std::string>& folders = synced ? m_syncedFolders : m_folders;
    if (std::find(folders.begin(), folders.end(), displayFolder) == folders.end()) {
        DeleteFolder(displayFolder, false, synced, true);
        (synced ? m_syncedFolders : m_folders).push_back(displayFolder);
        AddMandatoryProjects();
        SaveLibrary();
    }
    entry.displayPath = displayFolder;
    return entry;
}

std::string VolumeLibrary::RenameEntry(const std::string& newName, const std::string& projectPath)
{
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [&projectPath](const auto& item) { return item.second.path == projectPath; });
    if (found == m_entries.end())
        return std::string();
    // A copy, because the map's own entry is erased further down while the old name is still
    // needed.
    const LibraryEntry old = found->second;
    if (!IsPlainFileName(newName)) {
        Print(LOG_WARNING, "The project \"%s\" is not renamed: \"%s\" is not a plain file name.", old.name.c_str(),
              newName.c_str());
        return std::string();
    }
    if (newName != old.name && HasEntry(newName)) {
        Print(LOG_WARNING, "The project \"%s\" is not renamed: the library already has a project \"%s\".",
              old.name.c_str(), newName.c_str());
        return std::string();
    }

    // Either separator is accepted. For example, "D:/scans/old.vxg" renamed to "new" gives the
    // folder "D:/scans" and the new path "D:/scans/new.vxg".
    const size_t separator = projectPath.find_last_of("\\/");
    const std::string folder = separator == std::string::npos ? projectPath : projectPath.substr(0, separator);
    const bool imaris = EndsWith(projectPath, "ims");
    // An Imaris file belongs to the program that wrote it: it keeps its name
    // and the entry its real path.
    const std::string newPath = imaris ? projectPath : folder + "/" + newName + ".vxg";

    if (!imaris && newPath != projectPath) {
        // The project file and its ".vxm" are renamed as a pair, so both new names must be free
        // before the first rename. In the example these are "D:/scans/new.vxg" and
        // "D:/scans/new.vxm".
        const std::string oldDatabase = WithExtension(projectPath, ".vxm");
        const std::string newDatabase = WithExtension(newPath, ".vxm");
        if (Exists(newPath) || Exists(newDatabase)) {
            Print(LOG_WARNING, "The project \"%s\" is not renamed: %s or its database already exists.",
                  old.name.c_str(), newPath.c_str());
            return std::string();
        }
        if (!SB::FileSystem::Rename(StringToPath(projectPath), StringToPath(newPath), SB::Location::WorkingDir)) {
            Print(LOG_WARNING, "The project \"%s\" is not renamed: %s cannot be renamed.", old.name.c_str(),
                  projectPath.c_str());
            return std::string();
        }
        // A project without a database beside it is no error; then only the project file is
        // renamed.
        if (Exists(oldDatabase) &&
            !SB::FileSystem::Rename(StringToPath(oldDatabase), StringToPath(newDatabase), SB::Location::WorkingDir)) {
            // Half a rename would part the blocks from their database.
            SB::FileSystem::Rename(StringToPath(newPath), StringToPath(projectPath), SB::Location::WorkingDir);
            Print(LOG_WARNING, "The project \"%s\" is not renamed: %s cannot be renamed.", old.name.c_str(),
                  oldDatabase.c_str());
            return std::string();
        }
    }

    LibraryEntry renamed = old;
    renamed.path = newPath;
    renamed.name = newName;
    // DeleteFolder spares mandatory entries of the plain list, so once renamed the entry is
    // removed with its folder like an ordinary one.
    renamed.mandatory = false;
    // Erasing comes before storing because the two names may be equal; the other way round would
    // delete the entry just stored.
    m_entries.erase(old.name);
    m_entries[newName] = renamed;
    if (const auto citation = m_unmovedCitations.find(old.name); citation != m_unmovedCitations.end()) {
        // The text is taken out first, since erasing destroys what the iterator points to.
        std::string text = citation->second;
        m_unmovedCitations.erase(citation);
        m_unmovedCitations[newName] = std::move(text);
    }
    const std::string oldStem = SB::PathToUtf8(StringToPath(projectPath).filename().stem());
    for (auto& [hash, name] : m_hashes)
        if (name == oldStem) {
            name = newName;
            break;
        }
    SaveLibrary();
    return newPath;
}

// --- Folders -------------------------------------------------------------------

void VolumeLibrary::AddFolder(const std::string& folder, bool synced, bool save)
{
    // Called without deleting entries, so listing a folder again does not touch the projects shown
    // in it. Even with `save` false the file may be written, because AddMandatoryProjects saves
    // when it finds a new project.
    DeleteFolder(folder, false, synced, save);
    (synced ? m_syncedFolders : m_folders).push_back(folder);
    AddMandatoryProjects();
    if (save)
        SaveLibrary();
}

void VolumeLibrary::DeleteFolder(const std::string& folder, bool deleteEntries, bool synced, bool save)
{
    // The trailing backslash keeps neighbours apart: "Sites\North" lies inside "Sites", "Sites2"
    // does not.
    const std::string inside = folder + "\\";
    std::vector<std::string>& folders = synced ? m_syncedFolders : m_folders;
    folders.erase(std::remove_if(folders.begin(), folders.end(),
                                 [&](const std::string& listed) { return listed == folder || StartsWith(listed, inside); }),
                  folders.end());
    if (deleteEntries) {
        // The entries are swapped out and only the survivors put back, which avoids erasing from
        // the map during the loop. Hashes of the removed entries stay and lead to the default
        // entry.
        std::map<std::string, LibraryEntry> old;
        old.swap(m_entries);
        for (auto& [name, entry] : old) {
            // The added backslash lets one test cover the folder and its subfolders: "Sites"
            // becomes "Sites\" and matches, and so does "Sites\North\", but "Sites2\" does not.
            if (!StartsWith(entry.displayPath + "\\", inside)) {
                m_entries[name] = std::move(entry);
            } else if (!synced && entry.mandatory) {
                // An installation's project cannot leave the library: it
                // moves to the top level.
                entry.displayPath.clear();
                m_entries[name] = std::move(entry);
            }
        }
    }
    if (save)
        SaveLibrary();
}

void VolumeLibrary::UpdateFolder(const std::string& oldFolder, const std::string& newFolder, bool synced)
{
    std::vector<std::string>& folders = synced ? m_syncedFolders : m_folders;
    // Two folders are never merged by a rename. Renaming a listed folder to its own name ends here
    // too.
    if (std::find(folders.begin(), folders.end(), newFolder) != folders.end())
        return;
    const auto listed = std::find(folders.begin(), folders.end(), oldFolder);
    if (listed == folders.end())
        return;
    *listed = newFolder;
    const std::string inside = oldFolder + "\\";
    // The old folder leads every name it is replaced in.
    for (std::string& folder : folders)
        if (StartsWith(folder, inside))
            folder.replace(0, oldFolder.size(), newFolder);
    // Only the leading part is exchanged: going from "Sites" to "Areas", "Sites\North" becomes
    // "Areas\North". Entries shown in the folder itself have no backslash after it, hence the
    // separate equality test.
    for (auto& [name, entry] : m_entries)
        if (entry.displayPath == oldFolder || StartsWith(entry.displayPath, inside))
            entry.displayPath.replace(0, oldFolder.size(), newFolder);
    SaveLibrary();
}

// --- The host ------------------------------------------------------------------

void VolumeLibrary::SetRemoteProjectOpenedCallback(CSharpCallback* callback)
{
    m_remoteProjectOpenedCallback = callback;
    m_remoteProjectOpened = nullptr;
}

void VolumeLibrary::SetRemoteProjectOpenedCallback(std::function<void(const std::string&)> callback)
{
    m_remoteProjectOpened = std::move(callback);
    m_remoteProjectOpenedCallback = nullptr;
}

void VolumeLibrary::TriggerRemoteProjectOpenedCallback(const std::string& name) const
{
    // The setters clear each other's member, so at most one of the two is set. An empty
    // std::function would throw when called, so it is tested first.
    if (m_remoteProjectOpenedCallback)
        m_remoteProjectOpenedCallback->PerformVoidCallbackStringArg(name);
    else if (m_remoteProjectOpened)
        m_remoteProjectOpened(name);
}

SB::Path VolumeLibrary::StringToPath(const std::string& text)
{
    // Building the path straight from the string would read it in the system's code page on
    // Windows and garble names outside ASCII.
    return SB::PathFromUtf8(text);
}
