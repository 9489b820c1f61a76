// The slide-show archives of the supplemental library: a folder packed into
// one ".vxSlides" file and unpacked into a new folder of the library.
#include "libraries/SupplementalLibrary.h"

#include "libraries/LibraryPaths.h"

#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/SafeSave.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipRecords.h"
#include "foundation/ZipWriter.h"

#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

namespace {
namespace SlideShowDetail {

// Export reads and import writes below this location; the archive paths themselves come from the
// caller and are opened as they stand.
constexpr SB::Location::Type kSlideShowLocation = SB::Location::ProgramData;
constexpr const char* kIndexEntry = "indices.json";
constexpr const char* kArchiveExtension = ".vxSlides";
constexpr int kStored = 0;

// The number of file entries below a directory of the archive's tree.
size_t CountTreeFiles(const SB::ZipReader::Directory& directory)
{
    // Only files are counted, at each depth: two files beside a sub-folder holding three give 5.
    // ImportSlideShow compares the sum with the reader's own entry count.
    size_t count = directory.m_files.size();
    for (const auto& entry : directory.m_subdirectories)
        count += CountTreeFiles(entry.second);
    return count;
}

// Whether `path` lies strictly below `folder`, component by component.
bool IsBelow(const SB::Path& path, const SB::Path& folder)
{
    // Comparing whole components keeps "supplemental/Talk2/a.png" from passing as below
    // "supplemental/Talk", which a text prefix test would allow. The folder itself is not below
    // itself, since no component is left over at the end.
    auto inner = path.begin();
    for (const SB::Path& part : folder) {
        if (inner == path.end() || *inner != part)
            return false;
        ++inner;
    }
    return inner != path.end();
}

// A file of the library that is a link to a file outside its folder: what
// it names is not the library's to pack. One whose link cannot be followed
// is not such a file; reading it fails on its own.
bool LeavesLibrary(const SB::Path& item)
{
    const SB::Path absolute = Libraries::AbsoluteLibraryPath(item);
    SB::Path resolved;
    // The bound is the whole library, so a link from one library folder into another may be
    // packed.
    if (Libraries::ResolvesInside(absolute, Libraries::AbsoluteLibraryPath(SupplementalLibrary::kRootFolder),
                                  resolved))
        return false;
    std::error_code error;
    // The existence test follows links: a link to a missing file gives false here and is left for
    // the later read to report. The error argument keeps a failing test from throwing.
    return std::filesystem::exists(absolute, error);
}

void AppendOnce(std::vector<SB::Path>& items, const SB::Path& item)
{
    // An item registered before keeps its place in the list; a second copy would make it show up
    // twice.
    if (std::find(items.begin(), items.end(), item) == items.end())
        items.push_back(item);
}

} // namespace SlideShowDetail
} // namespace

