/*
 * Turns image files appearing in a watched folder, and frames pushed by the host, into time points
 * of a project. Update picks the next group of files by the project's frame count and either
 * repeats a time point in its place or, once the files have stopped changing, hands it to
 * AddTimepoint. AddTimepoint and AddDataFrame both queue jobs in Shared, which a single work item
 * runs one after another, so conversions never overlap. Jobs hold Shared and not the builder, so
 * queued work can outlive it. Update does nothing while jobs are queued or running, because a
 * finished job is what moves the frame count on.
 */
#include "volumesources/LiveProjectBuilder.h"

#include "volumesources/ConversionDriver.h"
#include "volumesources/ReaderDecorators.h"
#include "volumesources/SourceOpener.h"

#include "projectstore/BlockFileFormat.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectTypes.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"
#include "foundation/TaskManager.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

namespace fs = std::filesystem;

// What the builder shares with its queued work.
struct LiveProjectBuilder::Shared {
    // One conversion; true when the renderer must drop its blocks after it.
    using Job = std::function<bool(Shared&)>;

    ProjectIO::Project project;
    // True while the project has no block size; the first group converted then decides the layout
    // and writes the header.
    std::atomic<bool> headerPending{false};
    // Negative until a conversion has succeeded.
    std::atomic<float> lastFrameSeconds{-1.0f};
    // Application thread only.
    std::function<void()> unloadAllBlocks;

    std::mutex mutex;
    std::deque<Job> jobs;       // guarded by mutex
    bool running = false;       // guarded by mutex: a work item drains the jobs
    bool busy = false;          // guarded by mutex: jobs queued or running
    Group failedGroup;          // guarded by mutex: the last group whose conversion failed

    // Queues a job; starts a work item unless one is draining the jobs.
    static void Enqueue(const std::shared_ptr<Shared>& shared, Job job);
    // The work item: runs the jobs one at a time until none is left.
    static void Drain(const std::shared_ptr<Shared>& shared, std::function<void()>& completion);
};

// The job is pushed and the running flag tested under one lock, and Drain clears the flag under
// the same lock when it finds the queue empty. So a job is either seen by the running work item or
// starts a new one, and is never left behind.
void LiveProjectBuilder::Shared::Enqueue(const std::shared_ptr<Shared>& shared, Job job)
{
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->jobs.push_back(std::move(job));
        shared->busy = true;
        if (shared->running)
            return;
        shared->running = true;
    }
    // Added after the lock is released, since Drain takes the same mutex. The captured pointer
    // keeps Shared alive until the work item is done.
    TaskManager::GetInstance().AddTask(
        [shared](std::function<void()>& completion) { Drain(shared, completion); });
}

// Jobs run outside the lock, so more can be queued meanwhile. The wish to drop the renderer's
// blocks is collected over all jobs and passed on once, at the end.
void LiveProjectBuilder::Shared::Drain(const std::shared_ptr<Shared>& shared, std::function<void()>& completion)
{
    bool unload = false;
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            // Both flags fall in the same locked step that finds the queue empty; otherwise a job
            // queued in between would wait without a work item.
            if (shared->jobs.empty()) {
                shared->running = false;
                shared->busy = false;
                break;
            }
            job = std::move(shared->jobs.front());
            shared->jobs.pop_front();
        }
        // A reader's exception must not leave the builder busy for ever.
        try {
            // The job stands first because || would skip it once unload is true.
            unload = job(*shared) || unload;
        } catch (const std::exception& e) {
            Print(LOG_ERROR, "Live project %s: a conversion failed: %s", shared->project.GetProjectName().c_str(),
                  e.what());
        } catch (...) {
            Print(LOG_ERROR, "Live project %s: a conversion failed.", shared->project.GetProjectName().c_str());
        }
    }
    if (!unload)
        return;
    // The callback belongs to the application thread, so it is handed over as the completion and
    // not called here. The weak pointer turns it into a no-op when Shared is gone, and an empty
    // function does so after DetachRenderer.
    std::weak_ptr<Shared> weak = shared;
    completion = [weak] {
        if (const std::shared_ptr<Shared> s = weak.lock())
            if (s->unloadAllBlocks)
                s->unloadAllBlocks();
    };
}

