// SB::SaveFileSafely: how a file that a library or manager keeps is
// replaced, so that a full disk or a crash at any moment leaves either the
// old or the new content whole: the bytes go to the name with ".tmp"
// appended (synced and checked), the old file is kept as ".bak" (a second
// link to it, or a copy), the temporary file is moved over the old name in
// one step and the backup deleted; the name never stands empty. Should the
// move fail, the old file is still in place.
//
// SB::SafeFileWriter does the same for a file written piece by piece (a
// long export that cannot hold the whole file in memory): the pieces go to
// the ".tmp" name, and only Commit moves the complete file into place, with
// one rename that replaces the old file at once. Dropped without a Commit (a
// failure, a cancel), it removes the ".tmp" file and the old file stays as it
// was; a killed process leaves at most the ".tmp" file beside it. A link is
// followed, so that the file it names is replaced and the link stays; the
// replacement keeps the old file's permissions, and an old file the process
// may not write (made read-only by its owner) is refused, not replaced. A device or a pipe (say
// /dev/stdout) is written directly: there is nothing to keep and it cannot be
// replaced.
//
// SB::WriteWholeFileSafely writes an export held whole in memory through a
// SafeFileWriter.
//
// Thread safety: plain functions and a writer owned by one thread; two
// threads saving one path at once are not coordinated.
#pragma once

#include "foundation/IFile.h"

#include <string>
#include <string_view>

namespace SB {

// False, logged with the path and the reason, when the file could not be
// replaced; the old file (or none) is then still there and no ".tmp" is left.
bool SaveFileSafely(const Path& path, std::string_view bytes);

class SafeFileWriter {
public:
    explicit SafeFileWriter(Path path);
    ~SafeFileWriter();
    SafeFileWriter(const SafeFileWriter&) = delete;
    SafeFileWriter& operator=(const SafeFileWriter&) = delete;

    // Creates (or empties) the ".tmp" file. False with the reason in `reason`.
    bool Open(std::string& reason);
    // Appends; false once any write has failed (the reason kept for Commit).
    bool Write(std::string_view bytes);
    // Writes what is buffered, syncs, and renames the ".tmp" file to the
    // path. False with the reason in `reason`; the ".tmp" file is removed and
    // the old file untouched then.
    bool Commit(std::string& reason);

    // The file that Commit replaces: the path, or the file its link names.
    const Path& TargetPath() const { return m_path; }
    const Path& TemporaryPath() const { return m_temporary; }

private:
    bool Flush();
    void Discard();

    Path m_path;
    Path m_temporary;
    int m_fd = -1;
    bool m_direct = false;  // a device or a pipe, written in place
    bool m_pending = false; // the ".tmp" file is ours and not yet moved
    std::string m_buffer;
    std::string m_failure; // the first write failure, empty while all is well
};

// Writes `bytes` as the whole new content of `path` through a SafeFileWriter.
// False with the reason in `reason` (nothing is logged); the old file is then
// as it was. `opened`, when given, is false when the file could not even be
// created (a missing or read-only folder), true when a later step failed.
bool WriteWholeFileSafely(const Path& path, std::string_view bytes, std::string& reason, bool* opened = nullptr);

} // namespace SB
