// The dense volume renderer: its grids, the frame passes drawn off-screen
// through the shipped blit and depth programs, blend modes, both depth paths,
// cut planes, and the per-block state it hands to block programs.
#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"

#include "render/FBO.h"
#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <optional>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// Side in pixels of the off-screen screen target. An undistorted colour target takes the
// viewport's size, so it is 64 x 64 as well, and the tests index both images with this one row
// length.
constexpr int kSide = 64;

// The grid hands over two positions per vertex: a_pos is where the vertex is drawn and a_uv is the
// undistorted screen position it stands for. Both are in clip units, so v_uv runs from -1 to 1 and
// a body that wants 0 to 1 has to rescale it.
const char* const kBlockVertex = R"(#version 330 core
in vec2 a_pos;
in vec2 a_uv;
out vec2 v_uv;
void main()
{
    v_uv = a_uv;
    gl_Position = vec4(a_pos, 0.0, 1.0);
}
)";

// A block program of the test: the grid vertex shader above and `body`.
std::unique_ptr<SB::Shader> BlockProgram(const std::string& body)
{
    return BuildProgram(kBlockVertex, "#version 330 core\nin vec2 v_uv;\nout vec4 fragColor;\n" + body);
}

// Ignores v_uv and paints one flat colour, so a pixel's final value depends on blending alone.
// DrawBlocks sets u_testColor by this name.
const char* const kConstantColor = "uniform vec4 u_testColor;\nvoid main() { fragColor = u_testColor; }\n";

// Compares four channels in 8-bit steps. The tolerance absorbs the rounding of float colours to
// bytes, and a mismatch in one channel does not hide the others. Both vectors need at least four
// entries.
void ExpectPixelNear(const std::vector<uint8_t>& rgba, const std::vector<int>& expected, int tolerance,
                     const std::string& what)
{
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(rgba[c], expected[c], tolerance) << what << ", channel " << c;
}

// The tolerance grows with the expected entry: 1e-4 where 0 is expected, but 1.7e-3 where 16 is.
// Entries that come out of a matrix inversion would otherwise need a tolerance of their own.
void ExpectMatrixNear(const glm::mat4& actual, const glm::mat4& expected, const std::string& what)
{
    // glm stores matrices by column, so the first index is the column; the message prints the
    // indices in that same order.
    for (int column = 0; column < 4; ++column)
        for (int row = 0; row < 4; ++row)
            EXPECT_NEAR(actual[column][row], expected[column][row], 1e-4f * (1.0f + std::fabs(expected[column][row])))
                << what << " [" << column << "][" << row << "]";
}

// Triangle areas of a grid, in the drawn (x, y) or the screen (u, v) plane.
struct GridAreas {
    // Sum of signed areas. A folded triangle subtracts from it, so the total alone could hide a
    // fold that is balanced elsewhere.
    double signedTotal = 0.0;
    // Triangles whose area is zero or negative. Degenerate ones count too, so a result of 0 means
    // that the whole grid has proper counter-clockwise triangles.
    int clockwise = 0;
};

// Walks the index list three at a time and measures the triangles in one of the two planes: x, y
// when drawn is true, u, v otherwise. Indices are used unchecked, so the caller has to test their
// range first.
GridAreas Areas(const std::vector<DenseVoxelRenderer::GridVertex>& grid, const std::vector<uint16_t>& indices,
                bool drawn)
{
    GridAreas areas;
    // Written as t + 2 < size so that an empty list or an incomplete last triple is skipped
    // without the unsigned subtraction that would wrap around.
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        const auto& a = grid[indices[t]];
        const auto& b = grid[indices[t + 1]];
        const auto& c = grid[indices[t + 2]];
        // Widened to double because a 100 x 100 grid sums 19602 small areas, and float rounding
        // would eat into the 1e-4 tolerance on the total.
        const double ax = drawn ? a.x : a.u, ay = drawn ? a.y : a.v;
        const double bx = drawn ? b.x : b.u, by = drawn ? b.y : b.v;
        const double cx = drawn ? c.x : c.u, cy = drawn ? c.y : c.v;
        // Half the cross product of two edges, positive when a, b, c run counter-clockwise. The
        // corners (0, 0), (1, 0), (0, 1) give 0.5; swapping the last two gives -0.5.
        const double area = 0.5 * ((bx - ax) * (cy - ay) - (cx - ax) * (by - ay));
        areas.signedTotal += area;
        if (area <= 0.0)
            ++areas.clockwise;
    }
    return areas;
}

// One grid to build: its vertex counts along both axes and the distortion coefficient, where 1
// means no distortion.
struct GridRow {
    const char* name;
    int columns;
    int rows;
    float coefficient;
};

// The 101 x 51 row has unequal counts, so swapping columns and rows in the index arithmetic shows
// up there. The 2 x 2 row is a single cell of two triangles. The largest grid has 10000 vertices,
// which 16-bit indices can address.
constexpr GridRow kGridRows[] = {
    {"100 x 100 undistorted", 100, 100, 1.0f},
    {"100 x 100 foveated", 100, 100, 2.0f},
    {"101 x 51 foveated", 101, 51, 1.5f},
    {"smallest", 2, 2, 1.0f},
};

} // namespace

// Every grid covers the screen once with counter-clockwise triangles in its
// undistorted positions, and the distorted mesh never folds over (its
// corners shrink inwards, so it need not cover the whole target).
TEST(DenseVoxelRendererGrid, CoversTheScreenWithoutFolds)
{
    for (const GridRow& row : kGridRows) {
        SCOPED_TRACE(row.name);
        const auto grid = DenseVoxelRenderer::BuildGrid(row.columns, row.rows, row.coefficient);
        const auto indices = DenseVoxelRenderer::BuildGridIndices(row.columns, row.rows);
        // These checks are ASSERTs because the area sums below index the grid directly; a short
        // grid has to end the test before that.
        ASSERT_EQ(grid.size(), static_cast<size_t>(row.columns * row.rows));
        // Two triangles, so six indices, per cell, and one cell fewer than vertices along each
        // axis: 100 x 100 vertices give 6 * 99 * 99 = 58806.
        ASSERT_EQ(indices.size(), static_cast<size_t>(6 * (row.columns - 1) * (row.rows - 1)));
        for (const uint16_t index : indices)
            ASSERT_LT(index, grid.size());

        const GridAreas screen = Areas(grid, indices, false);
        // Screen positions span -1 to 1 on both axes, a square of area 4. Together with the
        // absence of clockwise triangles, the total shows that the square is covered once.
        EXPECT_NEAR(screen.signedTotal, 4.0, 1e-4);
        EXPECT_EQ(screen.clockwise, 0);
        const GridAreas drawn = Areas(grid, indices, true);
        EXPECT_EQ(drawn.clockwise, 0);
        // The drawn total is known only without distortion. A larger coefficient moves the rim out
        // and the corners in, so those rows are checked for folds alone.
        if (row.coefficient == 1.0f) {
            EXPECT_NEAR(drawn.signedTotal, 4.0, 1e-4);
            // Within this branch the coefficient is 1, so this is a second build from the same
            // arguments, and the comparison below shows that the result is repeatable.
            const auto identity = DenseVoxelRenderer::BuildGrid(row.columns, row.rows, 1.0f);
            for (size_t i = 0; i < grid.size(); ++i) {
                // Compared for exact equality on purpose: at coefficient 1 neither the
                // magnification nor the outward step of the rim may change a position, not even by
                // rounding.
                ASSERT_EQ(grid[i].x, grid[i].u) << "vertex " << i;
                ASSERT_EQ(grid[i].y, grid[i].v) << "vertex " << i;
                ASSERT_EQ(grid[i].x, identity[i].x);
                ASSERT_EQ(grid[i].y, identity[i].y);
            }
        }
    }
}