void SupplementalLibrary::ExportSlideShow(const SB::Path& path, const SB::Path& target)
{
    using namespace SlideShowDetail;
    SB::Path folder;
    // From here on the checked form in `folder` is used, not `path`, so the registers and relative
    // names match.
    if (!Libraries::IsLibraryPath(path, kRootFolder, folder, true)) {
        Print(LOG_ERROR, "SupplementalLibrary::ExportSlideShow: \"%s\" is not a path below \"%s\"; nothing was exported.",
              SB::PathToUtf8(path).c_str(), kRootFolder);
        return;
    }
    // A single file takes this way out: it becomes no archive, and `target` gets no extension
    // added.
    if (!SB::FileSystem::IsDirectory(folder, kSlideShowLocation)) {
        if (LeavesLibrary(folder)) {
            Print(LOG_ERROR,
                  "SupplementalLibrary::ExportSlideShow: %s is a link to a file outside \"%s\"; nothing was "
                  "exported.",
                  SB::PathToUtf8(folder).c_str(), kRootFolder);
            return;
        }
        SB::FileSystem::Copy(folder, kSlideShowLocation, target, SB::Location::WorkingDir);
        return;
    }

    PathList folders;
    PathList files;
    CollectFolderContents(Libraries::AbsoluteLibraryPath(folder), folders, files);
    // Links are dropped before the index list is built, so neither the entries nor the index name
    // a file that was left out.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [](const SB::Path& item) {
                                   if (!LeavesLibrary(item))
                                       return false;
                                   Print(LOG_WARNING,
                                         "SupplementalLibrary::ExportSlideShow: %s is a link to a file outside "
                                         "\"%s\"; it is left out.",
                                         SB::PathToUtf8(item).c_str(), kRootFolder);
                                   return true;
                               }),
                files.end());
    // With "supplemental/Talk" exported, "supplemental/Talk/Sub/b.vxc" becomes "Sub/b.vxc". Entry
    // names and index paths both come from here, so they agree when the archive is unpacked under
    // another name.
    const auto relativeOf = [&folder](const SB::Path& item) { return item.lexically_relative(folder); };

    // The index list goes into the archive from memory: the folder itself is
    // never written to.
    Json::Value indices; // null for an empty folder
    // Positions count within each item's own folder, so they repeat: a.png at 0, Sub at 1 and
    // Sub/b.vxc at 0 are listed as a.png 0, Sub/b.vxc 0, Sub 1. The first append turns the null
    // value into an array.
    for (const PathList* items : {&files, &folders}) {
        for (const SB::Path& item : *items) {
            Json::Value entry(Json::objectValue);
            entry["index"] = m_index.IndexOf(item);
            entry["path"] = SB::PathToUtf8(relativeOf(item));
            indices.append(std::move(entry));
        }
    }
    const std::string indexText = Json::StyledWriter().write(indices);

    // The archive grows in memory; nothing at the target is touched until every file has been
    // read.
    SB::FileHandle archive(new SB::MemoryFileAppenable(), target);
    bool failed = false;
    {
        // The inner scope ends the writer before the archive's bytes are taken for saving below.
        SB::ZipWriter zip(archive, "");
        // Each sub-folder gets an entry of its own, so one without files is in the archive too.
        for (const SB::Path& sub : folders)
            zip.AddDirectory((SB::ZipRecords::Latin1FromPath(relativeOf(sub)) + "/").c_str());
        for (const SB::Path& item : files) {
            const SB::Path relative = relativeOf(item);
            // Only a file at the top of the folder clashes; "Sub/indices.json" has another
            // relative path and is packed.
            if (relative == kIndexEntry) {
                Print(LOG_WARNING, "SupplementalLibrary::ExportSlideShow: %s is left out: the archive's index has "
                                   "its name.", SB::PathToUtf8(item).c_str());
                continue;
            }
            const SB::FileHandle file = SB::FileSystem::OpenFile(item, SB::IFile::FILE_READ, kSlideShowLocation);
            if (!file.Valid()) {
                VXASSERT(file.Valid(), "Can not create zip file!.");
                Print(LOG_ERROR, "SupplementalLibrary::ExportSlideShow: %s could not be read; no slide show was "
                                 "written.", SB::PathToUtf8(item).c_str());
                // The loop stops, but the index is still added below; that does no harm, as the
                // whole memory archive is then dropped.
                failed = true;
                break;
            }
            zip.AddFile(relative, file, kStored, false);
        }
        zip.AddFile(kIndexEntry, SB::FileHandle(new SB::MemoryFile(indexText.data(), indexText.size()), kIndexEntry),
                    kStored, false);
    }
    if (failed)
        return;

    // The extension is appended, not swapped in, so a target "Talk 1.2" becomes "Talk
    // 1.2.vxSlides" and keeps its ".2".
    const SB::Path archivePath = SB::Path(target.native() + kArchiveExtension);
    std::string reason;
    // Tells a target that could not be opened, which also asserts, from a failure later in the
    // save, which is only logged.
    bool opened = false;
    if (!SB::WriteWholeFileSafely(archivePath,
                                  std::string_view(archive.GetPointerConst(), archive.GetSize()), reason,
                                  &opened)) {
        VXASSERT(opened, "Can not create zip file!");
        Print(LOG_ERROR, "SupplementalLibrary::ExportSlideShow: %s could not be written (%s).",
              SB::PathToUtf8(archivePath).c_str(), reason.c_str());
    }
}

