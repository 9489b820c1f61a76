// LiveProjectBuilder: keeps an open project growing while an instrument is
// still acquiring, in two ways.
//
// Watched folder: once per frame (Update) it lists the project's live folder
// (the database key "liveDirectory"), cuts the byte-wise sorted TIFF files
// into groups of "liveFilesPerImage" files (one file per channel, each a
// z-stack of one time point) and converts the newest complete group into a
// new last time point. Groups that acquisition left behind meanwhile become
// dummy time points repeating the previous one, counted as dropped frames,
// so the project always catches up with the newest data. A group is taken
// only once each of its files has kept its size and modification time since
// the previous frame, so a file still being written is never converted. The
// first group of an empty project (no volume yet) sets the project's shape.
//
// Pushed frames (AddDataFrame): the host hands over a block of samples with
// its placement and time point, which is written into the project; then the
// renderer showing the project drops its blocks so the new data is loaded.
//
// Conversions run one at a time, in the order they were asked for, on the
// process-wide task pool; the folder step queues nothing while one is
// queued or running (busy). A conversion that fails (a damaged or
// unreadable file, a time point that does not fit the project) is logged and
// ends busy; a group that failed is not tried again while its files stay as
// they are: once a later group exists, it becomes a dummy time point (the
// first group, which has no time point before it to repeat, waits for its
// files to change).
//
// Failures: a builder whose project names no live folder does nothing; one
// whose "liveFilesPerImage" is missing or outside 1 to 4 logs an error once
// and does nothing.
//
// Ownership: the project scene object owns its builder (shared, so the host
// can reach it). The builder shares its project handle and state with its
// queued work, which may outlive it. The renderer's unload callable belongs
// to its caller; DetachRenderer drops it.
//
// Thread safety: construction, Update, AddDataFrame, DetachRenderer and the
// getters on the application thread. The work runs on pool workers; the
// renderer's unload runs as the work's completion, on the application thread
// that drains the process-wide pool's completions.
#pragma once

#include "projectstore/Project.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class LiveProjectBuilder {
public:
    // The raw database keys (without the experiment) read at construction:
    // the folder (a serialised string) and the files per time point (the 4
    // bytes of an int32).
    static constexpr const char* kLiveDirectoryKey = "liveDirectory";
    static constexpr const char* kFilesPerImageKey = "liveFilesPerImage";
    // One file per channel.
    static constexpr int32_t kMaxFilesPerImage = 4;

    // The folder the project's database names, ending in the path separator
    // (a trailing backslash becomes it); empty when it names none.
    static std::string ReadLiveDirectory(ProjectIO::DBAccessor& db);

    // A block of samples pushed by the host.
    struct DataFrame {
        // The samples, in the project's sample type, x fastest, then y, then
        // z, each voxel the frame's channels interleaved; not owned, read
        // until the consumed flag is set.
        const void* data = nullptr;
        glm::ivec3 dataSize{0, 0, 0};
        int32_t timepointIndex = 0;
        // For frame channel i, the project channel it goes to; empty or as
        // many as the project has: copied as they are.
        std::vector<int32_t> channels;
        // The block's voxel grid in the project's full-resolution voxels.
        glm::mat4 transformation{1.0f};
    };

    // Reads the two keys and, for a project without a volume (block size 0),
    // sets its time points to 0 in the header. `unloadAllBlocks` is the
    // renderer's: it drops every block it shows (may be empty).
    LiveProjectBuilder(ProjectIO::Project project, std::function<void()> unloadAllBlocks);
    ~LiveProjectBuilder();
    LiveProjectBuilder(const LiveProjectBuilder&) = delete;
    LiveProjectBuilder& operator=(const LiveProjectBuilder&) = delete;

    // The folder step; once per frame.
    void Update();
    // Queues the frame; `consumed` (may be null) is false until the samples
    // have been copied. A frame that cannot be written (no samples, a size
    // below 1, channels that name no project channel, a project without a
    // volume) is refused with a logged error and marked consumed at once.
    void AddDataFrame(const DataFrame& frame, std::atomic<bool>* consumed);

    int32_t GetDroppedFramesCount() const { return m_droppedFrames; }
    // Seconds the last conversion took; -1 until one has finished.
    float GetLastFrameSeconds() const;
    bool IsBusy() const;
    // The watched folder, ending in the path separator; empty when the
    // project names none.
    const std::string& GetLiveDirectory() const { return m_liveDirectory; }
    int32_t GetFilesPerImage() const { return m_filesPerImage; }
    // The renderer's unload is not called any more.
    void DetachRenderer();

private:
    struct Shared;
    // A file as it was when last looked at.
    struct FileState {
        std::string path;
        uint64_t size = 0;
        int64_t modified = 0;
        bool operator==(const FileState& other) const
        {
            return path == other.path && size == other.size && modified == other.modified;
        }
    };
    using Group = std::vector<FileState>;

    // The files' sizes and times now; false when one cannot be looked at.
    static bool Look(const std::vector<std::string>& paths, Group& group);
    // Whether the group looks as it did at the previous call (which it
    // remembers for the next).
    bool IsStable(const Group& group);
    bool IsFailedGroup(const Group& group) const;
    // Queues the conversion of the group into the next time point.
    void AddTimepoint(const Group& group);
    // Appends time point t repeating t - 1; false when the project refused.
    bool AddDummyTimepoint(int32_t t);

    std::shared_ptr<Shared> m_shared;
    std::string m_liveDirectory;
    int32_t m_filesPerImage = 0;
    bool m_inert = false;
    int32_t m_droppedFrames = 0;
    // The newest group as the previous Update saw it.
    Group m_lastSeen;
};