TEST(DenseVoxelRendererGrid, FoveatedVerticesMagnifyTheCentre)
{
    // i counts rows upwards and j counts columns to the right; x, y is the expected drawn position
    // and u, v the screen position.
    struct Row {
        const char* name;
        int i, j;
        float x, y, u, v;
    };
    // 101 x 101 vertices, coefficient 2: f = 1 / (0.5 (1 - r) + r); the rim
    // moves out by one cell (0.02).
    const float corner = -1.0f / (0.5f + 0.5f * std::sqrt(2.0f)) - 0.02f;
    // Half way right has r = 0.5, so f = 1 / (0.25 + 0.5) = 1.333 and x = 0.667. On the left rim r
    // = 1 gives f = 1, and the extra cell makes it -1.02. In the corner r = 1.414 gives f = 0.828,
    // so the drawn corner lies at about -0.848, inside the target.
    const Row rows[] = {
        {"centre", 50, 50, 0.0f, 0.0f, 0.0f, 0.0f},
        {"half way right", 50, 75, 0.5f / 0.75f, 0.0f, 0.5f, 0.0f},
        {"left rim", 50, 0, -1.02f, 0.0f, -1.0f, 0.0f},
        {"top rim", 100, 50, 0.0f, 1.02f, 0.0f, 1.0f},
        {"lower left corner", 0, 0, corner, corner, -1.0f, -1.0f},
    };
    // An odd count puts a vertex exactly in the centre, at index 50, and 100 cells across a width
    // of 2 make the spacing a round 0.02.
    const auto grid = DenseVoxelRenderer::BuildGrid(101, 101, 2.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Vertices are stored row by row, so row 50, column 75 is entry 50 * 101 + 75 = 5125.
        const auto& vertex = grid[static_cast<size_t>(row.i * 101 + row.j)];
        EXPECT_NEAR(vertex.x, row.x, 1e-5f);
        EXPECT_NEAR(vertex.y, row.y, 1e-5f);
        EXPECT_NEAR(vertex.u, row.u, 1e-6f);
        EXPECT_NEAR(vertex.v, row.v, 1e-6f);
    }
}

namespace {

// One context for the suite: the shader cache keeps the renderer's programs
// by file name for the whole process.
class DenseVoxelRendererTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite. A context that could not be made is reported
    // by SetUp, through Valid(), in the test that needed it.
    static void SetUpTestSuite() { s_context = new OffscreenGLContext(); }
    static void TearDownTestSuite()
    {
        // By now the last fixture object is gone, so no GL object held by a fixture member
        // outlives the context it was made in.
        delete s_context;
        s_context = nullptr;
    }

    // Brings the process-wide state, both OpenGL's and the configuration's, to a known start, so
    // that the order of the tests does not matter. A failed ASSERT here skips the test body, but
    // googletest still calls TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(s_context->Valid()) << "No off-screen OpenGL context: " << s_context->Error();
        ASSERT_TRUE(s_context->MakeCurrent());
        RenderResources::Get();
        // No program in use, as the cache of the current one says: an earlier
        // test may have left one of its programs bound.
        glUseProgram(0);
        // The raw glUseProgram call above goes past the record SB keeps, so the record is set by
        // hand to agree with it.
        SB::SetCurrentProgram(0);
        // These settings live for the whole process and several tests change them. Resetting them
        // here spares those tests a clean-up that an early failure would skip.
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        ConfigManager::SetBoolVariable("distanceFade", false);
        ConfigManager::SetBoolVariable("maskBlank", false);
        ConfigManager::SetFloatVariable("headClippingRadius", 0.1f);
        // Core-profile OpenGL needs a vertex array bound before vertex attributes can be set or
        // anything drawn.
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_screen.Init(kSide, kSide, false, false, true, false), 0);
        BindScreen();
        // Tests that draw with a blend mode can leave blending on, which would change the next
        // test's clear-and-compare results.
        glDisable(GL_BLEND);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDepthMask(GL_TRUE);
        glDepthFunc(GL_LESS);
        // A 90 degree square view from the origin along -z with y up. View space and world space
        // then coincide, which keeps the expected distances and matrices easy to work out by hand.
        m_camera.SetPerspective(90.0f, 1.0f);
        m_camera.SetNearFar(0.5f, 20.0f);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        m_camera.SetPosition(glm::vec3(0.0f));
        m_camera.SetDirection(glm::vec3(0.0f, 0.0f, -1.0f));
        m_camera.UpdateProjection();
    }

    // Also runs after a SetUp that failed, so it checks for a usable context before it makes GL
    // calls.
    void TearDown() override
    {
        if (!s_context || !s_context->Valid())
            return;
        // Destroyed here, not with the fixture, so that a GL error raised while the renderer frees
        // its objects is still caught by the check below.
        m_renderer.reset();
        m_vertexArray.reset();
        // m_screen is destroyed after this method returns; unbinding first means it is not the
        // bound framebuffer at that point.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR)) << "the test left a GL error pending";
    }

    // Binds the screen with a viewport over its full area. In OpenGL the viewport does not follow
    // the framebuffer, and the frame passes take the size of an undistorted target from the
    // viewport.
    void BindScreen()
    {
        m_screen.Bind();
        glViewport(0, 0, kSide, kSide);
    }

    // Clears the colour only and leaves the screen bound, so a following BeginFrame finds it as
    // the caller's framebuffer and EndFrame composites onto it.
    void ClearScreen(float r, float g, float b, float a)
    {
        BindScreen();
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }

    // Makes the fixture's renderer with a 100 x 100 grid. The coefficient goes into the
    // configuration first because the renderer picks it up from there. A second call destroys the
    // previous renderer, so a reference returned earlier must not be used after it.
    DenseVoxelRenderer& MakeRenderer(float coefficient = 1.0f)
    {
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", coefficient);
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100);
        return *m_renderer;
    }

    // One block per colour, each drawn with the constant-colour program.
    void DrawBlocks(SB::Shader& program, const std::vector<glm::vec4>& colors)
    {
        for (const glm::vec4& color : colors) {
            // glUniform writes to the program in use, so the program has to be current before the
            // colour is set.
            SB::UseProgram(program);
            glUniform4fv(program.GetUniform("u_testColor").location, 1, glm::value_ptr(color));
            // Called without a rectangle, this stands for a block that covers the whole target, so
            // each block waits for what the one before it wrote.
            m_renderer->BindColorTargetTexture();
            m_renderer->RenderBlock(m_camera, &program, glm::vec3(0.0f));
        }
    }

    // Reads what the composite left on the screen, and leaves the screen bound for reading.
    std::vector<uint8_t> ScreenPixels()
    {
        m_screen.BindForReading();
        return ReadPixels(kSide, kSide);
    }

    // Reads the renderer's own colour target, so a test can see how blocks accumulated without the
    // composite's blending and resampling. It uses the target's real size, which is 512 x 512 with
    // foveation.
    std::vector<uint8_t> TargetPixels()
    {
        int width = 0, height = 0;
        m_renderer->GetColorTarget().GetSize(width, height);
        m_renderer->GetColorTarget().BindForReading();
        auto pixels = ReadPixels(width, height);
        // The read binding would otherwise keep pointing at the renderer's target after the call;
        // tests that draw again bind the screen anew.
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return pixels;
    }

    glm::ivec2 TargetSize()
    {
        glm::ivec2 size(0);
        m_renderer->GetColorTarget().GetSize(size.x, size.y);
        return size;
    }

    // Shared by the whole suite and owned by SetUpTestSuite and TearDownTestSuite, not by a single
    // test.
    static OffscreenGLContext* s_context;
    // Stands in for the caller's framebuffer: the frame passes start from it and return to it.
    SB::FBO m_screen;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    // Owned here so that TearDown, or a test that checks destruction, can drop it while the
    // context is current.
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
};

