/*
 * Packs a project's database folder into a single zip archive and then removes the folder. The zip
 * is built under a temporary name, read back and compared with the sizes noted while packing, and
 * only then renamed over the archive; the folder is deleted last, so a failure at an earlier step
 * leaves both it and the previous archive in place. A process-wide hook, guarded by a mutex, can
 * inspect the finished temporary file and turn the result into a failure.
 */
#include "projectstore/DatabaseArchive.h"

#include "projectstore/DatabaseFolderOwner.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/ZipReader.h"
#include "foundation/ZipWriter.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace ProjectIO {

namespace {

std::mutex& HookMutex()
{
    // Allocated once and never destroyed, so the mutex stays usable even while other static
    // objects are being torn down at exit.
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

ArchiveWriteHook& Hook()
{
    static ArchiveWriteHook* hook = new ArchiveWriteHook(); // guarded by HookMutex
    return *hook;
}

} // namespace

void SetArchiveWriteHook(ArchiveWriteHook hook)
{
    // The same mutex is held while the hook runs, so a hook must not call this function itself:
    // the mutex is not recursive.
    std::lock_guard<std::mutex> lock(HookMutex());
    Hook() = std::move(hook);
}

bool PackDatabaseFolder(const SB::Path& folder, const SB::Path& archive)
{
    // Written beside the archive and put in its place only once it is known
    // to be whole, so a failure keeps the previous archive.
    SB::Path partial = archive;
    // Appends to the file name without a separator, so "a.zip" gives "a.zip.partial" in the same
    // folder and the later rename does not have to cross volumes.
    partial += ".partial";

    SB::FileHandle zipfile = SB::FileSystem::OpenFile(partial, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!zipfile.Valid()) {
        Print(LOG_ERROR, "Could not create %s; the annotations stay in %s.", SB::PathToUtf8(partial).c_str(),
              SB::PathToUtf8(folder).c_str());
        return false;
    }

    std::vector<std::string> names;
    SB::FileSystem::GetFileList(SB::PathToUtf8(folder) + "/*", names);
    std::map<std::string, uint64_t> sizes;
    bool allAdded = true;
    {
        // The inner block destroys the writer before the flush below, so anything its destructor
        // still writes reaches the file first.
        SB::ZipWriter writer(zipfile, "");
        for (const std::string& name : names) {
            const SB::Path path = folder / SB::PathFromUtf8(name);
            std::error_code error;
            if (std::filesystem::is_directory(path, error) || name == DatabaseFolderOwner::kFileName)
                continue; // a database keeps no folders; the mark is this session's
            SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::WorkingDir);
            if (!file.Valid()) {
                Print(LOG_ERROR, "Could not read %s to pack it into %s.", SB::PathToUtf8(path).c_str(),
                      SB::PathToUtf8(archive).c_str());
                allAdded = false;
                break;
            }
            sizes[name] = file.GetSize();
            writer.AddFile(name, file, 0);
        }
    }
    zipfile.Flush();
    zipfile = SB::FileHandle();
    bool written = true;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        if (allAdded && Hook())
            written = Hook()(partial);
    }

    // The writer reports no failure: the archive is read back, and every
    // file must be in it at its full size.
    bool whole = allAdded;
    if (whole) {
        SB::FileHandle check = SB::FileSystem::OpenFile(partial, SB::IFile::FILE_READ, SB::Location::WorkingDir);
        SB::ZipReader reader(check);
        // With three files packed, an archive listing two entries fails here before any entry is
        // opened.
        whole = written && check.Valid() && reader.IsValid() &&
                reader.GetEntryCount() == static_cast<int>(sizes.size());
        for (auto it = sizes.begin(); whole && it != sizes.end(); ++it) {
            SB::FileHandle entry = reader.OpenFile(it->first.c_str());
            whole = entry.Valid() && entry.GetSize() == it->second;
        }
        if (!whole)
            Print(LOG_ERROR, "The archive %s could not be written whole (is the disk full?).",
                  SB::PathToUtf8(partial).c_str());
    }

    std::error_code error;
    if (whole) {
        // The read-back handles went out of scope with the block above, so this function no longer
        // holds the file open when it is renamed.
        std::filesystem::rename(partial, archive, error);
        if (error) {
            Print(LOG_ERROR, "Could not replace %s: %s.", SB::PathToUtf8(archive).c_str(), error.message().c_str());
            whole = false;
        }
    }
    if (!whole) {
        std::filesystem::remove(partial, error);
        Print(LOG_ERROR, "The annotations stay in %s.", SB::PathToUtf8(folder).c_str());
        return false;
    }
    SB::FileSystem::Delete(folder, SB::Location::WorkingDir);
    return true;
}

} // namespace ProjectIO
