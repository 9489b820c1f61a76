/*
 * Plays a presentation's narrations in turn by polling the narration player. Both PlayPresentation
 * overloads read a file into m_currentPresentation, test the build and start one narration through
 * PlayNarration; Update then waits for the player to go idle, raises m_narrationIndex and starts
 * the next, until the list runs out. m_state gates this: Update does nothing unless it is 1, and
 * RecordVideo needs a presentation already playing. CheckProjects and GetPresentationDuration read
 * their own copy of a file and leave the current presentation alone.
 */
#include "narration/PresentationManager.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameCaptureReceiver.h"
#include "narration/KeyFrameManager.h"
#include "narration/NarrationPlayer.h"

#include "libraries/PresentationLibrary.h"
#include "libraries/VolumeLibrary.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"

#include <memory>

PresentationManager::PresentationManager(IPresentationManagerHost* host) : m_host(host) {}

void PresentationManager::Call(CSharpCallback* callback)
{
    if (callback)
        callback->PerformVoidCallback();
}

PresentationFile PresentationManager::ReadPresentationFile(const SB::Path& path, SB::Location::Type location)
{
    PresentationFile record;
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, location);
    if (!file.Valid()) {
        VXLOG_ERROR("Failed to open selected vxp file");
        return record;
    }
    PresentationFile::Read(file, record);
    return record;
}

bool PresentationManager::PassesBuildTest(const PresentationFile& presentation)
{
    // Build 0, also used without a host, passes every file. Otherwise a file that asks for 120 is
    // refused by build 119 and accepted by build 120.
    const uint32_t build = m_host ? static_cast<uint32_t>(m_host->GetBuildNumber()) : 0;
    if (build == 0 || build >= presentation.header.minBuildNumber)
        return true;
    Print(LOG_WARNING, "The presentation \"%s\" needs build %u; this is build %u",
          presentation.header.title.c_str(), presentation.header.minBuildNumber, build);
    if (m_host)
        m_host->ShowHUDWarning(kUpdateRequiredWarning, kWarningMs);
    return false;
}

bool PresentationManager::PlayNarration(int index)
{
    NarrationPlayer* player = m_host ? m_host->GetNarrationPlayer() : nullptr;
    if (!player || index < 0 || index >= GetCurrentNarrationsSize())
        return false;
    const PresentationFile::Narration& narration = m_currentPresentation.narrations[static_cast<size_t>(index)];
    return player->PlayPresentation(narration.narrationName, narration.narrationRecording);
}

bool PresentationManager::PlayPresentation(const std::string& name, int index)
{
    if (!m_host)
        return false;
    m_host->SetPodiumMode(0);
    m_host->SetCurrentPreviewDirty();
    PresentationLibrary* library = m_host->GetPresentationLibrary();
    const SB::Path path = library ? library->GetPathFromName(name) : SB::Path();
    if (path.empty()) {
        Print(LOG_WARNING, "The presentation library has no presentation \"%s\"", name.c_str());
        m_elapsedSeconds = 0.0;
        Call(m_playPresentationCallback);
        return false;
    }
    m_currentPresentation = ReadPresentationFile(path, SB::Location::ProgramData);
    m_currentPresentationFilePath = path;
    if (!PassesBuildTest(m_currentPresentation))
        return false;
    // With three narrations, 0 to 2 pass. A file that did not open gives an empty list, so even
    // index 0 is refused here.
    if (index < 0 || index >= GetCurrentNarrationsSize()) {
        Print(LOG_WARNING, "The presentation \"%s\" has no narration %d (it has %d)", name.c_str(), index,
              GetCurrentNarrationsSize());
        return false;
    }
    m_narrationIndex = index;
    // A refusal by the player leaves the state at 0, so Update does not go on to the next
    // narration. The callback comes last, when index, state and elapsed time are already set for
    // the host to read.
    const bool playing = PlayNarration(index);
    m_state = playing ? 1 : 0;
    m_elapsedSeconds = 0.0;
    Call(m_playPresentationCallback);
    return playing;
}

bool PresentationManager::PlayPresentation(const SB::Path& path)
{
    // Tested before anything is read, so a wrong path leaves the current presentation in place.
    if (!SB::FileSystem::IsFile(path, SB::Location::Resources)) {
        Print(LOG_WARNING, "Presentation '%s' is not among the resources", SB::PathToUtf8(path).c_str());
        return false;
    }
    m_currentPresentation = ReadPresentationFile(path, SB::Location::Resources);
    m_currentPresentationFilePath = path;
    if (!PassesBuildTest(m_currentPresentation))
        return false;
    if (GetCurrentNarrationsSize() == 0) {
        Print(LOG_WARNING, "Presentation '%s' has no narration to play", SB::PathToUtf8(path).c_str());
        return false;
    }
    m_narrationIndex = 0;
    const bool playing = PlayNarration(0);
    m_state = playing ? 1 : 0;
    return playing;
}

void PresentationManager::Update(double dt)
{
    (void)dt;
    NarrationPlayer* player = m_host ? m_host->GetNarrationPlayer() : nullptr;
    if (m_state != 1 || !player || player->GetState() != NarrationPlayer::kIdle)
        return;
    // The index moves before the start, so it names the narration being started. With three
    // narrations it goes 0, 1, 2, and the step to 3 ends the presentation.
    ++m_narrationIndex;
    if (m_narrationIndex < GetCurrentNarrationsSize()) {
        // A narration the player refuses leaves it idle: the next frame
        // moves on to the one after.
        PlayNarration(m_narrationIndex);
    } else {
        // Emptying the record brings the narration count to 0, so SetNarrationIndex has no effect
        // until another presentation is read.
        m_currentPresentation = PresentationFile();
        m_state = 0;
        KeyFrameManager* keyFrames = m_host->GetKeyFrameManager();
        CaptureManager* capture = m_host->GetCaptureManager();
        if (keyFrames && keyFrames->GetIsCapturing()) {
            // An end time of 0 ends the video being captured along with the presentation. There
            // may be no receiver, hence the test.
            if (capture)
                if (std::shared_ptr<ICaptureReceiver> receiver = capture->GetCaptureReceiver())
                    receiver->SetEndTime(0);
            m_host->SetSupplementalDisplayImage(std::string());
        }
    }
    Call(m_updateHighlightedNarrationCallback);
}

