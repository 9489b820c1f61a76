// The block pass draws the same pictures with its shortcuts as without: every
// render and option set of the shipped scheme file draws the test phantom
// (a bright cube in 73 nodes) and the render benchmark's soft shell through
// OctreeDriver::Render once with the plain march and no shortcut, once with
// the shipped march and every shortcut, within 2/255 per channel; cut
// planes, the ROI box, head clipping, the distance fade and foveation are on
// where they apply. Each shortcut alone leaves the picture too, and does what
// it is for: fewer blocks drawn, fewer texture barriers.
#include "OctreeTestSupport.h"
#include "PhantomTestSupport.h"
#include "SchemeTablesTestSupport.h"

#include "support/GLContextFixture.h"
#include "render/RenderTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/FBO.h"
#include "render/GL.h"

#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "support/TempDir.h"

#include <glm/glm.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

// The software renderer marches every pixel of every block on the CPU: a
// small screen and foveated target keep each comparison to a few
// milliseconds while the cube still covers a few hundred pixels.
constexpr int kScreenSize = 36;
// At this size a sample of the emission-absorption and maximum-intensity
// renders fell on the head's sphere to within rounding, on the other side
// when a block was drawn over its outline.
constexpr int kHeadClippingEdgeScreenSize = 48;
constexpr int kFoveatedEdge = 48;
// The shipped scheme file's renders, each compared in a test of its own.
constexpr int kRenders = 4;
constexpr int kTolerance = 2;

// What a frame is drawn with besides the render's own variant.
struct Conditions {
    bool planes = true;      // a cut plane through the volume
    bool roi = true;         // an ROI box over part of it
    bool headAndFade = false;
    bool foveated = false;
};

class BlockShortcutsTest : public ShippedSchemesTest {
protected:
    void SetUp() override
    {
        ShippedSchemesTest::SetUp();
        if (HasFatalFailure())
            return;
        UseVolumePassSettings();
        m_core.probe.SetInjectedTotalKB(uint64_t(2) << 20);
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        UseScreen(kScreenSize);
        if (HasFatalFailure())
            return;
        // Obliquely from above and aside, so that blocks lie behind and
        // beside each other in several layers.
        m_camera.SetPerspective(50.0f, 1.0f);
        m_camera.SetNearFar(0.1f, 20.0f);
        m_camera.SetUp(glm::vec3(0.0f, 1.0f, 0.0f));
        const glm::vec3 eye(1.6f, 1.1f, 2.6f);
        m_camera.SetPosition(eye);
        m_camera.SetDirection(-glm::normalize(eye));
        m_camera.UpdateProjection();
        m_camera.SetProjectionScale(1000.0f);
    }

