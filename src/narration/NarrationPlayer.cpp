/*
 * Runs a narration through its life: it ends a recording and keeps or drops it, lists and reads
 * the library's narrations, and starts, pauses, trims and stops playback. Everything hangs on
 * m_state, which most operations check before acting, and on m_recording, the one handle used both
 * for the take being saved and for the narration being played. Play and PlayPresentation put a
 * recording in place and meet in BeginPlayback, while TrimRemaining ends through StopPlaying.
 * State changes are passed on to the multiplayer client when there is one. Saving and library
 * updates must come before the names and handles they read are cleared.
 */
#include "narration/NarrationPlayer.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"

#include "libraries/NarrationLibrary.h"

#include "multiplayer/MultiplayerClient.h"

#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"

#include "statesync/WorldState.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/Serialisation.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstring>

namespace {

// The match is exact and case-sensitive, so any other text, an empty one included, counts as not
// stereo and gets the wide picture in GetVideoCaptureSize.
bool IsStereoCaptureMode(const std::string& mode)
{
    return mode == "Stereo for PC" || mode == "Stereo for Phone";
}

// The recording lives in memory and the path acts as its label: GetCurrentRecordingName later
// reads the name back from the handle, so a recording made with an empty name has none to give.
SB::FileHandle NewMemoryRecording(const std::string& name)
{
    return SB::FileHandle(new SB::MemoryFileAppenable(), SB::PathFromUtf8(name));
}

} // namespace

NarrationPlayer::NarrationPlayer(INarrationPlayerHost* host)
    : m_host(host), m_audioBuffer(new char[kAudioBufferBytes]), m_self(std::make_shared<NarrationPlayer*>(this))
{
    m_lastClientState = GetClientState();
}

// Those who share m_self may outlive the player. They then find null in it instead of the address
// of a destroyed object.
NarrationPlayer::~NarrationPlayer()
{
    *m_self = nullptr;
}

int NarrationPlayer::GetClientState()
{
    // Both a null host and a host without a client read as idle, so callers can compare states
    // without checking for either first.
    MultiplayerClient* client = m_host ? m_host->GetMultiplayerClient() : nullptr;
    return client ? client->GetState() : MultiplayerClient::kStateIdle;
}

bool NarrationPlayer::HasOpenRecording() const
{
    return m_recording.Valid();
}

void NarrationPlayer::InjectDB(const ProjectIO::DBAccessor& db)
{
    // The player keeps its own copy of the accessor. A later call replaces it, so a raw pointer
    // taken earlier from GetCurrentDBAccessor must not be kept across this one.
    m_dbAccessor = std::make_shared<ProjectIO::DBAccessor>(db);
}

// --- Recording ----------------------------------------------------------------

void NarrationPlayer::RecordWithCountdown(const std::string& name)
{
    // A countdown other than zero means one is already running. Returning here keeps both its
    // remaining time and its name, so a second press neither restarts nor renames the recording.
    if (m_countdownSeconds != 0.0f)
        return;
    m_countdownSeconds = kCountdownSeconds;
    m_recordingName = name;
}

bool NarrationPlayer::StopRecording()
{
    if (m_state != kRecording) {
        VXLOG_ERROR("NarrationPlayer is in wrong state to stop recording.");
        return false;
    }
    if (MultiplayerClient* client = m_host->GetMultiplayerClient()) {
        // The project set is a reference into the client, so its names and the time are copied out
        // before the client is disconnected and released below.
        const std::set<std::string>& projects = client->GetRecordedProjects();
        m_recordedProjects.assign(projects.begin(), projects.end());
        // The cast drops the fraction: a recording of 12.9 seconds is listed as 12.
        m_recordedDurationSeconds = static_cast<int>(client->GetTime());
        client->Disconnect();
        client->Deinit();
    }
    m_host->ShowHUDMessage("Select \"Save\" or \"Delete\"", 2000);
    m_state = kAwaitingSave;
    return true;
}

