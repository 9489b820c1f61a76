// The narration player's replay, frame by frame: the session mirror, the
// clock with its fades, the records that came due (applied to the world
// state, or sent to the session), the recorded viewpoint, the end of a
// narration, the redub rewrite and the closing steps of every frame.
#include "narration/NarrationPlayer.h"

#include "narration/CaptureManager.h"
#include "narration/KeyFrameManager.h"

#include "multiplayer/MultiplayerClient.h"
#include "multiplayer/UDPPacketHeader.h"

#include "statesync/GlobalBlock.h"
#include "statesync/StateProcessorRegister.h"
#include "statesync/WorldState.h"

#include "network/Packet.h"

#include "foundation/Camera.h"
#include "foundation/Log.h"
#include "foundation/MemoryFile.h"
#include "foundation/VRWorldTransform.h"

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/mat4x4.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

using StateSync::GlobalBlock::HeadTransform;

// Paused counts as loaded: the recording stays open and the menus keep following it, while the
// clock stands still.
bool IsLoaded(int state)
{
    return state == NarrationPlayer::kPlaying || state == NarrationPlayer::kPaused;
}

} // namespace

// Runs once per frame: mirror the session, move the clock, replay what came due, then close the
// frame. The end of the recording is noticed at the start of a frame, so the frame that consumes
// the last record returns early and the next one calls EndNarration.
void NarrationPlayer::UpdatePlayback(double dt)
{
    if (!m_host)
        return;
    StateSync::WorldState& world = m_host->GetWorldState();

    // Session watch and mirror: inside a session the player's state is the
    // session's.
    const int clientState = GetClientState();
    if (clientState != m_lastClientState) {
        m_areMenusDirty = {true, true};
        m_lastClientState = clientState;
    }
    // Blocks must exist before any field is read. A mirrored state does not open a recording, so a
    // peer without one follows the state but replays nothing.
    if (clientState == MultiplayerClient::kStateConnected && world.HasBlocks()) {
        const uint8_t session = world.Get<uint8_t>(StateSync::GlobalBlock::NarrationState);
        // A value no player has is a peer's fault: the state stays.
        if (session <= kAwaitingSave && session != m_state) {
            m_state = static_cast<State>(session);
            m_areMenusDirty = {true, true};
            if (m_state == kIdle)
                m_host->SetSyncedMenuState(0);
        }
    }

    double frame = dt;
    if (IsLoaded(m_state) && HasOpenRecording()) {
        // An empty recording has ended too.
        if (m_recording.Tell() >= m_recording.GetSize()) {
            EndNarration();
        } else {
            if (m_state == kPlaying) {
                // A stall longer than kMaxFrameSeconds counts as no time at all. Clock, fades and,
                // through `frame`, the spin then stand still for this frame instead of jumping.
                if (dt > kMaxFrameSeconds)
                    dt = 0.0;
                frame = dt;
                KeyFrameManager* keyFrames = m_host->GetKeyFrameManager();
                const bool capturing = keyFrames && keyFrames->GetIsCapturing();
                // The fade-out holds everything else back: until it reaches zero neither the clock
                // nor the records advance, and the closing steps are skipped. The frame that
                // finishes it closes the projects and arms the fade-in. A capture bypasses both
                // fades.
                if (!capturing && m_fadeOutSeconds > 0.0f) {
                    const float f = std::max(m_fadeOutSeconds - static_cast<float>(dt), 0.0f);
                    m_fadeOutSeconds = f;
                    m_host->DrawNarrationFade(std::min(kFadeSeconds - f, 1.0f));
                    if (f > 0.0f)
                        return;
                    PopMenusTo(1);
                    m_host->CloseProjects();
                    m_fadeInSeconds = kFadeSeconds;
                    return;
                }
                // Unlike the fade-out, this one runs alongside the replay. The value drawn falls
                // with the time left, so 0.4 s before the end it is 0.4.
                if (!capturing && m_fadeInSeconds > 0.0f) {
                    const float f = std::max(m_fadeInSeconds - static_cast<float>(dt), 0.0f);
                    m_fadeInSeconds = f;
                    m_host->DrawNarrationFade(std::min(f, 1.0f));
                }
                // The multiplier stretches only the narration's clock: a frame of 0.02 s at
                // multiplier 50 moves it by 1 s, and every record in that second comes due at
                // once.
                m_elapsedSeconds += dt * m_nextTimeMultiplier;
            }
            if (!ReplayDueRecords(clientState))
                return;
        }
    }
    CloseFrame(frame);
}