OffscreenGLContext* DenseVoxelRendererTest::s_context = nullptr;

} // namespace

TEST_F(DenseVoxelRendererTest, InitLoadsProgramsAndStartsFromTheConstructionState)
{
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    // Init(100, 100) gives 99 x 99 cells with six indices each: 58806.
    EXPECT_EQ(renderer.GetIndexCount(), 58806);
    EXPECT_EQ(renderer.GetVolumeBlendMode(), 0);
    EXPECT_EQ(renderer.GetCompositeBlendMode(), 4);
    EXPECT_TRUE(renderer.GetIsFoveatedEnabled());
    EXPECT_TRUE(renderer.GetFillCarved());
    EXPECT_FALSE(renderer.GetUseBlockMasks());
    EXPECT_FALSE(renderer.GetOverlapMode());
    EXPECT_FALSE(renderer.GetHasRoiMask());
    EXPECT_EQ(renderer.GetDilateState(), 0);
    EXPECT_FALSE(renderer.HasQueuedMaskOperations());
    // The count is kept apart from the stored planes: plane 0 already holds a value at
    // construction, yet none is in use.
    EXPECT_EQ(renderer.GetCutPlaneCount(), 0);
    EXPECT_EQ(renderer.GetCutPlane(0), glm::vec4(0.0f, 0.0f, -1.0f, 1000000.0f));
    EXPECT_EQ(renderer.GetCutPlane(1), glm::vec4(0.0f));
    EXPECT_EQ(renderer.GetRoiInverseTransform(), glm::mat4(1.0f));
    EXPECT_EQ(renderer.GetColorMatrix(), glm::mat4(1.0f));
    EXPECT_EQ(renderer.GetMaskTexture().GetSize(), glm::ivec3(4, 4, 4));

    const std::pair<const char*, SB::Shader*> programs[] = {
        {"Carve", renderer.GetCarveShader()},         {"Mask", renderer.GetMaskShader()},
        {"Count", renderer.GetCountShader()},         {"Histogram", renderer.GetHistogramShader()},
        {"Colocal", renderer.GetColocalShader()},     {"IntenVsDis", renderer.GetIntenVsDisShader()},
        {"Dilate", renderer.GetDilateShader()},       {"MaskOctree", renderer.GetMaskOctreeShader()},
    };
    // Program names are copied out because the Shader objects go away with the renderer, while the
    // check after its destruction needs the names.
    std::vector<GLuint> owned;
    for (const auto& [name, shader] : programs) {
        ASSERT_NE(shader, nullptr) << name;
        GLint linked = GL_FALSE;
        glGetProgramiv(shader->GetProgram(), GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE) << name;
        GLint groupSize[3] = {0, 0, 0};
        // The work group is 4 x 4 x 4 in these programs, the same size as the initial mask
        // texture.
        glGetProgramiv(shader->GetProgram(), GL_COMPUTE_WORK_GROUP_SIZE, groupSize);
        EXPECT_EQ(glm::ivec3(groupSize[0], groupSize[1], groupSize[2]), glm::ivec3(4)) << name;
        owned.push_back(shader->GetProgram());
    }

    // The renderer deletes its own programs.
    SB::UseProgram(*renderer.GetCarveShader());
    // Leaves the reference `renderer` dangling, so what follows uses the saved names only. The
    // carve program is current at this point, and OpenGL keeps a deleted program alive while it is
    // in use; for glIsProgram to report false, it must have been taken out of use too.
    m_renderer.reset();
    for (const GLuint program : owned)
        EXPECT_FALSE(glIsProgram(program)) << "program " << program;
    // A stale record would be harmful because OpenGL may give the same name to a new program,
    // which would then look as if it were already current. Entry 0 is the carve program.
    EXPECT_NE(SB::GetCurrentProgram(), static_cast<int>(owned[0]));
}

// A block reads only its own pixels, so a barrier is needed only where it
// may read what was written since the last one: after the clear, over an
// earlier block's rectangle, or after a block that covered everything.
TEST_F(DenseVoxelRendererTest, TextureBarriersOnlyWhereWritesMayBeRead)
{
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    renderer.BeginFrame(m_camera, false);
    // The counter runs on across frames, so the test compares differences. Reading it after
    // BeginFrame leaves out barriers the frame start may issue itself.
    const uint64_t start = renderer.GetTextureBarrierCount();
    struct Step {
        const char* name;
        // Rectangle as x, y, width, height. An empty value is passed on as a null pointer, which
        // means the whole target.
        std::optional<glm::ivec4> pixels;
        uint64_t barriers; // since BeginFrame, after this bind
    };
    // The steps build on each other. The block at 10, 0 touches the first one without sharing a
    // pixel, so it needs no barrier. The block at 5, 5 lies inside the first one and needs the
    // second barrier, after which only what has been written since counts. The whole-target block
    // overlaps whatever was drawn, and whatever follows overlaps it.
    const Step steps[] = {
        {"first block after the clear", glm::ivec4(0, 0, 10, 10), 1},
        {"disjoint block", glm::ivec4(10, 0, 10, 10), 1},
        {"another disjoint block", glm::ivec4(0, 10, 10, 10), 1},
        {"block over the first", glm::ivec4(5, 5, 4, 4), 2},
        {"disjoint from everything since", glm::ivec4(30, 30, 5, 5), 2},
        {"whole target", std::nullopt, 3},
        {"any block after a whole-target one", glm::ivec4(60, 60, 2, 2), 4},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        renderer.BindColorTargetTexture(step.pixels ? &*step.pixels : nullptr);
        EXPECT_EQ(renderer.GetTextureBarrierCount() - start, step.barriers);
    }
    renderer.EndFrame();

    // A new frame clears the target: its first block waits again.
    renderer.BeginFrame(m_camera, false);
    const uint64_t next = renderer.GetTextureBarrierCount();
    // It would be clear of the previous frame's small blocks, so the one barrier expected here
    // comes from the new frame's clear.
    const glm::ivec4 block(40, 40, 4, 4);
    renderer.BindColorTargetTexture(&block);
    EXPECT_EQ(renderer.GetTextureBarrierCount(), next + 1);
    renderer.EndFrame();
}

