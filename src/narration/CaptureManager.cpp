/*
 * Carries rendered pictures to the one installed receiver and, during a video capture, moves the
 * playback on to suit it. The work of a frame is split between DoOffScreenRender,
 * OnScreenRenderDone and Update, which retires a finished receiver or steps the animation. They
 * share m_receiver, and each takes its own reference first, because a call made on the way may
 * install another receiver. Pictures go out through Deliver, which also keeps the last one; a
 * skipped video frame bypasses it as an empty Raster.
 */
#include "narration/CaptureManager.h"

#include "narration/CallbackCaptureReceiver.h"
#include "narration/CaptureManagerHost.h"
#include "narration/KeyFrameManager.h"
#include "imagefiles/ImageResize.h"
#include "imagefiles/ImageWriters.h"

#include "projects/ProjectHost.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"

#include <glm/mat4x4.hpp>

namespace G = StateSync::GlobalBlock;

namespace {

// The match is exact: any other setting gives the normal view.
bool IsStereoMode(const std::string& mode) { return mode == "Stereo for PC" || mode == "Stereo for Phone"; }

} // namespace

std::shared_ptr<ICaptureReceiver> CaptureManager::CreateCallbackReceiver(const glm::ivec2& size, bool alpha,
                                                                         PictureCallback callback)
{
    return std::make_shared<CallbackCaptureReceiver>(size, alpha, std::move(callback));
}

Raster CaptureManager::Resize(const Raster& picture, const glm::ivec2& size) const
{
    // The leading :: is needed: inside the class the plain name finds this member, which would
    // call itself without end.
    return ::Resize(picture, size);
}

std::vector<uint8_t> CaptureManager::EncodePNG(const Raster& picture) const
{
    return Raster2PNG(picture);
}

void CaptureManager::PushAudioBuffer(const int16_t* samples, int byteCount)
{
    if (m_receiver)
        m_receiver->PushAudioBuffer(samples, byteCount);
}

void CaptureManager::Deliver(ICaptureReceiver& receiver, Raster picture)
{
    // The Raster shares its voxels: the copy costs no picture.
    m_lastRaster = picture;
    receiver.PushFrame(std::move(picture));
}

void CaptureManager::PrepareTarget(const glm::ivec2& size)
{
    // The same size asked for again goes on where it is.
    if (IsPreparingTarget() && size == m_prepareSize)
        return;
    // A size with a zero or negative side leaves IsPreparingTarget false, so it cancels whatever
    // was pending.
    m_prepareSize = size;
    m_prepareStep = 0;
}

// A zero size marks that nothing is pending. The step number rises with each call: a target that
// needs three steps is asked with 0, 1 and 2, and the true returned for 2 clears the size.
void CaptureManager::StepPreparation(const CaptureRenderers& app)
{
    if (!IsPreparingTarget())
        return;
    // Without a renderer that can prepare, the first picture does it.
    if (!app.prepareTarget || app.prepareTarget(m_prepareSize, m_prepareStep++))
        m_prepareSize = glm::ivec2(0);
}

bool CaptureManager::DoOffScreenRender(const CaptureRenderers& app)
{
    // Held for the pass: the receiver may replace itself when it gets the
    // picture.
    const std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
    if (!receiver || !receiver->IsOffscreen()) {
        StepPreparation(app);
        return false;
    }
    const glm::ivec2 size = receiver->GetSize();
    const bool alpha = receiver->IsAlphaNeeded();

    KeyFrameManager* keyFrames = m_host ? m_host->GetKeyFrameManager() : nullptr;
    if ((keyFrames && keyFrames->GetShouldStartCapture()) || !receiver->IsFrameNeeded()) {
        // A video waiting for its scene renders nothing and its clock
        // stands still; a requested key-frame capture begins next frame.
        if (keyFrames) {
            keyFrames->SetIsCapturing(true);
            keyFrames->SetShouldStartCapture(false);
        }
        return false;
    }

    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    INarrationCapture* narration = m_host ? m_host->GetNarrationCapture() : nullptr;
    IPresentationCapture* presentation = m_host ? m_host->GetPresentationCapture() : nullptr;
    const bool narrationPlaying = narration && narration->GetState() == INarrationCapture::kPlaying;
    const bool presentationPlaying = presentation && presentation->GetState() == IPresentationCapture::kPlaying;

    Raster picture;
    if (capturing && IsStereoMode(ConfigManager::GetStringVariable("videoCaptureMode"))) {
        if (app.offScreenRenderStereoVR)
            picture = app.offScreenRenderStereoVR(size, alpha);
    } else if (app.offScreenRender) {
        picture = app.offScreenRender(size, alpha, kFieldOfView);
    }
    // A missing renderer ends here too, since picture is then still the empty Raster.
    if (!picture.Valid()) {
        Print(LOG_ERROR, "CaptureManager: the scene could not be captured at %d x %d", size.x, size.y);
        return false;
    }

    // A capture implies a key-frame manager and so a host, which is why m_host is used unchecked
    // below.
    if (capturing && (narrationPlaying || presentationPlaying)) {
        // The narrator's head has not arrived yet, or the view does not
        // follow it yet: the video skips the frame (its clock goes on).
        const glm::mat4 head = m_host->GetWorldState().Get<glm::mat4>(G::HeadTransform, 0);
        // The fourth column of a real pose ends in 1, so a head at the origin, (0, 0, 0, 1),
        // passes and only an all-zero column counts as not arrived. A presentation without a
        // narration player is skipped as well.
        if (head[3] == glm::vec4(0.0f) || !narration || !narration->GetHasAppliedViewerPosition()) {
            // Not sent through Deliver, so GetLastRaster keeps the last real picture.
            receiver->PushFrame(Raster());
            return false;
        }
    }
    Deliver(*receiver, std::move(picture));
    return true;
}

