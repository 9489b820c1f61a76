// The per-frame step every project runs before its own data, its placement
// in the room and the decorations drawn around it.
#include "projects/BaseProject.h"

#include "projects/OnlineHost.h"
#include "projects/ProjectHost.h"
#include "projects/RayCaster.h"
#include "projects/VoxelProject.h"

#include "volumerender/ITransformation.h"
#include "meshes/MeshManager.h"
#include "skeletons/SWCManager.h"
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/DecoratorToolManager.h"
#include "annotations/LabelManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/MeshReviewPointManager.h"
#include "annotations/OnionTrackingManager.h"
#include "projects/OnionTrackingLink.h"
#include "projects/SkeletonLink.h"
#include "projects/SkeletonSceneLink.h"
#include "annotations/PointTraceManager.h"
#include "annotations/ROIManager.h"
#include "render/GeometryRenderer.h"
#include "gui/GUILoader.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

namespace {

// Continuous rotation turns a project about its own position at this rate,
// clockwise seen from the positive axis.
constexpr float kRotationRadiansPerSecond = 0.5f;

constexpr float kFrustumLineSize = 0.001f;

// The alpha of the fading decorations after `fadeTimeMs`; below 0 once they
// have faded out.
float FadeAlpha(int32_t fadeTimeMs)
{
    return 255.0f - static_cast<float>(fadeTimeMs) * BaseProject::kFadeAlphaPerMs;
}

} // namespace

void BaseProject::Update(float dt)
{
    // A project without a core has nothing to update with.
    if (!m_core)
        return;

    m_fadeTimeMs += static_cast<int32_t>(dt * 1000.0f);

    if (m_dvidGrabber)
        m_dvidGrabber->Update();
    if (m_meshManager)
        m_meshManager->Update();

    if (m_transformation) {
        const bool rotate[3] = {m_rotateX, m_rotateY, m_rotateZ};
        for (int axis = 0; axis < 3; ++axis) {
            if (!rotate[axis])
                continue;
            glm::mat4 m0 = m_transformation->GetTransform();
            const glm::vec3 translation(m0[3]);
            m0[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            glm::vec3 unitAxis(0.0f);
            unitAxis[axis] = 1.0f;
            const glm::mat4 r = glm::rotate(glm::mat4(1.0f), -kRotationRadiansPerSecond * dt, unitAxis);
            m_transformation->SetWorldTransform(glm::translate(glm::mat4(1.0f), translation) * r * m0);
            m_isTransformationDirty = true;
        }
    }

    if (m_skeletonGeometryReady->ready.load(std::memory_order_acquire)) {
        m_skeletonGeometryReady->ready.store(false, std::memory_order_relaxed);
        if (m_grFront == m_geometryRendererA) {
            m_grFront = m_geometryRendererB;
            m_grBack = m_geometryRendererA;
        } else {
            m_grFront = m_geometryRendererA;
            m_grBack = m_geometryRendererB;
        }
        StartSkeletonTask(dt);
        UpdateAlpha(m_skeletonAlpha);
    } else {
        m_grFront->Clear(true);
    }

    IKeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
    if (m_isBoundingBoxEnabled && ConfigManager::GetBoolVariable("showBoundingBox") &&
        !(keyFrames && keyFrames->GetIsCapturing())) {
        if (m_isBoundingBoxFading) {
            const float alpha = FadeAlpha(m_fadeTimeMs);
            if (alpha < 0.0f) {
                m_boundingBoxColor.a = 0;
                m_isBoundingBoxEnabled = false;
                m_isBoundingBoxFading = false;
            } else {
                m_boundingBoxColor.a = static_cast<int>(alpha);
            }
        }
        // Also in the frame in which it faded out, with alpha 0.
        if (m_transformation)
            m_transformation->DrawBox(*m_grFront, m_boundingBoxColor);
    }

    // The key frames' clock runs once per frame: from the main project's
    // update, not again from the attached project's.
    if (keyFrames && !m_isAttached)
        keyFrames->Update(dt);

    GeometryRenderer* front = m_grFront.get();
    IRoomManager* room = m_core->GetRoomManager();
    LabelTextureFactory* labels = m_core->GetLabelTextureFactory();
    m_roiManager->Update(front, ToVoxelProject());
    PointTraceFrames frames;
    if (VoxelProject* voxels = ToVoxelProject()) {
        frames.current = voxels->GetCurrentFrameId();
        frames.count = voxels->GetFrameCount();
    }
    m_pointTraceManager->Update(*front, frames);
    m_countingPointManager->Update(dt, front, room, this);
    if (m_countingPointManager->GetState() == 1)
        m_countProofreader->Update(dt, front, room, this);
    m_meshReviewPointManager->Update(front, GetMeshReviewProject());
    m_measuringToolManager->Update(*front, labels);
    m_decoratorToolManager->Update(front, m_transformation.get(), dt);
    m_onionTrackingManager->Update(m_onionTrackingLink.get(), front, labels);
    m_labelManager->Update(GetTransformation(), front);
    m_rayCaster->Update(dt);
    // The proofreading counts, with the switch on.
    if (m_swcManager && m_skeletonLink)
        m_swcManager->ShowProofreadingLines(*m_skeletonLink);

    if (m_transformation && m_transformation->SetUseUserFrame(m_core->GetIsMirrorMode()))
        m_isTransformationDirty = true;

    RenderFrustum();
}

void BaseProject::StartSkeletonTask(float dt)
{
    // Held by the task alone: it is let go when the build is done, or when
    // the pool drops the task unrun, and then marks the build finished.
    struct RunningMark {
        explicit RunningMark(std::shared_ptr<SkeletonBuildState> s) : state(std::move(s)) {}
        ~RunningMark()
        {
            state->ready.store(true, std::memory_order_release);
            std::lock_guard<std::mutex> lock(state->mutex);
            state->running = false;
            state->started = false;
            state->idle.notify_all();
        }
        // False once the project is closing: the project no longer waits for
        // the build, which must not touch it.
        bool Start()
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->started = !state->closing;
            return state->started;
        }
        std::shared_ptr<SkeletonBuildState> state;
    };

    {
        std::lock_guard<std::mutex> lock(m_skeletonGeometryReady->mutex);
        m_skeletonGeometryReady->running = true;
    }
    auto mark = std::make_shared<RunningMark>(m_skeletonGeometryReady);
    // The job reads the project's scale and cut planes as they are now, in
    // a copy of its own: nothing of the project is read on the worker.
    auto scene = std::make_shared<SkeletonSceneLink>(*this);
    // The renderer and the manager are the project's: a task that never
    // starts (the pool stopped, the project closed) keeps neither.
    TaskManager::GetInstance().EnqueueTask(std::make_unique<TaskManager::Task>(
        [weakBack = std::weak_ptr<GeometryRenderer>(m_grBack), weakSwc = std::weak_ptr<SWCManager>(m_swcManager),
         scene = std::move(scene), dt, mark = std::move(mark)](std::function<void()>&) mutable {
            if (mark->Start()) {
                std::shared_ptr<GeometryRenderer> back = weakBack.lock();
                std::shared_ptr<SWCManager> swc = weakSwc.lock();
                if (back && swc) {
                    back->Clear(false);
                    swc->Update(back.get(), scene.get(), dt);
                }
                // Nothing of the project may be held once it is free to go.
            }
            mark.reset();
        }));
}