// With outlines, rectangles that meet need no barrier while the outlines do
// not overlap: neighbouring blocks share an edge, a block behind another
// overlaps it. Without the shortcut the rectangles decide.
TEST_F(DenseVoxelRendererTest, OutlinesThatOnlyShareAnEdgeNeedNoBarrier)
{
    // Left and right share the edge at x = 0 from y = -0.4 to 0.4 and nothing more. The third
    // outline is a square of half-width 0.1 around the origin, so it overlaps both.
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    const std::vector<glm::vec2> left = {{-0.5f, -0.5f}, {0.0f, -0.4f}, {0.0f, 0.4f}, {-0.5f, 0.5f}};
    const std::vector<glm::vec2> right = {{0.0f, -0.4f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {0.0f, 0.4f}};
    const std::vector<glm::vec2> behind = {{-0.1f, -0.1f}, {0.1f, -0.1f}, {0.1f, 0.1f}, {-0.1f, 0.1f}};
    const glm::ivec4 all(0, 0, 64, 64); // rectangles that meet everywhere
    for (bool shortcut : {true, false}) {
        SCOPED_TRACE(shortcut ? "outlines" : "rectangles");
        // Zero switches the shortcuts off, and the same three blocks are then judged by their
        // rectangles.
        renderer.SetShortcuts(shortcut ? kAllShortcuts : 0u);
        renderer.BeginFrame(m_camera, false);
        const uint64_t start = renderer.GetTextureBarrierCount();
        // The outline belongs to the block that is bound next, so it is set before the bind.
        renderer.SetBlockOutline(left);
        renderer.BindColorTargetTexture(&all);
        EXPECT_EQ(renderer.GetTextureBarrierCount() - start, 1u) << "after the clear";
        renderer.SetBlockOutline(right);
        renderer.BindColorTargetTexture(&all);
        // With outlines the shared edge costs nothing and the count stays at 1. The identical
        // rectangles alone force a second barrier.
        EXPECT_EQ(renderer.GetTextureBarrierCount() - start, shortcut ? 1u : 2u) << "the neighbour";
        renderer.SetBlockOutline(behind);
        renderer.BindColorTargetTexture(&all);
        // The square overlaps in both cases, so both counts go up by one: 1 to 2 with outlines, 2
        // to 3 without.
        EXPECT_EQ(renderer.GetTextureBarrierCount() - start, shortcut ? 2u : 3u) << "behind both";
        renderer.EndFrame();
    }
}

// The blocks are ray-cast through the grid into the colour target and the
// composite puts every screen position back where it belongs: a block
// program painting its undistorted screen position reproduces the gradient
// on the screen, with and without foveation.
TEST_F(DenseVoxelRendererTest, CompositeUndoesTheFoveatedMagnification)
{
    // Tolerance is in 8-bit steps. The gradient rises by 255 / 64, about 4 steps per pixel, so 2
    // allows a shift of half a pixel and 4 a shift of one.
    struct Row {
        const char* name;
        float coefficient;
        glm::ivec2 target;
        int tolerance;
    };
    const Row rows[] = {
        {"undistorted", 1.0f, glm::ivec2(kSide), 2},
        {"foveated", 2.0f, glm::ivec2(512), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DenseVoxelRenderer& renderer = MakeRenderer(row.coefficient);
        auto program = BlockProgram("void main() { fragColor = vec4(v_uv * 0.5 + 0.5, 0.0, 1.0); }\n");
        // The block program writes no blue, so a pixel the composite misses keeps the blue
        // background and fails the test on channel 2.
        ClearScreen(0.0f, 0.0f, 1.0f, 1.0f);
        renderer.BeginFrame(m_camera, false);
        renderer.BindColorTargetTexture();
        SB::UseProgram(*program);
        renderer.RenderBlock(m_camera, program.get(), glm::vec3(0.0f));
        renderer.EndFrame();
        EXPECT_EQ(TargetSize(), row.target);

        const auto pixels = ScreenPixels();
        // Mismatches are counted and only the first is described, because a misplaced image would
        // otherwise print up to 4096 failures.
        int wrong = 0;
        std::string first;
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const auto p = PixelAt(pixels, kSide, x, y);
                // The program maps -1..1 to 0..1, so a pixel shows its centre's position: column 0
                // gives 0.5 / 64 * 255, rounded to 2, and column 63 gives 253.
                const int r = static_cast<int>(std::lround((x + 0.5) / kSide * 255.0));
                const int g = static_cast<int>(std::lround((y + 0.5) / kSide * 255.0));
                if (std::abs(p[0] - r) > row.tolerance || std::abs(p[1] - g) > row.tolerance || p[2] != 0 ||
                    p[3] != 255) {
                    if (wrong++ == 0)
                        first = "pixel " + std::to_string(x) + ", " + std::to_string(y) + " is " +
                                std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) +
                                " " + std::to_string(p[3]) + ", expected " + std::to_string(r) + " " +
                                std::to_string(g) + " 0 255";
                }
            }
        }
        EXPECT_EQ(wrong, 0) << first;
    }
}

TEST_F(DenseVoxelRendererTest, TargetSizeFollowsFoveationViewportAndOverride)
{
    // An override of 0 leaves that axis to the viewport; expected is the resulting target size.
    struct Row {
        const char* name;
        float coefficient;
        bool foveated;
        glm::ivec2 override_;
        glm::ivec2 expected;
    };
    // Foveation counts as active only when it is switched on and the coefficient is not 1: the
    // first row has it on with coefficient 1 and still gets the viewport's size. The two rows with
    // a single override show that the axes are handled separately.
    const Row rows[] = {
        {"undistorted while foveated", 1.0f, true, {0, 0}, {48, 40}},
        {"foveated", 2.0f, true, {0, 0}, {512, 512}},
        {"foveation off", 2.0f, false, {0, 0}, {48, 40}},
        {"override", 1.0f, true, {32, 16}, {32, 16}},
        {"override of the width only", 1.0f, true, {32, 0}, {32, 40}},
        {"override of the height only", 1.0f, true, {0, 16}, {48, 16}},
        {"foveation wins over the override", 2.0f, true, {32, 16}, {512, 512}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DenseVoxelRenderer& renderer = MakeRenderer(row.coefficient);
        renderer.SetFoveated(row.foveated);
        m_screen.Bind();
        // Smaller than the 64 x 64 screen and not square, so neither the framebuffer's size nor
        // swapped axes can pass for the viewport's.
        glViewport(0, 0, 48, 40);
        renderer.BeginFrame(m_camera, false, row.override_.x, row.override_.y);
        // While the frame is open the viewport has to cover the target, or the blocks would fill
        // just a part of it.
        GLint viewport[4] = {};
        glGetIntegerv(GL_VIEWPORT, viewport);
        EXPECT_EQ(glm::ivec2(viewport[2], viewport[3]), row.expected);
        renderer.EndFrame();
        EXPECT_EQ(TargetSize(), row.expected);

        // Shrunk so that the camera frame has to size the target itself; a size left by the frame
        // above would make the next check meaningless. The camera frame relies on EndFrame having
        // restored the 48 x 40 viewport.
        m_renderer->GetColorTarget().Resize(1, 1);
        renderer.BeginCameraFrame(row.override_.x, row.override_.y);
        renderer.EndCameraFrame();
        EXPECT_EQ(TargetSize(), row.expected) << "camera frame";
    }
}

TEST_F(DenseVoxelRendererTest, FoveationRereadsTheCoefficientOnlyWhenSwitchedOn)
{
    DenseVoxelRenderer& renderer = MakeRenderer(2.0f);
    EXPECT_EQ(renderer.GetDistortionCoefficient(), 2.0f);
    // The configuration changes, but the renderer keeps the value it read earlier until foveation
    // is switched on again.
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.5f);
    EXPECT_EQ(renderer.GetDistortionCoefficient(), 2.0f);

    // While foveation is off the coefficient in effect is 1, whatever the configuration holds.
    renderer.SetFoveated(false);
    EXPECT_FALSE(renderer.GetIsFoveatedEnabled());
    EXPECT_EQ(renderer.GetDistortionCoefficient(), 1.0f);
    renderer.SetFoveated(true);
    EXPECT_EQ(renderer.GetDistortionCoefficient(), 1.5f);

    // Switched on with coefficient 1, the frame is drawn at viewport size.
    ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
    // Foveation is already on here. The call reads the coefficient again all the same, which the
    // viewport-sized target below shows: 1.5 would have given 512 x 512.
    renderer.SetFoveated(true);
    renderer.BeginFrame(m_camera, false);
    renderer.EndFrame();
    EXPECT_EQ(TargetSize(), glm::ivec2(kSide));
}

