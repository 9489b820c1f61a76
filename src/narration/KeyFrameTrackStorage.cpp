/*
 * Turns the camera and world-state tracks into database records and back. Storing a track runs its
 * writer into a growing memory file and puts the resulting bytes under one key; fetching lays a
 * view over the stored bytes and hands it to that track's checked reader. The writers go through
 * the generic map serialisation while the readers decode field by field, so a change of layout has
 * to be made on both sides. Nothing is kept between calls.
 */
#include "narration/KeyFrameTrackStorage.h"

#include "statesync/CheckedReader.h"

#include "foundation/Assert.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"

#include <array>
#include <cstdint>

void SerialiseFields(SB::SerialisationStream& stream, WorldStateKeyFrame& frame)
{
    if (stream.IsWriting()) {
        frame.state.WriteVersioned(stream.GetFile());
    } else {
        const bool read = frame.state.ReadVersioned(stream.GetFile());
        VXASSERT(read, "IO Error");
    }
    SB::TransferField(stream, frame.hold);
}

namespace Narration {

namespace {

// The 16 floats of a camera key frame.
constexpr size_t kCameraValueSize = 64;
// The fewest bytes a stored world state takes: the global block's
// version-1 fields, and a dynamic state's slot count and length.
constexpr size_t kMinStoredStateSize = StateSync::GlobalBlock::SnapshotId.size +
                                       StateSync::GlobalBlock::ClientCount.size +
                                       (StateSync::GlobalBlock::ClientCount.offset -
                                        StateSync::GlobalBlock::ProjectTransformation.offset) +
                                       (StateSync::GlobalBlock::BlockVersion.End() -
                                        StateSync::GlobalBlock::Cutplanes.offset) +
                                       16;

// The reader is built anew for each call because the position lives in the file: these reads
// alternate with WorldState::ReadVersioned on the same handle.
bool ReadInt(const SB::FileHandle& file, int32_t& value)
{
    StateSync::CheckedReader reader(file);
    return reader.Read(value);
}

bool ReadCount(const SB::FileHandle& file, int32_t& count, size_t minEntrySize)
{
    StateSync::CheckedReader reader(file);
    return reader.ReadCount(count, minEntrySize);
}

// The record holds a quaternion as x, y, z, w, but glm's constructor takes w first, hence f[6]
// before f[3] to f[5].
KeyFrameTransform TransformOf(const std::array<float, 16>& f)
{
    KeyFrameTransform value;
    value.position = glm::vec3(f[0], f[1], f[2]);
    value.rotation = glm::quat(f[6], f[3], f[4], f[5]);
    value.scale = f[7];
    value.secondPosition = glm::vec3(f[8], f[9], f[10]);
    value.secondRotation = glm::quat(f[14], f[11], f[12], f[13]);
    value.secondScale = f[15];
    return value;
}

// The view does not own the bytes: `bytes` must outlive the handle and stay unchanged meanwhile.
// The const_cast serves the constructor's signature; the callers here only read.
SB::FileHandle ViewOf(const std::string& bytes)
{
    return SB::FileHandle(new SB::MemoryFileNoCopy(const_cast<char*>(bytes.data()), bytes.size()), SB::Path());
}

template <typename Frames>
std::string RecordBytes(const Frames& frames, void (*write)(const SB::FileHandle&, const Frames&))
{
    SB::FileHandle file(new SB::MemoryFileAppenable(), SB::Path());
    write(file, frames);
    // Built from pointer and size, because a record may contain zero bytes.
    return std::string(file.GetPointerConst(), file.GetSize());
}

} // namespace

void WriteCameraTrack(const SB::FileHandle& file, const CameraKeyFrames& frames)
{
    SB::WriteToFile(file, frames);
}

void WriteWorldStateTrack(const SB::FileHandle& file, const WorldStateKeyFrames& frames)
{
    SB::WriteToFile(file, frames);
}

bool ReadCameraTrack(const SB::FileHandle& file, CameraKeyFrames& frames)
{
    StateSync::CheckedReader reader(file);
    int32_t count = 0;
    // A camera key frame takes exactly 4 + 64 + 4 = 72 bytes, so a record of two is 4 + 2 * 72 =
    // 148 bytes. A count of 3 in those 148 bytes would need 216 after the count and is refused
    // before `frames` is touched.
    if (!reader.ReadCount(count, 4 + kCameraValueSize + 4)) {
        Print(LOG_ERROR, "Key frames: a camera track record has no key-frame count its bytes can hold; it is not read");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t time = 0;
        std::array<float, 16> value{};
        int32_t hold = 0;
        // The count was checked against the bytes present.
        reader.Read(time);
        reader.ReadBytes(reinterpret_cast<char*>(value.data()), kCameraValueSize);
        reader.Read(hold);
        frames.insert_or_assign(time, CameraKeyFrame{TransformOf(value), hold});
    }
    return true;
}

bool ReadWorldStateTrack(const SB::FileHandle& file, WorldStateKeyFrames& frames)
{
    int32_t count = 0;
    // World states vary in length, so this bound only rejects absurd counts. Unlike in the camera
    // track, every later read can still fail and is checked.
    if (!ReadCount(file, count, 4 + kMinStoredStateSize + 4)) {
        Print(LOG_ERROR, "Key frames: a world-state track record has no key-frame count its bytes can hold; "
                         "it is not read");
        return false;
    }
    for (int32_t i = 0; i < count; ++i) {
        int32_t time = 0;
        WorldStateKeyFrame frame;
        // The three reads must run in stored order, and the first failure stops the rest. The
        // frame is local to this pass, so a half-read one never reaches the map.
        if (!ReadInt(file, time) || !frame.state.ReadVersioned(file) || !ReadInt(file, frame.hold)) {
            Print(LOG_ERROR, "Key frames: key frame %d of %d of a world-state track cannot be read; the %d before it "
                             "are kept",
                  i + 1, count, i);
            return false;
        }
        frames.insert_or_assign(time, std::move(frame));
    }
    return true;
}

std::string TrackRecordKey(const ProjectIO::DBAccessor& db, const char* name)
{
    std::string key;
    db.ExperimentKey(name, key);
    return key;
}

CameraKeyFrames GetCameraTrack(const ProjectIO::DBAccessor& db, const std::string& key,
                               const CameraKeyFrames& defaults, bool* intact)
{
    if (intact)
        *intact = true;
    std::string bytes;
    // Only a missing key yields the defaults, with `intact` left true. A damaged record yields the
    // key frames read so far, without any defaults mixed in.
    if (!db.GetRaw(key, bytes))
        return defaults;
    CameraKeyFrames frames;
    const bool whole = ReadCameraTrack(ViewOf(bytes), frames);
    if (intact)
        *intact = whole;
    return frames;
}

WorldStateKeyFrames GetWorldStateTrack(const ProjectIO::DBAccessor& db, const std::string& key,
                                       const WorldStateKeyFrames& defaults, bool* intact)
{
    if (intact)
        *intact = true;
    std::string bytes;
    if (!db.GetRaw(key, bytes))
        return defaults;
    WorldStateKeyFrames frames;
    const bool whole = ReadWorldStateTrack(ViewOf(bytes), frames);
    if (intact)
        *intact = whole;
    return frames;
}

bool PutCameraTrack(ProjectIO::DBAccessor& db, const std::string& key, const CameraKeyFrames& frames)
{
    // An empty track is still stored, as a count of 0; the key then exists, and GetCameraTrack no
    // longer falls back to its defaults.
    return db.PutRaw(key, RecordBytes(frames, &WriteCameraTrack));
}

bool PutWorldStateTrack(ProjectIO::DBAccessor& db, const std::string& key, const WorldStateKeyFrames& frames)
{
    return db.PutRaw(key, RecordBytes(frames, &WriteWorldStateTrack));
}

} // namespace Narration