namespace {

// Only the last extension counts, in any case: "a.TIF" passes, "a.tif.tmp" does not. The unsigned
// char parameter matters, as std::tolower is undefined for negative values.
bool IsTIFFName(const std::string& name)
{
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".tif" || extension == ".tiff";
}

// The source of one time point: file i supplies channel i. Empty (logged)
// when a file cannot be opened.
DataProvider OpenLiveGroup(const std::vector<std::string>& paths)
{
    // Channel order follows path order, which Update makes the sorted order of the names. One file
    // that fails to open drops the whole group.
    std::vector<DataProvider> sources;
    for (const std::string& path : paths) {
        SourceOptions options;
        options.singleFile = true;
        SourceOpener opener({path}, options);
        if (!opener.Open())
            return DataProvider();
        sources.push_back(opener.GetSource());
    }
    switch (sources.size()) {
    case 1: return sources[0];
    case 2: return Combine2(sources[0], sources[1]);
    case 3: return Combine3(sources[0], sources[1], sources[2]);
    case 4: return Combine4(sources[0], sources[1], sources[2], sources[3]);
    default: return DataProvider();
    }
}

// Copies the host's samples into the block: every frame channel to its
// project channel, rows of the block padded as in every raster.
bool CopySamples(const LiveProjectBuilder::DataFrame& frame, Raster& block, int32_t projectChannels)
{
    // For a project of two 16-bit channels a voxel takes 4 bytes and a sample 2. A frame carrying
    // only channel 1 then has voxels of 2 bytes, and its sample at x = 3 goes from byte 6 of the
    // source row to byte 3 * 4 + 2 = 14 of the block's row.
    const size_t voxelBytes = Raster::GetBytesPerVoxel(block.GetDataType());
    const size_t sampleBytes = voxelBytes / static_cast<size_t>(projectChannels);
    const size_t frameChannels = frame.channels.size();
    // An empty channel list means that the frame is laid out like the project's voxels, so its
    // rows are copied whole.
    const size_t frameVoxelBytes = frameChannels == static_cast<size_t>(projectChannels) || frameChannels == 0
                                       ? voxelBytes
                                       : sampleBytes * frameChannels;
    const glm::ivec3 size = frame.dataSize;
    const auto* source = static_cast<const uint8_t*>(frame.data);
    const size_t sourceRow = static_cast<size_t>(size.x) * frameVoxelBytes;
    for (int z = 0; z < size.z; ++z)
        for (int y = 0; y < size.y; ++y) {
            // The host's samples are packed: no padding between rows or slices. Only the block's
            // rows may be padded, hence the scan line pointer for the output.
            const uint8_t* in = source + (static_cast<size_t>(z) * size.y + y) * sourceRow;
            uint8_t* out = block.GetScanLinePtr(y, z);
            if (frameVoxelBytes == voxelBytes) {
                std::memcpy(out, in, sourceRow);
                continue;
            }
            // Channels the frame does not carry are not written and keep what the new block held.
            for (int x = 0; x < size.x; ++x)
                for (size_t i = 0; i < frameChannels; ++i)
                    std::memcpy(out + x * voxelBytes + static_cast<size_t>(frame.channels[i]) * sampleBytes,
                                in + x * frameVoxelBytes + i * sampleBytes, sampleBytes);
        }
    return true;
}

} // namespace

std::string LiveProjectBuilder::ReadLiveDirectory(ProjectIO::DBAccessor& db)
{
    // The result is either empty or ends in exactly one separator, so that file names can be
    // appended directly.
    std::string folder = db.GetString(kLiveDirectoryKey, "");
    // Folders written on Windows end in a backslash.
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == fs::path::preferred_separator))
        folder.pop_back();
    // An empty folder has to stay empty: the constructor takes that to mean there is nothing to
    // watch.
    if (!folder.empty())
        folder += fs::path::preferred_separator;
    return folder;
}

LiveProjectBuilder::LiveProjectBuilder(ProjectIO::Project project, std::function<void()> unloadAllBlocks)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->project = std::move(project);
    m_shared->unloadAllBlocks = std::move(unloadAllBlocks);
    ProjectIO::Project& p = m_shared->project;
    // Without a project there is no database or header to read. AddDataFrame makes this test
    // itself.
    if (!p.GetImplementation()) {
        m_inert = true;
        return;
    }

    ProjectIO::DBAccessor db = p.GetDBAccessor();
    m_liveDirectory = ReadLiveDirectory(db);
    std::string count;
    // The value is stored as raw bytes; one that is missing or too short leaves the member's
    // initial value.
    if (db.GetRaw(kFilesPerImageKey, count) && count.size() >= sizeof(int32_t))
        std::memcpy(&m_filesPerImage, count.data(), sizeof(int32_t));
    // Update divides by this count and OpenLiveGroup combines at most four files, so a count out
    // of range turns watching off.
    if (!m_liveDirectory.empty() && (m_filesPerImage < 1 || m_filesPerImage > kMaxFilesPerImage)) {
        Print(LOG_ERROR,
              "Live project %s: \"%s\" is %d; it must be 1 to %d (one file per channel). The folder %s is not "
              "watched.",
              p.GetProjectName().c_str(), kFilesPerImageKey, m_filesPerImage, kMaxFilesPerImage,
              m_liveDirectory.c_str());
        m_inert = true;
    }
    // Stops only Update; pushed frames do not depend on the folder and are still accepted.
    m_inert = m_inert || m_liveDirectory.empty();

    ProjectHeader header = p.GetHeader();
    // A block size of zero marks a project without a volume. Its frame count is set to 0 so that
    // Update begins with the first group of files.
    m_shared->headerPending = header.blockSize == glm::ivec3(0);
    if (m_shared->headerPending) {
        header.frameCount = 0;
        p.OverwriteHeader(header);
    }
}

