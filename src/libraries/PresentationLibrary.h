// PresentationLibrary: the machine's collection of presentations
// (PresentationFile): every file whose extension is exactly ".vxp" directly
// inside the folder "presentation" of the application's program-data
// folder, beside the narration library. It keeps no index: every reload
// lists the folder again, so files copied in by other means appear then.
//
// Every path the library takes or hands out is relative to the program-data
// folder ("presentation/Talk.vxp"). An operation that deletes or rewrites a
// file refuses, logged, anything but a ".vxp" file directly inside
// "presentation".
//
// Ownership: the application core owns the library it reloads at start;
// hosts may make instances of their own on the same folder.
//
// Thread safety: none; everything runs on the application thread.
#pragma once

#include "libraries/PresentationFile.h"

#include "foundation/FileHandle.h"
#include "foundation/Raster.h"

#include <string>
#include <vector>

class PresentationLibrary {
public:
    // Supplementary file formats, as GetFileFormat gives them.
    enum FileFormat : int { kPNG = 0, kJPG = 1, kPDF = 2, kCard = 3, kOther = 4 };

    // Empty; nothing is read until ReloadLibrary.
    PresentationLibrary() = default;

    // Lists the ".vxp" files (exact case) directly in "presentation"; a
    // missing folder is created and the list is empty.
    void ReloadLibrary();
    // Writes a new presentation "presentation/<title>.vxp" (replacing one of
    // that title) and lists it. False (logged, nothing listed) when the
    // title is not a file name or the file could not be written.
    bool CreatePresentationFile(const std::string& title, const std::string& author, const std::string& description,
                                int minBuildNumber, const std::vector<PresentationFile::NarrationProject>& projects,
                                const std::vector<PresentationFile::SupplementaryFile>& files,
                                const std::vector<PresentationFile::Narration>& narrations);
    // The listed presentation whose name without extension is `name`; a
    // default record when none is listed (silently) or it does not open or
    // read (logged).
    PresentationFile GetPresentationFile(const std::string& name) const;
    // The presentation's preview picture; an invalid Raster when it has none
    // or cannot be read.
    Raster GetThumbnailImage(const SB::Path& path) const;
    // Replaces the presentation's preview picture (an invalid Raster removes
    // it), rewriting the file through a ".tmp" beside it. False (logged) when
    // the path is refused or the presentation cannot be read whole or
    // written; the file is then as it was.
    bool SetThumbnailImage(const SB::Path& path, const Raster& raster);
    // Copies a file into "presentation" and lists it. False (logged) when the
    // source is not a file or the copy failed.
    bool ImportFile(const SB::Path& absoluteSource);
    // Copies a presentation out of the library. False when the copy was not
    // made.
    bool ExportPresentation(const SB::Path& source, const SB::Path& absoluteDestination);
    // Unlists the path and deletes the file, listed or not. Refused (logged,
    // nothing deleted, false) unless it is a ".vxp" file directly inside
    // "presentation".
    bool RemoveFile(const SB::Path& path);

    std::vector<SB::Path> GetFiles() const { return m_files; }
    // Whether a listed presentation has the file name (with extension)
    // `fileName`, case-sensitive.
    bool HasFile(const std::string& fileName) const;
    // The first listed presentation whose name without extension is `name`,
    // byte for byte; else the empty path.
    SB::Path GetPathFromName(const std::string& name) const;
    // The format of a supplementary file by its extension, upper-cased: 0
    // ".PNG", 1 ".JPG", 2 ".PDF", 3 ".VXC" (a card), else 4.
    static int GetFileFormat(const SB::Path& path);

private:
    std::vector<SB::Path> m_files;
};