// A frame pass puts back what it changed: framebuffers, viewport, depth mask
// and function; it leaves depth testing on and sRGB writes off (the camera
// frame restores sRGB as it found it).
TEST_F(DenseVoxelRendererTest, FramePassesRestoreTheCallersState)
{
    // The caller's state before the pass; it is what the pass must give back.
    struct Row {
        const char* name;
        bool depthMask;
        GLenum depthFunc;
        bool sRGB;
    };
    // Neither depth function is the GL_LESS that SetUp sets, so a pass that resets to a default
    // instead of restoring the caller's value fails.
    const Row rows[] = {
        {"depth writes off, greater, sRGB on", false, GL_GREATER, true},
        {"depth writes on, less-equal, sRGB off", true, GL_LEQUAL, false},
    };
    auto other = BlockProgram(kConstantColor);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
        for (const bool cameraFrame : {false, true}) {
            SCOPED_TRACE(cameraFrame ? "camera frame" : "frame");
            m_screen.Bind();
            // The offset 3, 4 makes sure that the viewport's origin is restored along with its
            // size.
            glViewport(3, 4, 50, 40);
            glDepthMask(row.depthMask ? GL_TRUE : GL_FALSE);
            glDepthFunc(row.depthFunc);
            // Depth testing starts off and is expected on after the pass, which shows that the
            // pass turns it on and does not restore it.
            glDisable(GL_DEPTH_TEST);
            // Switched on so that the check inside the frame proves the pass disables culling.
            glEnable(GL_CULL_FACE);
            if (row.sRGB)
                glEnable(GL_FRAMEBUFFER_SRGB);
            else
                glDisable(GL_FRAMEBUFFER_SRGB);
            // A program of the caller's, to be found current again once the begin call has run the
            // renderer's own depth pass.
            SB::UseProgram(*other);

            if (cameraFrame)
                renderer.BeginCameraFrame();
            else
                renderer.BeginFrame(m_camera, false);
            GLint drawn = 0, program = 0;
            GLboolean mask = GL_TRUE;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
            EXPECT_EQ(drawn, renderer.GetColorTarget().GetName());
            glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
            EXPECT_EQ(mask, GL_FALSE);
            EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST));
            EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
            EXPECT_FALSE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
            // The depth pass gives the caller's program back, and the record
            // of the current program says so.
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            EXPECT_EQ(program, static_cast<GLint>(other->GetProgram()));
            EXPECT_EQ(SB::GetCurrentProgram(), program);

            if (cameraFrame)
                renderer.EndCameraFrame();
            else
                renderer.EndFrame();
            GLint read = 0, viewport[4] = {}, func = 0;
            glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawn);
            glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
            // Draw and read framebuffers are separate bindings in OpenGL, so both are checked.
            EXPECT_EQ(drawn, m_screen.GetName());
            EXPECT_EQ(read, m_screen.GetName());
            glGetIntegerv(GL_VIEWPORT, viewport);
            EXPECT_EQ(glm::ivec4(viewport[0], viewport[1], viewport[2], viewport[3]), glm::ivec4(3, 4, 50, 40));
            EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
            glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
            EXPECT_EQ(mask == GL_TRUE, row.depthMask);
            glGetIntegerv(GL_DEPTH_FUNC, &func);
            EXPECT_EQ(static_cast<GLenum>(func), row.depthFunc);
            // True in one of the four cases: a camera frame that began with sRGB writes on. The
            // plain frame leaves them off even if the caller had them on.
            EXPECT_EQ(glIsEnabled(GL_FRAMEBUFFER_SRGB) == GL_TRUE, cameraFrame && row.sRGB);
        }
    }
    // SetUp does not reset face culling, so leaving it on would reach the tests that follow.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glDisable(GL_CULL_FACE);
}

TEST_F(DenseVoxelRendererTest, BlendModesSetTheirEquationAndFactors)
{
    struct Row {
        int mode;
        bool blend;
        GLenum equation, source, destination;
    };
    // Mode 0 just switches blending off; its zeros are placeholders that are not compared. OpenGL
    // ignores the factors under GL_MAX, but the test still expects mode 1 to set them to one.
    const Row rows[] = {
        {0, false, 0, 0, 0},
        {1, true, GL_MAX, GL_ONE, GL_ONE},
        {2, true, GL_FUNC_ADD, GL_ONE, GL_ONE},
        {3, true, GL_FUNC_ADD, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {4, true, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_ALPHA},
    };
    // Reads one enum-valued piece of GL state, so it can be compared with the table directly.
    const auto state = [](GLenum name) {
        GLint value = 0;
        glGetIntegerv(name, &value);
        return static_cast<GLenum>(value);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        // Starts from an equation and factors that no mode in the table uses, with blending on, so
        // a value that ApplyBlendMode fails to set cannot match by accident.
        glEnable(GL_BLEND);
        glBlendEquation(GL_FUNC_SUBTRACT);
        glBlendFunc(GL_DST_COLOR, GL_ZERO);
        ApplyBlendMode(row.mode);
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, row.blend);
        // With blending off the equation and factors have no effect, so the test does not look at
        // them.
        if (!row.blend)
            continue;
        // Colour and alpha have separate equations and factors in OpenGL; each mode must set both
        // alike.
        for (const GLenum equation : {GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA})
            EXPECT_EQ(state(equation), row.equation);
        EXPECT_EQ(state(GL_BLEND_SRC_RGB), row.source);
        EXPECT_EQ(state(GL_BLEND_SRC_ALPHA), row.source);
        EXPECT_EQ(state(GL_BLEND_DST_RGB), row.destination);
        EXPECT_EQ(state(GL_BLEND_DST_ALPHA), row.destination);
    }
    // Any other mode leaves the blend state alone.
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_SUBTRACT);
    glBlendFunc(GL_DST_COLOR, GL_ZERO);
    ApplyBlendMode(7);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(state(GL_BLEND_EQUATION_RGB), static_cast<GLenum>(GL_FUNC_SUBTRACT));
    EXPECT_EQ(state(GL_BLEND_SRC_RGB), static_cast<GLenum>(GL_DST_COLOR));
    glDisable(GL_BLEND);
}

// The volume blend mode decides how blocks meet in the colour target.
TEST_F(DenseVoxelRendererTest, VolumeBlendModeAccumulatesBlocks)
{
    struct Row {
        int mode;
        std::vector<glm::vec4> blocks;
        std::vector<int> expected;
    };
    // The target starts at zero. Mode 0 keeps the last block: 0.4 is 102. Mode 1 keeps the
    // largest: 0.6 is 153. Mode 2 adds: 0.8 is 204 and alpha 0.6 is 153. Mode 3 gives 0.2, then
    // 0.8 * 0.5 + 0.2 * 0.5 = 0.5, or 128, with alpha 0.25 + 0.125 = 0.375, or 96. Mode 4 gives
    // 0.4 + 0.2 * 0.2 = 0.44, or 112, with alpha 0.88, or 224.
    const Row rows[] = {
        {0, {{0.2f, 0, 0, 1}, {0.6f, 0, 0, 1}, {0.4f, 0, 0, 1}}, {102, 0, 0, 255}},
        {1, {{0.2f, 0, 0, 1}, {0.6f, 0, 0, 1}, {0.4f, 0, 0, 1}}, {153, 0, 0, 255}},
        {2, {{0.2f, 0, 0, 0.2f}, {0.2f, 0, 0, 0.2f}, {0.4f, 0, 0, 0.2f}}, {204, 0, 0, 153}},
        {3, {{0.4f, 0, 0, 0.5f}, {0.8f, 0, 0, 0.5f}}, {128, 0, 0, 96}},
        {4, {{0.2f, 0, 0, 0.4f}, {0.4f, 0, 0, 0.8f}}, {112, 0, 0, 224}},
    };
    auto program = BlockProgram(kConstantColor);
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        // Needed in each round because TargetPixels leaves the read binding on the default
        // framebuffer, and because the viewport sets the target's size.
        BindScreen();
        renderer.SetVolumeBlendMode(row.mode);
        renderer.BeginCameraFrame();
        DrawBlocks(*program, row.blocks);
        renderer.EndCameraFrame();
        const auto pixels = TargetPixels();
        // Each block covers the target with one flat colour, so a single pixel stands for the
        // whole image.
        ExpectPixelNear(PixelAt(pixels, kSide, 10, 50), row.expected, 2, "pixel 10, 50");
    }
}

