// BaseProject: the scene object of one opened project, whatever stores its
// data. It owns the project's annotation managers, skeleton and mesh
// managers, ray caster and DVID grabber, the two glow renderers the managers
// draw into (one drawn, one refilled with skeleton geometry in the
// background), the project's voice rule, its default placement in the room
// and the bounding box and camera frustum drawn around it.
//
// Ownership: whoever opens a project owns it; the application core only
// points at it. The managers are shared (tools keep references). The
// derived project makes the placement transform; the base owns it, so it
// outlives the skeleton build that reads it.
//
// Thread safety: application thread only. The one worker job is the
// skeleton build started by Update, which touches only the back renderer,
// the skeleton manager and the ready flag; the destructor waits for it.
#pragma once

#include "projects/VoiceCommandHost.h"

#include "annotations/CountingPointHost.h"

#include "foundation/EventManager.h"

#include <glm/gtc/quaternion.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

class CountingPointCoreLink;
class CountingPointManager;
class CountProofreader;
class CutPlaneManager;
class DecoratorToolManager;
class IDVIDGrabber;
class IMeshReviewProject;
class GeometryRenderer;
class HeadSlabManager;
class IProjectCore;
class ITransformation;
class LabelManager;
class MeasuringLink;
class MeasuringToolManager;
class MeshManager;
class MeshCoreLink;
class MeshReviewLink;
class MeshReviewPointManager;
class OnionTrackingLink;
class OnionTrackingManager;
class PointTraceManager;
class RayCaster;
class ROIHostLink;
class ROIManager;
class SWCManager;
class SkeletonLink;
class ISkeletonCapture;
class ISkeletonProject;
class VoxelProject;
class SparseVoxelProject;
class MeshSetProject;

namespace SB {
class Camera;
}

class BaseProject : public SB::EventReceiver<VoiceCmd::VoiceCommandEvent>, public ICountingPointProject {
public:
    enum class Type : int { Base = 0, Voxel = 1, SparseVoxel = 2, MeshSet = 3 };

    // The voice grammar rule and the command id this class contributes to.
    static constexpr int kVoiceRuleId = 2;
    static constexpr int kVoiceCommandType = 5;
    // The fade of the bounding box and the frustum: alpha 255 - t x 0.051,
    // gone after 5000 ms.
    static constexpr float kFadeAlphaPerMs = 0.051f;
    // Where an attached project without a default placement stands beside
    // the main one.
    static constexpr float kAttachedOffsetX = 1.42f;

    // Without a core the project has no managers, renderers or voice rule,
    // and its Update does nothing.
    BaseProject(IProjectCore* core, bool isAttached);
    ~BaseProject() override;
    BaseProject(const BaseProject&) = delete;
    BaseProject& operator=(const BaseProject&) = delete;

    void EventReceiver_OnEvent(const VoiceCmd::VoiceCommandEvent& event) override;
    virtual Type GetType() = 0;
    // Draws the project into the current eye.
    virtual void OnNonUIRender(int eye, bool flag, SB::Camera* camera) = 0;
    // The per-frame step of every project, before its own data is handled.
    virtual void Update(float dt);
    virtual void SetCutPlaneObject(const glm::vec4& plane, bool flag) { (void)plane, (void)flag; }
    virtual void SetSlab(const glm::vec4& a, const glm::vec4& b, bool flag) { (void)a, (void)b, (void)flag; }
    virtual void ResetCutPlaneObject() {}
    virtual void NextCutplaneObject() {}
    virtual void PreviousCutplaneObject() {}
    virtual void ReinjectDB() {}
    virtual std::string GetProjectUnit() const { return ""; }
    virtual void ShareProjectSettings() {}
    virtual VoxelProject* ToVoxelProject() { return nullptr; }
    virtual SparseVoxelProject* ToSparseVoxelProject() { return nullptr; }
    virtual MeshSetProject* ToMeshSetProject() { return nullptr; }

    // Null for a null project.
    static VoxelProject* ToVoxelProject(BaseProject* project) { return project ? project->ToVoxelProject() : nullptr; }
    static SparseVoxelProject* ToSparseVoxelProject(BaseProject* project)
    {
        return project ? project->ToSparseVoxelProject() : nullptr;
    }
    void SetTransformationTestDVR() {}