// A record is a double time in seconds, an int32 length and that many payload bytes, so a 20-byte
// payload takes 32 bytes. Due records are replayed in file order. False means that the recording
// is used up or damaged; the position is then at its end, which is what makes UpdatePlayback end
// the narration next frame.
bool NarrationPlayer::ReplayDueRecords(int clientState)
{
    const size_t size = m_recording.GetSize();
    if (m_recording.Tell() >= size)
        return false;
    double time = 0.0;
    if (!m_recording.ReadDouble(time)) {
        m_recording.Seek(size);
        return false;
    }
    while (time <= m_elapsedSeconds) {
        int32_t length = 0;
        const bool hasLength = m_recording.ReadInt(length);
        // The sizes are unsigned; the min keeps the subtraction from wrapping should the position
        // lie past the end.
        const size_t left = size - std::min(m_recording.Tell(), size);
        // A record cut short, or a length no recording has (a damaged or
        // foreign file): the narration ends here, nothing of it applied.
        if (!hasLength || length < 0 || static_cast<size_t>(length) > left) {
            Print(LOG_WARNING, "The narration '%s' has a damaged record at %.3f s; it ends there.",
                  m_playingNarrationName.c_str(), time);
            m_recording.Seek(size);
            return false;
        }
        m_packetBuffer.resize(static_cast<size_t>(length));
        if (length > 0)
            m_recording.Read(m_packetBuffer.data(), m_packetBuffer.size());
        // The handle is a view of m_packetBuffer, valid only until the next record resizes it.
        SB::FileHandle payload(new SB::MemoryFileNoCopy(m_packetBuffer.data(), m_packetBuffer.size()), SB::Path());
        // Redubbing comes before ApplyPayload because it walks the same handle and rewinds it when
        // done.
        if (m_isRedubbingAudio && m_redubRecording.Valid())
            RedubAudioBuffer(payload, m_redubRecording, time, length);
        ApplyPayload(payload, length, GetClientState());
        if (m_recording.Tell() >= size)
            return false;
        if (!m_recording.ReadDouble(time)) {
            m_recording.Seek(size);
            return false;
        }
    }
    // The first record not yet due is read again next time.
    m_recording.Seek(m_recording.Tell() - sizeof(double));

    // Fast-forward lasts for one catch-up: once a record lies ahead of the clock, everything
    // skipped has been replayed and normal speed returns.
    if (m_fastForwardPressed) {
        m_nextTimeMultiplier = 1.0f;
        m_fastForwardPressed = false;
    }
    // This waits until the due records are in, so that the viewpoint comes from the latest state
    // and not from one passed on the way.
    if (!m_hasAppliedViewerPosition) {
        ApplyViewpoint(clientState);
        // A restore ends at its viewpoint; the closing steps run as after
        // any stop.
    }
    return true;
}

// When connected, the payload goes to the session and is not applied to the world here. Otherwise
// its updates are run one after another, each starting where the processor before it left the read
// position.
void NarrationPlayer::ApplyPayload(const SB::FileHandle& payload, int32_t length, int clientState)
{
    MultiplayerClient* client = m_host->GetMultiplayerClient();
    if (client && clientState == MultiplayerClient::kStateConnected) {
        SB::FileHandle shared = payload;
        SendPayload(*client, shared, length);
        return;
    }
    if (length <= 0)
        return;
    StateSync::WorldState& world = m_host->GetWorldState();
    if (!world.HasBlocks())
        return;
    // An update no processor reads, or one cut short, ends this payload:
    // what follows it cannot be told apart.
    while (payload.Tell() < payload.GetSize()) {
        if (!StateSync::StateProcessorRegister::ProcessState(&world, payload, false))
            break;
        world.SetChanged(true);
    }
    world.SetChanged(true);
}

