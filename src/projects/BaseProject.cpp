/*
 * Builds the shared base of a project: the annotation, mesh and skeleton managers, the link
 * objects that connect some of them to the core, and a pair of geometry renderers. Spoken commands
 * come in through the voice event handler, which flips the visibility of annotations or toggles
 * the room, and the grammar rule built here supplies the pattern for those commands. A skeleton
 * build state, guarded by a mutex and a condition variable, ties a background build to the
 * project's lifetime, so teardown has to settle that build before the managers go.
 */
#include "projects/BaseProject.h"
#include "projects/CountingPointCoreLink.h"
#include "projects/DecorationCoreLink.h"
#include "projects/MeasuringLink.h"
#include "projects/MeshCoreLink.h"
#include "projects/MeshReviewLink.h"
#include "projects/OnionTrackingLink.h"
#include "projects/ROIHostLink.h"
#include "projects/SkeletonCaptureLink.h"
#include "projects/SkeletonLink.h"

#include "projects/OnlineHost.h"
#include "projects/ProjectHost.h"
#include "projects/RayCaster.h"

#include "volumerender/ITransformation.h"
#include "meshes/MeshManager.h"
#include "skeletons/SWCManager.h"
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/CutPlaneManager.h"
#include "annotations/DecoratorToolManager.h"
#include "annotations/HeadSlabManager.h"
#include "annotations/LabelManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/MeshReviewPointManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"
#include "annotations/ROIManager.h"
#include "render/GeometryRenderer.h"
#include "foundation/Log.h"
#include "foundation/TaskManager.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/trigonometric.hpp>

namespace {

// The saved camera's frustum as the headset shows it.
constexpr float kFrustumFovYDegrees = 60.0f;
constexpr float kFrustumAspect = 1.777f;
constexpr float kFrustumNear = 0.15f;
constexpr float kFrustumFar = 100.0f;

// Both renderers are created with this same count, so they stay interchangeable when front and
// back swap.
constexpr int kRendererClipPlanes = 10;

} // namespace

// A null core is accepted: the voice rule, frustum corners and projection are still set up, but
// the constructor returns before creating any manager, link or renderer. That is why other methods
// test these pointers before use.
BaseProject::BaseProject(IProjectCore* core, bool isAttached)
    : m_core(core),
      m_baseVoiceRule(std::make_shared<VoiceCmd::RuleNode>(VoiceCmd::RuleNode::kSequence, false)),
      m_isAttached(isAttached)
{
    // The clip-space cube: near face (z = -1) first, corner k + 4 behind k.
    int corner = 0;
    // x varies fastest, then y, then z, so corner 1 is (1, -1, -1), corner 2 is (-1, 1, -1) and
    // corner 5 is (1, -1, 1).
    for (float z : {-1.0f, 1.0f})
        for (float y : {-1.0f, 1.0f})
            for (float x : {-1.0f, 1.0f})
                m_frustumCorners[corner++] = glm::vec3(x, y, z);
    // Being the inverse, this matrix takes clip-space corners back to camera space, and the result
    // must be divided by w. The near face then has a half height of 0.15 * tan(30°), about 0.087,
    // and a half width 1.777 times that, about 0.154.
    m_projection = glm::inverse(
        glm::perspective(glm::radians(kFrustumFovYDegrees), kFrustumAspect, kFrustumNear, kFrustumFar));

    if (!m_core)
        return;

    m_swcManager = std::make_shared<SWCManager>();
    m_skeletonLink = std::make_unique<SkeletonLink>(m_core, this);
    m_skeletonCapture = std::make_shared<SkeletonCaptureLink>(m_core->GetCaptureManager());
    m_pointTraceManager = std::make_shared<PointTraceManager>();
    m_countingPointManager = std::make_shared<CountingPointManager>(1);
    m_countingPointCore = std::make_unique<CountingPointCoreLink>(m_core);
    // The manager receives a raw pointer while the project keeps ownership, so the link must exist
    // before this call and outlive the manager's use of it. The mesh and onion tracking links
    // follow the same pattern.
    m_countingPointManager->InjectCore(m_countingPointCore.get());
    m_meshReviewLink = std::make_unique<MeshReviewLink>(this);
    m_meshReviewPointManager = std::make_shared<MeshReviewPointManager>();
    m_countProofreader = std::make_shared<CountProofreader>();
    m_cutPlaneManager = std::make_shared<CutPlaneManager>(m_core);
    m_roiHost = std::make_unique<ROIHostLink>(m_core);
    m_roiManager = std::make_shared<ROIManager>(m_core->GetVolumeRenderCore(), m_isAttached, m_roiHost.get());
    m_rayCaster = std::make_shared<RayCaster>(m_core);
    m_measuringLink = std::make_unique<MeasuringLink>(m_core, this);
    // One link object fills both constructor parameters.
    m_measuringToolManager = std::make_shared<MeasuringToolManager>(m_measuringLink.get(), m_measuringLink.get());
    m_decoratorToolManager = std::make_shared<DecoratorToolManager>();
    // Unlike the other links, this one is handed over by unique_ptr, so the project holds no
    // pointer to it.
    m_decoratorToolManager->SetCore(std::make_unique<DecorationCoreLink>(m_core));
    m_meshCoreLink = std::make_unique<MeshCoreLink>(m_core, this);
    m_meshManager = std::make_shared<MeshManager>();
    m_meshManager->SetCore(m_meshCoreLink.get());
    m_slabManager = std::make_shared<HeadSlabManager>();
    m_onionTrackingManager = std::make_shared<OnionTrackingManager>();
    m_onionTrackingLink = std::make_unique<OnionTrackingLink>(m_core, this);
    m_onionTrackingManager->InjectCore(m_onionTrackingLink.get());
    m_labelManager = std::make_shared<LabelManager>();
    m_dvidGrabber = m_core->CreateDVIDGrabber();

    // The rule is registered before UpdateVCmdGrammarRule applies it by the same id. Without a
    // voice manager the rule is still filled, just not applied.
    if (VoiceCmd::IVoiceCommandManager* voice = m_core->GetVoiceCommandManager())
        voice->GetGrammarRegistry().AddRuleSource(kVoiceRuleId, m_baseVoiceRule);
    UpdateVCmdGrammarRule();

    if (SB::EventManager* events = m_core->GetEventManager()) {
        events->Subscribe<VoiceCmd::VoiceCommandEvent>(this, 255);
        // The review markers' colours are switched on and off by voice.
        events->Subscribe<VoiceCmd::VoiceCommandEvent>(m_meshReviewPointManager.get(), 255);
    }

    m_geometryRendererA = std::make_shared<GeometryRenderer>(kRendererClipPlanes);
    m_geometryRendererB = std::make_shared<GeometryRenderer>(kRendererClipPlanes);
    m_geometryRendererA->InitShaders();
    m_geometryRendererB->InitShaders();
    // Front and back are extra handles on the same two renderers, so code that must reach both can
    // use A and B whichever is in front.
    m_grFront = m_geometryRendererB;
    m_grBack = m_geometryRendererA;

    // Ready, so that the first Update swaps and starts the first build.
    m_skeletonGeometryReady = std::make_shared<SkeletonBuildState>();
}