void NarrationPlayer::SaveRecording()
{
    // Only a stopped recording is whole; anything else would write a
    // recording still growing, or none at all.
    if (m_state != kAwaitingSave || !m_recording.Valid()) {
        VXLOG_ERROR("NarrationPlayer is in wrong state to save recording.");
        return;
    }
    if (NarrationLibrary* library = m_host->GetNarrationLibrary()) {
        // A recording can be saved before its preview has arrived, or without one. An empty memory
        // file then takes the picture's place, so the library is handed a valid handle either way.
        const SB::FileHandle preview = m_thumbnail.Valid() ? m_thumbnail : NewMemoryRecording(std::string());
        // The name comes from m_recording's own path, so this call has to stay ahead of the lines
        // that empty the handle.
        library->CreateNarrationFile(m_host->GetBuildNumber(), GetCurrentRecordingName(), m_recording,
                                     m_recordedDurationSeconds, m_recordedProjects,
                                     std::vector<std::string>(m_requiredSupplementalFiles.begin(),
                                                              m_requiredSupplementalFiles.end()),
                                     preview);
    }
    m_recording = SB::FileHandle();
    m_thumbnail = SB::FileHandle();
    m_state = kIdle;
    m_areMenusDirty = {true, true};
    if (MultiplayerClient* client = m_host->GetMultiplayerClient())
        client->UpdateNarrationState(kIdle);
}

void NarrationPlayer::DiscardRecording()
{
    if (m_state != kAwaitingSave) {
        VXLOG_ERROR("NarrationPlayer is in wrong state to discard recording.");
        return;
    }
    m_recording = SB::FileHandle();
    m_thumbnail = SB::FileHandle();
    m_state = kIdle;
    if (MultiplayerClient* client = m_host->GetMultiplayerClient())
        client->UpdateNarrationState(kIdle);
}

// --- Reading the library -------------------------------------------------------

namespace {

// The library narration `name`; false (logged) when it is not listed, does
// not open or is not a narration file.
bool ReadLibraryNarration(NarrationLibrary* library, const std::string& name, NarrationFile& record,
                          bool headOnly = false)
{
    // Callers pass the bare name and the extension is added here, so a name that already carries
    // it would be looked up with the extension twice.
    const std::string fileName = name + NarrationFile::kExtension;
    if (!library || !library->HasFile(fileName)) {
        VXLOG_ERROR("Narration Library does not contain file '%s'", fileName.c_str());
        return false;
    }
    SB::FileHandle file =
        SB::FileSystem::OpenFile(library->GetPathFromFilename(fileName), SB::IFile::FILE_READ, SB::Location::ProgramData);
    if (!file.Valid()) {
        VXLOG_ERROR("Failed to open selected vxn file");
        return false;
    }
    if (!(headOnly ? NarrationFile::ReadHead(file, record) : NarrationFile::Read(file, record)))
        return false;
    // Rewound so that whoever plays the recording starts at its first record.
    record.narration.recording.Seek(0);
    return true;
}

// The narration's fields before its recording and preview, which are not
// read.
NarrationFile ReadNarrationHead(NarrationLibrary* library, const std::string& name)
{
    NarrationFile record;
    // A read that fails midway may leave some fields filled. Returning a fresh record keeps such a
    // partial result from the callers, which then see default values.
    if (!ReadLibraryNarration(library, name, record, true))
        return NarrationFile();
    return record;
}

} // namespace

NarrationFile NarrationPlayer::ReadNarrationFile(const std::string& name)
{
    NarrationFile record;
    // As with the head, a failed read gives a default record and not the partly filled one. A null
    // host takes the same path, since the reader refuses a null library.
    if (!ReadLibraryNarration(m_host ? m_host->GetNarrationLibrary() : nullptr, name, record))
        return NarrationFile();
    return record;
}

std::vector<std::string> NarrationPlayer::GetRecordingNames()
{
    // The stem drops only the last extension, so the names can be passed straight back to Play,
    // which adds it again. Without a host or library the list is empty.
    std::vector<std::string> names;
    if (NarrationLibrary* library = m_host ? m_host->GetNarrationLibrary() : nullptr)
        for (const SB::Path& path : library->GetFiles())
            names.push_back(SB::PathToUtf8(path.stem()));
    return names;
}