// Works in three stages that must keep their order: check the name, entries and index; unpack;
// register and save. A refusal in the first two leaves the registers as they were.
SupplementalLibrary::PathList SupplementalLibrary::ImportSlideShow(const SB::Path& archivePath)
{
    using namespace SlideShowDetail;
    const auto refuse = [&archivePath](const std::string& why) {
        Print(LOG_ERROR, "SupplementalLibrary::ImportSlideShow: %s %s; nothing was imported.",
              SB::PathToUtf8(archivePath).c_str(), why.c_str());
        return PathList();
    };

    SB::Path folder;
    // "Talk.vxSlides" gives "supplemental/Talk", while "Talk.v2.vxSlides" has the stem "Talk.v2"
    // and is refused for its extension. The parent test demands a folder directly below the root.
    if (!Libraries::IsLibraryPath(SB::Path(kRootFolder) / archivePath.stem(), kRootFolder, folder) ||
        folder.parent_path() != SB::Path(kRootFolder) || GetFileFormat(folder) != SupplementalFileFormat::Folder)
        return refuse("has no name a folder can take");
    const SB::Path absoluteFolder = Libraries::AbsoluteLibraryPath(folder);
    // The disk and both registers are asked, since an item may be known to one and not the others.
    // The clean-up after a failed unpacking also relies on this: it deletes the whole folder,
    // which must hold nothing older.
    if (Libraries::ExistsOnDisk(absoluteFolder) || m_index.Positions().count(folder) != 0 ||
        std::find(m_index.Folders().begin(), m_index.Folders().end(), folder) != m_index.Folders().end())
        return refuse("names a folder the library has already");

    const SB::FileHandle file = SB::FileSystem::OpenFile(archivePath, SB::IFile::FILE_READ, SB::Location::WorkingDir);
    if (!file.Valid())
        return refuse("could not be opened");
    SB::ZipReader reader(file, "");
    if (!reader.IsValid())
        return refuse("is not a slide show archive");
    // The reader keeps entries whose names leave the target folder out of
    // its tree; an archive that holds one is refused whole.
    if (CountTreeFiles(*reader.GetDirectory(SB::Path())) != static_cast<size_t>(reader.GetEntryCount()))
        return refuse("holds an entry whose name leaves its folder");

    // The positions, read and checked before anything is written.
    std::vector<std::pair<SB::Path, int>> items;
    const SB::FileHandle indexFile = reader.OpenFile(kIndexEntry);
    Json::Value indices;
    std::string errors;
    // An archive without an index entry is accepted: `indices` stays null, and only the new folder
    // is registered.
    if (indexFile.GetFile() &&
        !Libraries::ParseDocument(std::string_view(indexFile.GetPointerConst(), indexFile.GetSize()), indices, errors))
        return refuse(std::string("has an index \"") + kIndexEntry + "\" that does not read (" + errors + ")");
    if (indices.isArray() || indices.isObject()) {
        for (const Json::Value& element : indices) {
            // An element that is no object counts as position 0 with an empty path and still has
            // to pass the path test below.
            const int index = element.isObject() ? Libraries::IndexNumber(element["index"]) : 0;
            std::string text = element.isObject() ? Libraries::TextOf(element["path"]) : std::string();
            // Written on the other platform, a path may name its folders
            // with backslashes, which the unpacking splits at too.
            std::replace(text.begin(), text.end(), '\\', '/');
            SB::Path item;
            // Two tests are needed, since a path can be inside the library and yet outside the new
            // folder. Joining an absolute path discards `folder` altogether, so such a path is
            // caught here too.
            if (!Libraries::IsLibraryPath(folder / SB::PathFromUtf8(text), kRootFolder, item) ||
                !IsBelow(item, folder))
                return refuse("names a path in its index that leaves its folder");
            // Only collected for now: a bad path in a later element must still be able to refuse
            // the whole archive.
            items.emplace_back(item, index);
        }
    }

    if (!reader.UnzipTo(absoluteFolder)) {
        std::error_code error;
        // Removes what was unpacked before the failure, so that a second try does not find the
        // folder existing.
        std::filesystem::remove_all(absoluteFolder, error);
        return refuse("could not be unpacked whole");
    }

    PathList result{folder};
    // Positions are taken as given, without closing gaps. For a path listed twice the last
    // position holds and the register has it once, but the result names it twice.
    for (const auto& [item, index] : items) {
        m_index.Positions()[item] = index;
        const SupplementalFileFormat format = GetFileFormat(item);
        AppendOnce(format == SupplementalFileFormat::Folder ? m_index.Folders() : m_files[format], item);
        result.push_back(item);
    }
    AppendOnce(m_index.Folders(), folder);
    // The new folder is already on disk and in the folders list, so it is part of the count: three
    // older items make 4, and the folder gets position 3.
    m_index.Positions()[folder] = static_cast<int>(m_index.ListFolder(kRootFolder).size()) - 1;
    // The index was unpacked with the other entries; its content is in the registers now, and left
    // there it would lie among the slides.
    SB::FileSystem::Delete(folder / kIndexEntry, kSlideShowLocation);
    SaveLibrary();
    return result;
}