BaseProject::~BaseProject()
{
    // The build reads this project and its managers.
    WaitForSkeletonTask();
    // A fetch of the remote slice may be under way; it ends here, on this
    // thread, rather than with whichever thread drops the grabber last.
    if (m_dvidGrabber)
        m_dvidGrabber->Shutdown();
    if (m_core)
        if (IKeyFrameManager* keyFrames = m_core->GetKeyFrameManager())
            keyFrames->ResetUserKeyFrames();
    // The members go in reverse declaration order; the receiver base then
    // unsubscribes from the voice channel.
}

IMeshReviewProject* BaseProject::GetMeshReviewProject() const
{
    return m_meshReviewLink.get();
}

ISkeletonProject* BaseProject::GetSkeletonProject() const
{
    return m_skeletonLink.get();
}

void BaseProject::UpdateVCmdGrammarRule()
{
    // Clearing first lets this method run repeatedly without piling up duplicate alternatives.
    m_baseVoiceRule->ClearChildren();
    auto alternatives = std::make_shared<VoiceCmd::RuleNode>(VoiceCmd::RuleNode::kAlternatives, true);
    alternatives->AddPattern("annotation");
    alternatives->AddPattern("room");
    m_baseVoiceRule->AddChild(alternatives);

    if (!m_core)
        return;
    if (VoiceCmd::IVoiceCommandManager* voice = m_core->GetVoiceCommandManager()) {
        voice->ApplyGrammarRule(kVoiceRuleId);
        voice->SetCommandPattern(kVoiceCommandType, m_baseVoiceRule->ToRegex());
    }
}

void BaseProject::EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event)
{
    // Index 1 is read below, so at least two words are required; the first word is not checked
    // here.
    if (event.m_commandType != kVoiceCommandType || event.m_words.size() < 2)
        return;
    const std::string& word = event.m_words[1];
    if (word == "annotation") {
        // Each manager flips its own flag, so if points are hidden while skeletons are shown, one
        // command swaps them rather than aligning them.
        if (m_swcManager)
            m_swcManager->SetShowSWC(!m_swcManager->GetShowSWC());
        if (m_countingPointManager)
            m_countingPointManager->SetShowCount(!m_countingPointManager->GetShowCount());
        if (m_pointTraceManager)
            m_pointTraceManager->SetShowPoints(!m_pointTraceManager->GetShowPoints());
    } else if (word == "room") {
        ToggleRoom();
    }
}

void BaseProject::UpdateAlpha(float a)
{
    // The value is squared, so 0.5 becomes 0.25 while 0 and 1 stay put. Both renderers get it, so
    // a swap doesn't change the opacity.
    if (m_geometryRendererA)
        m_geometryRendererA->SetSWCAlpha(a * a);
    if (m_geometryRendererB)
        m_geometryRendererB->SetSWCAlpha(a * a);
}

bool BaseProject::GetIsSkeletonGeometryReady() const
{
    // No build state counts as ready. The acquire load makes data written before a matching
    // release store visible to a caller that sees true.
    return !m_skeletonGeometryReady || m_skeletonGeometryReady->ready.load(std::memory_order_acquire);
}

void BaseProject::WaitForSkeletonTask()
{
    if (!m_skeletonGeometryReady)
        return;
    SkeletonBuildState& state = *m_skeletonGeometryReady;
    std::unique_lock<std::mutex> lock(state.mutex);
    // Set under the mutex that also covers running and started, and not reset here, so this call
    // belongs to teardown.
    state.closing = true;
    if (state.running && !state.started && TaskManager::GetInstance().GetThreadIds().empty())
        Print(LOG_WARNING, "The task pool is stopped: the project's queued skeleton build is dropped.");
    // Only a build that is both running and started is waited for. One that is queued but not
    // started lets the wait end at once, which avoids hanging when the pool has no threads left to
    // run it.
    state.idle.wait(lock, [&state] { return !state.running || !state.started; });
}