void NarrationPlayer::SendPayload(MultiplayerClient& client, SB::FileHandle& payload, int32_t length)
{
    const size_t n = static_cast<size_t>(length);
    // A payload that does not fit one datagram together with its prefix is handed over for
    // fragmenting instead.
    if (n + kDatagramPrefixBytes > kDatagramBytes) {
        client.WritePendingPacketFragments(payload, true);
        return;
    }
    if (n == 0)
        return;
    // One state-update datagram: the magic, a header of zeros but its type,
    // the payload.
    SB::FileHandle datagram(new SB::MemoryFileAppenable(), SB::Path());
    datagram.Write(vx_protocol_id, kMagicBytes);
    UDPPacketHeader header;
    header.type = kStateUpdateType;
    header.groupSize = 0;
    WriteUDPPacketHeader(datagram, header);
    datagram.Write(payload.GetPointerConst(), n);
    Network::Packet packet(datagram.GetPointerConst(), static_cast<uint16_t>(datagram.GetSize()));
    client.PushUpdatePacket(packet);
}

// Moves the VR world transform first and then derives the camera from it, so that the two agree.
// Without either of them nothing moves.
void NarrationPlayer::MoveViewer(const glm::vec3& position, const glm::vec3& direction)
{
    SB::VRWorldTransform* world = m_host->GetVRWorldTransform();
    SB::Camera* camera = m_host->GetCamera();
    if (!world || !camera)
        return;
    // A direction with no horizontal part (looking straight up or down)
    // gives no heading: the current rotation stays.
    const glm::vec2 horizontal(direction.x, direction.y);
    if (m_host->ShouldUseVirtualDisplay()) {
        const glm::vec4 forward = world->GetTrackingMatrix() * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f);
        const glm::vec2 facing(forward.x, forward.y);
        if (glm::length(horizontal) > 0.0f && glm::length(facing) > 0.0f) {
            const glm::vec2 d = glm::normalize(horizontal);
            const glm::vec2 f = glm::normalize(facing);
            // The cross product gives the sine of the turn from `facing` to the recorded heading,
            // and asin covers only a quarter turn either way. A negative dot product means more
            // than that: from (1, 0) to (-0.6, 0.8) the sine is 0.8, asin gives 0.927, and pi -
            // 0.927 = 2.214 is the turn. The clamp keeps rounding from pushing asin outside its
            // domain.
            float angle = std::asin(std::clamp(f.x * d.y - d.x * f.y, -1.0f, 1.0f));
            if (d.x * f.x + d.y * f.y < 0.0f)
                angle = glm::pi<float>() - angle;
            world->SetRotation(angle);
        }
        // Shifts the world by what the head lacks to reach `position`: a head at x = 1 with a
        // target of x = 3 adds 2. It has to follow SetRotation, since the head position is read
        // with the new turn in place.
        world->SetTranslation(world->GetTranslation() + position - world->GetWorldHeadPosition());
        camera->SetPosition(world->GetWorldViewerPosition());
        const glm::mat4 tracking = world->GetWorldTrackingMatrix();
        camera->SetUp(glm::vec3(tracking * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f)));
        camera->SetDirection(glm::vec3(tracking * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
    } else {
        // Without a virtual display the turn lives in the camera alone, so the world's rotation is
        // cleared. A vertical direction is usable here; only a zero one is ignored.
        world->SetRotation(0.0f);
        if (glm::length(direction) > 0.0f)
            camera->SetDirection(direction);
        world->SetTranslation(position);
        camera->SetPosition(world->GetWorldViewerPosition());
    }
    camera->UpdateView();
}

