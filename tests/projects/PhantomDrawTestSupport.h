// Test support for a volume project drawn by its own update and draw: a
// phantom of one 24^3 block bound to the project and streamed while frames
// are drawn into a 96 x 96 framebuffer, seen from (0, 0, 3.2) down -z with
// an empty scene's depth.
//
// Thread safety: the application (GL) thread of the test.
#pragma once

#include "RenderTestSupport.h"
#include "VoxelProjectTestSupport.h"

#include "volumerender/PhantomTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"

#include "foundation/Camera.h"

#include <memory>
#include <vector>

namespace LumivoxTest {

class PhantomScreen {
public:
    static constexpr int kSize = 96;
    static constexpr float kEyeDistance = 3.2f;

    explicit PhantomScreen(IVolumeRenderCore& core)
    {
        m_valid = m_screen.Init(kSize, kSize, false, false, true, false) == 0;
        const glm::vec3 eye(0.0f, 0.0f, kEyeDistance);
        LookDownZ(m_camera, eye);
        core.GetVRWorldTransform()->SetHeadPosition(eye);
        // A far-plane depth texture of the screen's size for the eye.
        m_depth = MakeSceneDepth(glm::ivec2(kSize), false);
    }
    ~PhantomScreen() { glDeleteTextures(1, &m_depth); }
    PhantomScreen(const PhantomScreen&) = delete;
    PhantomScreen& operator=(const PhantomScreen&) = delete;

    bool Valid() const { return m_valid; }

    // Makes the project's renderers, binds a 24^3 phantom whose bright cube
    // is `cube` to it, with the level of detail for this screen's camera,
    // and starts loading its first frame.
    void Bind(TestVoxelProject& project, IVolumeRenderCore* core, const Phantom& cube)
    {
        project.Init();
        project.SetFoveated(false);
        auto phantom = std::make_shared<PhantomProject>(0, 24, cube, SB::Path("/nowhere/phantom.vxg"));
        phantom->SetPointer(phantom);
        project.Bind(ProjectIO::Project(phantom), core);
        project.GetOctree()->SetLodCamera(m_camera);
        project.GetOctree()->SetLodFactor(1000.0f);
        project.LoadFirstFrame();
    }

    // Up to `frames` frames (the project's update, then its draw) while the
    // project streams; the RGBA bytes of the last picture.
    std::vector<uint8_t> DrawWhileBusy(TestVoxelProject& project, int frames)
    {
        for (int frame = 0; frame < frames && project.IsBusy(); ++frame) {
            project.Update(1.0f / 60.0f);
            m_screen.Bind();
            glViewport(0, 0, kSize, kSize);
            glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            glDisable(GL_BLEND);
            project.OnNonUIRender(static_cast<int>(m_depth), false, &m_camera);
        }
        m_screen.BindForReading();
        std::vector<uint8_t> pixels = ReadPixels(kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

private:
    ScopedVertexArray m_vertexArray;
    SB::FBO m_screen;
    SB::Camera m_camera;
    GLuint m_depth = 0;
    bool m_valid = false;
};

} // namespace LumivoxTest