void BaseProject::SetProjectDefaultPosition(const glm::vec3& position)
{
    m_defaultPosition = position;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultRotation(const glm::quat& rotation)
{
    m_defaultRotation = rotation;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(const glm::vec3& scale)
{
    m_defaultScale = scale;
    m_hasDefaultPlacement = true;
}

void BaseProject::SetProjectDefaultScale(float scale)
{
    SetProjectDefaultScale(glm::vec3(scale));
}

void BaseProject::ResetPositionInRoom()
{
    if (!m_transformation)
        return;
    if (m_hasDefaultPlacement) {
        m_transformation->SetPosition(m_defaultPosition);
        m_transformation->SetRotation(glm::mat4_cast(m_defaultRotation));
        m_transformation->SetScale(m_defaultScale.x);
    } else {
        m_transformation->ResetPlacement();
        if (m_isAttached)
            m_transformation->SetPosition(m_transformation->GetPosition() + glm::vec3(kAttachedOffsetX, 0.0f, 0.0f));
    }
    if (m_core && m_core->GetIsMirrorMode())
        if (IRoomManager* room = m_core->GetRoomManager())
            room->MoveTransformToFrontOfChair(m_transformation.get());
    m_isTransformationDirty = true;
}

void BaseProject::FadeBoundingBox()
{
    m_isBoundingBoxEnabled = true;
    m_isBoundingBoxFading = true;
    m_fadeTimeMs = 0;
}

void BaseProject::StopFadingBoundingBox()
{
    m_isBoundingBoxEnabled = false;
    m_isBoundingBoxFading = false;
}

void BaseProject::SetBoundingBoxEnabled(bool on, const glm::ivec4& colour)
{
    if (m_isBoundingBoxFading) {
        if (!on)
            return;
        m_isBoundingBoxFading = false;
    }
    m_isBoundingBoxEnabled = on;
    m_boundingBoxColor = colour;
}

void BaseProject::SetFrustum(const glm::vec3& position, const glm::mat4& orientation)
{
    m_frustumPosition = position;
    m_frustumMatrix = orientation;
    m_isFrustumSet = true;
}

void BaseProject::RenderFrustum()
{
    if (!m_isFrustumSet || !m_core)
        return;
    GeometryRenderer* renderer = m_core->GetGeometryRenderer();
    if (!renderer)
        return;

    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    glm::ivec4 colour(accent * 255.0f);
    const float alpha = FadeAlpha(m_fadeTimeMs);
    if (alpha < 0.0f) {
        colour.a = 0;
        m_isFrustumSet = false;
    } else {
        colour.a = static_cast<int>(alpha);
    }

    const glm::mat4 m = glm::translate(glm::mat4(1.0f), m_frustumPosition) * m_frustumMatrix;
    std::array<glm::vec3, 8> corners;
    for (size_t i = 0; i < corners.size(); ++i) {
        const glm::vec4 p = m_projection * glm::vec4(m_frustumCorners[i], 1.0f);
        corners[i] = glm::vec3(m * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    }

    for (int index : {0, 1, 3, 2, 0})
        renderer->AddVertex(corners[index], kFrustumLineSize, colour);
    renderer->CommitLineStrip();
    for (int near : {0, 1, 3, 2}) {
        renderer->AddVertex(corners[near], kFrustumLineSize, colour);
        renderer->AddVertex(corners[near + 4], kFrustumLineSize, colour);
        renderer->CommitLineStrip();
    }
}

void BaseProject::ToggleRoom()
{
    if (!m_core)
        return;
    if (IRoomManager* room = m_core->GetRoomManager())
        room->SetRoomVisibleState(!room->GetRoomVisibilityState());
}
