// The stored records of the key-frame tracks in a project's database, one
// per track under the current experiment ("cameraValueTrack",
// "worldStateTrack"): an int32 count, then per key frame in ascending time
// its int32 start, its value (the 64-byte camera record, or a world state in
// the versioned encoding) and its int32 hold.
//
// Readers are checked: a record from another build or a damaged one is read
// up to the first key frame that does not fit, nothing outside the value is
// touched, the key frames before it are kept, the failure is logged and the
// caller is told, so that it does not write the partial track back over the
// record.
//
// Free functions; thread safety that of the accessor and the files given.
#pragma once

#include "narration/KeyFrameTransform.h"

#include "projectstore/DBAccessor.h"

#include "foundation/FileHandle.h"

#include <string>

// A world-state key frame: the state in the versioned encoding, then the
// hold. Writing serves the map writer; reading goes through the checked
// reader of the state and reports a refused one through the "IO Error"
// assertion, keeping the frame as it was. Track records are read with
// Narration::ReadWorldStateTrack.
void SerialiseFields(SB::SerialisationStream& stream, WorldStateKeyFrame& frame);

namespace Narration {

void WriteCameraTrack(const SB::FileHandle& file, const CameraKeyFrames& frames);
void WriteWorldStateTrack(const SB::FileHandle& file, const WorldStateKeyFrames& frames);

// Read a record from the file's position into `frames` (entries are added;
// a later key frame with an earlier one's start replaces it). False, logged,
// when the record does not hold its key frames whole: `frames` then holds
// those read before the first one that failed.
bool ReadCameraTrack(const SB::FileHandle& file, CameraKeyFrames& frames);
bool ReadWorldStateTrack(const SB::FileHandle& file, WorldStateKeyFrames& frames);

// The key of the record `name` under the accessor's current experiment
// ("%s::%s"); empty (logged) when too long.
std::string TrackRecordKey(const ProjectIO::DBAccessor& db, const char* name);

// The record under `key` (a full key, experiment included); a copy of
// `defaults` when the key is missing. `intact`, when given, is set false
// when the record was found but not read whole.
CameraKeyFrames GetCameraTrack(const ProjectIO::DBAccessor& db, const std::string& key,
                               const CameraKeyFrames& defaults, bool* intact = nullptr);
WorldStateKeyFrames GetWorldStateTrack(const ProjectIO::DBAccessor& db, const std::string& key,
                                       const WorldStateKeyFrames& defaults, bool* intact = nullptr);

// Replace the record under `key`; false (logged by the accessor) when the
// database refused it.
bool PutCameraTrack(ProjectIO::DBAccessor& db, const std::string& key, const CameraKeyFrames& frames);
bool PutWorldStateTrack(ProjectIO::DBAccessor& db, const std::string& key, const WorldStateKeyFrames& frames);

} // namespace Narration
