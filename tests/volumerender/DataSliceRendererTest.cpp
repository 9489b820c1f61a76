// Data slices drawn into an off-screen target: images cut from a small
// phantom volume must show up where their planes lie, each slice with its own
// texture, and with the colour mapping of the project's current render.
#include "volumerender/DataSliceRenderer.h"
#include "volumerender/TransferFunction.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/VolumeRenderHost.h"

#include "GlowTestSupport.h"
#include "SchemeTestSupport.h"

#include "render/GL.h"
#include "render/Shader.h"
#include "render/Texture.h"

#include "foundation/RenderStatistics.h"

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using LumivoxTest::GlowDrawTest;

// A 4 x 4 x 4 RGBA8 phantom filling the box from (-3, -3, -3) to (3, 3, 3):
// red grows with x, green with y, blue with z, so every voxel, and every
// flip or shift of a slice, shows in the colour.
constexpr int kPhantom = 4;
constexpr float kHalf = 3.0f;
// 2 x 3 / 4 = 1.5 world units per voxel.
constexpr float kVoxel = 2.0f * kHalf / kPhantom;

// Indices 0 to 3 give 30, 90, 150 and 210, so voxel (1, 2, 3) is (90, 150, 210). Neighbours differ
// by 60, far more than the tolerance of 2 in ExpectColour, so being off by one voxel cannot pass.
// Alpha 255 keeps blending from mixing in the background.
glm::ivec4 PhantomVoxel(int x, int y, int z)
{
    return {30 + 60 * x, 30 + 60 * y, 30 + 60 * z, 255};
}

// The voxel centre in the world.
float VoxelCentre(int index)
{
    // Gives -2.25, -0.75, 0.75 and 2.25 for the indices 0 to 3.
    return -kHalf + kVoxel * (static_cast<float>(index) + 0.5f);
}

// The phantom's plane of voxels at y index k as an image: x along the rows,
// z along the columns, first texel (x 0, z 0).
std::vector<uint8_t> CutAtY(int k)
{
    std::vector<uint8_t> image;
    // z runs in the outer loop because glTexImage2D takes the data row by row. Swapping the loops
    // would transpose the image and exchange red and blue in the drawn slice.
    for (int z = 0; z < kPhantom; ++z) {
        for (int x = 0; x < kPhantom; ++x) {
            const glm::ivec4 voxel = PhantomVoxel(x, k, z);
            for (int c = 0; c < 4; ++c)
                image.push_back(static_cast<uint8_t>(voxel[c]));
        }
    }
    return image;
}

std::shared_ptr<SB::Texture> MakeTexture(int width, int height, const std::vector<uint8_t>& rgba)
{
    std::shared_ptr<SB::Texture> texture = SB::Texture::Create();
    texture->Bind(0);
    // The rows are packed without padding. This is context state and stays set after the function
    // returns.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // Nearest filtering returns the texel's exact colour, where linear filtering would mix
    // neighbours. The minification filter has to be set in any case: its default needs mipmaps,
    // and with only level 0 uploaded the texture would be incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    texture->Unbind();
    return texture;
}

// Four equal texels, so the slice has the same colour at any texture coordinate and a test can
// probe it anywhere.
std::shared_ptr<SB::Texture> SolidTexture(const glm::ivec4& rgba)
{
    std::vector<uint8_t> texels;
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
            texels.push_back(static_cast<uint8_t>(rgba[c]));
    return MakeTexture(2, 2, texels);
}

// Adds the slice with corner a, the corner b along the texture's rows and
// the corner c along its columns, showing `texture`.
void AddSlice(DataSliceRenderer& renderer, const glm::vec3& a, const glm::vec3& b, const glm::vec3& c,
              std::shared_ptr<SB::Texture> texture)
{
    for (const glm::vec3& corner : {a, b, c})
        renderer.AddSlice(corner, 0.0f, glm::ivec4(0));
    // The texture has to be set before the bind, which pairs the waiting corners with the texture
    // current at that moment. In the other order the slice would get the texture of the slice
    // before it.
    renderer.SetSliceTexture(std::move(texture));
    renderer.BindPendingSlices();
}

