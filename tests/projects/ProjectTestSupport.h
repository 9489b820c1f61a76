// Test support for the project scene objects: a concrete project over the
// base class with its own placement transform, and a GL fixture with the
// recording core (tests/support) and the shipped shaders and settings.
#pragma once

#include "projects/BaseProject.h"

#include "support/RecordingCore.h"
#include "volumerender/UserCoordinateFrameTransformation.h"
#include "skeletons/SWCManager.h"

#include "support/GLContextFixture.h"
#include "RenderTestSupport.h"

#include <atomic>
#include <memory>

namespace LumivoxTest {

// The least concrete project: a unit box placed by a transform it owns.
class TestProject : public BaseProject {
public:
    TestProject(IProjectCore* core, bool isAttached) : BaseProject(core, isAttached)
    {
        m_transformation = std::make_unique<UserCoordinateFrameTransformation>();
        m_transformation->SetBox(Box{glm::vec3(-0.5f), glm::vec3(0.5f)});
        m_transformation->ResetPlacement();
    }
    ~TestProject() override
    {
        WaitForSkeletonTask();
        if (m_destroyed)
            m_destroyed->store(true);
    }

    Type GetType() override { return Type::Base; }
    void OnNonUIRender(int, bool, SB::Camera*) override {}

    void SetFadeTimeMs(int32_t ms) { m_fadeTimeMs = ms; }
    void ReplaceSWCManager(std::shared_ptr<SWCManager> manager) { m_swcManager = std::move(manager); }
    // Set once the derived part has let go of what a skeleton build reads.
    void WatchDestruction(std::shared_ptr<std::atomic<bool>> destroyed) { m_destroyed = std::move(destroyed); }
    using BaseProject::UpdateAlpha;

private:
    std::shared_ptr<std::atomic<bool>> m_destroyed;
};

// A core with the shipped shaders and settings in reach, on a fresh context.
class ProjectGLTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        RenderResources::Get();
        m_core = std::make_unique<RecordingCore>();
    }
    void TearDown() override
    {
        m_core.reset();
        GLTest::TearDown();
    }

    std::unique_ptr<RecordingCore> m_core;
};

} // namespace LumivoxTest