    void TearDown() override
    {
        if (!HasContext())
            return;
        m_driver.reset();
        m_renderer.reset();
        m_schemes.reset();
        if (m_depth != 0)
            glDeleteTextures(1, &m_depth);
        m_vertexArray.reset();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        ConfigManager::SetBoolVariable("distanceFade", false);
        ConfigManager::SetFloatVariable("headClippingRadius", 0.0f);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", 1.0f);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }

    // The screen and its scene depth, `size` pixels square.
    void UseScreen(int size)
    {
        if (m_depth != 0)
            glDeleteTextures(1, &m_depth);
        m_screenSize = size;
        ASSERT_EQ(m_screen.Init(size, size, false, false, true, false), 0);
        m_depth = MakeSceneDepth(glm::ivec2(size), false);
    }

    // A driver over `project` with a fresh renderer and schemes, every block
    // streamed in.
    void Open(const std::shared_ptr<OctreeTest::MemoryProject>& project, bool foveated = false)
    {
        project->SetPointer(project);
        ConfigManager::SetFloatVariable("voxelDistortionCoeff", foveated ? 2.0f : 1.0f);
        m_driver.reset();
        m_renderer = std::make_unique<DenseVoxelRenderer>();
        m_renderer->Init(100, 100, kFoveatedEdge);
        m_renderer->SetFoveated(foveated);
        m_schemes = std::make_unique<RenderSchemes>();
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(ProjectIO::Project(project), &m_transformation, m_schemes.get(), m_renderer.get(), &m_core,
                       false);
        m_driver->SetUseHeadClipping(false);
        m_driver->SetUseViewerPosition(true);
        m_driver->SetViewerPosition(m_camera.GetPosition());
        m_driver->SetLodCamera(m_camera);
        m_driver->SetLodFactor(1000.0f);
        for (int i = 0; i < 5; ++i)
            m_driver->Update();
    }

    void OpenCube(bool foveated = false)
    {
        // The bright cube of finest voxels [10, 27) in a 32^3 volume of 8^3
        // blocks: it crosses block joins on every axis.
        Open(std::make_shared<PhantomProject>(2, 8, Phantom{glm::ivec3(10), glm::ivec3(27)}, m_folder / "cube.vxg"),
             foveated);
    }

    void OpenShell()
    {
        Open(std::make_shared<FunctionProject>(2, 8, ProjectIO::UINT16, ShellPhantom, true, m_folder / "shell.vxg"));
        // The shell is faint with the shipped sliders; brighter, it shows.
        for (int r = 0; r < m_schemes->GetRenderCount(); ++r) {
            if (FloatSliderParameter* intensity = m_schemes->GetRender(r)->FindFloatParameter("Intensity"))
                intensity->value = 2.5f;
            if (FloatSliderParameter* iso = m_schemes->GetRender(r)->FindFloatParameter("Iso Value"))
                iso->value = 0.04f;
        }
    }

    std::vector<uint8_t> Draw(const Conditions& conditions)
    {
        m_driver->SetCutPlanes(conditions.planes ? std::vector<glm::vec4>{glm::vec4(0.3f, 0.2f, 1.0f, 0.1f)}
                                                 : std::vector<glm::vec4>{},
                               conditions.planes ? 1 : 0);
        m_renderer->SetRoiBox(glm::vec3(0.15f, 0.2f, 0.1f), glm::vec3(0.8f, 0.9f, 0.75f), !conditions.roi);
        m_driver->SetUseHeadClipping(conditions.headAndFade);
        ConfigManager::SetBoolVariable("distanceFade", conditions.headAndFade);
        ConfigManager::SetFloatVariable("headClippingRadius", conditions.headAndFade ? 1.1f : 0.0f);
        // The head sits inside the volume's corner nearest the eye; the fade
        // starts 3 world units from the eye, within the volume here.
        m_core.world.SetHeadPosition(glm::vec3(0.5f, 0.4f, 0.7f));
        m_screen.Bind();
        glViewport(0, 0, m_screenSize, m_screenSize);
        glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Every block's ray jitter comes from rand(): the same sequence for
        // every frame compared.
        std::srand(7);
        m_driver->Render(m_depth, false, &m_camera);
        m_screen.Bind();
        return ReadPixels(m_screenSize, m_screenSize);
    }

    // The largest difference of any channel of any pixel.
    static int Difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
    {
        int largest = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            largest = std::max(largest, std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])));
        return a.size() == b.size() ? largest : 255;
    }

    static int Lit(const std::vector<uint8_t>& pixels)
    {
        int lit = 0;
        for (size_t i = 3; i < pixels.size(); i += 4)
            lit += pixels[i] > 8 ? 1 : 0;
        return lit;
    }

    // The frame with the plain march and no shortcut, and with the shipped
    // march and `shortcuts`; the active variant of the current render.
    std::pair<std::vector<uint8_t>, std::vector<uint8_t>> PlainAndFast(const Conditions& conditions,
                                                                       uint32_t shortcuts)
    {
        RenderSchemes::Render* render = m_schemes->GetCurrentRender();
        const RenderSchemes::Render::Variant& variant = render->GetVariants().at(render->GetActiveVariant());
        ProgramsRebuilt();
        EXPECT_TRUE(RebuildVariantProgram(variant, "PLAIN_MARCH"));
        render->ActivateVariant();
        m_renderer->SetShortcuts(0);
        std::vector<uint8_t> plain = Draw(conditions);
        EXPECT_TRUE(RebuildVariantProgram(variant, ""));
        render->ActivateVariant();
        m_renderer->SetShortcuts(shortcuts);
        std::vector<uint8_t> fast = Draw(conditions);
        return {std::move(plain), std::move(fast)};
    }

    // Every variant of render `r` (or only those whose options are all in
    // `options`, when given), fast against plain. Each program is built
    // once more, with the plain march.
    void CompareVariants(const char* phantom, int r, const std::set<std::string>* options = nullptr)
    {
        EXPECT_EQ(m_schemes->GetRenderCount(), kRenders) << "a render no test compares";
        ASSERT_LT(r, m_schemes->GetRenderCount());
        m_schemes->ActivateRender(r, true);
        RenderSchemes::Render* render = m_schemes->GetCurrentRender();
        ASSERT_NE(render, nullptr);
        int shown = 0;
        for (int v = 0; v < static_cast<int>(render->GetVariants().size()); ++v) {
            const std::set<std::string> names = render->GetVariants()[v].GetOptionNames();
            if (options && !std::includes(options->begin(), options->end(), names.begin(), names.end()))
                continue;
            render->SetActiveVariant(v);
            std::string list;
            for (const std::string& name : names)
                list += " " + name;
            SCOPED_TRACE(std::string(phantom) + ", " + render->GetName() + ":" + list);
            m_renderer->SetShortcuts(kAllShortcuts);
            const std::vector<uint8_t> fast = Draw(Conditions());
            ProgramsRebuilt();
            EXPECT_TRUE(RebuildVariantProgram(render->GetVariants()[v], "PLAIN_MARCH"));
            render->ActivateVariant();
            m_renderer->SetShortcuts(0);
            const std::vector<uint8_t> plain = Draw(Conditions());
            EXPECT_LE(Difference(plain, fast), kTolerance);
            shown += Lit(plain) > 20 ? 1 : 0;
        }
        // The comparison means something only where the phantom shows.
        EXPECT_GT(shown, 0) << render->GetName();
        render->SetActiveVariant(0);
        m_schemes->ActivateRender(0, true);
    }

    std::unique_ptr<ScopedVertexArray> m_vertexArray;
    SB::FBO m_screen;
    int m_screenSize = 0;
    GLuint m_depth = 0;
    SB::Camera m_camera;
    TempDir m_folder;
    OctreeTest::TestCore m_core;
    UserCoordinateFrameTransformation m_transformation; // the box [-1, 1]^3
    std::unique_ptr<DenseVoxelRenderer> m_renderer;
    std::unique_ptr<RenderSchemes> m_schemes;
    std::unique_ptr<OctreeDriver> m_driver;
};