// The stand-in project: what the slices read of it.
class SliceProject : public IVolumeRenderProject {
public:
    // The slices are drawn in these tests with no ROI manager, transformation or geometry
    // renderer; only the schemes and the colour matrix below matter.
    IROIManager* GetROIManager() override { return nullptr; }
    ITransformation* GetTransformation() override { return nullptr; }
    GeometryRenderer* GetGeometryRenderer() override { return nullptr; }
    RenderSchemes* GetRenderSchemes() override { return schemes; }
    glm::mat4 GetVolumeColorMatrix() override { return colorMatrix; }

    // Not owned: the test keeps the schemes alive while the project is in use. Null means a
    // project without render schemes.
    RenderSchemes* schemes = nullptr;
    glm::mat4 colorMatrix{1.0f};
};

// Tiny programs for the test render's variants, so that building them
// reports no missing file.
void WriteVariantShaders(const std::vector<std::string>& defines)
{
    static LumivoxTest::TempDir folder;
    // The files are written once per process and the folder is static, so the search path stays
    // valid for later tests. A second call with other defines would write nothing; the one caller
    // passes the same four names each time.
    static bool written = false;
    if (written)
        return;
    written = true;
    const std::filesystem::path dir = folder.Path() / "shaders" / "DVR";
    LumivoxTest::WriteTextFile(dir / "SliceTest.vs",
                               "#version 330 core\nin vec3 a_pos;\nvoid main() { gl_Position = vec4(a_pos, 1.0); }\n");
    // One fragment shader for each combination of the defines, 2^4 = 16 for the four options,
    // while the single vertex shader serves them all.
    for (const std::string& suffix : LumivoxTest::VariantSuffixes("", defines))
        LumivoxTest::WriteTextFile(dir / ("SliceTest" + suffix + ".fs"), LumivoxTest::FragmentShaderFor({}));
    SB::FileSystem::AddResourcesSearchPath(folder.Path());
}

// Render schemes of one render with the four mapping options and the
// intensity sliders the slices read: the float "Intensity", the vec3
// "Intensity" and a float feeding "u_intensity_alpha".
std::unique_ptr<RenderSchemes> MakeSchemes(float intensity, const glm::vec3& channels, float alpha)
{
    RenderSchemes::Render render("Slice test", "SliceTest", "SliceTest", "");
    const std::vector<std::string> names = {"COLORMAP", "ZMAP", "GRAD", "COLORRGB"};
    WriteVariantShaders(names);
    std::vector<RenderSchemes::Render::Option> options;
    for (const std::string& name : names) {
        RenderSchemes::Render::Option option;
        option.name = name;
        option.defines = name;
        options.push_back(option);
    }
    // No rules are given; one of the cases below turns COLORMAP and ZMAP on together.
    render.SetOptionsAndRules(options, {});
    render.Reload({});

    // Two sliders share the name "Intensity", one in the float list and one in the vec3 list, so a
    // lookup by name must also pick the right list. The alpha slider is recognised by its uniform,
    // since its name says nothing of intensity.
    FloatSliderParameter overall;
    overall.name = "Intensity";
    overall.uniform = "u_intensity";
    overall.value = intensity;
    FloatSliderParameter alphaSlider;
    alphaSlider.name = "Alpha";
    alphaSlider.uniform = "u_intensity_alpha";
    alphaSlider.value = alpha;
    Vec3SliderParameter perChannel;
    perChannel.name = "Intensity";
    perChannel.uniform = "u_intensity_rgb";
    perChannel.value = channels;
    // Alpha goes in ahead of the overall slider. Code that simply took the first float as the
    // intensity would get the alpha, 0.25 in place of 0.5 in the uniform test.
    render.GetFloatVect()->push_back(alphaSlider);
    render.GetFloatVect()->push_back(overall);
    render.GetVect3()->push_back(perChannel);

    // The class-wide table is what a new object copies; it is left empty.
    RenderSchemes::GetRenders() = {render};
    auto schemes = std::make_unique<RenderSchemes>();
    // The new object has its own copy by now, so clearing the table does not affect it and keeps
    // this render out of later tests.
    RenderSchemes::GetRenders().clear();
    return schemes;
}

class DataSliceRendererTest : public GlowDrawTest {
protected:
    void SetUp() override
    {
        GlowDrawTest::SetUp();
        // The statistics are one shared instance, so counts left by an earlier test would add to
        // those checked here.
        RenderStatistics::GetInstance()->Reset();
    }