    PointTraceManager* GetPointTraceManager() const { return m_pointTraceManager.get(); }
    SWCManager* GetSWCManager() const { return m_swcManager.get(); }
    // This project as its skeleton proofreading sees it; null without a core.
    ISkeletonProject* GetSkeletonProject() const;
    // The application's capture manager as the skeletons' Sholl analysis
    // takes its picture; null without a core.
    std::shared_ptr<ISkeletonCapture> GetSkeletonCapture() const { return m_skeletonCapture; }
    CountingPointManager* GetCountingPointManager() const override { return m_countingPointManager.get(); }
    MeshReviewPointManager* GetMeshReviewPointManager() const { return m_meshReviewPointManager.get(); }
    // This project as its mesh review sees it (the review tool passes it to
    // the manager's calls); null without a core.
    IMeshReviewProject* GetMeshReviewProject() const;
    CountProofreader* GetCountProofreader() const override { return m_countProofreader.get(); }
    CutPlaneManager* GetCutPlaneManager() const { return m_cutPlaneManager.get(); }
    ROIManager* GetROIManager() const override { return m_roiManager.get(); }
    RayCaster* GetRayCaster() const { return m_rayCaster.get(); }
    MeasuringToolManager* GetMeasuringToolManager() const { return m_measuringToolManager.get(); }
    DecoratorToolManager* GetDecoratorToolManager() const { return m_decoratorToolManager.get(); }
    MeshManager* GetMeshManager() const { return m_meshManager.get(); }
    // The core and this project as the meshes see them (the mesh manager
    // and the mesh sets).
    MeshCoreLink* GetMeshCoreLink() const { return m_meshCoreLink.get(); }
    HeadSlabManager* GetSlabManager() const { return m_slabManager.get(); }
    IDVIDGrabber* GetDVIDGrabber() const { return m_dvidGrabber.get(); }
    const std::shared_ptr<OnionTrackingManager>& GetOnionTrackingManager() const { return m_onionTrackingManager; }
    LabelManager* GetLabelManager() const { return m_labelManager.get(); }
    ITransformation* GetTransformation() const override { return m_transformation.get(); }
    // The renderer drawn this frame.
    GeometryRenderer* GetGrFront() const { return m_grFront.get(); }
    bool GetIsAttached() const { return m_isAttached; }
    bool GetIsTransformationDirty() const { return m_isTransformationDirty; }
    void SetIsTransformationDirty(bool dirty) { m_isTransformationDirty = dirty; }
    bool GetMoveMeshOnly() const { return m_moveMeshOnly; }
    void SetMoveMeshOnly(bool moveMeshOnly) { m_moveMeshOnly = moveMeshOnly; }
    void SetRotateX(bool rotate) { m_rotateX = rotate; }
    void SetRotateY(bool rotate) { m_rotateY = rotate; }
    void SetRotateZ(bool rotate) { m_rotateZ = rotate; }
    bool GetRotateZ() const { return m_rotateZ; }
    std::string GetProjectName() const { return m_projectName; }
    void SetProjectName(std::string name) { m_projectName = name; }
    // The inverse of the saved camera's projection.
    glm::mat4 GetProjection() const { return m_projection; }

    // --- Placement and decoration --------------------------------------------
    void SetProjectDefaultPosition(const glm::vec3& position);
    void SetProjectDefaultRotation(const glm::quat& rotation);
    // Only the x component is applied: the placement scales uniformly.
    void SetProjectDefaultScale(const glm::vec3& scale);
    void SetProjectDefaultScale(float scale);
    // The default placement, or the transform's own when none was given (an
    // attached project then stands beside the main one).
    void ResetPositionInRoom();
    // Shows the box and fades it out over 5 seconds.
    void FadeBoundingBox();
    void StopFadingBoundingBox();
    // Turning the box off while it fades is ignored; turning it on stops
    // the fade.
    void SetBoundingBoxEnabled(bool on, const glm::ivec4& colour);
    // Shows where a saved camera stood until the fade clock passes 5 s.
    void SetFrustum(const glm::vec3& position, const glm::mat4& orientation);
    void RenderFrustum();
    void ToggleRoom();

    // Read access for owners and tests.
    bool GetIsBoundingBoxEnabled() const { return m_isBoundingBoxEnabled; }
    bool GetIsBoundingBoxFading() const { return m_isBoundingBoxFading; }
    const glm::ivec4& GetBoundingBoxColor() const { return m_boundingBoxColor; }
    int32_t GetFadeTimeMs() const { return m_fadeTimeMs; }
    bool GetIsFrustumSet() const { return m_isFrustumSet; }
    const std::array<glm::vec3, 8>& GetFrustumCorners() const { return m_frustumCorners; }
    GeometryRenderer* GetGeometryRendererA() const { return m_geometryRendererA.get(); }
    GeometryRenderer* GetGeometryRendererB() const { return m_geometryRendererB.get(); }
    const std::shared_ptr<VoiceCmd::RuleNode>& GetBaseVoiceRule() const { return m_baseVoiceRule; }
    // True while no skeleton build runs (the next Update swaps renderers).
    bool GetIsSkeletonGeometryReady() const;

protected:
    // The ready flag of the background skeleton build, shared with the task.
    // `ready` is set with release ordering once the back renderer is filled
    // and read with acquire ordering. `running` (queued or running) is
    // cleared when the task has let go of everything it holds (or was
    // dropped without running); `started` is set when its work begins, which
    // it does only while the project is not `closing`. The three are guarded
    // by `mutex`.
    struct SkeletonBuildState {
        std::atomic<bool> ready{true};
        std::mutex mutex;
        std::condition_variable idle;
        bool running = false;
        bool started = false;
        bool closing = false;
    };