// The composite blend mode decides how the target meets the screen.
TEST_F(DenseVoxelRendererTest, CompositeBlendModeMeetsTheScreen)
{
    struct Row {
        int mode;
        std::vector<int> expected;
    };
    // The target holds 0.5, 0, 0, 0.5 over opaque blue. Mode 4 adds half the blue: red 0.5, blue
    // 0.5, alpha 1. Mode 3 also multiplies the source by its alpha: red 0.25 is 64 and alpha 0.25
    // + 0.5 is 191. Mode 0 replaces the screen, blue included.
    const Row rows[] = {
        {4, {128, 0, 128, 255}},
        {3, {64, 0, 128, 191}},
        {0, {128, 0, 0, 128}},
    };
    auto program = BlockProgram(kConstantColor);
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.mode));
        // Repeated in each round because the previous composite has changed the screen.
        ClearScreen(0.0f, 0.0f, 1.0f, 1.0f);
        renderer.SetCompositeBlendMode(row.mode);
        renderer.BeginFrame(m_camera, false);
        DrawBlocks(*program, {{0.5f, 0.0f, 0.0f, 0.5f}});
        renderer.EndFrame();
        ExpectPixelNear(PixelAt(ScreenPixels(), kSide, 40, 20), row.expected, 2, "pixel 40, 20");
    }
    glDisable(GL_BLEND);
}

// A block program reads what earlier blocks left in its own pixel of the
// colour target, on unit 3.
TEST_F(DenseVoxelRendererTest, BlocksReadTheColourTargetTheyDrawInto)
{
    // Fetches the texel under the fragment by integer coordinates, so no filtering can bring in a
    // neighbouring pixel that another block is writing.
    auto program = BlockProgram(
        "uniform sampler2D u_texture;\n"
        "void main() { fragColor = texelFetch(u_texture, ivec2(gl_FragCoord.xy), 0) + vec4(0.25); }\n");
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    renderer.BeginCameraFrame();
    // The volume blend mode is 0, so a block replaces the pixel and the sum can only come from
    // reading the target: 0.25, 0.5, 0.75, which is 191. Binding before each block supplies the
    // barrier that makes the previous write visible.
    for (int block = 0; block < 3; ++block) {
        renderer.BindColorTargetTexture();
        SB::UseProgram(*program);
        renderer.RenderBlock(m_camera, program.get(), glm::vec3(0.0f));
    }
    renderer.EndCameraFrame();
    const auto pixels = TargetPixels();
    // Two opposite corners and an inner pixel, to show that the read works across the target.
    for (const glm::ivec2 at : {glm::ivec2(0, 0), glm::ivec2(31, 40), glm::ivec2(63, 63)})
        ExpectPixelNear(PixelAt(pixels, kSide, at.x, at.y), {191, 191, 191, 191}, 2,
                        "pixel " + std::to_string(at.x) + ", " + std::to_string(at.y));
}

// The depth pass turns the scene depth, single-sampled or multisampled, into
// eye distances in the volume's model space: a model scaled by 2 sees half
// the world distance, and empty scene stays far beyond any block.
TEST_F(DenseVoxelRendererTest, DepthPassGivesModelSpaceDistances)
{
    // Window-space depth in 0..1. It corresponds to 0.2 in normalized device coordinates, which
    // with near 0.5 and far 20 lies about 1.2 in front of the camera.
    constexpr float kSceneDepth = 0.6f;
    const glm::mat4 world = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    // Expected distance at the centre of pixel (16, 32), left half of the scene.
    const glm::vec4 ndc((16.5f / kSide) * 2.0f - 1.0f, (32.5f / kSide) * 2.0f - 1.0f, kSceneDepth * 2.0f - 1.0f,
                        1.0f);
    glm::vec4 view = glm::inverse(*m_camera.GetProjectionMatrix()) * ndc;
    // Unprojecting leaves a homogeneous point; dividing by w makes it a position in view space.
    view /= view.w;
    // The distance runs along the ray from the eye, not along the view axis: about 1.34 in the
    // world here. The model is scaled by 2, so in model space it is half that, about 0.67.
    const float expected = glm::length(glm::vec3(view)) / 2.0f;
    // Twice this value becomes the divisor in the block program, so it has to stay well away from
    // zero.
    ASSERT_GT(expected, 0.5f);

    // Writes the distance divided by u_divisor as red. With twice the expected distance as
    // divisor, a correct result lands at 0.5, and a far distance clamps to 1 in the 8-bit target.
    auto program = BlockProgram("uniform sampler2D u_depth;\nuniform float u_divisor;\n"
                                "void main() { fragColor = vec4(texelFetch(u_depth, ivec2(gl_FragCoord.xy), 0).r / "
                                "u_divisor, 0.0, 0.0, 1.0); }\n");
    for (const bool multisampled : {false, true}) {
        SCOPED_TRACE(multisampled ? "multisampled" : "single-sampled");
        const GLenum target = multisampled ? GL_TEXTURE_2D_MULTISAMPLE : GL_TEXTURE_2D;
        GLuint depth = 0, framebuffer = 0;
        glGenTextures(1, &depth);
        glBindTexture(target, depth);
        if (multisampled) {
            // A multisample texture has no filter state, and setting it would raise a GL error, so
            // the filters are set in the other branch alone.
            glTexImage2DMultisample(target, 4, GL_DEPTH_COMPONENT32F, kSide, kSide, GL_TRUE);
        } else {
            glTexImage2D(target, 0, GL_DEPTH_COMPONENT32F, kSide, kSide, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
            // The default minification filter expects mipmaps. Without this the texture, which has
            // just level 0, would count as incomplete and could not be sampled.
            glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        }
        glBindTexture(target, 0);
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, target, depth, 0);
        // The framebuffer has no colour attachment, so drawing and reading of colour are switched
        // off to keep it complete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        // glClear leaves the depth buffer untouched while depth writes are off.
        glDepthMask(GL_TRUE);
        // The scissor confines glClear, which puts geometry at depth 0.6 in the left half and
        // empty scene at the far value 1 in the right half.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, kSide / 2, kSide);
        glClearDepth(kSceneDepth);
        glClear(GL_DEPTH_BUFFER_BIT);
        glScissor(kSide / 2, 0, kSide / 2, kSide);
        glClearDepth(1.0);
        glClear(GL_DEPTH_BUFFER_BIT);
        // Left on, the scissor would also clip the renderer's passes to the right half.
        glDisable(GL_SCISSOR_TEST);

        DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
        // Binds the screen again before the frame starts, so the depth texture is no longer
        // attached to the framebuffer in use while the renderer samples it.
        ClearScreen(0.0f, 0.0f, 0.0f, 0.0f);
        // BeginFrame finds the caller's scene depth on unit 4. Block programs later read their
        // distances through that same unit.
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(target, depth);
        // The inverse comes first and the world matrix second.
        renderer.SetWorldTransforms(glm::inverse(world), world);
        renderer.BeginFrame(m_camera, multisampled);
        renderer.BindColorTargetTexture();
        SB::UseProgram(*program);
        glUniform1f(program->GetUniform("u_divisor").location, 2.0f * expected);
        renderer.RenderBlock(m_camera, program.get(), glm::vec3(0.0f));
        // Closes the frame through the camera variant, since the result is read from the colour
        // target and not from the screen.
        renderer.EndCameraFrame();
        const auto pixels = TargetPixels();
        // Half of 255 is 127.5; pixel 16, 32 is the one whose distance was worked out above.
        EXPECT_NEAR(PixelAt(pixels, kSide, 16, 32)[0], 128, 3) << "geometry at depth " << kSceneDepth;
        EXPECT_EQ(PixelAt(pixels, kSide, 48, 32)[0], 255) << "no geometry";

        // Unit 4 can hold a texture on both the multisample and the plain 2D target, so both are
        // released before the depth texture is deleted.
        glActiveTexture(GL_TEXTURE4);
        glBindTexture(target, 0);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &framebuffer);
        glDeleteTextures(1, &depth);
        m_renderer.reset();
    }
}

