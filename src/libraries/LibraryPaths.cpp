/*
 * Checks, rebases and orders the entries of the file-backed libraries and carries them to and from
 * their JSON index files. On loading, ReadIndexFile parses the file and ForEachIndexEntry passes
 * each entry through IsLibraryPath before handing it to the caller. In between, the position
 * helpers renumber siblings in a map the caller owns, and SaveIndexFile writes that map out whole.
 * The functions keep no state between calls. IsLibraryPath judges the text of a path alone,
 * whereas ExistsOnDisk and ResolvesInside ask the disk.
 */
#include "libraries/LibraryPaths.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/JsonParse.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"

#include <json/writer.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <locale>
#include <system_error>
#include <utility>

namespace Libraries {

// Both separators are refused on every platform, so an accepted name is a single component
// wherever it is used.
bool IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

namespace fs = std::filesystem;

SB::Path ProgramDataRoot()
{
    SB::Path root = SB::FileSystem::GetAbsolutePath(SB::Path(), SB::Location::ProgramData).lexically_normal();
    // A trailing separator survives normalising as an empty last component: "/data/app/" becomes
    // "/data/app" here. A bare root such as "/" is left alone.
    if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
        root = root.parent_path();
    return root;
}

SB::Path AbsoluteLibraryPath(const SB::Path& relative)
{
    // Appending an absolute path would replace the root altogether, so `relative` must have passed
    // IsLibraryPath first.
    return ProgramDataRoot() / relative;
}

bool ExistsOnDisk(const SB::Path& absolute)
{
    // The link itself is examined, not its target. An error other than "no such file", for
    // instance a denied folder, also counts as present, so a name that cannot be examined is not
    // reported as free.
    std::error_code error;
    return fs::exists(fs::symlink_status(absolute, error)) || (error && error != std::errc::no_such_file_or_directory);
}

std::string UpperExtension(const SB::Path& path)
{
    // ".png" alone is a name that is all extension.
    const std::string name = path.filename().string();
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    std::string extension = name.substr(dot);
    const std::locale locale;
    for (char& c : extension)
        c = std::toupper(c, locale);
    return extension;
}

// Rebuilds the path component by component: "narration/./Trips/" comes out as "narration/Trips". A
// ".." is refused even where it would lead back inside, and `normal` is written only on success.
bool IsLibraryPath(const SB::Path& path, const char* rootFolder, SB::Path& normal, bool rootAllowed)
{
    if (path.empty() || path.has_root_path())
        return false;
    SB::Path built;
    for (const SB::Path& part : path) {
        const std::string name = part.string();
        if (name.empty() || name == ".")
            continue;
        if (name == ".." || name.find('\0') != std::string::npos)
            return false;
        built /= part;
    }
    // A path such as "." leaves nothing built, so emptiness is tested before the first component
    // is read. Whole components are compared: "narration2/a" is not below "narration".
    if (built.begin() == built.end() || *built.begin() != rootFolder)
        return false;
    if (!rootAllowed && built == SB::Path(rootFolder))
        return false;
    normal = built;
    return true;
}

bool LibraryPathOfAbsolute(const SB::Path& absolute, const char* rootFolder, SB::Path& normal)
{
    // For a folder outside the root, lexically_relative gives leading ".." components, or an empty
    // path when the two have different roots; IsLibraryPath refuses both.
    return absolute.is_absolute() &&
           IsLibraryPath(absolute.lexically_normal().lexically_relative(ProgramDataRoot()), rootFolder, normal);
}

bool ResolvesInside(const SB::Path& absolute, const SB::Path& absoluteFolder, SB::Path& resolved)
{
    std::error_code error;
    const SB::Path folder = fs::canonical(absoluteFolder, error);
    if (error)
        return false;
    const SB::Path file = fs::canonical(absolute, error);
    if (error)
        return false;
    auto part = file.begin();
    // Comparing components rather than characters keeps "/data/narration2/a" out of
    // "/data/narration".
    for (const SB::Path& component : folder) {
        if (part == file.end() || *part != component)
            return false;
        ++part;
    }
    // The path ended together with the folder's: it is the folder itself, which does not lie below
    // itself.
    if (part == file.end())
        return false;
    resolved = file;
    return true;
}

bool RemoveFirst(std::vector<SB::Path>& items, const SB::Path& item)
{
    const auto found = std::find(items.begin(), items.end(), item);
    if (found == items.end())
        return false;
    items.erase(found);
    return true;
}

SB::Path Rebased(const SB::Path& path, const SB::Path& from, const SB::Path& to)
{
    // Works on the text alone, so it does not matter whether the folder was already renamed on
    // disk: "narration/A/x.vxn" moved from "narration/A" to "narration/B" gives
    // "narration/B/x.vxn".
    return to / path.lexically_relative(from);
}

bool MoveIndexEntry(std::map<SB::Path, int>& indexMap, const SB::Path& from, const SB::Path& to)
{
    const auto entry = indexMap.find(from);
    if (entry == indexMap.end())
        return false;
    // Taken before the erase, which destroys the entry. A position already held by `to` is
    // overwritten.
    const int index = entry->second;
    indexMap.erase(entry);
    indexMap[to] = index;
    return true;
}

int& IndexEntry(IndexMap& indexMap, const SB::Path& path)
{
    // An existing position is left as it is. The reference stays valid while other entries are
    // added, since std::map does not move its elements.
    return indexMap.try_emplace(path, 0).first->second;
}

void CloseIndexGap(IndexMap& indexMap, const std::vector<std::string>& names, const SB::Path& path, int removed)
{
    const SB::Path folder = path.parent_path();
    for (const std::string& name : names) {
        if (SB::Path(name) == path.filename())
            continue;
        int& index = IndexEntry(indexMap, folder / name);
        // With a, b and c at 0, 1 and 2 and b removed from 1, c moves to 1 and a stays.
        if (index > removed)
            --index;
    }
}

void OpenIndexGap(IndexMap& indexMap, const std::vector<std::string>& names, const SB::Path& path, int index)
{
    const SB::Path folder = path.parent_path();
    for (const std::string& name : names) {
        const SB::Path sibling = folder / name;
        if (sibling == path)
            continue;
        int& position = IndexEntry(indexMap, sibling);
        // For index 1, siblings at 0, 1 and 2 go to 0, 2 and 3, which leaves 1 free. The entry's
        // own position is not set here; that is left to the caller.
        if (position >= index)
            ++position;
    }
}

void MoveWithinFolder(IndexMap& indexMap, const std::vector<std::string>& names, const SB::Path& path, int newIndex,
                      int oldIndex)
{
    indexMap[path] = newIndex;
    const SB::Path folder = path.parent_path();
    for (const std::string& name : names) {
        const SB::Path sibling = folder / name;
        if (sibling == path)
            continue;
        int& index = IndexEntry(indexMap, sibling);
        // Moving from 3 to 1 turns siblings at 1 and 2 into 2 and 3; moving from 1 to 3 turns
        // those at 2 and 3 into 1 and 2. With equal indexes neither branch applies.
        if (newIndex <= index && index < oldIndex)
            ++index;
        else if (oldIndex < index && index <= newIndex)
            --index;
    }
}

int IndexNumber(const Json::Value& value)
{
    // asInt throws on a string or a number outside the range of int, hence the test first. A
    // missing member is null and converts to 0.
    return value.isConvertibleTo(Json::intValue) ? value.asInt() : 0;
}

std::string TextOf(const Json::Value& value)
{
    if (value.isString())
        return value.asString();
    // Numbers and booleans still become text; arrays and objects, on which asString would throw,
    // read as empty.
    if (value.isNull() || !value.isConvertibleTo(Json::stringValue))
        return std::string();
    return value.asString();
}

std::string IndexFileText(const std::map<SB::Path, int>& indexMap)
{
    Json::Value root; // null for an empty library
    // The first append turns the null into an array.
    for (const auto& [path, index] : indexMap) {
        Json::Value entry(Json::objectValue);
        entry["index"] = index;
        entry["path"] = SB::PathToUtf8(path);
        root.append(std::move(entry));
    }
    return Json::StyledWriter().write(root);
}

namespace {

std::string ReadWholeFile(const SB::Path& path, bool& read)
{
    std::ifstream input(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    read = input.is_open() && !input.bad();
    return text;
}

} // namespace

bool ParseDocument(std::string_view text, Json::Value& root, std::string& errors)
{
    return SB::ParseJson(text, root, &errors);
}

IndexFileState ReadIndexFile(const SB::Path& path, Json::Value& root, std::string& errors)
{
    std::error_code error;
    if (!fs::exists(path, error))
        return IndexFileState::Missing;
    bool read = false;
    const std::string text = ReadWholeFile(path, read);
    if (!read) {
        errors = "the file cannot be read";
        return IndexFileState::Unreadable;
    }
    return ParseDocument(text, root, errors) ? IndexFileState::Read : IndexFileState::Unreadable;
}

void KeepUnreadableIndexFile(const SB::Path& path, const char* library)
{
    SB::Path kept = path;
    kept += ".unreadable";
    std::error_code error;
    bool read = false;
    const std::string text = ReadWholeFile(path, read);
    // An existing copy is kept, so the first unreadable text outlasts later failures.
    if (read && !text.empty() && !fs::exists(kept, error) && SB::SaveFileSafely(kept, text))
        Print(LOG_WARNING, "The unreadable %s library was copied to %s.", library, SB::PathToUtf8(kept).c_str());
}

void ForEachIndexEntry(const Json::Value& root, const SB::Path& path, const char* library, const char* rootFolder,
                       const std::function<void(const SB::Path&, int)>& take)
{
    // Read through a constant: looking a member up must not add it.
    const Json::Value& document = root;
    for (const Json::Value& element : document) {
        // Tested before the members are looked up, since jsoncpp does not allow a lookup by name
        // in an array or a scalar.
        if (!element.isObject()) {
            Print(LOG_WARNING, "The %s library %s holds an entry that is not an object; it is left out.", library,
                  SB::PathToUtf8(path).c_str());
            continue;
        }
        const std::string entryPath = TextOf(element["path"]);
        const int index = IndexNumber(element["index"]);
        SB::Path relative;
        // A missing path arrives as "" and is refused here too; what passes is handed on in normal
        // form.
        if (!IsLibraryPath(SB::PathFromUtf8(entryPath), rootFolder, relative)) {
            Print(LOG_WARNING, "The %s library %s lists \"%s\", which is not below \"%s\"; it is left out.", library,
                  SB::PathToUtf8(path).c_str(), entryPath.c_str(), rootFolder);
            continue;
        }
        take(relative, index);
    }
}

bool SaveIndexFile(const SB::Path& path, const std::map<SB::Path, int>& indexMap, const char* library)
{
    const std::string text = IndexFileText(indexMap);
    std::error_code error;
    // The error is not looked at: without the folder the save below fails and is logged.
    fs::create_directories(path.parent_path(), error);
    if (!SB::SaveFileSafely(path, text)) {
        Print(LOG_ERROR, "The %s library was not saved; %s keeps its earlier entries.", library,
              SB::PathToUtf8(path).c_str());
        return false;
    }
    SB::FileSystem::GrantAllUsersFilePermission(path);
    return true;
}

} // namespace Libraries