    void UpdateVCmdGrammarRule();
    // Gives a x a to the skeleton alpha of both renderers.
    void UpdateAlpha(float a);
    // Blocks until no skeleton build of this project runs, and keeps a build
    // still queued from ever starting: it is not waited for, so a stopped
    // pool cannot hold a close up. A derived project calls it first in its
    // destructor, before it deletes what the build reads (the transform, the
    // managers).
    void WaitForSkeletonTask();

    std::unique_ptr<ITransformation> m_transformation;
    std::shared_ptr<PointTraceManager> m_pointTraceManager;
    std::shared_ptr<SWCManager> m_swcManager;
    // This project as its skeleton proofreading sees it.
    std::unique_ptr<SkeletonLink> m_skeletonLink;
    std::shared_ptr<ISkeletonCapture> m_skeletonCapture;
    // The core as the counting points see it; outlives their manager.
    std::unique_ptr<CountingPointCoreLink> m_countingPointCore;
    std::shared_ptr<CountingPointManager> m_countingPointManager;
    // This project as the mesh review sees it; outlives its manager.
    std::unique_ptr<MeshReviewLink> m_meshReviewLink;
    std::shared_ptr<MeshReviewPointManager> m_meshReviewPointManager;
    std::shared_ptr<CountProofreader> m_countProofreader;
    std::shared_ptr<CutPlaneManager> m_cutPlaneManager;
    std::unique_ptr<ROIHostLink> m_roiHost;
    std::shared_ptr<ROIManager> m_roiManager;
    std::shared_ptr<RayCaster> m_rayCaster;
    // The core and this project as the measurements see them; outlives
    // their manager.
    std::unique_ptr<MeasuringLink> m_measuringLink;
    std::shared_ptr<MeasuringToolManager> m_measuringToolManager;
    std::shared_ptr<DecoratorToolManager> m_decoratorToolManager;
    // Outlives the mesh manager.
    std::unique_ptr<MeshCoreLink> m_meshCoreLink;
    std::shared_ptr<MeshManager> m_meshManager;
    std::shared_ptr<HeadSlabManager> m_slabManager;
    std::shared_ptr<IDVIDGrabber> m_dvidGrabber;
    // The core and this project as the onion series see them; outlives
    // their manager.
    std::unique_ptr<OnionTrackingLink> m_onionTrackingLink;
    std::shared_ptr<OnionTrackingManager> m_onionTrackingManager;
    std::shared_ptr<LabelManager> m_labelManager;
    bool m_isBoundingBoxEnabled = false;
    bool m_isBoundingBoxFading = false;
    bool m_hasDefaultPlacement = false;
    bool m_isTransformationDirty = false;
    int32_t m_fadeTimeMs = 0;
    IProjectCore* m_core;
    glm::vec3 m_defaultPosition{0.0f};
    glm::quat m_defaultRotation{1.0f, 0.0f, 0.0f, 0.0f};
    glm::vec3 m_defaultScale{1.0f};
    bool m_isFrustumSet = false;
    glm::vec3 m_frustumPosition{0.0f};
    glm::mat4 m_frustumMatrix{1.0f};
    std::array<glm::vec3, 8> m_frustumCorners;
    glm::mat4 m_projection;
    std::shared_ptr<VoiceCmd::RuleNode> m_baseVoiceRule;
    std::shared_ptr<GeometryRenderer> m_geometryRendererA;
    std::shared_ptr<GeometryRenderer> m_geometryRendererB;
    std::shared_ptr<GeometryRenderer> m_grBack;
    std::shared_ptr<GeometryRenderer> m_grFront;
    std::shared_ptr<SkeletonBuildState> m_skeletonGeometryReady;
    float m_skeletonAlpha = 1.0f;
    std::string m_projectName;
    bool m_isAttached;
    bool m_moveMeshOnly = false;
    bool m_rotateX = false;
    bool m_rotateY = false;
    bool m_rotateZ = false;
    glm::ivec4 m_boundingBoxColor{76, 157, 189, 100};

private:
    void StartSkeletonTask(float dt);
};