// Everything RenderBlock hands to a block program, read back from the program.
TEST_F(DenseVoxelRendererTest, RenderBlockSetsTheBlockUniforms)
{
    // A GLSL compiler may drop uniforms that do not affect the output, and their locations would
    // then be -1. The sum makes each of them count, while u_gate, which is left at its initial 0,
    // keeps the output at zero without the compiler being able to tell.
    auto program = BlockProgram(R"(
uniform mat4 u_cameraTransform, u_View, u_colorMatrix, u_roiITransform, u_IWVP, u_W, u_IW;
uniform sampler3D u_voxels, u_voxelsG, u_mask;
uniform sampler2D u_noise, u_texture, u_depth, u_colormap;
uniform float u_maskType, u_time, u_maskBlank, u_scale, u_headClippingRadius;
uniform int u_overlapMask, u_fillCarved, u_distanceFade, u_planeSize;
uniform uint u_overlapMaskID;
uniform vec3 u_map, u_headPosition;
uniform vec4 u_planeList[10];
uniform vec2 u_noise_vec2;
uniform float u_gate;
void main()
{
    fragColor = vec4(0.0);
    if (u_gate > 0.5) {
        mat4 m = u_cameraTransform + u_View + u_colorMatrix + u_roiITransform + u_IWVP + u_W + u_IW;
        fragColor = m[0] + texture(u_voxels, vec3(0.5)) + texture(u_voxelsG, vec3(0.5)) + texture(u_mask, vec3(0.5))
            + texture(u_noise, v_uv) + texture(u_texture, v_uv) + texture(u_depth, v_uv) + texture(u_colormap, v_uv)
            + vec4(u_maskType + u_time + u_maskBlank + u_scale + u_headClippingRadius)
            + vec4(float(u_overlapMask + u_fillCarved + u_distanceFade + u_planeSize) + float(u_overlapMaskID))
            + vec4(u_map + u_headPosition, 0.0) + vec4(u_noise_vec2, 0.0, 0.0);
        for (int i = 0; i < 10; ++i)
            fragColor += u_planeList[i];
    }
}
)");
    ConfigManager::SetBoolVariable("maskBlank", true);
    ConfigManager::SetBoolVariable("distanceFade", true);
    ConfigManager::SetFloatVariable("headClippingRadius", 0.25f);
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    // Translation and three different scales, so a swapped axis or a matrix used in place of its
    // inverse changes the numbers.
    const glm::mat4 world =
        glm::scale(glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)), glm::vec3(2.0f, 3.0f, 4.0f));
    const glm::mat4 inverseWorld = glm::inverse(world);
    // Sixteen distinct entries, so a transposed upload cannot go unnoticed.
    const glm::mat4 colorMatrix(glm::vec4(1, 2, 3, 4), glm::vec4(5, 6, 7, 8), glm::vec4(9, 10, 11, 12),
                                glm::vec4(13, 14, 15, 16));
    // Planes 0 and 2 are set and plane 1 is left out, to see how the gap is passed on.
    const glm::vec4 plane0(0.0f, 1.0f, 0.0f, -0.5f), plane2(1.0f, 0.0f, 0.0f, 0.25f);
    renderer.SetWorldTransforms(inverseWorld, world);
    renderer.SetBlockExtent(glm::vec3(2.0f, 4.0f, 6.0f));
    renderer.SetTime(0.3f);
    renderer.SetColorMatrix(colorMatrix);
    renderer.SetRoiBox(glm::vec3(1.0f, 2.0f, 3.0f), glm::vec3(3.0f, 6.0f, 11.0f), false);
    // This and the overlap mode are set to the opposite of their construction values, so the
    // uniforms show that the setters took effect.
    renderer.SetFillCarved(false);
    renderer.SetOverlapMode(true);
    renderer.SetCutPlane(0, plane0);
    renderer.SetCutPlane(2, plane2);
    const glm::vec3 head(1.0f, 1.0f, 1.0f);

    renderer.BeginFrame(m_camera, false);
    renderer.BindColorTargetTexture();
    SB::UseProgram(*program);
    renderer.RenderBlock(m_camera, program.get(), head);
    const GLuint name = program->GetProgram();
    // Reports a missing uniform by name. Without this check a location of -1 would show up only as
    // a wrong value and a GL error.
    const auto location = [&](const std::string& uniform) {
        const GLint at = glGetUniformLocation(name, uniform.c_str());
        EXPECT_GE(at, 0) << uniform;
        return at;
    };
    const auto matrix = [&](const char* uniform) {
        glm::mat4 value(0.0f);
        glGetUniformfv(name, location(uniform), glm::value_ptr(value));
        return value;
    };
    // Also serves scalars and shorter vectors: OpenGL writes as many components as the uniform
    // has, and the rest stay 0.
    const auto vec = [&](const std::string& uniform) {
        glm::vec4 value(0.0f);
        glGetUniformfv(name, location(uniform), glm::value_ptr(value));
        return value;
    };
    // Starts at -1, which none of the expected values equals, so a query that writes nothing is
    // noticed.
    const auto integer = [&](const char* uniform) {
        GLint value = -1;
        glGetUniformiv(name, location(uniform), &value);
        return value;
    };

    const glm::mat4& viewMatrix = *m_camera.GetViewMatrix();
    // Takes camera space to the world and from there into the volume's model space, so the inverse
    // view matrix is applied first.
    ExpectMatrixNear(matrix("u_cameraTransform"), inverseWorld * *m_camera.GetInverseViewMatrix(), "u_cameraTransform");
    ExpectMatrixNear(matrix("u_View"), viewMatrix, "u_View");
    ExpectMatrixNear(matrix("u_colorMatrix"), colorMatrix, "u_colorMatrix");
    ExpectMatrixNear(matrix("u_roiITransform"), renderer.GetRoiInverseTransform(), "u_roiITransform");
    ExpectMatrixNear(matrix("u_IWVP"), glm::inverse(*m_camera.GetProjectionMatrix() * viewMatrix * world), "u_IWVP");
    ExpectMatrixNear(matrix("u_W"), world, "u_W");
    ExpectMatrixNear(matrix("u_IW"), inverseWorld, "u_IW");

    // The fixed texture units block programs rely on: 3 is the colour target, 4 the distances of
    // the depth pass and 6 the mask.
    const std::pair<const char*, int> samplers[] = {{"u_voxels", 0}, {"u_voxelsG", 1}, {"u_noise", 2},
                                                    {"u_texture", 3}, {"u_depth", 4},  {"u_colormap", 5},
                                                    {"u_mask", 6}};
    for (const auto& [uniform, unit] : samplers)
        EXPECT_EQ(integer(uniform), unit) << uniform;
    EXPECT_EQ(integer("u_overlapMask"), 1);
    EXPECT_EQ(integer("u_fillCarved"), 0);
    EXPECT_EQ(integer("u_distanceFade"), 1);
    // The highest plane set is 2, so three planes are sent, including the empty plane 1.
    EXPECT_EQ(integer("u_planeSize"), 3);
    GLuint maskID = 0;
    glGetUniformuiv(name, location("u_overlapMaskID"), &maskID);
    EXPECT_EQ(maskID, 1u);

    EXPECT_FLOAT_EQ(vec("u_maskType").x, 0.0f);
    // For a time of 0.3 the expected value is (sin(4 * 0.3) + 1) / 2, about 0.966. The form keeps
    // it between 0 and 1.
    EXPECT_NEAR(vec("u_time").x, (std::sin(1.2f) + 1.0f) * 0.5f, 1e-6f);
    EXPECT_FLOAT_EQ(vec("u_maskBlank").x, 0.001f);
    // The axis scales are 2, 3 and 4, and the expected 3 is their arithmetic mean; a geometric
    // mean would give about 2.88.
    EXPECT_NEAR(vec("u_scale").x, 3.0f, 1e-5f);
    EXPECT_FLOAT_EQ(vec("u_headClippingRadius").x, 0.25f);
    // Half of the block extent 2, 4, 6 set above.
    EXPECT_EQ(glm::vec3(vec("u_map")), glm::vec3(1.0f, 2.0f, 3.0f));
    // The head is given in world space and sent in model space: 1, 1, 1 becomes 0, -1/3, -1/2
    // after the translation and the scales are undone.
    const glm::vec3 headInBlock(inverseWorld * glm::vec4(head, 1.0f));
    const glm::vec3 sentHead(vec("u_headPosition"));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(sentHead[c], headInBlock[c], 1e-5f) << "u_headPosition " << c;

    const std::vector<glm::vec4> planes = {plane0, glm::vec4(0.0f), plane2, glm::vec4(0.0f), glm::vec4(0.0f),
                                           glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f), glm::vec4(0.0f),
                                           glm::vec4(0.0f)};
    // Elements of a uniform array are looked up one by one, by their indexed names. Entries that
    // were not set are expected to be zero.
    for (size_t i = 0; i < planes.size(); ++i)
        EXPECT_EQ(vec("u_planeList[" + std::to_string(i) + "]"), planes[i]) << "plane " << i;

    const glm::vec2 noise(vec("u_noise_vec2"));
    for (int c = 0; c < 2; ++c) {
        EXPECT_GE(noise[c], 0.0f);
        EXPECT_LT(noise[c], 1.0f);
        // The offset changes from call to call, so the test checks its form: a multiple of 1/1024
        // in the range from 0 up to but not including 1. Multiplying by a power of two is exact in
        // floating point, so the equality is sound.
        EXPECT_EQ(noise[c] * 1024.0f, std::floor(noise[c] * 1024.0f));
    }

    // The noise texture "noise.pvr" waits on unit 2.
    GLint noiseTexture = 0, noiseWidth = 0;
    // Texture binding queries answer for the active unit, so unit 2 is selected first and unit 0
    // again afterwards.
    glActiveTexture(GL_TEXTURE2);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &noiseTexture);
    EXPECT_NE(noiseTexture, 0);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &noiseWidth);
    EXPECT_EQ(noiseWidth, 128);
    glActiveTexture(GL_TEXTURE0);
    renderer.EndFrame();
    glDisable(GL_BLEND);
}