bool CaptureManager::DoOffScreenRender(const SceneRenderer& renderScene)
{
    // Only the size reaches renderScene. The lambda may hold a reference because app does not
    // outlive this call. With prepareTarget empty, a pass without an off-screen receiver ends any
    // pending preparation.
    CaptureRenderers app;
    if (renderScene)
        app.offScreenRender = [&renderScene](const glm::ivec2& size, bool, float) { return renderScene(size); };
    return DoOffScreenRender(app);
}

bool CaptureManager::OnScreenRenderDone(const CaptureRenderers& app)
{
    const std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
    if (!receiver || receiver->IsOffscreen() || !receiver->IsFrameNeeded() || !app.grabScreen)
        return false;
    Raster picture = app.grabScreen(receiver->GetSize(), receiver->IsAlphaNeeded());
    if (!picture.Valid()) {
        Print(LOG_ERROR, "CaptureManager: the screen could not be read back");
        return false;
    }
    Deliver(*receiver, std::move(picture));
    return true;
}

bool CaptureManager::RunThumbnailCapture(const SceneRenderer& renderScene)
{
    // The switch is tested first, so while it is off neither a render nor a preparation step
    // happens.
    return GetIsThumbnailCapture() && DoOffScreenRender(renderScene);
}

void CaptureManager::Update(float dt)
{
    const std::shared_ptr<ICaptureReceiver> receiver = m_receiver;
    if (!receiver)
        return;
    KeyFrameManager* keyFrames = m_host ? m_host->GetKeyFrameManager() : nullptr;
    INarrationCapture* narration = m_host ? m_host->GetNarrationCapture() : nullptr;
    IPresentationCapture* presentation = m_host ? m_host->GetPresentationCapture() : nullptr;
    const bool narrationPlaying = narration && narration->GetState() == INarrationCapture::kPlaying;
    const bool presentationPlaying = presentation && presentation->GetState() == IPresentationCapture::kPlaying;
    const bool capturing = keyFrames && keyFrames->GetIsCapturing();
    IRoomManager* room = m_host ? m_host->GetRoomManager() : nullptr;

    if (receiver->IsDone()) {
        if (capturing) {
            keyFrames->SetIsCapturing(false);
            if (room)
                room->UpdateDisplayContent();
            if (!narrationPlaying) {
                keyFrames->SetAreMenusDirty(true, true);
                keyFrames->SetTime(0, false);
            }
        }
        // Releasing the done receiver is what ends its work (a video file
        // is closed with its last reference).
        if (m_host && m_host->GetIsDroneEnabled())
            m_receiver = m_host->GetDroneCaptureReceiver();
        else
            m_receiver = nullptr;
        if (room && room->HasProgressBar())
            room->CloseProgressBar();
        // A drone receiver installed above gets its first Update in the next frame.
        return;
    }

    if (capturing && receiver->IsFrameNeeded()) {
        // Key frames take a position in whole milliseconds, cut off: 0.0333 s sets time 33. The
        // players take a step instead, the receiver's time less what has been played: with next at
        // 12.5, 10 seconds of presentation before and 2.25 of narration, it is 0.25. Measuring
        // from the elapsed time each frame keeps rounding from adding up.
        const float next = receiver->GetNextFrameTime();
        if (!narrationPlaying && !presentationPlaying)
            keyFrames->SetTime(static_cast<int>(next * 1000.0), true);
        else if (presentationPlaying && narration)
            narration->Update(next - static_cast<float>(presentation->GetElapsedSeconds() +
                                                        narration->GetElapsedSeconds()));
        else if (narration)
            narration->Update(next - static_cast<float>(narration->GetElapsedSeconds()));
    }
    receiver->Update(dt);
}