// One render of the shipped scheme file per test: CTest compares the renders
// in parallel. The first render has most variants, each built once more
// with the plain march: with Mesa's cache empty (a fresh build) compiling
// them makes its cube comparison the longest test, about two minutes on two
// busy cores, and about 15 s once the cache holds them. Drawing is a small
// part of it; no smaller set of variants checks every one. Most of the
// compiling is LLVM optimising the programs: with its passes off (Mesa's
// GALLIVM_PERF=nopt, read once a process, at the first context: these tests
// run in processes of their own) the comparisons take a third less time on
// two cores, and both pictures compared come from programs compiled alike.
// The other drawing suites draw more than they compile and stay as they are.
class BlockShortcutsByRenderTest : public BlockShortcutsTest, public ::testing::WithParamInterface<int> {
protected:
    static void SetUpTestSuite()
    {
        setenv("GALLIVM_PERF", "nopt", 0);
        BlockShortcutsTest::SetUpTestSuite();
    }
};

TEST_P(BlockShortcutsByRenderTest, EveryVariantDrawsTheCubeAsThePlainPassDoes)
{
    OpenCube();
    CompareVariants("cube", GetParam());
}

// The benchmark's phantom, smooth where the cube is sharp, in the variants
// of the colour and emission options.
TEST_P(BlockShortcutsByRenderTest, TheSoftShellDrawsAsThePlainPassDoes)
{
    OpenShell();
    const std::set<std::string> options = {"COLORMAP", "ZMAP", "GRAD", "EMISSION", "IMPROVED_EMISSION_MODEL"};
    CompareVariants("shell", GetParam(), &options);
}

INSTANTIATE_TEST_SUITE_P(Renders, BlockShortcutsByRenderTest, ::testing::Range(0, kRenders));

