/*
 * Keeps a list of presentation paths and carries out the file operations on them. ReloadLibrary
 * rebuilds the list from the folder; creating and importing append to it and removing erases from
 * it, so between reloads it can differ from the disk. Lookups by name search the list, whereas the
 * thumbnail, export and remove operations take a path, check its form and go to the disk whether
 * it is listed or not. The content of a presentation is read and written through PresentationFile.
 */
#include "libraries/PresentationLibrary.h"

#include "foundation/FileSystem.h"
#include "foundation/Location.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// The base for the library's relative paths. Import and export pair it with WorkingDir, which goes
// with the absolute path on the other side of the copy.
constexpr SB::Location::Type kLocation = SB::Location::ProgramData;

std::string PresentationPathString(const SB::Path& path)
{
    return SB::PathToUtf8(path);
}

SB::Path PresentationFolder()
{
    return SB::Path(PresentationFile::kFolder);
}

// A path the library may rewrite or delete: "presentation" followed by one
// plain file name ending in ".vxp", nothing else.
bool IsPresentationPath(const SB::Path& path)
{
    // An absolute path is refused even when it points into the library folder.
    if (path.empty() || path.has_root_path())
        return false;
    std::vector<SB::Path> parts(path.begin(), path.end());
    // Counting components shuts out subfolders and detours: "presentation/sub/Talk.vxp" and
    // "presentation/../Talk.vxp" both have three.
    if (parts.size() != 2 || parts[0] != PresentationFolder())
        return false;
    const std::string name = SB::PathToUtf8(parts[1]);
    // IsValidTitle catches what splitting leaves in the name, such as a backslash where that is no
    // separator. The extension is compared exactly, so "Talk.VXP" fails. A bare ".vxp" fails too,
    // as std::filesystem sees it as a stem without extension.
    return PresentationFile::IsValidTitle(name) && parts[1].extension() == PresentationFile::kExtension &&
           parts[1].stem() != SB::Path();
}

// The logging form of the check, for operations that change a file; operation is the method name
// shown in the log. GetThumbnailImage asks IsPresentationPath directly and stays silent.
bool CheckPresentationPath(const SB::Path& path, const char* operation)
{
    if (IsPresentationPath(path))
        return true;
    Print(LOG_ERROR, "PresentationLibrary::%s: \"%s\" is not a presentation file directly in \"%s\"; nothing was done",
          operation, PresentationPathString(path).c_str(), PresentationFile::kFolder);
    return false;
}

// Reads the presentation at `path` whole; false when it does not open or
// does not read (logged).
bool ReadWhole(const SB::Path& path, PresentationFile& record)
{
    // The handle is local, so it is released on return, before SetThumbnailImage saves over the
    // same path.
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kLocation);
    if (!file.Valid()) {
        Print(LOG_ERROR, "Failed to open selected vxp file %s", PresentationPathString(path).c_str());
        return false;
    }
    return PresentationFile::Read(file, record);
}

} // namespace

void PresentationLibrary::ReloadLibrary()
{
    // Cleared first, so the early return below leaves an empty list and not the previous one.
    m_files.clear();
    const SB::Path absolute = SB::FileSystem::GetAbsolutePath(PresentationFolder(), kLocation);
    std::error_code error;
    // The error_code overloads report a failure without throwing. A folder that was only just made
    // has nothing to list, hence the return in either case.
    if (!fs::is_directory(absolute, error)) {
        fs::create_directories(absolute, error);
        if (error)
            Print(LOG_ERROR, "The presentation folder %s could not be made: %s", PresentationPathString(absolute).c_str(),
                  error.message().c_str());
        return;
    }
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(SB::FileSystem::GetNativePathString(absolute / "*"), names);
    for (const std::string& name : names) {
        const SB::Path path = PresentationFolder() / SB::PathFromUtf8(name);
        // The pattern above lets everything through, so the filter is here. The case counts:
        // "Talk.VXP" is not listed.
        if (path.extension() != PresentationFile::kExtension)
            continue;
        // Leaves out a folder named like a presentation. An entry whose state cannot be read is
        // skipped as well, since the call then gives false.
        if (fs::is_regular_file(absolute / SB::PathFromUtf8(name), error))
            m_files.push_back(path);
    }
}