void PresentationManager::StopPlaying()
{
    // The current record is kept, so its names and durations can still be asked for after the
    // stop.
    m_state = 0;
    m_narrationIndex = 0;
    if (m_host)
        m_host->SetSupplementalSlideIndex(-1);
    Call(m_stopPresentationCallback);
}

void PresentationManager::SetNarrationIndex(int index)
{
    const int count = GetCurrentNarrationsSize();
    if (count == 0)
        return;
    // Stores one less than the wanted index because Update adds 1 before it starts a narration.
    // With three narrations, 2 is stored as 1 and plays 2; 3 is stored as -1 and plays 0; -1 is
    // stored as 2, which Update raises to 3, the end.
    if (index >= count)
        m_narrationIndex = -1;
    else if (index < 0)
        m_narrationIndex = count - 1;
    else
        m_narrationIndex = index - 1;
}

std::vector<std::string> PresentationManager::CheckProjects(const std::string& name)
{
    std::vector<std::string> missing;
    PresentationLibrary* presentations = m_host ? m_host->GetPresentationLibrary() : nullptr;
    const SB::Path path = presentations ? presentations->GetPathFromName(name) : SB::Path();
    if (path.empty())
        return missing;
    // Library presentations lie in the program-data folder, not among the
    // resources.
    const PresentationFile presentation = ReadPresentationFile(path, SB::Location::ProgramData);
    VolumeLibrary* projects = m_host->GetVolumeLibrary();
    // An unknown hash shows as a record with an empty name. Without a projects library every
    // project counts as missing, and a project listed twice is named twice.
    for (const PresentationFile::NarrationProject& project : presentation.projects)
        if (!projects || projects->GetProjectByHash(project.hash).name.empty())
            missing.push_back(project.name);
    if (!missing.empty())
        m_host->ShowHUDWarning(kMissingProjectsWarning, kWarningMs);
    return missing;
}

int PresentationManager::SumDurations(const PresentationFile& presentation)
{
    // Unsigned addition wraps round on overflow, where a signed sum would be undefined.
    uint32_t total = 0;
    for (const PresentationFile::Narration& narration : presentation.narrations)
        total += static_cast<uint32_t>(narration.narrationDurationSeconds);
    return static_cast<int>(total);
}

int PresentationManager::GetPresentationDuration(const std::string& name)
{
    // Only a file directly in the library's folder.
    if (!PresentationFile::IsValidTitle(name))
        return 0;
    // The path is built from the title itself, not looked up in the library's list, which is why
    // the title is tested first.
    return SumDurations(
        ReadPresentationFile(PresentationFile::PathForTitle(name), SB::Location::ProgramData));
}

int PresentationManager::GetCurrentPlayingPresentationDuration() const
{
    return SumDurations(m_currentPresentation);
}

float PresentationManager::GetElapsedPresentationTime(const std::string& narrationName) const
{
    double total = 0.0;
    // Stops at the first narration with the name. For durations of 10, 20 and 30 seconds the third
    // gives 30, and an unknown name gives 60.
    for (const PresentationFile::Narration& narration : m_currentPresentation.narrations) {
        if (narration.narrationName == narrationName)
            break;
        total += narration.narrationDurationSeconds;
    }
    return static_cast<float>(total);
}

void PresentationManager::RecordVideo()
{
    // All refusals come before the first change to a manager, so a refused call leaves no capture
    // half set up.
    if (!m_host || m_state != 1) {
        VXLOG_ERROR("PresentationManager has no presentation to record to video.");
        return;
    }
    KeyFrameManager* keyFrames = m_host->GetKeyFrameManager();
    CaptureManager* capture = m_host->GetCaptureManager();
    if (!keyFrames || !capture) {
        VXLOG_ERROR("PresentationManager cannot capture a video without the key-frame and capture managers.");
        return;
    }
    const std::string& title = m_currentPresentation.header.title;
    if (!PresentationFile::IsValidTitle(title)) {
        VXLOG_ERROR("The presentation's title \"%s\" cannot name a video file.", title.c_str());
        return;
    }
    keyFrames->SetPlayKeyFrameSequence(false);
    const std::string base =
        SB::PathToUtf8(SB::FileSystem::GetAbsolutePath(SB::PathFromUtf8(title), SB::Location::UserVideos));
    const std::string path = NarrationPlayer::FindFreeVideoName(base);
    // The four characters of the extension are cut off for the receiver: "Tour2.mp4" becomes
    // "Tour2".
    auto receiver = std::make_shared<KeyFrameCaptureReceiver>(path.substr(0, path.size() - 4),
                                                              NarrationPlayer::GetVideoCaptureSize(),
                                                              NarrationPlayer::kVideoDurationLimitMs,
                                                              m_host->GetKeyFrameTrackHost());
    // The receiver has to be in place before the key-frame manager is told to start the capture.
    capture->SetReciever(receiver);
    keyFrames->SetShouldStartCapture(true);
    m_host->OpenRoomProgressBar(kVideoProgressTitle);
}