void NarrationPlayer::ApplyViewpoint(int clientState)
{
    StateSync::WorldState& world = m_host->GetWorldState();
    if (!world.HasBlocks())
        return;
    const glm::vec3 recorded = world.Get<glm::vec3>(StateSync::GlobalBlock::NarrationViewerPosition);
    // An unchanged position leaves m_hasAppliedViewerPosition as it is, so the next frame tries
    // again until the records bring a new one.
    if (recorded == m_lastViewerPosition)
        return;
    const glm::mat4 head = world.Get<glm::mat4>(HeadTransform, 0);
    glm::vec3 position = recorded;
    glm::vec3 direction = world.Get<glm::vec3>(StateSync::GlobalBlock::NarrationViewerLookDirection);
    // A restore puts the view at the narrator's head instead of the recorded viewer position. The
    // head looks along its negative z axis, hence the minus on the third column.
    if (m_isRestoringState) {
        position = glm::vec3(head[3]);
        direction = -glm::vec3(head[2]);
    }
    if (clientState != MultiplayerClient::kStateConnected)
        MoveViewer(position, direction);
    m_hasAppliedViewerPosition = true;
    m_lastViewerPosition = recorded;
    // The recorded viewer counts as third person when it lies farther than kThirdPersonDistance
    // from the head. In a restore the drone then takes the recorded position, as the view itself
    // went to the head.
    m_isThirdPerson = glm::distance(glm::vec3(head[3]), m_lastViewerPosition) > kThirdPersonDistance;
    if (!m_isRestoringState)
        return;

    if (m_isThirdPerson)
        m_host->SetDronePosition(recorded);
    m_host->SetDroneEnabled(m_isThirdPerson);
    // The narrator's tools: slot 4 holds the left hands' names, slot 5 the
    // right hands', one per user slot.
    std::vector<std::string> right;
    std::vector<std::string> left;
    if (!world.Dynamic().IsSlotEmpty(5))
        world.Dynamic().GetSlot(5, right);
    if (!world.Dynamic().IsSlotEmpty(4))
        world.Dynamic().GetSlot(4, left);
    // Only the first user slot is restored; a missing or empty name leaves that hand's tool alone.
    if (!right.empty() && !right[0].empty())
        m_host->SetHandTool(true, right[0]);
    if (!left.empty() && !left[0].empty())
        m_host->SetHandTool(false, left[0]);
    StopPlaying();
}

// When playing all, the next recording is swapped in with the clock back at 0 and the state
// untouched, so playback runs on without a stop. A last, unknown, unreadable or empty successor
// stops it.
void NarrationPlayer::EndNarration()
{
    if (m_isPlayingAll) {
        const std::vector<std::string> names = GetRecordingNames();
        const auto it = std::find(names.begin(), names.end(), m_playingNarrationName);
        if (it != names.end() && it + 1 != names.end() && !(it + 1)->empty()) {
            const NarrationFile next = ReadNarrationFile(*(it + 1));
            if (next.narration.recording.Valid() && next.narration.recording.GetSize() > 0) {
                m_recording = next.narration.recording;
                m_recording.Seek(0);
                m_playingNarrationName = *(it + 1);
                m_elapsedSeconds = 0.0;
                return;
            }
        }
        StopPlaying();
        return;
    }
    const int presentation = m_host->GetPresentationState();
    if (presentation == 1)
        m_host->SetPresentationElapsedSeconds(m_host->GetPresentationElapsedSeconds() + m_elapsedSeconds);
    KeyFrameManager* keyFrames = m_host->GetKeyFrameManager();
    if (keyFrames && keyFrames->GetIsCapturing() && presentation == 0) {
        if (CaptureManager* capture = m_host->GetCaptureManager())
            if (std::shared_ptr<ICaptureReceiver> receiver = capture->GetCaptureReceiver())
                receiver->SetEndTime(0);
        m_host->SetSupplementalDisplayImage(std::string());
    }
    StopPlaying();
}

