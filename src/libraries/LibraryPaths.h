// Paths of the file-backed libraries (narrations, supplemental files): each
// keeps a folder tree below the application's program-data folder and names
// every entry by its path relative to that folder ("narration/Trips/a.vxn").
// These helpers turn such paths into absolute ones, check that a path stays
// inside its library's folder, and move entries between the lists and the
// index maps the libraries keep.
//
// Plain functions; safe on any thread.
#pragma once

#include "foundation/IFile.h"

#include <json/value.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Libraries {

// The program-data folder of the application, without a trailing separator.
SB::Path ProgramDataRoot();
// A library path (relative to the program-data folder) made absolute.
SB::Path AbsoluteLibraryPath(const SB::Path& relative);
// Whether anything (a file, a folder, a dangling link) has that name.
bool ExistsOnDisk(const SB::Path& absolute);
// A name that stays one file inside a folder: not empty, not "." or "..",
// without a separator or a NUL.
bool IsPlainFileName(const std::string& name);
// The extension (from the last dot of the last component) upper-cased.
std::string UpperExtension(const SB::Path& path);

// A path a library rooted at `rootFolder` may touch: relative, below the
// root folder (not the root folder itself, unless `rootAllowed`), without
// "." or ".." components; `normal` receives it without a trailing separator.
bool IsLibraryPath(const SB::Path& path, const char* rootFolder, SB::Path& normal, bool rootAllowed = false);
// The absolute folder's library path, when it lies below `rootFolder`.
bool LibraryPathOfAbsolute(const SB::Path& absolute, const char* rootFolder, SB::Path& normal);

// Whether the file at `absolute`, its links followed, lies below the folder
// `absoluteFolder` (its links followed too); false when either cannot be
// resolved. `resolved` receives the file's path without links.
bool ResolvesInside(const SB::Path& absolute, const SB::Path& absoluteFolder, SB::Path& resolved);

bool RemoveFirst(std::vector<SB::Path>& items, const SB::Path& item);
// `path` with the leading `from` replaced by `to`.
SB::Path Rebased(const SB::Path& path, const SB::Path& from, const SB::Path& to);
// Moves a position from one path to another; false when `from` has none.
bool MoveIndexEntry(std::map<SB::Path, int>& indexMap, const SB::Path& from, const SB::Path& to);

// Positions within a folder. `names` are the folder's entries as listed on
// disk; a sibling without a position is given 0 first, so that it is saved
// with the next change.
using IndexMap = std::map<SB::Path, int>;
// The entry's position, entered as 0 when it had none.
int& IndexEntry(IndexMap& indexMap, const SB::Path& path);
// The entry `path` left position `removed` of its folder: the siblings
// behind it move up by one.
void CloseIndexGap(IndexMap& indexMap, const std::vector<std::string>& names, const SB::Path& path, int removed);
// The entry `path` is about to take position `index` of its folder: the
// other siblings at or behind it move down by one.
void OpenIndexGap(IndexMap& indexMap, const std::vector<std::string>& names, const SB::Path& path, int index);
// The entry `path` moves within its folder from `oldIndex` to `newIndex`
// (which it is given): the siblings between shift by one.
void MoveWithinFolder(IndexMap& indexMap, const std::vector<std::string>& names, const SB::Path& path, int newIndex,
                      int oldIndex);

// An index file's members: a number that is no int reads as 0, a value that
// is no text as "".
int IndexNumber(const Json::Value& value);
std::string TextOf(const Json::Value& value);
// The styled text of an index file: one object per entry, "index" and
// "path" (UTF-8), in path order; null when there are none.
std::string IndexFileText(const std::map<SB::Path, int>& indexMap);

// Parses one JSON document read from a file or handed over by a peer. False
// with the reason in `errors` when the text is not one document, also when it
// nests deeper than the parser goes: such a file is refused, never fatal.
bool ParseDocument(std::string_view text, Json::Value& root, std::string& errors);

// Index files. `library` names the library in messages ("narration").
enum class IndexFileState { Missing, Unreadable, Read };
// Reads and parses the index file at `path` into `root`; when it cannot be
// read or parsed, `errors` says why. Nothing is logged: the caller logs the
// failure where it happened, then keeps the file (KeepUnreadableIndexFile).
IndexFileState ReadIndexFile(const SB::Path& path, Json::Value& root, std::string& errors);
// Copies an index file that did not parse aside once (".unreadable"), so
// that the positions the user gave stay readable after the next save
// replaces it.
void KeepUnreadableIndexFile(const SB::Path& path, const char* library);
// Calls `take` with each entry's library path and position, in the order of
// the document (the elements of an array, the members of an object). An
// element that is not an object, and a path outside `rootFolder`, are left
// out with a warning; a missing member reads as 0 or "".
void ForEachIndexEntry(const Json::Value& root, const SB::Path& path, const char* library, const char* rootFolder,
                       const std::function<void(const SB::Path&, int)>& take);
// Writes the index file whole (SB::SaveFileSafely); false, logged, when it
// could not be replaced: the old file is then as it was.
bool SaveIndexFile(const SB::Path& path, const std::map<SB::Path, int>& indexMap, const char* library);

} // namespace Libraries