    // Reads the value stored in the program object. Uniforms outlive the draw and the program need
    // not be current, so this works after Render has returned. It needs Init to have run, as
    // GetShader gives null before that.
    int UniformInt(const char* name)
    {
        // A GL error leaves the output variable untouched, so a failed read shows up as -12345 and
        // not as a plausible 0.
        GLint value = -12345;
        const int location = m_slices.GetShader()->GetUniform(name).location;
        EXPECT_NE(location, -1) << name;
        glGetUniformiv(m_slices.GetShader()->GetProgram(), location, &value);
        return value;
    }
    float UniformFloat(const char* name)
    {
        GLfloat value = -12345.0f;
        const int location = m_slices.GetShader()->GetUniform(name).location;
        EXPECT_NE(location, -1) << name;
        glGetUniformfv(m_slices.GetShader()->GetProgram(), location, &value);
        return value;
    }
    glm::vec4 UniformVec4(const char* name)
    {
        // The location is not checked here, but a missing uniform leaves the -12345 in place and
        // the comparison in the test fails.
        glm::vec4 value(-12345.0f);
        glGetUniformfv(m_slices.GetShader()->GetProgram(), m_slices.GetShader()->GetUniform(name).location,
                       glm::value_ptr(value));
        return value;
    }
    glm::mat4 UniformMat4(const char* name)
    {
        // Puts -12345 on the diagonal and 0 elsewhere, which equals neither the identity nor the
        // project's matrix, so a failed read cannot pass.
        glm::mat4 value(-12345.0f);
        glGetUniformfv(m_slices.GetShader()->GetProgram(), m_slices.GetShader()->GetUniform(name).location,
                       glm::value_ptr(value));
        return value;
    }

    // Compares red, green and blue only; the target's alpha is left out. The tolerance of 2 allows
    // for rounding to bytes.
    static void ExpectColour(const std::vector<uint8_t>& pixel, const glm::ivec4& expected, const std::string& what)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(pixel[c], expected[c], 2) << what << ", component " << c;
    }

    DataSliceRenderer m_slices;
};

TEST_F(DataSliceRendererTest, CornersAreBoundToTheTextureSetBeforeTheirBind)
{
    // A new renderer has no corners, no texture and no program. The shader stays null until Init,
    // which this test does not call: collecting and binding corners needs no program.
    EXPECT_TRUE(m_slices.GetVertices().empty());
    EXPECT_TRUE(m_slices.GetEntries().empty());
    EXPECT_EQ(m_slices.GetSliceTexture(), nullptr);
    EXPECT_EQ(m_slices.GetFirstPending(), 0);
    EXPECT_EQ(m_slices.GetShader(), nullptr);

    // Colours keep the low byte of each integer.
    m_slices.AddSlice(glm::vec3(1.0f, 2.0f, 3.0f), 0.5f, glm::ivec4(263, -1, 300, 255));
    const SliceVertex& vertex = m_slices.GetVertices()[0];
    EXPECT_EQ(glm::vec4(vertex.x, vertex.y, vertex.z, vertex.value), glm::vec4(1.0f, 2.0f, 3.0f, 0.5f));
    // 263 - 256 = 7, -1 becomes 255 and 300 - 256 = 44, while 255 stays as it is.
    EXPECT_EQ(glm::ivec4(vertex.r, vertex.g, vertex.b, vertex.a), glm::ivec4(7, 255, 44, 255));

    std::shared_ptr<SB::Texture> first = SolidTexture(glm::ivec4(255));
    std::shared_ptr<SB::Texture> second = SolidTexture(glm::ivec4(0, 0, 0, 255));
    // Together with the corner above these make three waiting corners, the first slice.
    m_slices.AddSlice(glm::vec3(0.0f), 0.0f, glm::ivec4(0));
    m_slices.AddSlice(glm::vec3(0.0f), 0.0f, glm::ivec4(0));
    m_slices.SetSliceTexture(first);
    m_slices.BindPendingSlices();
    for (int i = 0; i < 3; ++i)
        m_slices.AddSlice(glm::vec3(0.0f), 0.0f, glm::ivec4(0));
    // Changing the current texture must not touch entries already bound: 0 to 2 keep the first
    // texture and only 3 to 5 get the second.
    m_slices.SetSliceTexture(second);
    m_slices.BindPendingSlices();
    m_slices.AddSlice(glm::vec3(0.0f), 0.0f, glm::ivec4(0)); // never bound

    ASSERT_EQ(m_slices.GetEntries().size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m_slices.GetEntries()[i].vertex, i);
        EXPECT_EQ(m_slices.GetEntries()[i].texture, i < 3 ? first : second) << "entry " << i;
    }
    // The index of the next corner to bind. Seven corners were added and six bound, so the last
    // one still waits.
    EXPECT_EQ(m_slices.GetFirstPending(), 6);
    EXPECT_EQ(m_slices.GetVertices().size(), 7u);

    // Clear lets go of the slices' textures but keeps the current one.
    std::weak_ptr<SB::Texture> firstAlive = first;
    // Drops the test's own reference, which leaves the renderer's entries as the holders of the
    // first texture. That it has expired after Clear proves the entries let go of it.
    first.reset();
    m_slices.Clear();
    EXPECT_TRUE(m_slices.GetVertices().empty());
    EXPECT_TRUE(m_slices.GetEntries().empty());
    EXPECT_EQ(m_slices.GetFirstPending(), 0);
    EXPECT_TRUE(firstAlive.expired());
    EXPECT_EQ(m_slices.GetSliceTexture(), second);

    // Corners added after a Clear are numbered from 0 again.
    AddSlice(m_slices, glm::vec3(0.0f), glm::vec3(1.0f, 0.0f, 0.0f), glm::vec3(0.0f, 0.0f, 1.0f), second);
    // Three entries and not four: the corner still waiting before the Clear was dropped as well.
    ASSERT_EQ(m_slices.GetEntries().size(), 3u);
    EXPECT_EQ(m_slices.GetEntries()[2].vertex, 2);
}