// Does not wait for queued jobs; they go on with the Shared they hold.
LiveProjectBuilder::~LiveProjectBuilder()
{
    DetachRenderer();
}

void LiveProjectBuilder::DetachRenderer()
{
    // No lock guards the callback, so this has to run on the application thread, as the completion
    // that calls it does.
    m_shared->unloadAllBlocks = nullptr;
}

float LiveProjectBuilder::GetLastFrameSeconds() const
{
    return m_shared->lastFrameSeconds.load();
}

bool LiveProjectBuilder::IsBusy() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->busy;
}

// Records path, size and modification time of each file. False means that a file is missing or
// cannot be queried, and the group may then be only partly filled. The error_code overloads keep a
// file that vanishes between two calls from throwing.
bool LiveProjectBuilder::Look(const std::vector<std::string>& paths, Group& group)
{
    group.clear();
    for (const std::string& path : paths) {
        std::error_code error;
        const fs::path file = SB::PathFromUtf8(path);
        if (!fs::is_regular_file(file, error))
            return false;
        FileState state;
        state.path = path;
        state.size = fs::file_size(file, error);
        if (error)
            return false;
        const fs::file_time_type time = fs::last_write_time(file, error);
        if (error)
            return false;
        // Only ever compared for equality, so neither unit nor epoch matters.
        state.modified = static_cast<int64_t>(time.time_since_epoch().count());
        group.push_back(std::move(state));
    }
    return true;
}

// True when the group equals the one seen by the previous call, so files must look the same twice
// in a row. Sizes of 10, 20 and 20 MB on successive calls give false, false, true: a file still
// being written is held back.
bool LiveProjectBuilder::IsStable(const Group& group)
{
    const bool stable = group == m_lastSeen;
    m_lastSeen = group;
    return stable;
}

// Size and time are compared as well as the path, so a group whose files are rewritten no longer
// matches and is tried again. An empty failedGroup means none has failed.
bool LiveProjectBuilder::IsFailedGroup(const Group& group) const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return !m_shared->failedGroup.empty() && group == m_shared->failedGroup;
}

void LiveProjectBuilder::Update()
{
    // While a job runs, the frame count does not yet include its group, and the same files would
    // be picked again.
    if (m_inert || IsBusy())
        return;
    std::vector<std::string> names;
    SB::FileSystem::GetFileList(m_liveDirectory + "*", names, false);
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !IsTIFFName(n); }),
                names.end());
    // The sorted order defines both time and channel: with 2 files per image, names 0 and 1 are
    // the channels of time point 0, names 2 and 3 those of time point 1.
    std::sort(names.begin(), names.end());

    const int64_t n = m_filesPerImage;
    const int64_t c = static_cast<int64_t>(names.size());
    // Groups before this one are complete and older than the newest
    // complete group.
    const int64_t newestComplete = c - c % n - n;
    // Steps through file indices from the first group not in the project. With n = 2, 7 files and
    // 1 stored frame, newestComplete is 7 - 1 - 2 = 4: the group at 2 is repeated, the one at 4 is
    // a candidate for conversion, and the seventh file waits for its partner.
    for (int64_t t = n * m_shared->project.GetFrameCount(); t + n <= c; t += n) {
        std::vector<std::string> paths;
        for (int64_t i = t; i < t + n; ++i)
            paths.push_back(m_liveDirectory + names[static_cast<size_t>(i)]);
        Group group;
        const bool looked = Look(paths, group);
        const bool failed = looked && IsFailedGroup(group);
        // Groups overtaken by a newer complete one are skipped to keep up with the source. A
        // failed group is skipped too, even when it is the newest.
        if (t > 0 && (t < newestComplete || failed)) {
            if (!AddDummyTimepoint(static_cast<int32_t>(t / n)))
                return;
            continue;
        }
        // The first group is always converted, never skipped; it cannot be
        // repeated, so a failed one waits until its files change.
        if (!looked || failed || !IsStable(group))
            return;
        // The next group has to prove itself stable from the start.
        m_lastSeen.clear();
        AddTimepoint(group);
        return;
    }
}

bool LiveProjectBuilder::AddDummyTimepoint(int32_t t)
{
    // Filling the gap keeps time points in step with file groups, as Update derives the next file
    // from the frame count. On failure nothing is counted and the next Update tries again.
    if (!m_shared->project.RepeatTimepoint(t))
        return false;
    ++m_droppedFrames;
    return true;
}

