// Test support for the octree driver's compute passes: a fixture with the
// shipped render schemes, a volume renderer, and the core, placement and
// folder of a driver that the test binds to a project of its own, which it
// then streams from a viewer inside the volume.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "OctreeTestSupport.h"
#include "PhantomTestSupport.h"
#include "SchemeTablesTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GL.h"

#include "foundation/Camera.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace LumivoxTest {

class DriverPassTest : public ShippedSchemesTest {
protected:
    void SetUp() override
    {
        ShippedSchemesTest::SetUp();
        if (HasFatalFailure())
            return;
        UseVolumePassSettings();
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20);
        m_core.main.transformation = &m_transformation;
        m_schemes = std::make_unique<RenderSchemes>();
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(16, 16);
        m_renderer->SetFoveated(false);
    }

    void TearDown() override
    {
        if (!HasContext())
            return;
        m_driver.reset();
        m_renderer.reset();
        m_schemes.reset();
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    }

    // A new driver bound to the project with the schemes, the renderer and
    // the core, whose main project it becomes.
    OctreeDriver& Bind(ProjectIO::Project project)
    {
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(std::move(project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core, false);
        m_core.main.driver = m_driver.get();
        return *m_driver;
    }

    // Updates the driver `frames` times from a viewer inside the volume, so
    // that every level is wanted; `deliver` runs the store's queued reads
    // after each update.
    void Stream(int frames, const std::function<void()>& deliver = {})
    {
        m_driver->SetUseViewerPosition(true);
        m_driver->SetViewerPosition(glm::vec3(0.0f, 0.0f, 0.2f));
        SB::Camera camera;
        LookDownZ(camera, glm::vec3(0.0f, 0.0f, 3.2f));
        m_driver->SetLodCamera(camera);
        m_driver->SetLodFactor(1000.0f);
        for (int i = 0; i < frames; ++i) {
            m_driver->Update();
            if (deliver)
                deliver();
        }
    }

    RenderSchemes::Render& CurrentRender() { return *m_schemes->GetCurrentRender(); }

    TempDir m_folder;
    OctreeTest::TestCore m_core;
    UserCoordinateFrameTransformation m_transformation; // the box [-1, 1]^3, identity model matrix
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::unique_ptr<OctreeDriver> m_driver;
};

} // namespace LumivoxTest