TEST_F(DataSliceRendererTest, ASliceShowsThePhantomWhereItsPlaneCutsIt)
{
    m_slices.Init();
    ASSERT_NE(m_slices.GetShader(), nullptr);
    ASSERT_NE(m_slices.GetShader()->a_pos.location, -1) << "the slice program did not link";

    const int k = 2;
    // Index 2 lies at y = 0.75, where the phantom's green is 150.
    const float y = VoxelCentre(k);
    // The corners lie on the faces of the box and not at the outer voxel centres, because a texel
    // covers a whole voxel. Texel 0 spans x from -3 to -1.5, with its centre at -2.25, the value
    // VoxelCentre(0) gives.
    AddSlice(m_slices, glm::vec3(-kHalf, y, -kHalf), glm::vec3(kHalf, y, -kHalf), glm::vec3(-kHalf, y, kHalf),
             MakeTexture(kPhantom, kPhantom, CutAtY(k)));
    ClearTarget();
    // Without a project the colour matrix is the identity and the intensity is 1, so the texture's
    // colours arrive unchanged.
    m_slices.Render(m_camera, nullptr);

    const std::vector<uint8_t> pixels = Pixels();
    for (int z = 0; z < kPhantom; ++z) {
        for (int x = 0; x < kPhantom; ++x) {
            // Probes the middle of each texel, as far as possible from the edges where rounding to
            // a pixel could pick a neighbour.
            const glm::ivec2 at = PixelOf(glm::vec3(VoxelCentre(x), y, VoxelCentre(z)));
            ExpectColour(Pixel(pixels, at.x, at.y), PhantomVoxel(x, k, z),
                         "voxel (" + std::to_string(x) + ", " + std::to_string(z) + ")");
        }
    }
    // Beyond the plane's edge the target stays clear.
    const glm::ivec2 outside = PixelOf(glm::vec3(kHalf + 0.7f, y, 0.0f));
    EXPECT_TRUE(IsBlack(Pixel(pixels, outside.x, outside.y)));
}