bool PresentationLibrary::CreatePresentationFile(const std::string& title, const std::string& author,
                                                 const std::string& description, int minBuildNumber,
                                                 const std::vector<PresentationFile::NarrationProject>& projects,
                                                 const std::vector<PresentationFile::SupplementaryFile>& files,
                                                 const std::vector<PresentationFile::Narration>& narrations)
{
    // Listing follows a successful write, so a failed creation leaves the list unchanged.
    if (!PresentationFile::CreateNewFile(title, author, description, minBuildNumber, projects, files, narrations))
        return false;
    // A title made again is replaced on disk and listed once more until the
    // next reload, as every creation is.
    m_files.push_back(PresentationFile::PathForTitle(title));
    return true;
}

SB::Path PresentationLibrary::GetPathFromName(const std::string& name) const
{
    const SB::Path stem = SB::PathFromUtf8(name);
    // stem() strips only the last extension: "Talk.v2" finds "presentation/Talk.v2.vxp", while
    // "Talk.vxp" does not find "presentation/Talk.vxp".
    for (const SB::Path& file : m_files)
        if (file.stem() == stem)
            return file;
    return SB::Path();
}

PresentationFile PresentationLibrary::GetPresentationFile(const std::string& name) const
{
    PresentationFile record;
    const SB::Path path = GetPathFromName(name);
    if (path.empty())
        return record;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, kLocation);
    if (!file.Valid()) {
        VXLOG_ERROR("Failed to open selected vxp file");
        return record;
    }
    // The result can be ignored: on failure Read has logged the reason and left a default record,
    // which is what this method promises.
    PresentationFile::Read(file, record);
    return record;
}

Raster PresentationLibrary::GetThumbnailImage(const SB::Path& path) const
{
    if (!IsPresentationPath(path) || !SB::FileSystem::IsFile(path, kLocation))
        return Raster();
    PresentationFile record;
    // The whole presentation is read to get at the preview, recordings included, so the cost grows
    // with the file and not with the picture.
    if (!ReadWhole(path, record) || !record.preview.Valid() || record.preview.GetSize() == 0)
        return Raster();
    // Reading the record filled this stream and moved its position, so it has to go back to the
    // start before the picture is read.
    record.preview.Seek(0);
    Raster raster;
    SB::ReadFromFile(record.preview, raster);
    return raster;
}

bool PresentationLibrary::SetThumbnailImage(const SB::Path& path, const Raster& raster)
{
    if (!CheckPresentationPath(path, "SetThumbnailImage") || !SB::FileSystem::IsFile(path, kLocation))
        return false;
    PresentationFile record;
    // A presentation that does not read whole is left as it is: writing it
    // back would keep only what was read.
    if (!ReadWhole(path, record))
        return false;
    // A new stream, not the old one rewound, so no bytes of the former picture can remain behind a
    // shorter one. With an invalid raster it stays empty, and size 0 is how a record says it has
    // no preview.
    record.preview = SB::FileHandle(new SB::MemoryFileAppenable(), SB::Path());
    if (raster.Valid())
        SB::WriteToFile(record.preview, raster);
    // The record keeps the format version it was read with: a version 1 file is written back as
    // version 1.
    return PresentationFile::Save(record, path, kLocation);
}

