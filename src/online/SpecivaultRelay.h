// SpecivaultRelay: publishes a project, a presentation or another file on
// the data-sharing service. HandleUpload packs a project into a zip archive
// when asked, writes a thumbnail given as Base64 text to a picture file,
// asks the upload service (the "uploadServiceAddress" setting) for a
// one-time storage address for each file, sends each file there with an
// HTTP PUT while the room shows a progress bar, removes the temporary files
// it made and returns the address of the sharing site's web form (the
// "shareFrontEndAddress" setting), which carries the stored files'
// addresses, the notes and the name, each Base64-encoded.
//
// A file that could not be packed, read or stored travels in the form as
// kUploadFailedText in place of its address, so that the form asks the user
// for it; WasEveryFileStored tells the host whether that happened and
// GetFailures why (the file, the address asked, the HTTP status or the
// transport's cause).
//
// The packed project is written under a ".tmp" name and renamed once it is
// whole, so a killed run never leaves a cut archive under the archive's
// name; it is deleted when its upload ends, stored or not. The storage's PUT
// ends after "uploadTimeLimitSeconds" in all, the upload service's answer
// after the pool's limit, however slowly either trickles.
//
// Temporary files live in the local application-data folder and are named
// after the item's name with separators and ".." replaced; only files this
// relay made are ever deleted.
//
// Ownership: the application core owns one relay; the room is not owned.
//
// Thread safety: HandleUpload blocks its calling thread for the whole
// upload and drives the room's progress bar from it; one upload at a time
// per relay. Cancel may be called from any thread.
#pragma once

#include "online/CurlInstance.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class IRoomManager;

class SpecivaultRelay {
public:
    static constexpr const char* kUploadFailedText =
        "The automatic upload for this item has failed. Please select the proper file on the form";
    static constexpr const char* kNoThumbnail = "noThumbnail";
    static constexpr const char* kNoNotes = "noNotes";
    // Notes are cut to this many bytes before they are encoded.
    static constexpr size_t kMaxNotesBytes = 700;

    void SetRoomManager(IRoomManager* room) { m_room = room; }

    // Uploads the thumbnail (Base64 text of a PNG picture, or with
    // `thumbnailIsFile` the path of a picture file; nothing when empty) to
    // "thumbnails" and the item to `kind` (the service's plural category):
    // the project at `path` packed with its database when `zipProject`, else
    // the file at `path` unchanged. Returns the web form's address.
    std::string HandleUpload(const std::string& kind, const std::string& name, const std::string& thumbnail,
                             bool thumbnailIsFile, bool zipProject, const std::string& path, const std::string& notes);

    // Whether every file of the last HandleUpload was packed, read and
    // stored (the storage answered the PUT below 400).
    bool WasEveryFileStored() const { return m_everyFileStored; }
    // One line per file of the last HandleUpload that was not stored, with
    // its cause.
    const std::vector<std::string>& GetFailures() const { return m_failures; }

    // Ends the running transfer, or the packing of the project within a step
    // of a few megabytes, and makes the rest of the upload fail; the
    // temporary files (an unfinished archive among them) are still removed.
    void Cancel() { m_cancelled.store(true); }
    bool IsCancelled() const { return m_cancelled.load(); }

    // `name` made safe as the start of a file name: path separators, ".."
    // and control characters become "_"; never empty.
    static std::string SafeFileStem(const std::string& name);

private:
    // The packed project in the local application-data folder; empty (with
    // an error logged and nothing left behind) when it could not be made.
    std::string ZipProject(const std::string& projectPath, const std::string& name);
    // Writes the decoded picture; its full path, or empty when it could not
    // be written.
    std::string CreateImageFile(const std::string& base64Text, const std::string& name);
    // Sends the file to a storage address of `kind`; that address without
    // its query, or kUploadFailedText.
    std::string Upload(const std::string& kind, const std::string& path);
    // A storage address for the file from the upload service; empty when it
    // gave none, with the cause in `failure`.
    std::string GetPostURL(const std::string& path, const std::string& kind, std::string& failure);
    // Notes a file that was not stored, with its cause.
    void NoteFailure(const std::string& failure);
    // Deletes a temporary file of this relay; any other path is kept.
    void DeleteUploadFile(const std::string& path);
    std::string FormFrontEndUrl(const std::string& dataUrl, const std::string& kindSingular,
                                const std::string& thumbnailUrl, const std::string& notes, const std::string& name);

    // The PUT's transfer-information callback: moves the room's bar on
    // every 101st report.
    static int ProgressFunc(void* relay, int64_t downloadTotal, int64_t downloaded, int64_t uploadTotal,
                            int64_t uploaded);

    CurlInstance m_curl;
    IRoomManager* m_room = nullptr;
    int32_t m_progressCallCount = 0;
    bool m_everyFileStored = true;
    std::vector<std::string> m_failures;
    // The temporary files of the running upload not yet deleted.
    std::vector<std::string> m_createdFiles;
    std::atomic<bool> m_cancelled{false};
};