TEST_F(DataSliceRendererTest, EachSliceShowsItsOwnTextureAndOnlyWholeBoundSlicesAreDrawn)
{
    m_slices.Init();
    // Two planes of the phantom side by side, on either side of x = 0.
    AddSlice(m_slices, glm::vec3(-4.5f, 0.0f, -2.0f), glm::vec3(-0.5f, 0.0f, -2.0f), glm::vec3(-4.5f, 0.0f, 2.0f),
             MakeTexture(kPhantom, kPhantom, CutAtY(0)));
    AddSlice(m_slices, glm::vec3(0.5f, 0.0f, -2.0f), glm::vec3(4.5f, 0.0f, -2.0f), glm::vec3(0.5f, 0.0f, 2.0f),
             MakeTexture(kPhantom, kPhantom, CutAtY(3)));
    // Two corners bound after them make no slice; three corners never bound
    // are not drawn.
    const std::shared_ptr<SB::Texture> white = SolidTexture(glm::ivec4(255));
    // These two bring the bound entries to eight: two whole slices and two left over, which must
    // not become a third draw.
    m_slices.AddSlice(glm::vec3(-2.0f, 0.0f, 2.5f), 0.0f, glm::ivec4(0));
    m_slices.AddSlice(glm::vec3(2.0f, 0.0f, 2.5f), 0.0f, glm::ivec4(0));
    m_slices.SetSliceTexture(white);
    m_slices.BindPendingSlices();
    // No bind follows, so these three stay waiting even though they form a complete triangle.
    // White would stand out clearly if they were drawn.
    m_slices.AddSlice(glm::vec3(-2.0f, 0.0f, 2.5f), 0.0f, glm::ivec4(0));
    m_slices.AddSlice(glm::vec3(2.0f, 0.0f, 2.5f), 0.0f, glm::ivec4(0));
    m_slices.AddSlice(glm::vec3(-2.0f, 0.0f, 4.5f), 0.0f, glm::ivec4(0));

    // The model matrix places the slices.
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, 0.0f, -1.0f));
    ClearTarget();
    // Draw takes the model matrix as an argument, here a shift of -1 along z, where the other
    // tests call Render with corners given in world space.
    m_slices.Draw(m_camera, model, nullptr);
    RenderStatistics::GetInstance()->EndFrame(0.016f);
    // Each slice has its own texture and so its own draw call. Two slices of two triangles make
    // the four primitives.
    EXPECT_EQ(RenderStatistics::GetInstance()->GetDrawCalls(), 2);
    EXPECT_EQ(RenderStatistics::GetInstance()->GetPrimitives(), 4);

    const std::vector<uint8_t> pixels = Pixels();
    // Moves the probe by the same model matrix as the slices, so the points below can be given in
    // the slices' own coordinates.
    auto pixelAt = [&](const glm::vec3& point) {
        const glm::ivec2 at = PixelOf(glm::vec3(model * glm::vec4(point, 1.0f)));
        return Pixel(pixels, at.x, at.y);
    };
    // Texel (0, 0) lies next to corner a, texel (3, 3) next to b + c - a.
    ExpectColour(pixelAt(glm::vec3(-4.0f, 0.0f, -1.5f)), PhantomVoxel(0, 0, 0), "left slice, first texel");
    // The slice is 4 units wide with 4 texels, one unit each. From the corner (-4.5, -2) the
    // centre of texel (3, 3) is therefore at x = -4.5 + 3.5 = -1 and z = -2 + 3.5 = 1.5.
    ExpectColour(pixelAt(glm::vec3(-1.0f, 0.0f, 1.5f)), PhantomVoxel(3, 0, 3), "left slice, last texel");
    // Cut at y index 3, so green is 210 here against 30 on the left. Two slices sharing one
    // texture would fail here.
    ExpectColour(pixelAt(glm::vec3(1.0f, 0.0f, -1.5f)), PhantomVoxel(0, 3, 0), "right slice, first texel");
    ExpectColour(pixelAt(glm::vec3(4.0f, 0.0f, 1.5f)), PhantomVoxel(3, 3, 3), "right slice, last texel");
    EXPECT_TRUE(IsBlack(pixelAt(glm::vec3(0.0f, 0.0f, 0.0f)))) << "between the slices";
    // The point lies inside the triangle of the three waiting corners, a quarter of the way along
    // each of its sides from the first corner.
    EXPECT_TRUE(IsBlack(pixelAt(glm::vec3(-1.0f, 0.0f, 3.0f)))) << "the corners never bound";
}

