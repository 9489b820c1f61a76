// Test support for materials, meshes, sprites and the post-processing pass:
// the process-wide resource folders, programs owned by a test, a vertex
// array for core contexts and pixel read-back.
#pragma once

#include "support/GLContextFixture.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Mesh.h"
#include "render/Shader.h"
#include "render/ShaderManager.h"
#include "render/TextureManager.h"

#include "foundation/FileSystem.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace LumivoxTest {

// The resources of the whole process (resource folders cannot be removed):
// a temporary folder with "shaders/" and "Textures/" for files the tests
// write, searched first, then the engine's data folder with the shipped
// "Materials.xml" and shaders. The temporary folder never holds a file of
// the data folder's names. The user's folders point into the temporary
// folder as well, so settings never touch the real home folder.
class RenderResources {
public:
    static RenderResources& Get()
    {
        static RenderResources resources;
        ShaderManager::GetInstance().SetShaderDirectory("shaders/");
        TextureManager::GetInstance().SetBasePath("Textures/");
        return resources;
    }
    void WriteShader(const std::string& name, const std::string& text)
    {
        std::ofstream(m_folder / "shaders" / name, std::ios::binary) << text;
    }
    void WriteTexture(const std::string& name, const std::string& bytes)
    {
        std::ofstream(m_folder / "Textures" / name, std::ios::binary) << bytes;
    }
    // The shader cache keeps programs by file name for the whole process,
    // longer than each test's context, so every test writes files of its own:
    // "x.vs" becomes "x-<n>.vs".
    static std::string Unique(const std::string& name)
    {
        static int counter = 0;
        const size_t dot = name.rfind('.');
        return name.substr(0, dot) + "-" + std::to_string(++counter) + name.substr(dot);
    }

private:
    RenderResources()
    {
        std::filesystem::create_directories(m_folder / "shaders");
        std::filesystem::create_directories(m_folder / "Textures");
        SB::FileSystem::AddResourcesSearchPath(m_folder.Path());
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
    }
    TempDir m_folder;
};

// A core context draws nothing without a vertex array object; the
// application's compatibility context has a default one.
class ScopedVertexArray {
public:
    ScopedVertexArray()
    {
        glGenVertexArrays(1, &m_name);
        glBindVertexArray(m_name);
    }
    ~ScopedVertexArray()
    {
        glBindVertexArray(0);
        glDeleteVertexArrays(1, &m_name);
    }
    ScopedVertexArray(const ScopedVertexArray&) = delete;
    ScopedVertexArray& operator=(const ScopedVertexArray&) = delete;

private:
    GLuint m_name = 0;
};

// A GL test that draws into an off-screen square target of `size` pixels,
// cleared to opaque black (a surfaceless context has no default framebuffer
// to draw into), with a vertex array bound and no program recorded as
// current (the record outlives the last test's context).
class TargetDrawTest : public GLTest {
protected:
    explicit TargetDrawTest(int size) : m_size(size) {}
    void SetUp() override
    {
        GLTest::SetUp();
        SB::SetCurrentProgram(-1);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        m_target = std::make_unique<SB::FBO>();
        ASSERT_EQ(m_target->Init(m_size, m_size, false, false, true, false), 0);
        m_target->Bind();
        glViewport(0, 0, m_size, m_size);
        ClearTarget();
    }
    void TearDown() override
    {
        if (m_target)
            m_target->Unbind();
        m_target.reset();
        m_vertexArray.reset();
        SB::SetCurrentProgram(-1);
        GLTest::TearDown();
    }
    static void ClearTarget()
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    std::unique_ptr<SB::FBO> m_target;

private:
    int m_size;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
};

// A program owned by the test, outside the shader cache.
inline std::unique_ptr<SB::Shader> BuildProgram(const std::string& vertex, const std::string& fragment)
{
    auto shader = std::make_unique<SB::Shader>();
    EXPECT_EQ(shader->CompileAndLink("", "test program", vertex, fragment, std::nullopt), 0);
    return shader;
}

// RGBA bytes of the current read framebuffer, bottom row first.
inline std::vector<uint8_t> ReadPixels(int width, int height)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

inline std::vector<uint8_t> PixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y)
{
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

// A mesh of one triangle, each vertex a position (3 floats) and a colour (3
// floats), with 16-bit indices: lower left, lower right, upper left corner
// of the square from `low` to `high`, all in `color`.
inline std::shared_ptr<SB::Mesh> MakeTriangleMesh(float low, float high, float r, float g, float b)
{
    auto mesh = std::make_shared<SB::Mesh>();
    const float vertices[] = {low, low, 0, r, g, b, high, low, 0, r, g, b, low, high, 0, r, g, b};
    mesh->m_verticesCount = 3;
    mesh->m_vertexStride = 24;
    mesh->m_positionOffset = 0;
    mesh->m_colorOffset = 12;
    mesh->m_rawVertices = std::make_unique<uint8_t[]>(sizeof(vertices));
    std::memcpy(mesh->m_rawVertices.get(), vertices, sizeof(vertices));
    mesh->m_indicesCount = 3;
    mesh->m_rawShortIndices = std::unique_ptr<uint16_t[]>(new uint16_t[3]{0, 1, 2});
    return mesh;
}

// An uncompressed 4 x 4 PVR file, every texel of the colour r, g, b, a.
inline std::string SolidPVRFile(uint8_t r, uint8_t g, uint8_t b, uint8_t a)
{
    const uint32_t fields[13] = {0x03525650, 0, 0x61626772, 0x08080808, 0, 0, 4, 4, 1, 1, 1, 1, 0};
    std::string bytes;
    for (const uint32_t field : fields)
        for (int shift = 0; shift < 32; shift += 8)
            bytes += static_cast<char>((field >> shift) & 0xFF);
    for (int texel = 0; texel < 16; ++texel)
        bytes += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(a)};
    return bytes;
}

} // namespace LumivoxTest
