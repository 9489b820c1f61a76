#include "ProjectTestSupport.h"

#include "gui/GUILoader.h"
#include "support/RecordingDVIDGrabber.h"
#include "meshes/MeshManager.h"
#include "annotations/CountProofreader.h"
#include "annotations/CountingPointManager.h"
#include "annotations/DecoratorToolManager.h"
#include "annotations/LabelManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/MeshReviewPointManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"
#include "annotations/ROIManager.h"
#include "render/GeometryRenderer.h"
#include "foundation/ConfigManager.h"
#include "foundation/TaskManager.h"
#include "narration/KeyFrameManager.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "foundation/InteractiveObject.h"
#include "foundation/ObjectScene.h"
#include "support/GlmExpect.h"
#include "support/LogCapture.h"
#include "support/ScopedTaskPool.h"

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/trigonometric.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <chrono>
#include <thread>

using namespace LumivoxTest;

namespace {

// Waits for the project's background skeleton build.
bool WaitUntilReady(const BaseProject& project)
{
    for (int i = 0; i < 2000 && !project.GetIsSkeletonGeometryReady(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return project.GetIsSkeletonGeometryReady();
}

// Restores a boolean setting at the end of a test.
class ScopedBoolSetting {
public:
    ScopedBoolSetting(const char* name, bool value) : m_name(name), m_old(ConfigManager::GetBoolVariable(name))
    {
        ConfigManager::SetBoolVariable(name, value);
    }
    ~ScopedBoolSetting() { ConfigManager::SetBoolVariable(m_name, m_old); }

private:
    const char* m_name;
    bool m_old;
};

} // namespace

using BaseProjectUpdateTest = ProjectGLTest;

TEST_F(BaseProjectUpdateTest, FadeClockTruncates)
{
    TestProject project(m_core.get(), false);
    // The counting points then hand the project's proofreader the results
    // to show at every step.
    project.GetCountingPointManager()->SetShowLastProofOutput(true);
    // A playing intro shows how far the key frames' clock ran.
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    keyFrames.GetCameraTrack()->AddKeyFrame(10000, 0, glm::mat4(1.0f));
    keyFrames.SetPlayIntroSequence(true);
    project.Update(0.016f);
    EXPECT_EQ(project.GetFadeTimeMs(), 16);
    project.Update(0.0159f);
    EXPECT_EQ(project.GetFadeTimeMs(), 31);
    EXPECT_EQ(RecordingDVIDGrabber::Of(project.GetDVIDGrabber()).GetUpdateCount(), 2);
    EXPECT_EQ(keyFrames.GetTime(), 16 + 15);
    // The attached project's update leaves the clock alone: it runs once a
    // frame.
    TestProject attached(m_core.get(), true);
    attached.Update(0.016f);
    EXPECT_EQ(keyFrames.GetTime(), 31);
    keyFrames.SetPlayIntroSequence(false);
    // Every manager is stepped once per update.
    const int managerUpdates[] = {
        project.GetMeshManager()->GetUpdateCount(),
        project.GetROIManager()->GetUpdateCount(),
        project.GetPointTraceManager()->GetUpdateCount(),
        static_cast<int>(std::count(m_core->Room().GetTextlines().begin(), m_core->Room().GetTextlines().end(),
                                    "<c#20a0d0ff>Proofread Session Results:</c>")),
        project.GetMeshReviewPointManager()->GetUpdateCount(),
        project.GetMeasuringToolManager()->GetUpdateCount(),
        project.GetDecoratorToolManager()->GetUpdateCount(),
        project.GetOnionTrackingManager()->GetUpdateCount(),
        project.GetLabelManager()->GetUpdateCount(),
    };
    for (int updates : managerUpdates)
        EXPECT_EQ(updates, 2);
}

struct FadeCase {
    const char* name;
    int32_t clockBeforeMs; // the update adds 0
    bool showSetting;
    bool capturing;
    bool enabledAfter;
    bool fadingAfter;
    int alphaAfter;
    bool drawn;
};

TEST_F(BaseProjectUpdateTest, BoundingBoxFades)
{
    const FadeCase cases[] = {
        {"fresh", 0, true, false, true, true, 255, true},
        {"half way", 2500, true, false, true, true, 127, true},
        {"last visible ms", 5000, true, false, true, true, 0, true},
        {"faded out", 5001, true, false, false, false, 0, true},
        {"setting off", 5001, false, false, true, true, 100, false},
        {"capturing", 5001, true, true, true, true, 100, false},
    };
    // Only the box is drawn.
    ScopedBoolSetting scaleBar("scaleBar", false);
    for (const FadeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedBoolSetting show("showBoundingBox", c.showSetting);
        m_core->GetKeyFrameManager()->SetIsCapturing(c.capturing);
        TestProject project(m_core.get(), false);
        project.FadeBoundingBox();
        project.SetFadeTimeMs(c.clockBeforeMs);
        project.Update(0.0f);

        EXPECT_EQ(project.GetFadeTimeMs(), c.clockBeforeMs);
        EXPECT_EQ(project.GetIsBoundingBoxEnabled(), c.enabledAfter);
        EXPECT_EQ(project.GetIsBoundingBoxFading(), c.fadingAfter);
        EXPECT_EQ(project.GetBoundingBoxColor().a, c.alphaAfter);
        const auto& vertices = project.GetGrFront()->GetVertices();
        EXPECT_EQ(!vertices.empty(), c.drawn);
        for (const GlowVertex& v : vertices) {
            EXPECT_EQ(v.r, 76);
            EXPECT_EQ(v.a, c.alphaAfter);
        }
        WaitUntilReady(project);
    }
    m_core->GetKeyFrameManager()->SetIsCapturing(false);
}

TEST_F(BaseProjectUpdateTest, ShownBoxDoesNotFade)
{
    TestProject project(m_core.get(), false);
    project.SetBoundingBoxEnabled(true, glm::ivec4(1, 2, 3, 200));
    project.SetFadeTimeMs(9000);
    project.Update(0.5f);
    EXPECT_TRUE(project.GetIsBoundingBoxEnabled());
    EXPECT_EQ(project.GetBoundingBoxColor(), glm::ivec4(1, 2, 3, 200));
    WaitUntilReady(project);
}

TEST_F(BaseProjectUpdateTest, ContinuousRotationTurnsAboutThePosition)
{
    struct Case {
        const char* name;
        bool x, y, z;
    };
    const Case cases[] = {{"x", true, false, false}, {"z", false, false, true}, {"x y z", true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestProject project(m_core.get(), false);
        ITransformation& t = *project.GetTransformation();
        t.SetPosition(glm::vec3(0.3f, -0.2f, 1.1f));
        t.SetRotation(glm::mat4_cast(glm::angleAxis(0.4f, glm::normalize(glm::vec3(1, 2, 3)))));
        t.SetScale(0.7f);
        const glm::mat4 before = t.GetTransform();
        project.SetRotateX(c.x);
        project.SetRotateY(c.y);
        project.SetRotateZ(c.z);
        project.SetIsTransformationDirty(false);
        const float dt = 0.25f;
        project.Update(dt);

        glm::mat4 expected = before;
        const bool flags[3] = {c.x, c.y, c.z};
        for (int axis = 0; axis < 3; ++axis) {
            if (!flags[axis])
                continue;
            glm::vec3 unit(0.0f);
            unit[axis] = 1.0f;
            glm::mat4 m0 = expected;
            const glm::vec3 translation(m0[3]);
            m0[3] = glm::vec4(0, 0, 0, 1);
            expected = glm::translate(glm::mat4(1.0f), translation) * glm::rotate(glm::mat4(1.0f), -0.5f * dt, unit) * m0;
        }
        LumivoxTest::ExpectMatNear(t.GetTransform(), expected, 1e-5f);
        LumivoxTest::ExpectVecNear(t.GetPosition(), glm::vec3(0.3f, -0.2f, 1.1f), 1e-5f);
        EXPECT_NEAR(t.GetScale(), 0.7f, 1e-5f);
        EXPECT_TRUE(project.GetIsTransformationDirty());
        WaitUntilReady(project);
    }
}

TEST_F(BaseProjectUpdateTest, Placement)
{
    TestProject main(m_core.get(), false);
    TestProject attached(m_core.get(), true);
    main.ResetPositionInRoom();
    attached.ResetPositionInRoom();
    LumivoxTest::ExpectVecNear(attached.GetTransformation()->GetPosition(),
               main.GetTransformation()->GetPosition() + glm::vec3(1.42f, 0.0f, 0.0f), 1e-6f);
    EXPECT_TRUE(attached.GetIsTransformationDirty());

    // Only the x component of a default scale is applied.
    attached.SetProjectDefaultScale(glm::vec3(2.0f, 3.0f, 4.0f));
    attached.ResetPositionInRoom();
    EXPECT_FLOAT_EQ(attached.GetTransformation()->GetScale(), 2.0f);
    // A default placement leaves the attached project where it is told.
    LumivoxTest::ExpectVecNear(attached.GetTransformation()->GetPosition(), glm::vec3(0.0f), 1e-6f);

    const glm::quat rotation = glm::angleAxis(0.8f, glm::vec3(0, 1, 0));
    main.SetProjectDefaultPosition(glm::vec3(1.0f, 2.0f, 3.0f));
    main.SetProjectDefaultRotation(rotation);
    main.SetProjectDefaultScale(0.5f);
    main.ResetPositionInRoom();
    LumivoxTest::ExpectVecNear(main.GetTransformation()->GetPosition(), glm::vec3(1.0f, 2.0f, 3.0f), 1e-5f);
    LumivoxTest::ExpectMatNear(main.GetTransformation()->GetRotation(), glm::mat4_cast(rotation), 1e-5f);
    EXPECT_FLOAT_EQ(main.GetTransformation()->GetScale(), 0.5f);
    EXPECT_EQ(m_core->Room().GetMoveCount(), 0);

    // In mirror mode the room moves the project in front of the chair.
    m_core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(true);
    main.ResetPositionInRoom();
    EXPECT_EQ(m_core->Room().GetMoveCount(), 1);
    EXPECT_EQ(m_core->Room().GetLastMovedTransform(), main.GetTransformation());
    m_core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(false);
}

TEST_F(BaseProjectUpdateTest, MirrorModeSwitchesTheUserFrame)
{
    TestProject project(m_core.get(), false);
    project.Update(0.0f);
    EXPECT_FALSE(project.GetIsTransformationDirty());
    m_core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(true);
    project.Update(0.0f);
    EXPECT_TRUE(project.GetIsTransformationDirty());
    project.SetIsTransformationDirty(false);
    project.Update(0.0f);
    EXPECT_FALSE(project.GetIsTransformationDirty());
    m_core->GetMultiplayerClient()->UpdateIsMirrorModeEnabled(false);
    WaitUntilReady(project);
}

TEST_F(BaseProjectUpdateTest, FrustumOfASavedCamera)
{
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    TestProject project(m_core.get(), false);
    project.RenderFrustum();
    EXPECT_TRUE(renderer.GetVertices().empty());

    GUILoader::GetInstance().SetColorVariable("AccentSolid", glm::vec4(0.5f, 0.25f, 1.0f, 0.1f));
    const glm::vec3 position(0.5f, 1.0f, -2.0f);
    const glm::mat4 orientation = glm::rotate(glm::mat4(1.0f), 0.3f, glm::vec3(0, 1, 0));
    project.SetFrustum(position, orientation);
    project.SetFadeTimeMs(1000);
    project.RenderFrustum();

    // The near rectangle as one closed strip, then four side edges.
    const auto& vertices = renderer.GetVertices();
    ASSERT_EQ(vertices.size(), 13u);
    EXPECT_EQ(renderer.GetLineIndices().size(), 2u * (4 + 4));
    const glm::mat4 inverse = glm::inverse(glm::perspective(glm::radians(60.0f), 1.777f, 0.15f, 100.0f));
    auto corner = [&](glm::vec3 c) {
        const glm::vec4 p = inverse * glm::vec4(c, 1.0f);
        return glm::vec3(glm::translate(glm::mat4(1.0f), position) * orientation * glm::vec4(glm::vec3(p) / p.w, 1.0f));
    };
    auto at = [&](size_t i) { return glm::vec3(vertices[i].x, vertices[i].y, vertices[i].z); };
    LumivoxTest::ExpectVecNear(at(0), corner({-1, -1, -1}), 1e-4f);
    LumivoxTest::ExpectVecNear(at(2), corner({1, 1, -1}), 1e-4f);
    LumivoxTest::ExpectVecNear(at(4), at(0), 0.0f);
    LumivoxTest::ExpectVecNear(at(6), corner({-1, -1, 1}), 1e-2f); // the far plane, 100 away
    LumivoxTest::ExpectVecNear(at(12), corner({-1, 1, 1}), 1e-2f);
    EXPECT_NEAR(vertices[0].size, 0.001f, 1e-7f);
    EXPECT_EQ(vertices[0].r, 127);
    EXPECT_EQ(vertices[0].g, 63);
    EXPECT_EQ(vertices[0].b, 255);
    EXPECT_EQ(vertices[0].a, static_cast<int>(255.0f - 1000 * 0.051f));

    // Gone once the fade clock passes 5 s.
    project.SetFadeTimeMs(5001);
    project.RenderFrustum();
    EXPECT_FALSE(project.GetIsFrustumSet());
    EXPECT_EQ(vertices[13].a, 0);
    const size_t drawn = vertices.size();
    project.RenderFrustum();
    EXPECT_EQ(renderer.GetVertices().size(), drawn);
    renderer.Clear(false);
    GUILoader::GetInstance().SetColorVariable("AccentSolid", glm::vec4(0.91f, 0.61f, 0.22f, 1.0f));
}

// Builds skeletons slower than a frame and reports whether the project was
// still whole when it finished.
class SlowSWCManager : public SWCManager {
public:
    void Update(GeometryRenderer* renderer, const ISkeletonScene*, float dt) override
    {
        (void)dt;
        m_builtInto = renderer;
        ++m_builds;
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        // A held build waits for the test, so a loaded machine cannot finish
        // it while the test still expects it to be running.
        for (int i = 0; i < 10000 && m_held; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        renderer->AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(255));
        renderer->AddVertex(glm::vec3(1.0f), 1.0f, glm::ivec4(255));
        renderer->CommitSWCCylinderStrip();
        renderer->MarkPersistent();
        m_sawProjectWhole = m_destroyed && !m_destroyed->load() && m_project && m_project->GetTransformation() != nullptr;
    }

    int m_delayMs = 80;
    std::atomic<bool> m_held{false};
    std::atomic<GeometryRenderer*> m_builtInto{nullptr};
    std::atomic<int> m_builds{0};
    std::atomic<bool> m_sawProjectWhole{false};
    std::shared_ptr<std::atomic<bool>> m_destroyed;
    BaseProject* m_project = nullptr; // the project whose build this is
};

TEST_F(BaseProjectUpdateTest, SkeletonsAreBuiltBehindTheDrawnRenderer)
{
    // Nothing else draws points into the front renderer.
    ScopedBoolSetting scaleBar("scaleBar", false);
    TestProject project(m_core.get(), false);
    auto swc = std::make_shared<SlowSWCManager>();
    swc->m_destroyed = std::make_shared<std::atomic<bool>>(false);
    swc->m_held = true;
    project.ReplaceSWCManager(swc);
    project.UpdateAlpha(0.5f);
    EXPECT_FLOAT_EQ(project.GetGeometryRendererA()->GetSWCAlpha(), 0.25f);

    // The first update swaps (A in front) and builds into B.
    project.Update(0.016f);
    GeometryRenderer* a = project.GetGeometryRendererA();
    GeometryRenderer* b = project.GetGeometryRendererB();
    EXPECT_EQ(project.GetGrFront(), a);
    EXPECT_FLOAT_EQ(a->GetSWCAlpha(), 1.0f);
    EXPECT_FLOAT_EQ(b->GetSWCAlpha(), 1.0f);

    // Frames go on while the build runs: the front stays, cleared each frame.
    for (int frame = 0; frame < 3; ++frame) {
        a->AddVertex(glm::vec3(0.0f), 1.0f, glm::ivec4(1));
        a->CommitPoints();
        project.Update(0.016f);
        EXPECT_EQ(project.GetGrFront(), a);
        EXPECT_TRUE(a->GetPointIndices().empty());
    }
    swc->m_held = false;
    ASSERT_TRUE(WaitUntilReady(project));
    EXPECT_EQ(swc->m_builtInto.load(), b);
    EXPECT_EQ(swc->m_builds.load(), 1);

    // The next update shows B with its skeleton and builds into A.
    project.Update(0.016f);
    EXPECT_EQ(project.GetGrFront(), b);
    EXPECT_EQ(b->GetSWCCylinderIndices().size(), 2u);
    project.Update(0.016f); // per-frame clearing keeps the skeleton
    EXPECT_EQ(b->GetSWCCylinderIndices().size(), 2u);
    ASSERT_TRUE(WaitUntilReady(project));
    EXPECT_EQ(swc->m_builtInto.load(), a);
}

// A skeleton manager whose lock the test takes as an edit does.
class EditableSkeletons : public SWCManager {
public:
    std::unique_lock<std::mutex> HoldAsAnEdit() { return TryLockSkeleton(); }
};

// The renderer pair with the real drawing job: the skeleton reaches the
// front renderer a frame after its build; a build that runs while an edit
// holds the skeleton shows none, and the frames go on without waiting for
// the lock (an application thread that took it would deadlock here).
TEST_F(BaseProjectUpdateTest, SkeletonFramesWhileAnEditHoldsTheSkeleton)
{
    ScopedBoolSetting scaleBar("scaleBar", false);
    TestProject project(m_core.get(), false);
    auto swc = std::make_shared<EditableSkeletons>();
    glm::vec3 a(0.0f), b(0.1f, 0.0f, 0.0f);
    const int64_t first = swc->InsertPoint(a, 0.01f, 0);
    swc->InsertEdge(swc->InsertPoint(b, 0.01f, 0), first);
    project.ReplaceSWCManager(swc);
    const auto shown = [&project](size_t spheres, size_t cylinderEnds) {
        EXPECT_EQ(project.GetGrFront()->GetSphereIndices().size(), spheres);
        EXPECT_EQ(project.GetGrFront()->GetSWCCylinderIndices().size(), cylinderEnds);
    };

    project.Update(0.016f); // builds into the back
    ASSERT_TRUE(WaitUntilReady(project));
    project.Update(0.016f); // shows it
    shown(2, 2);
    ASSERT_TRUE(WaitUntilReady(project));
    {
        std::unique_lock<std::mutex> edit = swc->HoldAsAnEdit();
        ASSERT_TRUE(edit.owns_lock());
        project.Update(0.016f); // shows the last build; this one finds the lock taken
        shown(2, 2);
        ASSERT_TRUE(WaitUntilReady(project));
        project.Update(0.016f);
        shown(0, 0);
        ASSERT_TRUE(WaitUntilReady(project));
    }
    project.Update(0.016f);
    ASSERT_TRUE(WaitUntilReady(project));
    project.Update(0.016f);
    shown(2, 2);
    ASSERT_TRUE(WaitUntilReady(project));
}

TEST_F(BaseProjectUpdateTest, ProjectDestroyedWhileItsSkeletonBuildRuns)
{
    auto swc = std::make_shared<SlowSWCManager>();
    swc->m_delayMs = 150;
    swc->m_destroyed = std::make_shared<std::atomic<bool>>(false);
    {
        TestProject project(m_core.get(), false);
        project.WatchDestruction(swc->m_destroyed);
        project.ReplaceSWCManager(swc);
        swc->m_project = &project;
        project.Update(0.016f);
        while (swc->m_builds.load() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(swc->m_destroyed->load());
    EXPECT_TRUE(swc->m_sawProjectWhole.load());
    // The task let go of the manager before the project was gone.
    EXPECT_EQ(swc.use_count(), 1);
}

TEST_F(BaseProjectUpdateTest, ProjectClosedWhileThePoolIsStoppedDoesNotWaitForItsQueuedBuild)
{
    const ScopedTaskPool pool;
    auto swc = std::make_shared<SlowSWCManager>();
    auto project = std::make_unique<TestProject>(m_core.get(), false);
    project->ReplaceSWCManager(swc);
    TaskManager::GetInstance().Stop();
    project->Update(0.016f); // queues a build that nothing runs
    EXPECT_FALSE(project->GetIsSkeletonGeometryReady());

    // Should the close wait for the build after all, the pool is started
    // again after a while, which ends the wait: the test fails, not hangs.
    std::atomic<bool> closed{false};
    std::atomic<bool> rescued{false};
    std::thread watchdog([&closed, &rescued] {
        for (int i = 0; i < 10000 && !closed; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!closed) {
            rescued = true;
            TaskManager::GetInstance().Start(1);
        }
    });
    LogCapture log;
    project.reset();
    closed = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "the close waited for a build that the stopped pool never runs";
    EXPECT_TRUE(log.Contains("skeleton build is dropped")) << log.Text();
    EXPECT_EQ(swc.use_count(), 1) << "the queued build keeps nothing of the project";

    // The pool started again finds the build and leaves the gone project be.
    TaskManager::GetInstance().Start(1);
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_EQ(swc->m_builds.load(), 0);
}

// The rotation handle follows the shared pivot while nobody holds it; let
// go after the user moved it, it sends its pivot in project coordinates and
// the world-state key frame at the current time takes it (hold 0).
TEST_F(BaseProjectUpdateTest, LeavingTheRotationHandleSendsThePivotAndStoresItInAKeyFrame)
{
    namespace G = StateSync::GlobalBlock;
    auto owned = std::make_unique<TestProject>(m_core.get(), false);
    TestProject& project = *owned;
    m_core->SetProject(std::move(owned));
    ITransformation& placement = *project.GetTransformation();
    placement.SetPosition(glm::vec3(0.0f, 1.0f, 1.0f));
    KeyFrameManager& keyFrames = *m_core->GetKeyFrameManager();
    InteractivePoint& pivot = *keyFrames.GetPivotPoint();
    EXPECT_FALSE(pivot.m_enabled);
    keyFrames.SetShowRotationHandle(true);
    EXPECT_TRUE(pivot.m_enabled);
    const auto& objects = m_core->GetObjectScene()->GetObjects();
    EXPECT_NE(std::find(objects.begin(), objects.end(), keyFrames.GetPivotPoint()), objects.end());

    StateSync::WorldState& world = m_core->GetWorldState();
    world.Set(G::RotationPoint, glm::vec3(0.25f, 0.0f, 0.0f));
    world.Set(G::RotationDirection, glm::vec3(1.0f, 0.0f, 0.0f));
    keyFrames.SetTime(1500, false);
    keyFrames.Update(0.0f);
    LumivoxTest::ExpectVecNear(pivot.GetPosition(), placement.ModelToWorld(glm::vec3(0.25f, 0.0f, 0.0f)), 1e-5f);
    LumivoxTest::ExpectVecNear(keyFrames.GetRotationDirection(), glm::vec3(1.0f, 0.0f, 0.0f), 1e-5f);
    EXPECT_FALSE(project.GetGrFront()->GetVertices().empty()) << "the handle is drawn";
    EXPECT_TRUE(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes().empty());

    // Held and moved: nothing is sent while the user is at it.
    const glm::vec3 sentBefore = m_core->Client().World().Get<glm::vec3>(G::RotationPoint);
    pivot.SetHovered(true, true);
    const glm::vec3 moved = placement.ModelToWorld(glm::vec3(0.0f, 0.2f, 0.1f));
    pivot.SetTransform(moved, glm::rotate(glm::mat4(1.0f), glm::half_pi<float>(), glm::vec3(1.0f, 0.0f, 0.0f)));
    keyFrames.Update(0.0f);
    EXPECT_EQ(m_core->Client().World().Get<glm::vec3>(G::RotationPoint), sentBefore);
    EXPECT_TRUE(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes().empty());

    pivot.SetHovered(false, true);
    keyFrames.Update(0.0f);
    StateSync::WorldState& sent = m_core->Client().World();
    LumivoxTest::ExpectVecNear(sent.Get<glm::vec3>(G::RotationPoint), glm::vec3(0.0f, 0.2f, 0.1f), 1e-5f);
    LumivoxTest::ExpectVecNear(sent.Get<glm::vec3>(G::RotationDirection), glm::vec3(0.0f, -1.0f, 0.0f), 1e-5f);
    EXPECT_EQ(keyFrames.GetWorldStateTrack()->GetKeyFrameTimes(), (std::map<int, int>{{1500, 0}}));
    // From then on the handle follows the shared pivot it sent (the
    // application's client writes into the core's world state).
    world.Set(G::RotationPoint, sent.Get<glm::vec3>(G::RotationPoint));
    world.Set(G::RotationDirection, sent.Get<glm::vec3>(G::RotationDirection));
    keyFrames.Update(0.0f);
    LumivoxTest::ExpectVecNear(pivot.GetPosition(), moved, 1e-5f);
    m_core->CloseProjects();
}