TEST_F(DataSliceRendererTest, WithoutWholeSlicesDrawOnlySetsItsState)
{
    struct Case {
        const char* name;
        int corners; // bound before the draw
    };
    for (const Case& c : {Case{"no entries", 0}, Case{"two entries", 2}}) {
        SCOPED_TRACE(c.name);
        // A renderer of its own for each case, so that no corners carry over from the case before.
        DataSliceRenderer slices;
        slices.Init();
        for (int i = 0; i < c.corners; ++i)
            slices.AddSlice(glm::vec3(static_cast<float>(i), 0.0f, 0.0f), 0.0f, glm::ivec4(255));
        slices.SetSliceTexture(SolidTexture(glm::ivec4(255)));
        slices.BindPendingSlices();

        // Real buffers are bound so that a binding of 0 after the draw shows the draw released
        // them, and not that nothing was bound to begin with.
        GLuint buffers[2] = {0, 0};
        glGenBuffers(2, buffers);
        glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
        // Each state checked below starts out as the opposite of what is expected, so a state the
        // draw forgets to set is caught.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glBlendEquation(GL_MAX);
        glBlendFunc(GL_ONE, GL_ZERO);
        glDepthMask(GL_FALSE);
        glUseProgram(0);
        SB::SetCurrentProgram(0);
        ClearTarget();
        // Turned off again because clearing a depth buffer needs depth writes, so ClearTarget may
        // have switched them on.
        glDepthMask(GL_FALSE);
        RenderStatistics::GetInstance()->Reset();

        slices.Render(m_camera, nullptr);

        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_FRAMEBUFFER_SRGB));
        EXPECT_TRUE(glIsEnabled(GL_BLEND));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        GLint value = -1;
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &value);
        EXPECT_EQ(value, GL_FUNC_ADD);
        glGetIntegerv(GL_BLEND_SRC_RGB, &value);
        EXPECT_EQ(value, GL_SRC_ALPHA);
        glGetIntegerv(GL_BLEND_DST_RGB, &value);
        EXPECT_EQ(value, GL_ONE_MINUS_SRC_ALPHA);
        GLboolean depthMask = GL_FALSE;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        EXPECT_TRUE(depthMask);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &value);
        EXPECT_EQ(value, 0);
        glGetIntegerv(GL_CURRENT_PROGRAM, &value);
        EXPECT_EQ(value, 0) << "no program was made current";

        RenderStatistics::GetInstance()->EndFrame(0.016f);
        EXPECT_EQ(RenderStatistics::GetInstance()->GetDrawCalls(), 0);
        const std::vector<uint8_t> pixels = Pixels();
        // With two bound corners a draw that did not round down to whole slices could leave
        // something here.
        EXPECT_TRUE(IsBlack(Pixel(pixels, kSize / 2, kSize / 2)));
        glDeleteBuffers(2, buffers);
    }
}

