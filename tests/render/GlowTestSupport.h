// Test support for the glow geometry renderer and the figures drawn with it:
// a record of assertion dialogs, and a GL fixture whose one context serves a
// whole test suite. The renderer's nine programs come from the process-wide
// shader cache by their shipped file names, so their GL names must stay valid
// from one test to the next; GLTest's context per test would leave the cache
// holding programs of a destroyed context.
#pragma once

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/GeometryRenderer.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/MessageBox.h"

#include <glm/common.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace LumivoxTest {

// Records the text of every assertion dialog while it lives; the dialogs get
// the headless answer (continue).
class AssertLog {
public:
    AssertLog()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_texts.push_back(request.text);
            return SB::HeadlessMessageBoxAnswer(request.style);
        });
    }
    ~AssertLog() { SB::SetMessageBoxHandler({}); }
    AssertLog(const AssertLog&) = delete;
    AssertLog& operator=(const AssertLog&) = delete;

    size_t Count() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_texts.size();
    }
    bool Contains(const std::string& needle) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& text : m_texts)
            if (text.find(needle) != std::string::npos)
                return true;
        return false;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

// A camera at (0, -5, 0) looking along +y with z up and a 90 degree field
// of view on a square target.
inline void LookAlongY(SB::Camera& camera)
{
    camera.SetPerspective(90.0f, 1.0f);
    camera.SetNearFar(0.1f, 100.0f);
    camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
    camera.SetPosition(glm::vec3(0.0f, -5.0f, 0.0f));
    camera.SetDirection(glm::vec3(0.0f, 1.0f, 0.0f));
    camera.UpdateProjection();
}

// One off-screen context for every test of the suite, a 64 x 64 target with
// depth, and a camera at (0, -5, 0) looking along +y with z up and a 90 degree
// field of view: a point (x, 0, z) lands on pixel (32 + 6.4 x, 32 + 6.4 z).
class GlowDrawTest : public ::testing::Test {
protected:
    static constexpr int kSize = 64;

    static void SetUpTestSuite() { s_context = new OffscreenGLContext(); }
    static void TearDownTestSuite()
    {
        delete s_context;
        s_context = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(s_context->Valid()) << "No off-screen OpenGL context: " << s_context->Error();
        ASSERT_TRUE(s_context->MakeCurrent());
        RenderResources::Get();
        // The record of the current program may come from another suite's context.
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        m_target.Bind();
        glViewport(0, 0, kSize, kSize);
        LookAlongY(m_camera);
    }

    void TearDown() override
    {
        if (s_context && s_context->Valid()) {
            m_target.Unbind();
            m_vertexArray.reset();
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
        }
    }

    void ClearTarget()
    {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClearDepth(1.0);
        glDepthMask(GL_TRUE);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    std::vector<uint8_t> Pixels()
    {
        m_target.Bind();
        return ReadPixels(kSize, kSize);
    }
    std::vector<uint8_t> Pixel(const std::vector<uint8_t>& pixels, int x, int y)
    {
        return PixelAt(pixels, kSize, x, y);
    }
    // The pixel a world point lands on.
    glm::ivec2 PixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(glm::floor((ndc * 0.5f + 0.5f) * static_cast<float>(kSize)));
    }
    static bool IsBlack(const std::vector<uint8_t>& rgba) { return rgba[0] < 8 && rgba[1] < 8 && rgba[2] < 8; }

    static OffscreenGLContext* s_context;
    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
};

inline OffscreenGLContext* GlowDrawTest::s_context = nullptr;

// Where a glow vertex lies, as a vector.
inline glm::vec3 VertexPosition(const GlowVertex& v)
{
    return glm::vec3(v.x, v.y, v.z);
}

} // namespace LumivoxTest