void LiveProjectBuilder::AddTimepoint(const Group& group)
{
    std::vector<std::string> paths;
    for (const FileState& file : group)
        paths.push_back(file.path);
    // Captures copies and not the builder, which may be gone when the job runs.
    Shared::Enqueue(m_shared, [paths, group](Shared& s) {
        // Remembers the group so that Update does not convert the same unchanged files over and
        // over. The returned false is the job's result: no blocks to drop.
        const auto fail = [&s, &group, &paths](const std::string& why) {
            Print(LOG_ERROR, "Live project %s: the time point of %s is not added: %s",
                  s.project.GetProjectName().c_str(), paths.front().c_str(), why.c_str());
            std::lock_guard<std::mutex> lock(s.mutex);
            s.failedGroup = group;
            return false;
        };
        DataProvider source = OpenLiveGroup(paths);
        if (!source.Valid())
            return fail("a file cannot be read");

        // The first group fixes block size, pyramid levels, channels and sample type for the whole
        // project, so the header has to be written before the driver stores anything. The flag is
        // cleared only once that has worked, so a later group can still do it.
        if (s.headerPending) {
            const ConversionPlan plan = ConversionDriver::MakePlan(source.GetSize());
            ProjectHeader header = s.project.GetHeader();
            header.blockSize = plan.blockSize;
            header.pyramidHeight = plan.levels;
            header.channelCount = static_cast<int32_t>(source.GetChannelsCount());
            header.dataType = static_cast<int32_t>(source.GetDataType());
            if (!s.project.OverwriteHeader(header))
                return fail("the project's header cannot be written");
            s.headerPending = false;
        }

        ConversionDriver driver;
        driver.SetInput(source);
        driver.SetOutput(s.project);
        // Returns when the time point is stored or the run failed.
        driver.AddTimepoint();
        if (driver.HasFailed())
            return fail(driver.GetErrorMessage());
        s.lastFrameSeconds = driver.GetElapsedTime();
        return false;
    });
}

// The flag tells the host when its samples are no longer needed: false on entry, true once the
// frame is refused or copied. Until then both the sample memory and the flag itself have to stay
// valid.
void LiveProjectBuilder::AddDataFrame(const DataFrame& frame, std::atomic<bool>* consumed)
{
    if (consumed)
        *consumed = false;
    ProjectIO::Project& project = m_shared->project;
    const auto refuse = [&](const char* why) {
        Print(LOG_ERROR, "Live project %s: a pushed frame is refused: %s", project.GetProjectName().c_str(), why);
        if (consumed)
            *consumed = true;
    };
    if (!project.GetImplementation())
        return refuse("no project");
    const int32_t channels = static_cast<int32_t>(project.GetChannelCount());
    if (!frame.data)
        return refuse("it holds no samples");
    if (frame.dataSize.x < 1 || frame.dataSize.y < 1 || frame.dataSize.z < 1)
        return refuse("its size is below one voxel");
    // The frame count of channels and the sample type come from the project, so a frame cannot
    // come before the volume is laid out.
    if (project.GetBlockSize() == glm::ivec3(0))
        return refuse("the project has no volume yet");
    if (frame.channels.size() > static_cast<size_t>(channels))
        return refuse("it has more channels than the project");
    // CopySamples uses these numbers as offsets inside a voxel; one out of range would write
    // outside it.
    for (int32_t channel : frame.channels)
        if (channel < 0 || channel >= channels)
            return refuse("a channel names no channel of the project");

    // Copies the description but not the samples: data still points to the host's memory until the
    // job has run CopySamples.
    DataFrame copy = frame;
    Shared::Enqueue(m_shared, [copy, consumed](Shared& s) {
        const Raster::DataType type = ProjectIO::DataTypeAndChannelToRasterType(s.project.GetDataType(),
                                                                                s.project.GetChannelCount());
        // The block takes the project's sample type, so the host has to deliver samples of that
        // type; nothing is converted.
        Raster block = Raster::ConstructEmpty(type, copy.dataSize);
        CopySamples(copy, block, static_cast<int32_t>(s.project.GetChannelCount()));
        // Set before the slow part, so the host can reuse its buffer while the block is being
        // stored.
        if (consumed)
            *consumed = true;

        ConversionDriver driver;
        driver.SetOutput(s.project);
        driver.AddImageFragment(block, copy.transformation, copy.timepointIndex);
        if (driver.HasFailed()) {
            Print(LOG_ERROR, "Live project %s: a pushed frame of time point %d is not stored: %s",
                  s.project.GetProjectName().c_str(), copy.timepointIndex, driver.GetErrorMessage().c_str());
            return false;
        }
        s.lastFrameSeconds = driver.GetElapsedTime();
        // The fragment goes into a time point whose blocks the renderer may already hold, so they
        // have to be dropped.
        return true;
    });
}