TEST_F(DataSliceRendererTest, TheProjectsCurrentRenderChoosesTheColourMapping)
{
    m_slices.Init();
    // One whole slice is needed even though only uniforms are read: without one the draw makes no
    // program current. Its colour plays no part.
    AddSlice(m_slices, glm::vec3(-1.0f, 0.0f, -1.0f), glm::vec3(1.0f, 0.0f, -1.0f), glm::vec3(-1.0f, 0.0f, 1.0f),
             SolidTexture(glm::ivec4(255)));
    const std::unique_ptr<RenderSchemes> schemes = MakeSchemes(0.5f, glm::vec3(0.2f, 0.4f, 0.6f), 0.25f);
    RenderSchemes::Render* render = schemes->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    // Four independent options give 2^4 = 16 variants.
    ASSERT_EQ(render->GetVariants().size(), 16u);

    SliceProject project;
    // The vectors are columns: red goes to green, green to blue and blue to red, and each channel
    // also adds to alpha. The matrix is not symmetric, so one passed transposed would not compare
    // equal.
    project.colorMatrix = glm::mat4(glm::vec4(0, 1, 0, 1), glm::vec4(0, 0, 1, 1), glm::vec4(1, 0, 0, 1),
                                    glm::vec4(0, 0, 0, 1));
    const glm::mat4 identity(1.0f);

    struct Case {
        const char* name;
        std::vector<const char*> options;
        bool withSchemes;
        int mapMode, gradMode, rgbaMode;
        // False where the identity is expected: with a colour map or a z map the project's matrix
        // is not applied.
        bool projectMatrix;
        float intensity;
        // Left empty where the per-channel intensity is not checked, which is every case but the
        // RGB one.
        std::optional<glm::vec4> intensityRGBA;
    };
    const Case cases[] = {
        {"no option", {}, true, 0, 0, 0, true, 0.5f, {}},
        {"colour map", {"COLORMAP"}, true, 1, 0, 0, false, 0.5f, {}},
        {"z map", {"ZMAP"}, true, 2, 0, 0, false, 0.5f, {}},
        {"colour map before z map", {"COLORMAP", "ZMAP"}, true, 1, 0, 0, false, 0.5f, {}},
        {"gradient", {"GRAD"}, true, 0, 1, 0, true, 0.5f, {}},
        {"RGB data", {"COLORRGB"}, true, 0, 0, 1, true, 0.5f, glm::vec4(0.2f, 0.4f, 0.6f, 0.25f)},
        {"project without render schemes", {}, false, 0, 0, 0, true, 1.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The render keeps its options from one case to the next, so they are cleared before this
        // case's own are turned on.
        for (const char* option : {"COLORMAP", "ZMAP", "GRAD", "COLORRGB"})
            render->EnableOption(option, false, false);
        for (const char* option : c.options)
            render->EnableOption(option, true, false);
        // Without schemes the project's colour matrix still applies, but the intensity falls back
        // to 1.
        project.schemes = c.withSchemes ? schemes.get() : nullptr;

        m_slices.Render(m_camera, &project);
        EXPECT_EQ(UniformInt("u_mapMode"), c.mapMode);
        EXPECT_EQ(UniformInt("u_gradMode"), c.gradMode);
        EXPECT_EQ(UniformInt("u_rgbaMode"), c.rgbaMode);
        EXPECT_EQ(UniformInt("u_texture"), 0);
        // The colour map is read from texture unit 5, which is why the pixel tests below bind
        // their map there; the slice's own texture is on unit 0.
        EXPECT_EQ(UniformInt("u_colormap"), 5);
        EXPECT_EQ(UniformMat4("u_colorMatrix"), c.projectMatrix ? project.colorMatrix : identity);
        EXPECT_FLOAT_EQ(UniformFloat("u_intensity"), c.intensity);
        if (c.intensityRGBA) {
            EXPECT_EQ(UniformVec4("u_intensity_rgba"), *c.intensityRGBA);
        }

        // Without a project only the defaults apply.
        m_slices.Render(m_camera, nullptr);
        // The program still holds the values of the draw above, so these checks prove that each
        // draw writes the defaults and does not just leave the uniforms alone.
        EXPECT_EQ(UniformInt("u_mapMode"), 0);
        EXPECT_EQ(UniformInt("u_gradMode"), 0);
        EXPECT_EQ(UniformInt("u_rgbaMode"), 0);
        EXPECT_EQ(UniformMat4("u_colorMatrix"), identity);
        EXPECT_FLOAT_EQ(UniformFloat("u_intensity"), 1.0f);
    }
}

TEST_F(DataSliceRendererTest, SlicePixelsFollowTheColourMapping)
{
    m_slices.Init();
    // Channels 0.8, 0.4, 0.2 and 1.
    AddSlice(m_slices, glm::vec3(-2.0f, 0.0f, -2.0f), glm::vec3(2.0f, 0.0f, -2.0f), glm::vec3(-2.0f, 0.0f, 2.0f),
             SolidTexture(glm::ivec4(204, 102, 51, 255)));
    // A four-row colour map whose first row holds the highest value.
    const std::shared_ptr<SB::Texture> colourMap = MakeTexture(
        1, 4, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 0, 255});
    const std::unique_ptr<RenderSchemes> schemes = MakeSchemes(0.5f, glm::vec3(0.5f, 1.0f, 2.0f), 1.0f);
    RenderSchemes::Render* render = schemes->GetCurrentRender();
    ASSERT_NE(render, nullptr);

    struct Case {
        const char* name;
        const char* option; // null for the colour matrix
        glm::ivec4 expected;
    };
    // The lookup at 0.4 counts from the top, where the highest value lies: (1 - 0.4) x 4 = 2.4,
    // the third row, blue. In the z map case an alpha of 0.4 over black makes that 102. With RGB
    // data, 0.8 x 0.5 x 0.5, 0.4 x 1 x 0.5 and 0.2 x 2 x 0.5 each come to 0.2, or 51.
    const Case cases[] = {
        // Halved by the intensity: 0.4 x green + 0.2 x blue + 0.1 x red,
        // alpha 0.4 + 0.2 + 0.1 + 0.5 (clamped to 1).
        {"colour matrix", nullptr, glm::ivec4(26, 102, 51, 255)},
        // 0.8 x 0.5 = 0.4 falls into the third row from the top.
        {"colour map", "COLORMAP", glm::ivec4(0, 0, 255, 255)},
        // The colour of the second channel (0.4, the third row); the first
        // channel halved is the alpha with which it blends over black.
        {"z map", "ZMAP", glm::ivec4(0, 0, 102, 255)},
        // Each colour by its channel intensity and the overall 0.5.
        {"RGB data", "COLORRGB", glm::ivec4(51, 51, 51, 255)},
    };
    SliceProject project;
    project.schemes = schemes.get();
    project.colorMatrix = glm::mat4(glm::vec4(0, 1, 0, 1), glm::vec4(0, 0, 1, 1), glm::vec4(1, 0, 0, 1),
                                    glm::vec4(0, 0, 0, 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // GRAD is not in this list because no case here turns it on.
        for (const char* option : {"COLORMAP", "ZMAP", "COLORRGB"})
            render->EnableOption(option, false, false);
        if (c.option)
            render->EnableOption(c.option, true, false);
        // Unit 5 is where the slice program looks for the colour map, so the map has to be bound
        // there before Render.
        colourMap->Bind(5);
        ClearTarget();
        m_slices.Render(m_camera, &project);
        colourMap->Unbind();
        const std::vector<uint8_t> pixels = Pixels();
        // The slice has a single colour and covers the middle of the target, so one pixel is
        // enough.
        ExpectColour(Pixel(pixels, kSize / 2, kSize / 2), c.expected, c.name);
    }
}

// The transfer function, red at 0 and blue at 1, colours a slice of value
// 0.1 red and one of 0.9 blue: its first row holds the highest value.
TEST_F(DataSliceRendererTest, SlicesReadTheColourMapsFirstRowAsTheHighestValue)
{
    m_slices.Init();
    // Opacity is 1 at both ends, so only the colour tells the two values apart.
    TransferFunction transfer({{0.0f, glm::vec3(1, 0, 0)}, {1.0f, glm::vec3(0, 0, 1)}}, {{0.0f, 1.0f}, {1.0f, 1.0f}});
    // An intensity of 1 makes the position in the colour map equal to the slice's value.
    const std::unique_ptr<RenderSchemes> schemes = MakeSchemes(1.0f, glm::vec3(1.0f), 1.0f);
    RenderSchemes::Render* render = schemes->GetCurrentRender();
    ASSERT_NE(render, nullptr);
    render->EnableOption("COLORMAP", true, false);
    SliceProject project;
    project.schemes = schemes.get();
    // 26 / 255 is about 0.1 and 230 / 255 about 0.9.
    for (const auto& [value, red] : {std::pair<int, bool>{26, true}, {230, false}}) {
        SCOPED_TRACE(value);
        // The renderer is shared by both rounds. Without the Clear, the first slice would still be
        // drawn in the same place as the second.
        m_slices.Clear();
        AddSlice(m_slices, glm::vec3(-2.0f, 0.0f, -2.0f), glm::vec3(2.0f, 0.0f, -2.0f), glm::vec3(-2.0f, 0.0f, 2.0f),
                 SolidTexture(glm::ivec4(value, 0, 0, 255)));
        transfer.BindTexture();
        glDisable(GL_BLEND);
        ClearTarget();
        m_slices.Render(m_camera, &project);
        // Takes the transfer function's texture off unit 5 by hand and returns to unit 0, so the
        // next round and later tests do not start with unit 5 active.
        glActiveTexture(GL_TEXTURE5);
        glBindTexture(GL_TEXTURE_2D, 0);
        glActiveTexture(GL_TEXTURE0);
        const std::vector<uint8_t> pixel = Pixel(Pixels(), kSize / 2, kSize / 2);
        // The margin of 100 leaves room for the blend of red and blue between the two ends. A map
        // read upside down would reverse the sign of the difference and fail in both rounds.
        if (red)
            EXPECT_GT(pixel[0], pixel[2] + 100);
        else
            EXPECT_GT(pixel[2], pixel[0] + 100);
    }
}

} // namespace
