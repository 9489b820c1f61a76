// Test support for the GUI toolkit: a GL fixture with the resources (the
// shipped data folder and a folder for files the tests write), the layout
// space of a square surface drawn straight into clip space, and pixel
// read-back of a drawn tree.
#pragma once

#include "support/GLContextFixture.h"
#include "support/TempDir.h"
#include "render/RenderTestSupport.h"

#include "gui/GUIElement.h"
#include "gui/GUILoader.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// Files the GUI tests write, in a resources folder searched after the
// shipped data: tests use names of their own (a folder per test), never
// names of the data folder.
inline const std::filesystem::path& GUITestResources()
{
    static TempDir folder;
    static const bool added = [] {
        SB::FileSystem::AddResourcesSearchPath(folder.Path());
        return true;
    }();
    (void)added;
    return folder.Path();
}

inline void WriteGUIResource(const std::string& relativePath, const std::string& text)
{
    const std::filesystem::path path = GUITestResources() / relativePath;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A layout document whose body holds `elements`.
inline std::string Layout(const std::string& elements, const std::string& bodyAttributes = "")
{
    return "<layout><body name=\"root\" " + bodyAttributes + ">" + elements + "</body></layout>";
}

class GUIFixture : public GLTest {
protected:

    void SetUp() override
    {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        RenderResources::Get();
        GUITestResources();
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
    }
    void TearDown() override
    {
        m_vertexArray.reset();
        m_target.reset();
        SB::SetCurrentProgram(-1);
        GLTest::TearDown();
    }

    // The square surface of the target, at 72 DPI.
    GUIViewport Viewport() const
    {
        GUIViewport viewport;
        viewport.width = m_size;
        viewport.height = m_size;
        return viewport;
    }

    // A square target of `size` pixels cleared to transparent black and
    // bound with its viewport.
    void BindTarget(int size = 64)
    {
        m_size = size;
        m_target = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_target->Init(size, size, false, false, true, false), 0);
        m_target->Bind();
        glViewport(0, 0, size, size);
        glClearColor(0, 0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Lays the tree out and draws it with the identity matrix: layout space
    // of the square surface is clip space.
    void UpdateAndDraw(GUIElement& root)
    {
        root.Update(Viewport(), 0.016f, true);
        root.Draw(glm::mat4(1.0f), true);
    }

    // The target's pixels; it stays bound for drawing (the off-screen
    // context has no framebuffer of its own).
    std::vector<uint8_t> Pixels()
    {
        m_target->BindForReading();
        std::vector<uint8_t> pixels = ReadPixels(m_size, m_size);
        m_target->Bind();
        return pixels;
    }
    // The pixel at layout point (x, y) of the square surface.
    std::vector<uint8_t> PixelAtPoint(const std::vector<uint8_t>& pixels, float x, float y) const
    {
        const int column = std::clamp(static_cast<int>((x + 1.0f) * 0.5f * m_size), 0, m_size - 1);
        const int row = std::clamp(static_cast<int>((y + 1.0f) * 0.5f * m_size), 0, m_size - 1);
        return PixelAt(pixels, m_size, column, row);
    }
    std::vector<uint8_t> PixelAtPoint(const std::vector<uint8_t>& pixels, const glm::vec2& point) const
    {
        return PixelAtPoint(pixels, point.x, point.y);
    }

    int m_size = 64;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    std::unique_ptr<SB::FBO> m_target;
};

} // namespace LumivoxTest
