// Drawing for a camera the caller gives, and the three slice views built on
// it: pictures of a phantom drawn into the driver's framebuffers under the
// software renderer, the slices handed to the data slice renderer, and the
// values the slice render receives from the current render.
#include "DriverPassTestSupport.h"

#include "volumerender/DataSliceRenderer.h"

#include "render/FBO.h"
#include "render/Texture.h"

#include <glm/gtc/type_ptr.hpp>

#include <vector>

using namespace LumivoxTest;

namespace {

constexpr int kSlice = 512;

// Bright where the model's x and y are both positive, in a 16^3 volume of
// one block.
constexpr Phantom kQuadrant{{8, 8, 0}, {16, 16, 16}};

class SliceViewsTest : public DriverPassTest {
protected:
    void SetUp() override
    {
        DriverPassTest::SetUp();
        if (HasFatalFailure())
            return;
        m_slices.Init();
        m_core.main.dataSlices = &m_slices;
    }

    void TearDown() override
    {
        m_core.main.dataSlices = nullptr;
        m_vertexArray.reset();
        DriverPassTest::TearDown();
    }

    OctreeDriver& Open(int height, Phantom phantom)
    {
        m_project = std::make_shared<PhantomProject>(height, 16 >> height, phantom, m_folder / "phantom.vxg");
        m_project->SetPointer(m_project);
        OctreeDriver& driver = Bind(ProjectIO::Project(m_project));
        Stream(height + 2);
        return driver;
    }

    // The pixels of slice i.
    std::vector<uint8_t> SlicePixels(int i)
    {
        const_cast<SB::FBO&>(m_driver->GetSliceFbo(i)).BindForReading();
        std::vector<uint8_t> pixels = ReadPixels(kSlice, kSlice);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }

    static int Alpha(const std::vector<uint8_t>& pixels, int x, int y)
    {
        return pixels[(static_cast<size_t>(y) * kSlice + x) * 4 + 3];
    }
    static bool Lit(const std::vector<uint8_t>& pixels, int x, int y) { return Alpha(pixels, x, y) > 128; }

    // A uniform of the slice render's program, read back from GL.
    std::vector<float> Uniform(const char* name, int components)
    {
        SB::Shader* shader = m_schemes->GetRender(3)->GetShader();
        std::vector<float> values(static_cast<size_t>(components), -1.0f);
        const int location = shader->GetUniform(name).location;
        if (location >= 0)
            glGetUniformfv(shader->GetProgram(), location, values.data());
        return values;
    }

    std::unique_ptr<ScopedVertexArray> m_vertexArray = std::make_unique<ScopedVertexArray>();
    DataSliceRenderer m_slices;
    std::shared_ptr<PhantomProject> m_project;
};

} // namespace

TEST_F(SliceViewsTest, SwitchedOnTheSlicesAreDegenerateUntilPlaced)
{
    OctreeDriver& driver = Open(0, kQuadrant);
    driver.SetSliceView(glm::vec3(0.3f), glm::mat4(1.0f), 1.0f);
    driver.SetSliceViews(true);
    EXPECT_EQ(driver.GetSliceViewScale(), 0.0f);

    const uint64_t draws = m_renderer->GetBlockDrawCount();
    driver.RenderSliceViews();
    EXPECT_EQ(m_renderer->GetBlockDrawCount(), draws) << "a slab of no size was drawn";
    // Three slices of three corners, all on the slice view's centre.
    ASSERT_EQ(m_slices.GetVertices().size(), 9u);
    for (const SliceVertex& v : m_slices.GetVertices())
        EXPECT_EQ(glm::vec3(v.x, v.y, v.z), glm::vec3(0.3f));
    EXPECT_EQ(m_slices.GetFirstPending(), 9);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(m_slices.GetEntries()[static_cast<size_t>(3 * i)].texture, driver.GetSliceFbo(i).GetTexture());
        const std::vector<uint8_t> pixels = SlicePixels(i);
        EXPECT_FALSE(Lit(pixels, kSlice / 2, kSlice / 2)) << "slice " << i;
    }

    // Switched off, nothing more is added.
    driver.SetSliceViews(false);
    driver.RenderSliceViews();
    EXPECT_EQ(m_slices.GetVertices().size(), 9u);
}

// Slab centre (0.25, 0.25, 0.25), side 1: slice 0 lies in the x-z plane (its
// columns run along x, its rows along -z), slice 1 in the y-z plane (columns
// along y), slice 2 in the x-y plane (columns along x, rows along y). The
// phantom is bright where x > 0 and y > 0, which is a quarter of the side
// from the left (and from the bottom) of a slice.
TEST_F(SliceViewsTest, EachSliceShowsItsSlabOfThePhantom)
{
    OctreeDriver& driver = Open(0, kQuadrant);
    driver.SetSliceViews(true);
    driver.SetSliceView(glm::vec3(0.25f), glm::mat4(1.0f), 1.0f);
    const GLint boundBefore = 0;
    glBindFramebuffer(GL_FRAMEBUFFER, boundBefore);
    driver.RenderSliceViews();

    struct Expectation {
        int x, y;
        bool lit[3];
    };
    const Expectation expectations[] = {
        {64, 256, {false, false, false}},  // x or y below 0 in every slice
        {384, 256, {true, true, true}},
        {384, 64, {true, true, false}},    // only slice 2's rows run along y
        {384, 448, {true, true, true}},
    };
    for (int i = 0; i < 3; ++i) {
        int width = 0, height = 0;
        const_cast<SB::FBO&>(driver.GetSliceFbo(i)).GetSize(width, height);
        EXPECT_EQ(width, kSlice);
        EXPECT_EQ(height, kSlice);
        const std::vector<uint8_t> pixels = SlicePixels(i);
        for (const Expectation& e : expectations)
            EXPECT_EQ(Lit(pixels, e.x, e.y), e.lit[i]) << "slice " << i << " at " << e.x << "," << e.y;
    }

    // The corners in the world: slice 0's first corner is o + (c - a) / 2
    // with a = x and c = z.
    ASSERT_EQ(m_slices.GetVertices().size(), 9u);
    const SliceVertex& first = m_slices.GetVertices()[0];
    EXPECT_EQ(glm::vec3(first.x, first.y, first.z), glm::vec3(-0.25f, 0.25f, 0.75f));
    int width = 0, height = 0;
    m_renderer->GetColorTarget().GetSize(width, height);
    EXPECT_EQ(glm::ivec2(width, height), glm::ivec2(kSlice));

    GLint bound = -1;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, boundBefore);
}