// The per-sample tests that are usually off, and the distorted target, in
// the base variant and the cut-plane and ROI variants of the marching renders.
TEST_F(BlockShortcutsTest, HeadClippingDistanceFadeAndFoveationStayTheSame)
{
    struct Pass {
        bool foveated;
        int screen;
    };
    for (const Pass& pass :
         {Pass{false, kScreenSize}, Pass{false, kHeadClippingEdgeScreenSize}, Pass{true, kScreenSize}}) {
        const bool foveated = pass.foveated;
        UseScreen(pass.screen);
        ASSERT_FALSE(HasFatalFailure());
        OpenCube(foveated);
        for (int r = 0; r < 3; ++r) {
            m_schemes->ActivateRender(r, true);
            RenderSchemes::Render* render = m_schemes->GetCurrentRender();
            for (bool options : {false, true}) {
                render->EnableOption("CUT_PLANE", options, true);
                render->EnableOption("ROI", options, true);
                Conditions conditions;
                conditions.headAndFade = !foveated;
                SCOPED_TRACE(render->GetName() + (options ? " with cut plane and ROI" : "") +
                             (foveated ? ", foveated" : ", head clipping and fade") + ", " +
                             std::to_string(pass.screen) + " pixels");
                const auto [plain, fast] = PlainAndFast(conditions, kAllShortcuts);
                EXPECT_LE(Difference(plain, fast), kTolerance);
                EXPECT_GT(Lit(plain), 20);
            }
            render->EnableOption("CUT_PLANE", false, true);
            render->EnableOption("ROI", false, true);
        }
    }
}

// Each shortcut alone keeps the picture of the shipped march without
// shortcuts, and does its work.
TEST_F(BlockShortcutsTest, EachShortcutAloneKeepsThePictureAndDoesItsWork)
{
    OpenCube();
    Conditions plainView;
    plainView.planes = false;
    plainView.roi = false;
    m_renderer->SetShortcuts(0);
    const std::vector<uint8_t> reference = Draw(plainView);
    const uint64_t drawsWithout = m_renderer->GetBlockDrawCount();
    const uint64_t barriersWithout = m_renderer->GetTextureBarrierCount();
    ASSERT_GT(Lit(reference), 100);

    struct Row {
        uint32_t shortcut;
        const char* name;
    };
    for (const Row& row : {Row{kShortcutOutlines, "outlines"}, Row{kShortcutOutlineBarriers, "outline barriers"},
                           Row{kShortcutSkipEmptyBlocks, "empty blocks skipped"}}) {
        SCOPED_TRACE(row.name);
        m_renderer->SetShortcuts(row.shortcut);
        const uint64_t draws = m_renderer->GetBlockDrawCount();
        const uint64_t barriers = m_renderer->GetTextureBarrierCount();
        EXPECT_LE(Difference(reference, Draw(plainView)), kTolerance);
        const uint64_t drawn = m_renderer->GetBlockDrawCount() - draws;
        const uint64_t barriered = m_renderer->GetTextureBarrierCount() - barriers;
        if (row.shortcut == kShortcutSkipEmptyBlocks) {
            EXPECT_LT(drawn, drawsWithout) << "the cube leaves blocks empty";
        } else {
            EXPECT_EQ(drawn, drawsWithout);
        }
        if (row.shortcut == kShortcutOutlineBarriers) {
            EXPECT_LT(barriered, barriersWithout) << "neighbouring blocks' rectangles meet, their outlines do not";
        }
    }

    // Sliders that show nothing leave every block undrawn: a window whose
    // bottom is the top of the value range (the slider's position 0 on its
    // logarithmic scale) gives the cube's full value no brightness, so the
    // empty blocks and the cube's are left alike.
    m_renderer->SetShortcuts(kAllShortcuts);
    RenderSchemes::Render* render = m_schemes->GetCurrentRender();
    Vec2SliderParameter* window = render->FindVec2Parameter("Window");
    ASSERT_NE(window, nullptr);
    const glm::vec2 saved = window->value;
    window->value = glm::vec2(0.0f, 0.0f);
    ASSERT_EQ(window->GetValue(), glm::vec2(1.0f));
    const uint64_t before = m_renderer->GetBlockDrawCount();
    EXPECT_EQ(Lit(Draw(plainView)), 0);
    EXPECT_EQ(m_renderer->GetBlockDrawCount(), before);
    window->value = saved;
}

} // namespace