int NarrationPlayer::GetRecordingDurationSeconds(const std::string& name)
{
    return ReadNarrationHead(m_host ? m_host->GetNarrationLibrary() : nullptr, name).narration.narrationDurationSeconds;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredProjects(const std::string& name)
{
    return ReadNarrationHead(m_host ? m_host->GetNarrationLibrary() : nullptr, name).projectNames;
}

std::vector<std::string> NarrationPlayer::GetRecordingRequiredSupplementalFiles(const std::string& name)
{
    return ReadNarrationHead(m_host ? m_host->GetNarrationLibrary() : nullptr, name).supplementaryFilePaths;
}

// --- Playback --------------------------------------------------------------------

void NarrationPlayer::PopMenusTo(size_t depth)
{
    // Bounded by the stack's depth: a stack that does not shrink ends the
    // loop too.
    for (size_t guard = m_host->GetMenuStackDepth(); guard > 0; --guard) {
        // The depth is read afresh on each pass. With five menus open and a target of 3, two are
        // popped and the third pass returns.
        const size_t current = m_host->GetMenuStackDepth();
        if (current == depth || current <= 1)
            return;
        m_host->PopMenuState();
    }
}

bool NarrationPlayer::Play(const std::string& name)
{
    if (!m_host || m_state == kRecording || m_state == kPlaying) {
        VXLOG_ERROR("NarrationPlayer is in wrong state for playing.");
        return false;
    }
    // A narration that cannot be read leaves the loaded one (a paused
    // narration, an unsaved recording) as it was.
    NarrationFile record;
    // The file is read into a local record first, and the members change only once the recording
    // is known to be valid.
    if (!ReadLibraryNarration(m_host->GetNarrationLibrary(), name, record) || !record.narration.recording.Valid()) {
        VXLOG_ERROR("Recording named '%s' not found. Not playing.", name.c_str());
        return false;
    }
    m_narrationFile = record;
    m_recording = record.narration.recording;
    m_playingNarrationName = name;
    PopMenusTo(3);
    m_nextTimeMultiplier = 1.0f;
    // The play callback runs after this, so it already sees the playing state and the new
    // narration's name.
    BeginPlayback();
    if (m_narrationPlayCallback)
        m_narrationPlayCallback->PerformVoidCallback();
    return true;
}

bool NarrationPlayer::PlayPresentation(const std::string& narrationName, const SB::FileHandle& narrationRecording)
{
    if (!m_host || m_state == kRecording || m_state == kPlaying) {
        VXLOG_ERROR("NarrationPlayer is in wrong state for playing.");
        return false;
    }
    if (!narrationRecording.Valid()) {
        VXLOG_ERROR("Recording named '%s' not found. Not playing.", narrationName.c_str());
        return false;
    }
    m_recording = narrationRecording;
    // The handle is shared with the caller and may have been played before, so its read position
    // can be anywhere. Rewinding makes each showing start at the first record.
    m_recording.Seek(0);
    m_playingNarrationName = narrationName;
    m_fadeOutSeconds = kFadeSeconds;
    m_fadeInSeconds = 0.0f;
    PopMenusTo(3);
    BeginPlayback();
    return true;
}

void NarrationPlayer::BeginPlayback()
{
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    if (client)
        client->SetIsNarrationPlaying(true);
    m_elapsedSeconds = 0.0;
    m_state = kPlaying;
    if (client)
        client->UpdateNarrationState(kPlaying);
    // While connected, the world state is left as it stands. In any other client state it is
    // reset, so the recorded updates build on an empty scene and not on what was open before.
    if (GetClientState() != MultiplayerClient::kStateConnected)
        m_host->GetWorldState().Reset();
    // Forgets the viewpoint of an earlier narration, so GetHasAppliedViewerPosition stays false
    // until this one has supplied its own.
    m_hasAppliedViewerPosition = false;
    m_lastViewerPosition = glm::vec3(0.0f);
}

bool NarrationPlayer::RestoreState(const std::string& name)
{
    // Set before Play because the play callback runs inside that call and may ask
    // GetIsRestoringState.
    m_isRestoringState = true;
    const bool playing = Play(name);
    // A restore that does not start has nothing to end it.
    if (!playing)
        m_isRestoringState = false;
    return playing;
}

bool NarrationPlayer::PausePlaying()
{
    if (m_state != kPlaying) {
        VXLOG_ERROR("Must be playing to pause. Not pausing.");
        return false;
    }
    // Only the state changes. The elapsed time and the read position stay where they are, which
    // lets ResumePlaying carry on from the same point and TrimRemaining cut there.
    m_state = kPaused;
    if (MultiplayerClient* client = m_host->GetMultiplayerClient())
        client->UpdateNarrationState(kPaused);
    return true;
}

bool NarrationPlayer::ResumePlaying()
{
    if (m_state != kPaused) {
        VXLOG_ERROR("Must be paused to resume. Not resuming.");
        return false;
    }
    m_state = kPlaying;
    if (MultiplayerClient* client = m_host->GetMultiplayerClient())
        client->UpdateNarrationState(kPlaying);
    return true;
}

bool NarrationPlayer::StopPlaying()
{
    MultiplayerClient* client = m_host ? m_host->GetMultiplayerClient() : nullptr;
    // The menu state is cleared ahead of the state check, so this happens even when the call is
    // then refused and returns false.
    if (m_host)
        m_host->SetSyncedMenuState(0);
    if (client)
        client->UpdateNarrationMenuState(0);
    if (!m_host || (m_state != kPlaying && m_state != kPaused)) {
        VXLOG_ERROR("NarrationPlayer is in wrong state to stop playing.");
        return false;
    }
    // The redubbed stream takes the old recording's place in the record and is written under the
    // playing name. Both the record and the name are cleared just below, so the update must happen
    // first.
    if (m_isRedubbingAudio) {
        m_redubRecording.Seek(0);
        m_recording = m_redubRecording;
        m_narrationFile.narration.recording = m_redubRecording;
        if (NarrationLibrary* library = m_host->GetNarrationLibrary())
            library->UpdateNarrationFile(m_narrationFile, m_playingNarrationName);
        m_isRedubbingAudio = false;
    }
    m_playingNarrationName.clear();
    m_fadeOutSeconds = 0.0f;
    m_fadeInSeconds = 0.0f;
    m_narrationFile = NarrationFile();
    m_recording = SB::FileHandle();
    m_isPlayingAll = false;
    m_hasAppliedViewerPosition = false;
    m_isThirdPerson = false;
    m_state = kIdle;
    if (client) {
        client->UpdateNarrationState(kIdle);
        client->SetIsNarrationPlaying(false);
        client->UpdateUserAvatarInfo(std::string(), 0, true);
    }
    if (!m_isRestoringState) {
        // In presentation state 1 the current slide is kept, since the slide index outlives the
        // single narration that has just ended.
        if (m_host->GetPresentationState() != 1)
            m_host->SetSupplementalSlideIndex(-1);
        // Called last, when the player is idle and its fields are cleared, so the callback may
        // start the next narration: Play would refuse while the state was still playing.
        if (m_narrationStopCallback)
            m_narrationStopCallback->PerformVoidCallback();
        return true;
    }

    // A restore ends: it is over when the recorded projects are the open
    // ones; otherwise the card manager opens them and ends it.
    const StateSync::WorldState& world = m_host->GetWorldState();
    // Slots 0 and 1 hold the names of the main and the attached project. An empty slot is not read
    // and leaves its string empty, which the comparison below takes as no project.
    std::string recordedMain;
    std::string recordedAttached;
    if (!world.Dynamic().IsSlotEmpty(0))
        world.Dynamic().GetString(0, recordedMain);
    if (!world.Dynamic().IsSlotEmpty(1))
        world.Dynamic().GetString(1, recordedAttached);
    const std::string& image = world.SupplementalImageName();
    // The folder is put in front only of a real name. Otherwise an empty name would turn into the
    // bare folder path and no longer read as no image.
    m_host->SetSupplementalDisplayImage(image.empty() ? std::string() : "supplemental/" + image);
    // "\n" (or nothing recorded) stands for no project.
    const auto matches = [](const std::string& openName, bool isOpen, const std::string& recorded) {
        // With nothing open, a recorded "\n" matches. With a project named "Castle" open, only a
        // recorded "Castle" does, so a project that should be closed also counts as a difference.
        if (isOpen)
            return openName == recorded;
        return recorded == "\n" || recorded.empty();
    };
    BaseProject* main = m_host->GetProject();
    VoxelProject* attached = m_host->GetAttachedProject();
    const bool mainMatches = matches(main ? main->GetProjectName() : std::string(), main != nullptr, recordedMain);
    const bool attachedMatches =
        matches(attached ? attached->GetProjectName() : std::string(), attached != nullptr, recordedAttached);
    // On a mismatch the flag stays set after this call returns, although the player is already
    // idle, and the stop callback can see from it that projects still have to be opened.
    if (mainMatches && attachedMatches)
        m_isRestoringState = false;
    if (m_narrationStopCallback)
        m_narrationStopCallback->PerformVoidCallback();
    return true;
}

bool NarrationPlayer::TrimRemaining()
{
    if (m_state != kPaused || !m_recording.Valid()) {
        VXLOG_ERROR("Must be paused to trim narration. Not trimming.");
        return false;
    }
    // The read position is the cut: paused at byte 5000 of 20000, the first 5000 bytes are kept.
    // The minimum keeps the copy within the recording.
    const size_t played = std::min(m_recording.Tell(), m_recording.GetSize());
    SB::FileHandle trimmed = NewMemoryRecording(m_playingNarrationName);
    if (played > 0)
        trimmed.Write(m_recording.GetPointerConst(), played);
    trimmed.Seek(0);
    m_recording = trimmed;
    m_narrationFile.narration.recording = trimmed;
    // The new length is the time played so far in whole seconds, so a cut at 41.8 is stored as 41.
    m_narrationFile.narration.narrationDurationSeconds = static_cast<int32_t>(m_elapsedSeconds);
    if (NarrationLibrary* library = m_host->GetNarrationLibrary())
        library->UpdateNarrationFile(m_narrationFile, m_playingNarrationName);
    // Comes after the library update because it empties the record and the name that the update
    // uses. It accepts the paused state, so no resume is needed first.
    StopPlaying();
    m_areMenusDirty = {true, true};
    return true;
}

// --- Redubbing ----------------------------------------------------------------------

void NarrationPlayer::SetIsRedubbingAudio(bool redubbing)
{
    // Each switch to true starts a new, empty redub. Switching off before playback stops means
    // StopPlaying does not write the redub to the library.
    if (redubbing)
        m_redubRecording = NewMemoryRecording(m_recordingName);
    m_isRedubbingAudio = redubbing;
}

void NarrationPlayer::UpdateAudioBuffer(const int16_t* samples, int byteCount, double time)
{
    // A negative count has to be turned away here: cast to size_t below, it would become a huge
    // number and the copy would fill the whole buffer from beyond the samples.
    if (!samples || byteCount <= 0)
        return;
    std::memcpy(m_audioBuffer.get(), samples, std::min(static_cast<size_t>(byteCount), kAudioBufferBytes));
    // A buffer that repeats the last time stamp still has its samples copied but does not set the
    // flag, so the same moment of voice is not marked twice.
    if (time != m_lastAudioBufferTime) {
        m_lastAudioBufferTime = time;
        m_isAudioBufferDirty = true;
    }
}

void NarrationPlayer::RequireSupplementalFile(const std::string& name)
{
    // The set drops duplicates, so a file required several times is listed once in the saved
    // narration.
    if (!name.empty())
        m_requiredSupplementalFiles.insert(name);
}

// --- Video ------------------------------------------------------------------------------

std::string NarrationPlayer::FindFreeVideoName(const std::string& base)
{
    // If "Tour.mp4" and "Tour2.mp4" exist, the result is "Tour3.mp4". The first name carries no
    // number, which is why counting starts at 2.
    std::string candidate = base + ".mp4";
    for (int number = 2; SB::FileSystem::IsFile(SB::PathFromUtf8(candidate), SB::Location::WorkingDir); ++number)
        candidate = base + std::to_string(number) + ".mp4";
    return candidate;
}

glm::ivec2 NarrationPlayer::GetVideoCaptureSize()
{
    const int resolution = ConfigManager::GetIntVariable("videoCaptureResolution");
    if (IsStereoCaptureMode(ConfigManager::GetStringVariable("videoCaptureMode")))
        return glm::ivec2(resolution, resolution);
    // Multiplying before dividing matters in whole numbers: 1080 * 16 / 9 gives 1920, whereas 16 /
    // 9 on its own would be 1. Stereo modes get a square, 1080 by 1080 for the same setting.
    return glm::ivec2(resolution * 16 / 9, resolution);
}

void NarrationPlayer::RecordVideo()
{
    if (!m_host || (m_state != kPlaying && m_state != kPaused) || m_playingNarrationName.empty()) {
        VXLOG_ERROR("NarrationPlayer has no narration to record to video.");
        return;
    }
    KeyFrameManager* keyFrames = m_host->GetKeyFrameManager();
    CaptureManager* capture = m_host->GetCaptureManager();
    // Both managers are checked before either is touched, so a refusal here leaves the key-frame
    // playback setting as it was.
    if (!keyFrames || !capture) {
        VXLOG_ERROR("NarrationPlayer cannot capture a video without the key-frame and capture managers.");
        return;
    }
    keyFrames->SetPlayKeyFrameSequence(false);
    const std::string base =
        SB::PathToUtf8(SB::FileSystem::GetAbsolutePath(SB::PathFromUtf8(m_playingNarrationName), SB::Location::UserVideos));
    const std::string path = FindFreeVideoName(base);
    // The search for a free name needs the full file name, but the receiver takes the path without
    // ".mp4", so the last four characters are cut off again.
    std::shared_ptr<ICaptureReceiver> receiver =
        MakeVideoReceiver(path.substr(0, path.size() - 4), GetVideoCaptureSize());
    if (!receiver) {
        VXLOG_ERROR("NarrationPlayer could not make the video receiver for '%s'.", path.c_str());
        return;
    }
    // The receiver is in place before the start flag is raised, so the capture has somewhere to
    // deliver its frames from the beginning.
    capture->SetReciever(receiver);
    keyFrames->SetShouldStartCapture(true);
    m_host->OpenRoomProgressBar("Recording Narration Video");
}

// --- Small queries -------------------------------------------------------------------

std::string NarrationPlayer::GetCurrentRecordingName() const
{
    return m_recording.Valid() ? SB::PathToUtf8(m_recording.GetPath()) : std::string();
}

float NarrationPlayer::GetPlaybackPercentage() const
{
    // An empty recording would otherwise divide by zero. The result is a fraction, not a
    // percentage: byte 250 of 1000 gives 0.25. It follows bytes read, not time, so it need not
    // advance evenly.
    if (!m_recording.Valid() || m_recording.GetSize() == 0)
        return 0.0f;
    return static_cast<float>(m_recording.Tell()) / static_cast<float>(m_recording.GetSize());
}

std::string NarrationPlayer::GetTimeStampFilename()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[100];
    // The length returned leaves out the closing zero. A four-digit year gives 19 characters, well
    // within the buffer.
    const size_t length = std::strftime(buffer, sizeof buffer, "%Y-%m-%d_%H-%M-%S", &local);
    return std::string(buffer, length);
}

void NarrationPlayer::PerformVolumeCallback()
{
    if (m_volumeCallback)
        m_volumeCallback->PerformVoidCallback();
}

int NarrationPlayer::GetSerializedSize(const std::vector<std::string>& strings)
{
    // The first 4 bytes are the count, so an empty list still takes 4. The list {"ab", "cde"}
    // takes 4 + 6 + 7 = 17.
    int size = 4;
    for (const std::string& text : strings)
        size += GetSerializedSize(text);
    return size;
}

int NarrationPlayer::GetSerializedSize(const std::string& text)
{
    // Counts bytes, not characters, so a UTF-8 letter stored in two bytes adds 2. There is no
    // closing zero, and an empty string takes 4.
    return 4 + static_cast<int>(text.size());
}
