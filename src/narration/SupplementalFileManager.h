// SupplementalFileManager: puts one supplemental file at a time on the
// room's screen: a PNG picture or the picture of a card file (".vxc"),
// fitted into a 3:2 frame. The files are the slides of the supplemental
// library's active files list; the manager keeps the current slide's
// position in a ring of n + 1 places, the last one a blank screen.
//
// It keeps the screen in step with everybody else. In a session a chosen
// file is not shown at once: its picture is sent into the world state, and
// every participant (this one too) shows what the world state names. While
// a narration plays or a session is joined Update follows that name; while
// a narration is recorded the name of each shown picture goes into the
// recording. A picture is looked up by name in the playing presentation's
// files, else in the library; the world state's bytes are the fallback.
//
// Pictures that reach the manager from others (a session's or a
// presentation's bytes, a card's picture) are refused, with a logged
// warning, when their header claims more than kMaxForeignPictureSide pixels
// on a side; the library's own pictures are at most 1080 on a side.
//
// Temporary files in the program-data folder, overwritten at each use by
// the application thread only: "_supplementalImage.png" (bytes from the
// world state or a presentation) and "_vxcThumbnail.png" (a card's picture).
//
// Ownership: the application core owns the one manager and is its host; the
// host outlives it.
//
// Thread safety: application thread only, except the session uploads:
// SetDisplayImage, connected, hands the reading of the file (and for a card
// the decoding, resizing and encoding of its picture, all in memory) to a
// worker of the task pool; the completion, on the application thread,
// calls the multiplayer client. A completion that runs after the manager
// is gone does nothing.
#pragma once

#include "narration/SupplementalFileManagerHost.h"

#include "foundation/FileHandle.h"

#include <cstdint>
#include <memory>
#include <string>

class TaskManager;

class SupplementalFileManager {
public:
    // The frame's width over its height, and the inverse as multiplied.
    static constexpr float kFrameRatio = 1.5f;
    static constexpr float kInverseFrameRatio = 0.6666667f;
    // The picture a card sends to a session.
    static constexpr int kCardUploadWidth = 640;
    static constexpr int kCardUploadHeight = 360;
    // The largest side of a picture taken from others.
    static constexpr uint32_t kMaxForeignPictureSide = 4096;
    static constexpr const char* kSupplementalImageFile = "_supplementalImage.png";
    static constexpr const char* kCardThumbnailFile = "_vxcThumbnail.png";

    // Starts on the blank place of the active files list. The uploads go to
    // `tasks` (null: the process-wide pool), whose completions the
    // application runs once per frame.
    explicit SupplementalFileManager(ISupplementalFileManagerHost* host, TaskManager* tasks = nullptr);
    SupplementalFileManager(const SupplementalFileManager&) = delete;
    SupplementalFileManager& operator=(const SupplementalFileManager&) = delete;

    // The file name (no folders) of the picture shown; empty: none.
    std::string GetDisplayImageName() const { return m_displayImageName; }
    int32_t GetSlideIndex() const { return m_slideIndex; }
    // Selects the slide at `index` of the active files list: beyond the
    // list's length the first slide, below 0 (or the length itself) the
    // blank screen.
    void SetSlideIndex(int index);
    // Shows the file at `path` (relative to the program-data folder, or
    // absolute), or in a session sends it to the world state. An empty path
    // blanks the screen; a file that does not exist changes nothing; a file
    // that is neither a PNG nor a card blanks the screen.
    void SetDisplayImage(const SB::Path& path);
    // Opens the card file at `path` as a view.
    void LaunchVXC(const SB::Path& path);
    // Once per frame: follows the world state's picture while a narration
    // plays or a session is joined, and goes to the blank place when the
    // library's active files list changed.
    void Update(float seconds);

private:
    // Shows the PNG called `name`.
    void ShowImage(const std::string& name);
    // Shows the picture of the card at `path`.
    void ShowCard(const SB::Path& path);
    void ClearDisplay();
    // Frames and shows the PNG file `absolute`; `foreign` applies the size
    // bound. False when nothing was shown.
    bool ShowPictureFile(const SB::Path& absolute, bool foreign);
    // Writes bytes to a temporary file; its absolute path, empty when it
    // could not be written.
    SB::Path WriteTemporary(const char* name, const std::string& bytes) const;
    // Shows the world state's picture bytes; false (the screen unchanged)
    // when it holds none.
    bool ShowFallback(const SB::FileHandle& source);
    // Records the shown picture's name while a narration is recorded.
    void RecordName(const std::string& name);
    void QueueImageUpload(const SB::Path& absolute, const std::string& name);
    void QueueCardUpload(const SB::Path& absolute, const std::string& name);
    // Sends a finished upload, when the session still runs.
    void SendUpload(const std::string& name, const SB::FileHandle& file);
    TaskManager& Tasks() const;

    ISupplementalFileManagerHost* m_host;
    TaskManager* m_tasks;
    // The world state's name last followed; "\n" while not following.
    std::string m_syncedImageName;
    std::string m_displayImageName;
    int32_t m_slideIndex = 0;
    // Uploads' completions hold it weakly: gone, they do nothing.
    std::shared_ptr<SupplementalFileManager*> m_self;
};