// The eye's pass skips blocks 7 units from the viewer; a camera's pass draws
// them, and leaves the level-of-detail camera as it was.
TEST_F(SliceViewsTest, ACameraPassDrawsBlocksAtAnyDistance)
{
    m_renderer->SetShortcuts(0);
    OctreeDriver& driver = Open(1, kQuadrant);
    driver.SetViewerPosition(glm::vec3(0.0f, 0.0f, 40.0f));
    driver.Update();
    const glm::mat4 lodView = *driver.GetLodCamera().GetViewMatrix();

    SB::Camera camera;
    LookDownZ(camera, glm::vec3(0.0f, 0.0f, 3.2f));
    const uint64_t before = m_renderer->GetBlockDrawCount();
    SB::FBO* picture = driver.RenderWithCamera(*camera.GetViewMatrix(), *camera.GetProjectionMatrix(), true);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(m_renderer->GetBlockDrawCount() - before, driver.GetDrawList().size());
    EXPECT_GT(driver.GetDrawList().size(), 0u);
    EXPECT_EQ(*driver.GetLodCamera().GetViewMatrix(), lodView);
}

TEST_F(SliceViewsTest, TheSliceRenderTakesTheCurrentRendersValues)
{
    OctreeDriver& driver = Open(0, kQuadrant);
    RenderSchemes::Render& current = CurrentRender();
    current.FindFloatParameter("Intensity")->value = std::log(0.25f);
    current.FindVec3Parameter("Intensity")->value = glm::log(glm::vec3(0.5f, 2.0f, 0.25f));
    const float intensity = current.FindFloatParameter("Intensity")->GetValue();
    const glm::vec3 channels = current.FindVec3Parameter("Intensity")->GetValue();
    const float fourth = current.FindFloatParameter("Intensity  Ch. 4")->GetValue();

    struct Row {
        const char* name;
        bool rgb;          // the current render has COLORRGB
        bool useIntensity;
    };
    const Row rows[] = {
        {"channel colours, intensities used", true, true},
        {"channel colours, intensities of 1", true, false},
        {"one colour, intensity used", false, true},
        {"one colour, intensity of 1", false, false},
    };
    SB::Camera camera;
    LookDownZ(camera, glm::vec3(0.0f, 0.0f, 3.2f));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        current.EnableOption("COLORRGB", row.rgb, true);
        // The slice render's own option is set from the current render's.
        m_schemes->GetRender(3)->EnableOption("COLORRGB", !row.rgb, true);
        driver.RenderWithCamera(*camera.GetViewMatrix(), *camera.GetProjectionMatrix(), row.useIntensity);
        EXPECT_EQ(m_schemes->GetRender(3)->IsOptionEnabled("COLORRGB"), row.rgb);
        EXPECT_FLOAT_EQ(Uniform("u_intensity", 1)[0], row.useIntensity ? intensity : 1.0f);
        if (row.rgb) {
            const glm::vec4 expected = row.useIntensity ? glm::vec4(channels, fourth) : glm::vec4(1.0f);
            const std::vector<float> rgba = Uniform("u_intensity_rgba", 4);
            EXPECT_EQ(glm::make_vec4(rgba.data()), expected);
        }
    }
    current.EnableOption("COLORRGB", false, true);
}

// A scheme of fewer than four renders has no slice render: the pass draws
// with the current one.
TEST_F(SliceViewsTest, WithoutASliceRenderTheCurrentRenderDraws)
{
    std::vector<RenderSchemes::Render>& renders = RenderSchemes::GetRenders();
    const std::vector<RenderSchemes::Render> shipped = renders;
    renders.resize(1);
    m_schemes = std::make_unique<RenderSchemes>();
    renders = shipped;
    ASSERT_EQ(m_schemes->GetRenderCount(), 1);

    m_renderer->SetShortcuts(0);
    OctreeDriver& driver = Open(0, kQuadrant);
    driver.SetSliceViews(true);
    driver.SetSliceView(glm::vec3(0.25f), glm::mat4(1.0f), 1.0f);
    const uint64_t before = m_renderer->GetBlockDrawCount();
    driver.RenderSliceViews();
    EXPECT_EQ(m_renderer->GetBlockDrawCount() - before, 3u);
    // The emission-absorption render makes a thin slab faint, not empty.
    const std::vector<uint8_t> pixels = SlicePixels(0);
    EXPECT_GT(Alpha(pixels, 384, 256), 0);
    EXPECT_EQ(Alpha(pixels, 64, 256), 0);
}