bool PresentationLibrary::ImportFile(const SB::Path& absoluteSource)
{
    std::error_code error;
    const std::string fileName = SB::PathToUtf8(absoluteSource.filename());
    // A path ending in a separator has an empty file name and is refused by IsValidTitle.
    if (!absoluteSource.is_absolute() || !PresentationFile::IsValidTitle(fileName) ||
        !fs::is_regular_file(absoluteSource, error)) {
        Print(LOG_ERROR, "PresentationLibrary::ImportFile: %s is not a file; nothing was imported.",
              PresentationPathString(absoluteSource).c_str());
        return false;
    }
    const SB::Path path = PresentationFolder() / absoluteSource.filename();
    const SB::Path destination = SB::FileSystem::GetAbsolutePath(path, kLocation);
    try {
        // The error is not examined here; the copy and the size comparison below show whether the
        // folder was usable.
        fs::create_directories(destination.parent_path(), error);
        SB::FileSystem::Copy(absoluteSource, SB::Location::WorkingDir, path, kLocation);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "PresentationLibrary::ImportFile: %s", failure.what());
    }
    // On failure file_size returns the largest uintmax_t. If one call fails, the sizes differ; if
    // both fail, they are equal and only the test of error catches it.
    if (fs::file_size(destination, error) != fs::file_size(absoluteSource, error) || error) {
        Print(LOG_ERROR, "PresentationLibrary::ImportFile: %s could not be copied to %s.",
              PresentationPathString(absoluteSource).c_str(), PresentationPathString(destination).c_str());
        return false;
    }
    m_files.push_back(path);
    return true;
}

bool PresentationLibrary::ExportPresentation(const SB::Path& source, const SB::Path& absoluteDestination)
{
    if (!IsPresentationPath(source)) {
        Print(LOG_ERROR, "PresentationLibrary::ExportPresentation: \"%s\" is not a presentation; nothing was copied",
              PresentationPathString(source).c_str());
        return false;
    }
    try {
        SB::FileSystem::Copy(source, kLocation, absoluteDestination, SB::Location::WorkingDir);
    } catch (const std::exception& failure) {
        Print(LOG_ERROR, "PresentationLibrary::ExportPresentation: %s", failure.what());
        return false;
    }
    std::error_code error;
    // A copy that threw has already returned false; otherwise the answer comes from looking for a
    // regular file at the destination.
    return fs::is_regular_file(absoluteDestination, error);
}

bool PresentationLibrary::RemoveFile(const SB::Path& path)
{
    if (!CheckPresentationPath(path, "RemoveFile"))
        return false;
    // Erases the first entry equal to the path. A path that is not listed goes on to the deletion
    // all the same.
    const auto listed = std::find(m_files.begin(), m_files.end(), path);
    if (listed != m_files.end())
        m_files.erase(listed);
    const SB::Path absolute = SB::FileSystem::GetAbsolutePath(path, kLocation);
    std::error_code error;
    // A folder that happens to carry the name is not a presentation.
    if (fs::is_directory(fs::symlink_status(absolute, error))) {
        Print(LOG_ERROR, "PresentationLibrary::RemoveFile: %s is a folder; it was not deleted",
              PresentationPathString(absolute).c_str());
        return false;
    }
    SB::FileSystem::Delete(path, kLocation);
    // The answer comes from the disk after the deletion. symlink_status looks at the link itself,
    // so a link whose target is gone still counts as present.
    return !fs::exists(fs::symlink_status(absolute, error));
}

bool PresentationLibrary::HasFile(const std::string& fileName) const
{
    const SB::Path name = SB::PathFromUtf8(fileName);
    // Compares the whole file name, so "Talk.vxp" can match and "Talk" cannot. A file copied into
    // the folder since the last reload is not found.
    return std::any_of(m_files.begin(), m_files.end(), [&](const SB::Path& file) { return file.filename() == name; });
}

int PresentationLibrary::GetFileFormat(const SB::Path& path)
{
    // A name such as ".png" has no extension for std::filesystem and ends up as kOther.
    std::string extension = SB::PathToUtf8(path.filename().extension());
    // Taking each byte as unsigned char matters for UTF-8 names: toupper is undefined for negative
    // values other than EOF.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (extension == ".PNG")
        return kPNG;
    if (extension == ".JPG")
        return kJPG;
    if (extension == ".PDF")
        return kPDF;
    if (extension == ".VXC")
        return kCard;
    // Everything else lands here, ".jpeg" included, as only ".JPG" is compared. The values are
    // stored in presentation files as a supplementary file's format, so renumbering them would
    // change what existing files mean.
    return kOther;
}