TEST_F(DenseVoxelRendererTest, CutPlaneCountGrowsToTheHighestPlaneAndShrinksFromTheEnd)
{
    struct Step {
        int index;
        glm::vec4 plane;
    };
    struct Row {
        const char* name;
        std::vector<Step> steps;
        int expectedCount;
    };
    const glm::vec4 p(0.0f, 0.0f, 1.0f, 0.5f), q(1.0f, 0.0f, 0.0f, 0.0f), zero(0.0f);
    // Setting plane 2 alone gives a count of 3, because the count reaches up to the highest index.
    // Clearing plane 0 of three stores a zero plane at index 0 and lowers the count to 2.
    // Replacing a plane within the count leaves it unchanged, and index 9 is the last one
    // accepted.
    const Row rows[] = {
        {"plane 10 is ignored", {{10, p}}, 0},
        {"a negative index is ignored", {{-1, p}}, 0},
        {"plane 2 with none in use", {{2, p}}, 3},
        {"clearing plane 0 of three", {{0, p}, {1, p}, {2, p}, {0, zero}}, 2},
        {"replacing a plane in use", {{0, p}, {1, p}, {0, q}}, 2},
        {"plane 9", {{9, p}}, 10},
    };
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one renderer, so each has to start with no planes in use.
        renderer.ClearCutPlanes();
        EXPECT_EQ(renderer.GetCutPlaneCount(), 0);
        for (const Step& step : row.steps)
            renderer.SetCutPlane(step.index, step.plane);
        EXPECT_EQ(renderer.GetCutPlaneCount(), row.expectedCount);
        const Step& last = row.steps.back();
        // Only an accepted index has a stored plane to compare; rows that end on 10 or -1 are
        // covered by the count and by the check below.
        if (last.index >= 0 && last.index <= 9) {
            EXPECT_EQ(renderer.GetCutPlane(last.index), last.plane);
        }
    }
    // An ignored index leaves the stored planes alone.
    std::vector<glm::vec4> before;
    // Takes the ten stored planes as they are after the last row, so that a write through a bad
    // index would show in whichever slot it hit.
    for (int i = 0; i < 10; ++i)
        before.push_back(renderer.GetCutPlane(i));
    renderer.SetCutPlane(10, q);
    renderer.SetCutPlane(-1, q);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(renderer.GetCutPlane(i), before[static_cast<size_t>(i)]) << "plane " << i;
}

TEST_F(DenseVoxelRendererTest, RoiBoxMapsTheUnitCubeOntoTheBox)
{
    DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
    const glm::vec3 min(1.0f, 2.0f, 3.0f), max(3.0f, 6.0f, 11.0f);
    renderer.SetRoiBox(min, max, false);
    // Exact equality holds because the box is made of small integers, which float represents
    // without rounding.
    EXPECT_EQ(glm::vec3(renderer.GetRoiTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)), min);
    EXPECT_EQ(glm::vec3(renderer.GetRoiTransform() * glm::vec4(1.0f, 1.0f, 1.0f, 1.0f)), max);
    // The box measures 2, 4, 8, so its centre 2, 4, 7 maps to (2 - 1) / 2, (4 - 2) / 4 and (7 - 3)
    // / 8, each 0.5.
    const glm::vec3 centre(renderer.GetRoiInverseTransform() * glm::vec4(2.0f, 4.0f, 7.0f, 1.0f));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(centre[c], 0.5f, 1e-6f);
    // With the last argument true the box is ignored and both matrices go back to identity.
    renderer.SetRoiBox(min, max, true);
    EXPECT_EQ(renderer.GetRoiTransform(), glm::mat4(1.0f));
    EXPECT_EQ(renderer.GetRoiInverseTransform(), glm::mat4(1.0f));
}

// Without block masks the current mask waits on unit 6, both from the mask
// pass (when there is no mask to edit) and from BeginFrame; with block masks
// the octree driver binds them and the renderer leaves unit 6 alone.
TEST_F(DenseVoxelRendererTest, MaskTextureGoesToUnit6UnlessMasksComeFromBlocks)
{
    struct Row {
        const char* name;
        bool blockMasks;
        bool bound;
    };
    const Row rows[] = {{"current mask", false, true}, {"block masks", true, false}};
    // Returns the 3D texture on unit 6 and unbinds it, so the next call reports just what was
    // bound in between. It leaves unit 0 active.
    const auto unit6 = [] {
        GLint texture = 0;
        glActiveTexture(GL_TEXTURE6);
        glGetIntegerv(GL_TEXTURE_BINDING_3D, &texture);
        glBindTexture(GL_TEXTURE_3D, 0);
        glActiveTexture(GL_TEXTURE0);
        return static_cast<GLuint>(texture);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DenseVoxelRenderer& renderer = MakeRenderer(1.0f);
        renderer.SetUseBlockMasks(row.blockMasks);
        const GLuint mask = renderer.GetMaskTexture().GetTextureID();
        // Result ignored: the call empties the unit of what earlier rounds or the renderer's
        // set-up left there.
        unit6();
        renderer.RunMaskPass();
        EXPECT_EQ(unit6(), row.bound ? mask : 0u) << "mask pass";
        renderer.BeginFrame(m_camera, false);
        // The check after the mask pass emptied the unit, so a mask found here was bound by
        // BeginFrame itself.
        EXPECT_EQ(unit6(), row.bound ? mask : 0u) << "frame";
        renderer.EndFrame();
    }
    glDisable(GL_BLEND);
}