// Copies a due record into the redub without its voice updates, then adds the new voice buffer if
// one is waiting. ProcessState is what finds the end of each update, so walking the payload also
// applies it to the world.
void NarrationPlayer::RedubAudioBuffer(const SB::FileHandle& payload, SB::FileHandle& redub, double time,
                                       int32_t length)
{
    StateSync::WorldState& world = m_host->GetWorldState();
    // The record's other updates are copied under its time; its length is
    // mended afterwards when a voice update was left out.
    bool wroteHeader = false;
    size_t lengthAt = 0;
    int32_t copied = 0;
    while (payload.Tell() < payload.GetSize()) {
        const size_t start = payload.Tell();
        uint32_t id = 0;
        if (!payload.ReadUInt(id))
            break;
        // The id was only peeked at; the processor expects to read it itself.
        payload.Seek(start);
        if (id != kVoiceStateId && !wroteHeader) {
            redub.WriteDouble(time);
            lengthAt = redub.Tell();
            redub.WriteInt(length);
            wroteHeader = true;
        }
        if (!world.HasBlocks() || !StateSync::StateProcessorRegister::ProcessState(&world, payload, false))
            break;
        if (id != kVoiceStateId) {
            const size_t end = payload.Tell();
            redub.Write(payload.GetPointerConst() + start, end - start);
            copied += static_cast<int32_t>(end - start);
        }
    }
    // The header was written with the full length. If 100 of 140 bytes were voice, only 40 were
    // copied, and the length is overwritten with 40 so that a reader finds the next record. A
    // record of voice alone gets no header at all.
    if (wroteHeader && copied != length) {
        const size_t end = redub.Tell();
        redub.Seek(lengthAt);
        redub.WriteInt(copied);
        redub.Seek(end);
    }
    payload.Seek(0);

    if (m_isAudioBufferDirty) {
        redub.WriteDouble(time);
        // This length has to equal what follows: 4 + 4 + 8 + 4 = 20 bytes of fields and then the
        // audio buffer.
        redub.WriteInt(kVoiceRecordPayload);
        redub.WriteUInt(kVoiceStateId);
        redub.WriteInt(0);
        redub.WriteDouble(time);
        redub.WriteInt(static_cast<int32_t>(kAudioBufferBytes));
        redub.Write(m_audioBuffer.get(), kAudioBufferBytes);
        m_isAudioBufferDirty = false;
    }
}

// Runs in idle frames too, so the spin and the callback do not depend on a narration being loaded.
void NarrationPlayer::CloseFrame(double dt)
{
    StateSync::WorldState& world = m_host->GetWorldState();
    if (world.HasBlocks() && world.Get<bool>(StateSync::GlobalBlock::SpinData)) {
        glm::mat4 m = world.Get<glm::mat4>(StateSync::GlobalBlock::ProjectTransformation);
        const glm::vec3 translation(m[3]);
        // The translation is taken out before the turn and put back after it, so the project spins
        // about the z axis through its own origin. Turned as a whole, a project at (5, 0, 0) would
        // circle the world's origin and stand at (0, 5, 0) after a quarter turn.
        m[3] = glm::vec4(0.0f, 0.0f, 0.0f, m[3][3]);
        const glm::mat4 turned = glm::translate(glm::mat4(1.0f), translation) *
                                 glm::rotate(glm::mat4(1.0f), kSpinRadiansPerSecond * static_cast<float>(dt),
                                             glm::vec3(0.0f, 0.0f, 1.0f)) *
                                 m;
        world.Set(StateSync::GlobalBlock::ProjectTransformation, turned);
    }
    if (IsLoaded(m_state) && world.HasBlocks())
        m_host->SetSyncedMenuState(world.Get<uint16_t>(StateSync::GlobalBlock::NarrationMenuState));
    if (m_narrationPlayingCallback)
        m_narrationPlayingCallback->PerformVoidCallback();
}
