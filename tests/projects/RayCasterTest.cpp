// The ray caster: profiles and surfaces fed straight in (no GPU), the
// measurement of a generated layer project, the sites with their labels and
// export, and the per-frame update (following, auto-save, launch cast), with
// one cast through the GPU pass.
#include "ProjectDrawTestSupport.h"
#include "ProjectPassTestSupport.h"
#include "RenderTestSupport.h"
#include "VoxelProjectTestSupport.h"
#include "support/LogCapture.h"
#include "support/RecordingMultiplayerClient.h"

#include "projects/RayCaster.h"

#include "volumerender/PhantomTestSupport.h"

#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "render/FBO.h"
#include "render/GeometryRenderer.h"
#include "render/TextEngine.h"
#include "render/Shader.h"
#include "foundation/Camera.h"
#include "foundation/ConfigManager.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"

#include <glm/gtc/matrix_transform.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace LumivoxTest;

namespace {

using Table = std::vector<std::vector<float>>;

// Sums and counts of `rays` rays, each sample counted once; ray 0 has
// `first`, every other ray `others`.
void Feed(RayCaster& caster, int rays, const std::vector<float>& first, const std::vector<float>& others)
{
    Table sums(static_cast<size_t>(rays), others);
    sums[0] = first;
    const Table counts(static_cast<size_t>(rays), std::vector<float>(first.size(), 1.0f));
    caster.ReceiveRayProfiles(sums, Table(sums.size()), counts);
}

float Depth(int sample, int k)
{
    return 1.0f - (2.0f * sample + 1.0f) / static_cast<float>(k);
}

// --- Profiles and surfaces (no project, no GPU) ----------------------------------

TEST(RayCasterProfiles, EmptySumsChangeNothing)
{
    RayCaster caster(nullptr);
    caster.ReceiveRayProfiles({}, {}, {});
    caster.ReceiveRayProfiles(Table(4), Table(4), Table(4));
    EXPECT_FALSE(caster.HasResults());
    EXPECT_EQ(caster.GetSamplesPerRay(), 256);

    caster.ReceiveRayProfiles({{2.0f, 4.0f}}, {{0.0f, 0.0f}}, {{1.0f, 1.0f}});
    caster.ReceiveRayProfiles({}, {}, {});
    caster.ReceiveRayProfiles(Table(1), Table(1), Table(1));
    EXPECT_TRUE(caster.HasResults());
    EXPECT_EQ(caster.GetSamplesPerRay(), 2);
    EXPECT_EQ(caster.GetAverageProfile(), (std::vector<float>{2.0f, 4.0f}));
}

TEST(RayCasterProfiles, MeansFillEmptySamplesFromTheirPredecessor)
{
    RayCaster caster(nullptr);
    caster.ReceiveRayProfiles({{7.0f, 4.0f, 9.0f, 5.0f}}, Table(1), {{0.0f, 2.0f, 0.0f, -1.0f}});
    // Sample 0 keeps its sum; an empty sample repeats the one before; a
    // negative count gives 0.
    EXPECT_EQ(caster.GetRayProfiles().at(0), (std::vector<float>{7.0f, 2.0f, 2.0f, 0.0f}));
    // The average divides the summed sums by the summed counts, when these
    // are positive.
    EXPECT_EQ(caster.GetAverageProfile(), (std::vector<float>{0.0f, 2.0f, 0.0f, 0.0f}));
    EXPECT_TRUE(caster.GetProfilesChanged());
    // n = floor(sqrt(1)): one ray in the middle of the box.
    ASSERT_EQ(caster.GetRayPositions().size(), 1u);
    EXPECT_EQ(caster.GetRayPositions()[0], glm::vec2(0.0f));
}

TEST(RayCasterProfiles, IntensityProfileSlotsAndNormalisation)
{
    struct Case {
        const char* name;
        int k;
        int slot;
        float expected; // average / largest
    };
    // Averages are s + 1; slot = min(round(s x 255 / K), 255).
    const Case cases[] = {
        {"K = 512: sample 1 overwrites sample 0 in slot 0", 512, 0, 2.0f / 512.0f},
        {"K = 512: the last sample reaches slot 255", 512, 255, 1.0f},
        {"K = 128: odd slots stay empty", 128, 1, 0.0f},
        {"K = 128: slot 2 holds sample 1", 128, 2, 2.0f / 128.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> sums(static_cast<size_t>(c.k));
        for (int s = 0; s < c.k; ++s)
            sums[static_cast<size_t>(s)] = static_cast<float>(s + 1);
        RayCaster caster(nullptr);
        caster.ReceiveRayProfiles({sums}, Table(1), {std::vector<float>(sums.size(), 1.0f)});
        const std::vector<glm::vec4> profile = caster.GetIntensityProfile();
        ASSERT_EQ(profile.size(), 256u);
        EXPECT_FLOAT_EQ(profile[static_cast<size_t>(c.slot)].x, c.expected);
        EXPECT_EQ(profile[static_cast<size_t>(c.slot)], glm::vec4(profile[static_cast<size_t>(c.slot)].x));
    }
}

TEST(RayCasterSurfaces, ThresholdsComeFromTheWindowEnds)
{
    struct Case {
        const char* name;
        glm::vec2 window;
        std::vector<float> first, others;
        int front, back; // sample indices of ray 0
    };
    const Case cases[] = {
        // m = 5, o = 0.2: thresholds 0.5 and 0.02.
        {"positive ends", {0.0f, 1.0f}, {5, 5, 50, 50, 50, 5, 0.4f, 0.2f}, {5, 5, 50, 50, 50, 5, 0.4f, 0.2f}, 0, 7},
        // m = 50 (first positive after 0), o = 3 (first positive before 7,
        // scanning down): thresholds 5 and 0.3.
        {"zero ends take the nearest positive inside", {0.0f, 1.0f}, {0, 0, 50, 50, 50, 3, 0, 0},
         {0, 0, 50, 50, 50, 3, 0, 0}, 2, 5},
        // Window samples 2 and 5: m = 1, o = 2; the scan covers the whole ray.
        {"a narrower window", {0.25f, 0.75f}, {0.05f, 0.05f, 1, 40, 40, 2, 0.1f, 0.1f},
         {0.05f, 0.05f, 1, 40, 40, 2, 0.1f, 0.1f}, 2, 5},
        // No sample of ray 0 passes the back threshold (3.75): its front
        // lies beyond its back, and both go to the window's middle (3).
        {"front beyond back", {0.0f, 1.0f}, {0, 2, 0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0, 0, 50}, 3, 3},
        // All zero: m = o = 0 and no sample passes; both stay -1.
        {"all zero", {0.0f, 1.0f}, {0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RayCaster caster(nullptr);
        Feed(caster, 4, c.first, c.others);
        caster.SetDistanceThresholds(c.window);
        caster.DetectSurfaces();
        EXPECT_FALSE(caster.GetProfilesChanged());
        ASSERT_EQ(caster.GetRayRecords().size(), 4u);
        EXPECT_FLOAT_EQ(caster.GetRayRecords()[0].front, Depth(c.front, 8));
        EXPECT_FLOAT_EQ(caster.GetRayRecords()[0].back, Depth(c.back, 8));
    }
}

TEST(RayCasterGrid, SideFollowsTheBoxWidthInVoxels)
{
    struct Case {
        const char* name;
        float boxScale;
        glm::vec3 voxel;
        float side;
    };
    const Case cases[] = {
        {"20 voxels across", 10.0f, glm::vec3(1.0f), 16.0f},
        {"40 voxels across", 10.0f, glm::vec3(0.5f), 32.0f},
        {"held at 256", 1000.0f, glm::vec3(1.0f), 256.0f},
        {"at least 1", 0.01f, glm::vec3(1.0f), 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RayCaster caster(nullptr);
        EXPECT_EQ(caster.GetRayGridSize(), glm::vec2(3.0f));
        caster.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(c.boxScale)));
        caster.SetRayGridFromVoxelSize(c.voxel);
        EXPECT_EQ(caster.GetRayGridSize(), glm::vec2(c.side));
    }
}

TEST(RayCasterState, ResetKeepsTheMeasurementAndIsNeverReadyWithoutAColourMap)
{
    RayCaster caster(nullptr);
    EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));
    caster.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 4.0f)));
    EXPECT_EQ(caster.GetBoxSize(), glm::vec3(4.0f, 6.0f, 8.0f));
    Feed(caster, 4, {0, 9, 9, 0}, {0, 9, 9, 0});
    caster.DetectSurfaces();
    EXPECT_TRUE(caster.HasResults());
    // Nothing fills the colour map, whatever slice is asked for.
    caster.SetMapMode(0);
    EXPECT_FALSE(caster.IsReady());

    caster.Reset();
    EXPECT_FALSE(caster.HasResults());
    EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));
    EXPECT_EQ(caster.GetIntensityProfile(), std::vector<glm::vec4>(256, glm::vec4(0.0f)));
    EXPECT_EQ(caster.GetRayRecords().size(), 4u);
    EXPECT_EQ(caster.GetAverageProfile().size(), 4u);
}

// --- Measurement without a project -------------------------------------------------

// An n x n grid whose rays meet the material at samples [2, 5] of 8, except
// ray `odd`, which meets it at [0, 7].
void FeedGrid(RayCaster& caster, int n, std::optional<int> odd = std::nullopt)
{
    const std::vector<float> layer{0, 0, 9, 9, 9, 9, 0, 0}, thick{9, 9, 9, 9, 9, 9, 9, 9};
    Table sums(static_cast<size_t>(n * n), layer);
    if (odd)
        sums[static_cast<size_t>(*odd)] = thick;
    caster.ReceiveRayProfiles(sums, Table(sums.size()), Table(sums.size(), std::vector<float>(8, 1.0f)));
}

TEST(RayCasterMeasure, MedianSmoothingOnlyAbove22RaysPerSide)
{
    struct Case {
        int n;
        bool smoothed;
    };
    for (const Case c : {Case{22, false}, Case{23, true}}) {
        SCOPED_TRACE(c.n);
        RayCaster caster(nullptr);
        caster.SetTransform(glm::mat4(1.0f));
        const int middle = 11 + c.n * 11;
        FeedGrid(caster, c.n, middle);
        caster.DetectSurfaces();
        ASSERT_EQ(caster.GetRayRecords().size(), static_cast<size_t>(c.n * c.n));
        EXPECT_FLOAT_EQ(caster.GetRayRecords()[static_cast<size_t>(middle)].front, Depth(c.smoothed ? 2 : 0, 8));
        // The layer is 3 / 4 of the unit box's half-height thick: 0.75.
        EXPECT_NEAR(caster.GetAverageThickness(), 0.75f, c.smoothed ? 1e-4f : 0.02f);
        EXPECT_NEAR(caster.GetSurfaceNormal().y, -1.0f, 1e-4f);
    }
}

TEST(RayCasterMeasure, AWidenedPassIsCroppedBackToTheUsersBox)
{
    RayCaster caster(nullptr);
    const glm::mat4 user = glm::translate(glm::mat4(1.0f), glm::vec3(1.0f, 2.0f, 3.0f)) *
                           glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
    // A grid of 2 widened by 12 rays on each side: 26 rays, 13 times wider.
    caster.SetReprojection(true, user);
    caster.SetTransform(user * glm::scale(glm::mat4(1.0f), glm::vec3(13.0f, 1.0f, 13.0f)));
    FeedGrid(caster, 26);
    caster.DetectSurfaces();

    EXPECT_FALSE(caster.GetReprojectPending());
    EXPECT_EQ(caster.GetTransform(), user);
    EXPECT_EQ(caster.GetUnwidenedTransform(), glm::mat4(1.0f));
    ASSERT_EQ(caster.GetRayRecords().size(), 4u);
    ASSERT_EQ(caster.GetRayPositions().size(), 4u);
    ASSERT_EQ(caster.GetRayProfiles().size(), 4u);
    const glm::vec2 expected[] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(caster.GetRayPositions()[i].x, expected[i].x, 1e-4f) << i;
        EXPECT_NEAR(caster.GetRayPositions()[i].y, expected[i].y, 1e-4f) << i;
        EXPECT_NEAR(caster.GetRayRecords()[i].front, Depth(2, 8), 1e-5f) << i;
    }
    // Thickness in project units: 0.75 of the box's half-height of 2.
    EXPECT_NEAR(caster.GetAverageThickness(), 1.5f, 1e-4f);
}

// --- A generated layer project -------------------------------------------------------

constexpr int kLayerEdge = 32;
constexpr uint8_t kLayerValue = 100;

// A 32³ single-block project (voxel size 1) holding a layer: voxels with
// p.x, p.y in [-7, 7] and p.z in [-4, 3] (p = v - 16) are 100 except the
// pores, where (x + y) is a multiple of 4; all else is 0.
bool IsLayer(const glm::ivec3& v)
{
    const glm::ivec3 p = v - kLayerEdge / 2;
    return std::abs(p.x) <= 7 && std::abs(p.y) <= 7 && p.z >= -4 && p.z <= 3;
}
bool IsPore(const glm::ivec3& v)
{
    return (v.x + v.y) % 4 == 0;
}

class LayerProject : public OctreeTest::MemoryProject {
public:
    explicit LayerProject(const std::filesystem::path& folder, bool withheld = false)
        : MemoryProject({"layer", 8, 0, glm::ivec3(kLayerEdge), ProjectIO::UINT8, 1, SB::Path("/nowhere/layer.vxg")})
    {
        SetProjectPaths(folder, "layer", DatabasePlace::ProjectFolder);
        m_dbOpen = InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate());
        m_withheld = withheld;
        m_reserver.SetLimit(uint64_t(1) << 30);
        m_block = Raster::ConstructEmpty(Raster::R8, glm::ivec3(kLayerEdge));
        for (int z = 0; z < kLayerEdge; ++z)
            for (int y = 0; y < kLayerEdge; ++y)
                for (int x = 0; x < kLayerEdge; ++x) {
                    const glm::ivec3 v(x, y, z);
                    m_block.GetScanLinePtr(y, z)[x] = IsLayer(v) && !IsPore(v) ? kLayerValue : 0;
                }
    }
    bool IsDatabaseOpen() const { return m_dbOpen; }
    MemoryReserver GetReserver() override { return m_reserver; }
    Raster GetBlock(int frame, int node, bool, BlockPredicate) override
    {
        return frame == 0 && node == 0 && !m_withheld ? m_block : Raster();
    }

private:
    Raster m_block;
    MemoryReserver m_reserver;
    bool m_withheld = false;
    bool m_dbOpen = false;
};

// The caster box over voxels [8, 24)³ with its rays running down z: its
// x axis along x, its ray axis (y) along z, its z axis along -y.
glm::mat4 LayerBox()
{
    return glm::mat4(glm::vec4(8, 0, 0, 0), glm::vec4(0, 0, 8, 0), glm::vec4(0, -8, 0, 0), glm::vec4(0, 0, 0, 1));
}

// 5 x 5 rays of 16 samples; the layer's samples are 4 to 11 (p.z from 3.5
// down to -3.5).
void FeedLayer(RayCaster& caster)
{
    std::vector<float> profile(16, 0.0f);
    for (int s = 4; s <= 11; ++s)
        profile[static_cast<size_t>(s)] = kLayerValue;
    Feed(caster, 25, profile, profile);
}

class RayCasterProjectTest : public ProjectPassTest {
protected:
    void SetUp() override
    {
        ProjectPassTest::SetUp();
        if (HasFatalFailure())
            return;
        // A home of the test's own: the exports go to its documents folder,
        // which no other test process shares (the tests' common home root
        // is redirected too).
        std::filesystem::create_directories(m_folder / "home");
        setenv("HOME", (m_folder / "home").c_str(), 1);
        setenv("LUMIVOX_HOME_ROOT", (m_folder / "home").c_str(), 1);
        unsetenv("XDG_DOCUMENTS_DIR");
        m_core->InitGraphics();
        m_core->LoadFontStyles();
        if (!m_textProgram)
            m_textProgram = BuildProgram(ReadText("shaders/textShader.vs"), ReadText("shaders/textShader.fs"));
        TextEngine::GetInstance().SetShader(m_textProgram.get());
        std::error_code error;
        std::filesystem::remove_all(Documents(), error);
        ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
    }
    static std::string ReadText(const std::string& path)
    {
        SB::FileHandle file = SB::FileSystem::OpenFile(path);
        return file.Valid() ? file.ReadAsString() : std::string();
    }
    void TearDown() override
    {
        TaskManager::GetInstance().WaitUntilIdle();
        if (m_core)
            m_core->CloseProjects();
        m_project = nullptr;
        if (m_oldHome)
            setenv("HOME", m_oldHome->c_str(), 1);
        if (m_oldHomeRoot)
            setenv("LUMIVOX_HOME_ROOT", m_oldHomeRoot->c_str(), 1);
        else
            unsetenv("LUMIVOX_HOME_ROOT");
        TextEngine::GetInstance().SetShader(nullptr);
        ProjectPassTest::TearDown();
    }

    // A layer project opened as the core's current project.
    TestVoxelProject& OpenLayer(const std::string& unit, const std::string& name = "layer", bool withheld = false)
    {
        const std::filesystem::path own = m_folder / ("project-" + std::to_string(++m_projects));
        std::filesystem::create_directories(own);
        auto layer = std::make_shared<LayerProject>(own, withheld);
        layer->SetPointer(layer);
        EXPECT_TRUE(layer->IsDatabaseOpen());
        ProjectIO::Project file(layer);
        file.SetVoxelUnit(unit);
        file.SetSampleWeight(2.5f);
        file.GetDBAccessor().PutUInt64(ProjectIO::EstimatedGrayLevelKey(0), 400000);
        auto owned = std::make_unique<TestVoxelProject>(m_core.get(), false);
        m_project = owned.get();
        m_project->Init();
        m_project->Bind(file, m_core.get());
        m_project->SetProjectName(name);
        // As an opening places it: the data box in project units.
        const glm::vec3 stack = m_project->GetStackSize();
        m_project->GetTransformation()->SetBox(Box{-stack / 2.0f, stack / 2.0f});
        m_core->SetProject(std::move(owned));
        return *m_project;
    }
    RayCaster& Caster() { return *m_project->BaseProject::GetRayCaster(); }

    // Casts the layer box and measures it from fed profiles.
    RayCaster& MeasureLayer()
    {
        RayCaster& caster = Caster();
        caster.SetTransform(LayerBox());
        caster.SetSitePending(true);
        FeedLayer(caster);
        caster.DetectSurfaces();
        return caster;
    }
    // The layer measured and kept as a saved site with its result label.
    RayCaster& SaveLayerSite()
    {
        RayCaster& caster = MeasureLayer();
        caster.SaveSite();
        caster.ShowResults(LayerBox());
        return caster;
    }

    static std::filesystem::path Documents()
    {
        return SB::FileSystem::GetAbsolutePath(SB::Path("RayCaster"), SB::Location::Documents);
    }
    std::string ReadExport(const std::string& extension)
    {
        if (!std::filesystem::is_directory(Documents()))
            return "(no folder)";
        for (const auto& entry : std::filesystem::directory_iterator(Documents()))
            if (entry.path().extension() == extension) {
                std::ifstream in(entry.path(), std::ios::binary);
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
        return "(none)";
    }

    // Owned by the core once set as its project.
    TestVoxelProject* m_project = nullptr;
    std::unique_ptr<SB::Shader> m_textProgram;
    int m_projects = 0;
    std::optional<std::string> m_oldHome =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    std::optional<std::string> m_oldHomeRoot = std::getenv("LUMIVOX_HOME_ROOT")
                                                   ? std::optional<std::string>(std::getenv("LUMIVOX_HOME_ROOT"))
                                                   : std::nullopt;
};

TEST_F(RayCasterProjectTest, MeasuresTheLayer)
{
    OpenLayer("cm");
    RayCaster& caster = MeasureLayer();

    EXPECT_NEAR(caster.GetSurfaceNormal().z, -1.0f, 1e-5f);
    EXPECT_NEAR(caster.GetAverageThickness(), 7.0f, 1e-4f);
    EXPECT_EQ(caster.GetLastLevelStep(), 0);
    // 16 x 16 project units at 1e-4 square metres each.
    EXPECT_NEAR(caster.GetCrossSectionArea(), 256e-4f, 1e-8f);

    // The sample spans p.x, p.y in [-6.4, 6.4] and p.z in [-3.5, 3.5]; its
    // middle band (distances 0.875 to 6.125 from the back) holds p.z in
    // [-2, 2]. The box holds every voxel of the layer.
    double band = 0, pores = 0, sum = 0;
    for (int z = 0; z < kLayerEdge; ++z)
        for (int y = 0; y < kLayerEdge; ++y)
            for (int x = 0; x < kLayerEdge; ++x) {
                const glm::ivec3 v(x, y, z), p = v - kLayerEdge / 2;
                if (IsLayer(v) && !IsPore(v))
                    sum += kLayerValue;
                if (std::abs(p.x) <= 6 && std::abs(p.y) <= 6 && std::abs(p.z) <= 2) {
                    ++band;
                    pores += IsPore(v) ? 1 : 0;
                }
            }
    EXPECT_DOUBLE_EQ(caster.GetGrayLevelSum(), sum);
    EXPECT_DOUBLE_EQ(caster.GetBandVoxelCount(), band);
    EXPECT_DOUBLE_EQ(caster.GetBandGrayLevelSum(), (band - pores) * kLayerValue);
    EXPECT_DOUBLE_EQ(caster.GetAverageGrayLevel(), (band - pores) * kLayerValue / band);
    EXPECT_FLOAT_EQ(caster.GetPorosity(), static_cast<float>(pores / band));
    EXPECT_EQ(caster.GetDirtyFlags(), (std::array<bool, 2>{true, true}));
}

TEST_F(RayCasterProjectTest, NoThicknessHitReportsZeros)
{
    OpenLayer("cm");
    RayCaster& caster = Caster();
    // A mirrored box (its z axis along +y) turns the front surface's mean
    // normal away from the back surface: every thickness cast misses.
    caster.SetTransform(glm::mat4(glm::vec4(8, 0, 0, 0), glm::vec4(0, 0, 8, 0), glm::vec4(0, 8, 0, 0),
                                  glm::vec4(0, 0, 0, 1)));
    FeedLayer(caster);
    caster.DetectSurfaces();
    for (const RaySurfaceRecord& record : caster.GetRayRecords())
        EXPECT_EQ(record.relativeThickness, -1.0f);
    EXPECT_EQ(caster.GetAverageThickness(), 0.0f);
    EXPECT_EQ(caster.GetBandVoxelCount(), 0.0);
    EXPECT_EQ(caster.GetAverageGrayLevel(), 0.0);
    EXPECT_EQ(caster.GetPorosity(), 0.0f);
}

// --- Results, sites and export ---------------------------------------------------

TEST_F(RayCasterProjectTest, ResultTextShowsTheUnitAsStored)
{
    struct Case {
        const char* unit;
        const char* thicknessLine;
        const char* weightUnit;
    };
    const Case cases[] = {
        {"\xCE\xBCm", "Average Thickness: 7.000000 \xCE\xBCm\n", " g/m\xC2\xB2\n"},
        {"", "Average Thickness: 7.000000 \n", " g/unknown unit\xC2\xB2\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        OpenLayer(c.unit);
        RayCaster& caster = MeasureLayer();
        const std::string text = caster.FormatResults();
        EXPECT_EQ(text.rfind(c.thicknessLine, 0), 0u) << text;
        EXPECT_NE(text.find(c.weightUnit), std::string::npos) << text;
        EXPECT_NE(text.find("\nAverage Porosity: "), std::string::npos) << text;
        EXPECT_EQ(text.substr(text.size() - 5), " g/cc");
    }
}

TEST_F(RayCasterProjectTest, SitesExportAsALatin1TableBesideAPicture)
{
    ScopedVertexArray vertexArray;
    // A name with a separator: it stays one column.
    OpenLayer("\xCE\xBCm", "layer, cut 1");
    RayCaster& caster = MeasureLayer();
    const glm::mat4 box = caster.GetTransform();
    const glm::ivec2 dpi = TextEngine::GetInstance().GetDPI();
    caster.SaveSite();
    caster.ShowResults(box);
    EXPECT_EQ(TextEngine::GetInstance().GetDPI(), dpi);
    EXPECT_FALSE(caster.IsSitePending());
    EXPECT_FALSE(caster.HasResults());
    ASSERT_EQ(caster.GetSites().size(), 1u);
    EXPECT_EQ(caster.GetSites().at(0).box, box);
    ASSERT_EQ(caster.GetResultLabels().size(), 1u);
    EXPECT_TRUE(caster.GetResultLabels()[0].texture);

    // Deleting restarts the table's numbering; the number labels go on.
    caster.DeleteSavedSites();
    caster.ClearResultLabels();
    EXPECT_EQ(m_core->Client().GetWorldState().Get<glm::mat4>(StateSync::GlobalBlock::RayCasterTransform),
              glm::mat4(1.0f));
    MeasureLayer();
    caster.SaveSite();
    caster.ShowResults(LayerBox());
    ASSERT_EQ(caster.GetNumberLabels().size(), 2u);
    EXPECT_EQ(caster.GetResultLabels().size(), 1u);
    ASSERT_EQ(caster.GetSites().size(), 1u);
    EXPECT_EQ(caster.GetSites().begin()->first, 0);

    caster.RequestExport();
    caster.ExportSites();
    EXPECT_EQ(m_core->GetLastHUDMessage(), (std::pair<std::string, int>{"Exported CSV", 2000}));
    std::ifstream expected(std::filesystem::path(LUMIVOX_DATA_DIR) / ".." / "tests" / "projects" / "data" / "RayCasterSites.csv",
                           std::ios::binary);
    ASSERT_TRUE(expected);
    std::stringstream want;
    want << expected.rdbuf();
    EXPECT_EQ(ReadExport(".csv"), want.str());

    // The picture: the capture manager hands it over, a pool job writes it.
    CaptureManager* capture = m_core->GetCaptureManager();
    ASSERT_TRUE(capture->GetIsThumbnailCapture());
    ASSERT_TRUE(capture->GetReciever());
    EXPECT_EQ(capture->GetReciever()->GetSize(), glm::ivec2(1024));
    EXPECT_TRUE(caster.IsExportPending());
    Raster picture = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(16, 16, 1));
    capture->GetReciever()->PushFrame(picture);
    EXPECT_FALSE(capture->GetIsThumbnailCapture());
    TaskManager::GetInstance().WaitUntilIdle();
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_FALSE(caster.IsExportPending());
    EXPECT_EQ(ReadExport(".png").substr(1, 3), "PNG");
}

// A request exports once through the updates: the table and the message at
// the first, nothing written again while the picture is awaited; the
// picture ends the export, or the end of the wait does (logged).
TEST_F(RayCasterProjectTest, AnExportRequestWritesItsTableOnceAndEnds)
{
    ScopedVertexArray vertexArray;
    OpenLayer("mm");
    RayCaster& caster = SaveLayerSite();
    CaptureManager* capture = m_core->GetCaptureManager();

    for (bool pictureComes : {true, false}) {
        SCOPED_TRACE(pictureComes ? "the picture comes" : "no picture comes");
        caster.RequestExport();
        m_project->Update(0.0f);
        EXPECT_NE(ReadExport(".csv").find("Site Number"), std::string::npos);
        EXPECT_EQ(m_core->GetLastHUDMessage().first, "Exported CSV");
        const std::shared_ptr<ICaptureReceiver> receiver = capture->GetReciever();
        ASSERT_TRUE(receiver);
        std::filesystem::remove_all(Documents());
        m_core->ShowHUDMessage("", 0);
        LogCapture log;
        const int waited = 3;
        for (int frame = 0; frame < waited; ++frame)
            m_project->Update(0.0f);
        EXPECT_EQ(ReadExport(".csv"), "(no folder)") << "the table is written once";
        EXPECT_EQ(m_core->GetLastHUDMessage().first, "");
        EXPECT_EQ(capture->GetReciever(), receiver);
        EXPECT_TRUE(caster.IsExportPending());
        if (pictureComes) {
            receiver->PushFrame(Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(16, 16, 1)));
            TaskManager::GetInstance().WaitUntilIdle();
            TaskManager::GetInstance().WaitUntilIdle();
            // The picture is written in the background: the next round
            // starts only once it is there, so that no writer of this round
            // is still at work in the folder.
            for (int wait = 0; wait < 500 && ReadExport(".png").substr(1, 3) != "PNG"; ++wait)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(ReadExport(".png").substr(1, 3), "PNG");
        } else {
            for (int frame = waited; frame < RayCaster::kMaxExportPictureFrames; ++frame)
                m_project->Update(0.0f);
            EXPECT_TRUE(log.Contains("no picture")) << log.Text();
            EXPECT_FALSE(capture->GetReciever());
            EXPECT_FALSE(capture->GetIsThumbnailCapture());
        }
        EXPECT_FALSE(caster.IsExportPending());
        std::filesystem::remove_all(Documents());
        m_project->Update(0.0f);
        EXPECT_EQ(ReadExport(".csv"), "(no folder)") << "an ended export writes nothing more";
    }
}

TEST_F(RayCasterProjectTest, WithoutSitesTheTableHoldsTheHeaderOnly)
{
    struct Case {
        const char* unit;
        const char* header;
    };
    const Case cases[] = {
        {"", "Filename, Site Number, Basis Weight (g/unknown unit), Average Thickness (Unknown Unit), Average "
             "Porosity, Volumetric Density (g/unknown unit), , Average Gray Level, Gray Level Sum, Cross-Sectional "
             "Area (Unknown Unit),Site Gray Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level "
             "Sum\n"},
        {"mm", "Filename, Site Number, Basis Weight (g/m\xB2), Average Thickness (mm), Average Porosity, Volumetric "
               "Density (g/cc), , Average Gray Level, Site Gray Level Sum, Cross-Sectional Area (m\xB2), Site Gray "
               "Level / Cross-Sectional Area, Sample Weight (g), Sample Gray Level Sum\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        OpenLayer(c.unit);
        EXPECT_EQ(Caster().FormatSiteTable(), c.header);
    }
}

// --- The per-frame update -------------------------------------------------------------

TEST_F(RayCasterProjectTest, AutoSaveWaitsForTheSharedSaveWhileFollowing)
{
    ScopedVertexArray vertexArray;
    struct Case {
        const char* name;
        int clientState;
        bool savedAtOnce;
        bool published; // the client learns of the save
    };
    const Case cases[] = {
        {"alone", 0, true, false},
        {"publishing", 3, true, true},
        {"following", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenLayer("mm");
        RecordingMultiplayerClient& client = m_core->Client();
        client.UpdateRayCasterTransform(LayerBox());
        client.EchoOutgoingUpdate();
        client.UpdateIsRayCasterSaved(false);
        client.EchoOutgoingUpdate();
        client.SetState(c.clientState);
        RayCaster& caster = Caster();
        caster.SetTransform(LayerBox());
        caster.SetSitePending(true);
        FeedLayer(caster);
        m_project->Update(0.0f);
        EXPECT_FALSE(caster.GetProfilesChanged());
        EXPECT_EQ(caster.GetSites().size(), c.savedAtOnce ? 1u : 0u);
        EXPECT_EQ(caster.GetResultLabels().size(), c.savedAtOnce ? 1u : 0u);
        EXPECT_EQ(caster.HasResults(), !c.savedAtOnce);
        client.EchoOutgoingUpdate();
        EXPECT_EQ(client.GetWorldState().Get<bool>(StateSync::GlobalBlock::IsRayCasterSaved), c.published);
        if (c.savedAtOnce) {
            EXPECT_NEAR(caster.GetSites().at(0).thickness, 7.0f, 1e-4f);
            continue;
        }
        // The shared box is the cast one: nothing is cast again; the shared
        // save is repeated here.
        EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
        client.UpdateIsRayCasterSaved(true);
        client.EchoOutgoingUpdate();
        m_project->Update(0.0f);
        ASSERT_EQ(caster.GetSites().size(), 1u);
        EXPECT_EQ(caster.GetSites().at(0).box, LayerBox());
        EXPECT_EQ(caster.GetResultLabels().size(), 1u);
        EXPECT_FALSE(caster.IsSitePending());
    }
}

TEST_F(RayCasterProjectTest, FollowingTheLastSiteCastsNothingAndTheIdentityClearsTheSites)
{
    ScopedVertexArray vertexArray;
    OpenLayer("mm");
    RayCaster& caster = SaveLayerSite();
    ASSERT_EQ(caster.GetSites().size(), 1u);

    RecordingMultiplayerClient& client = m_core->Client();
    client.SetState(2);
    client.UpdateRayCasterTransform(LayerBox());
    client.EchoOutgoingUpdate();
    m_project->Update(0.0f);
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
    EXPECT_FALSE(caster.IsSitePending());
    EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));

    client.UpdateRayCasterTransform(glm::mat4(1.0f));
    client.EchoOutgoingUpdate();
    m_project->Update(0.0f);
    EXPECT_TRUE(caster.GetSites().empty());
    EXPECT_TRUE(caster.GetResultLabels().empty());
    EXPECT_EQ(caster.GetNumberLabels().size(), 1u);
    // The next site is number 1 again.
    MeasureLayer();
    caster.SaveSite();
    EXPECT_EQ(caster.GetSites().begin()->first, 0);
}

TEST_F(RayCasterProjectTest, TheLaunchCastHappensOnlyWhenTheSettingIsOnAtTheFirstUpdate)
{
    OpenLayer("mm");
    m_project->Update(0.0f);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
    m_project->Update(0.0f);
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
    EXPECT_FALSE(Caster().IsSitePending());

    OpenLayer("mm");
    m_project->Update(0.0f);
    EXPECT_TRUE(m_project->GetOctree()->GetCastRaysRequested());
    EXPECT_TRUE(Caster().IsSitePending());
    // The entry face's centre sits at the data box's centre across and at
    // its half-depth along z.
    const Box data = m_project->GetTransformation()->GetBox();
    const glm::vec3 entry(Caster().GetTransform() * glm::vec4(0.0f, 1.0f, 0.0f, 1.0f));
    EXPECT_NEAR(glm::length(entry - glm::vec3((data.min.x + data.max.x) / 2.0f, (data.min.y + data.max.y) / 2.0f,
                                              (data.max.z - data.min.z) / 2.0f)),
                0.0f, 1e-4f);
    m_project->GetOctree()->RequestCastRays(false);
    m_project->Update(0.0f);
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
}

TEST_F(RayCasterProjectTest, FollowingGivesUpWhenThePassCannotComplete)
{
    ScopedVertexArray vertexArray;
    OpenLayer("mm", "layer", true);
    m_project->LoadFirstFrame();
    ConfigManager::SetIntVariable("maxLevel", 4);
    RecordingMultiplayerClient& client = m_core->Client();
    client.SetState(2);
    client.UpdateRayCasterTransform(LayerBox());
    client.EchoOutgoingUpdate();
    LogCapture log;
    m_project->Update(0.0f);
    EXPECT_TRUE(log.Contains("gave up following")) << log.Text();
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 4);
    EXPECT_FALSE(Caster().HasResults());
    ConfigManager::SetIntVariable("maxLevel", 0);
}

// A layer across the whole of a 64³ volume (voxels z 28 to 35), wide enough
// for the widened pass to see it on every ray.
class WideLayerProject : public PhantomProject {
public:
    explicit WideLayerProject(const std::filesystem::path& folder)
        : PhantomProject(0, 64, Phantom{glm::ivec3(0, 0, 28), glm::ivec3(64, 64, 36)}, "/nowhere/wide.vxg")
    {
        SetProjectPaths(folder, "wide", DatabasePlace::ProjectFolder);
        InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate());
        m_reserver.SetLimit(uint64_t(1) << 30);
    }
    MemoryReserver GetReserver() override { return m_reserver; }

private:
    MemoryReserver m_reserver;
};

// Casts followed from a shared session over the wide layer, through the
// driver's GPU pass.
class FollowedCastTest : public RayCasterProjectTest {
protected:
    // The wide layer opened as the current project, its first frame loaded,
    // and a client following a shared session.
    RecordingMultiplayerClient& OpenWideAndFollow()
    {
        std::filesystem::create_directories(m_folder / "wide");
        auto wide = std::make_shared<WideLayerProject>(m_folder / "wide");
        wide->SetPointer(wide);
        auto owned = std::make_unique<TestVoxelProject>(m_core.get(), false);
        m_project = owned.get();
        m_project->Init();
        m_project->Bind(ProjectIO::Project(wide), m_core.get());
        m_project->GetTransformation()->SetBox(Box{glm::vec3(-32.0f), glm::vec3(32.0f)});
        m_core->SetProject(std::move(owned));
        m_project->SetFoveated(false);
        m_project->LoadFirstFrame();
        ConfigManager::SetIntVariable("maxLevel", 0);
        RecordingMultiplayerClient& client = m_core->Client();
        client.SetState(2);
        return client;
    }
    // One update following the session's caster at the layer box.
    RayCaster& FollowLayerBox(RecordingMultiplayerClient& client)
    {
        client.UpdateRayCasterTransform(LayerBox());
        client.EchoOutgoingUpdate();
        m_project->Update(0.0f);
        return Caster();
    }
};

// One followed cast end to end: the driver loads the root, the GPU pass
// delivers the profiles of a widened grid, and the layer is measured.
TEST_F(FollowedCastTest, AFollowedCastRunsTheGpuPassAndMeasures)
{
    ScopedVertexArray vertexArray;
    RayCaster& caster = FollowLayerBox(OpenWideAndFollow());
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
    ASSERT_TRUE(caster.HasResults());
    EXPECT_TRUE(caster.IsSitePending());
    EXPECT_EQ(ConfigManager::GetIntVariable("maxLevel"), 0);
    // The widened grid of 13 + 24 rays was cropped back to the user's box.
    EXPECT_EQ(caster.GetTransform(), LayerBox());
    EXPECT_EQ(caster.GetRayRecords().size(), 13u * 13u);
    // The layer's eight voxels, give or take the sampling of the pass.
    EXPECT_NEAR(caster.GetAverageThickness(), 8.0f, 1.0f);
    EXPECT_NEAR(caster.GetSurfaceNormal().z, -1.0f, 0.01f);
}

// A followed cast whose pass is refused for its storage size fails in the
// open: logged, nothing measured from the profiles of the cast before, the
// caster left unwidened; the next shared box is followed and measured.
TEST_F(FollowedCastTest, ARefusedPassFailsAndTheNextFollowWorks)
{
    ScopedVertexArray vertexArray;
    RecordingMultiplayerClient& client = OpenWideAndFollow();
    RayCaster& caster = FollowLayerBox(client);
    ASSERT_TRUE(caster.HasResults());

    // 90 voxels across: a widened grid of 168 rays a side, each of the most
    // intervals, needs more words than a storage block holds.
    const glm::mat4 wide(glm::vec4(90, 0, 0, 0), glm::vec4(0, 0, 90, 0), glm::vec4(0, -90, 0, 0),
                         glm::vec4(0, 0, 0, 1));
    client.UpdateRayCasterTransform(wide);
    client.EchoOutgoingUpdate();
    {
        LogCapture log;
        m_project->Update(0.0f);
        EXPECT_TRUE(log.Contains("storage block")) << log.Text();
        EXPECT_TRUE(log.Contains("could not follow")) << log.Text();
    }
    EXPECT_FALSE(m_project->GetOctree()->GetCastRaysRequested());
    EXPECT_FALSE(caster.HasResults()) << "no measurement from the cast before";
    EXPECT_FALSE(caster.IsSitePending());
    EXPECT_FALSE(caster.GetReprojectPending());
    EXPECT_EQ(caster.GetTransform(), wide);
    {
        // The refused box is not cast again every frame.
        LogCapture log;
        m_project->Update(0.0f);
        EXPECT_FALSE(log.Contains("could not follow")) << log.Text();
    }

    FollowLayerBox(client);
    ASSERT_TRUE(caster.HasResults());
    EXPECT_EQ(caster.GetTransform(), LayerBox());
    EXPECT_EQ(caster.GetRayRecords().size(), 13u * 13u);
    EXPECT_NEAR(caster.GetAverageThickness(), 8.0f, 1.0f);
}

// Saved sites are told apart by the box of the last one only: a shared box
// equal to an earlier site's is cast again.
TEST_F(FollowedCastTest, OnlyTheLastSavedSitesBoxIsNotCastAgain)
{
    ScopedVertexArray vertexArray;
    RecordingMultiplayerClient& client = OpenWideAndFollow();
    RayCaster& caster = Caster();
    const glm::mat4 earlier = LayerBox();
    const glm::mat4 last = glm::translate(glm::mat4(1.0f), glm::vec3(4.0f, 0.0f, 0.0f)) * LayerBox();
    for (const glm::mat4& box : {earlier, last}) {
        caster.SetTransform(box);
        caster.SetSitePending(true);
        caster.SaveSite();
    }
    ASSERT_EQ(caster.GetSites().size(), 2u);

    client.UpdateRayCasterTransform(last);
    client.EchoOutgoingUpdate();
    m_project->Update(0.0f);
    EXPECT_FALSE(caster.HasResults()) << "the last site's box was cast again";
    EXPECT_EQ(caster.GetTransform(), glm::mat4(0.0f));

    client.UpdateRayCasterTransform(earlier);
    client.EchoOutgoingUpdate();
    m_project->Update(0.0f);
    EXPECT_TRUE(caster.HasResults()) << "an earlier site's box was not cast";
    EXPECT_EQ(caster.GetTransform(), earlier);
    EXPECT_EQ(caster.GetSites().size(), 2u);
}

// The launch cast's box: a cross-section as wide as the smaller half extent
// across the data box and as deep as its half depth, whatever the box's
// proportions.
TEST_F(RayCasterProjectTest, TheLaunchCastBoxTakesItsSizeFromTheDataBox)
{
    OpenLayer("mm");
    ITransformation& placement = *m_project->GetTransformation();
    placement.SetBox(Box{glm::vec3(-16.0f, -12.0f, -5.0f), glm::vec3(16.0f, 12.0f, 5.0f)});
    ConfigManager::SetBoolVariable("rayCastOnLaunch", true);
    m_project->Update(0.0f);
    m_project->GetOctree()->RequestCastRays(false);
    ConfigManager::SetBoolVariable("rayCastOnLaunch", false);

    const Box data = placement.GetBox();
    const glm::vec3 half = 0.5f * placement.GetScale() * placement.GetVoxelScale() * (data.max - data.min);
    const float w = std::min(half.x, half.y);
    glm::mat4 p = glm::mat4(glm::vec4(1, 0, 0, 0), glm::vec4(0, 0, 1, 0), glm::vec4(0, -1, 0, 0), glm::vec4(0, 0, 0, 1)) *
                  placement.GetInverseCorrectedTransform() * placement.GetRotation();
    // Only the axes matter here; the entry point is held above.
    p[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    const glm::mat4 box = Caster().GetTransform();
    const glm::vec3 axes[3] = {glm::vec3(w, 0.0f, 0.0f), glm::vec3(0.0f, half.z, 0.0f), glm::vec3(0.0f, 0.0f, w)};
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const glm::vec3 expected(p * glm::vec4(axes[axis], 0.0f));
        EXPECT_NEAR(glm::length(glm::vec3(box[axis]) - expected), 0.0f, 1e-4f * glm::length(expected));
    }
    // Across and along differ, so neither can stand in for the other.
    ASSERT_GT(std::abs(w - half.z), 0.1f * w);
}

// --- Drawing ----------------------------------------------------------------------

// What the caster draws, as a user sees it: the project's front renderer (the
// rays, the sites, the labels) or the application's (the caster) drawn into
// a 64 x 64 target from (0, -0.1, 0) along +y with z up, 90 degrees wide, so
// that a point (x, 0, z) lands on pixel (32 + 320 x, 32 + 320 z).
class RayCasterDrawTest : public RayCasterProjectTest {
protected:
    static constexpr int kSize = 64;

    void SetUp() override
    {
        RayCasterProjectTest::SetUp();
        if (HasFatalFailure())
            return;
        m_vertexArray = std::make_unique<ScopedVertexArray>();
        ASSERT_EQ(m_target.Init(kSize, kSize, true, false, true, false), 0);
        LookAlongY(m_camera);
        m_camera.SetNearFar(0.001f, 10.0f);
        m_camera.SetPosition(glm::vec3(0.0f, -0.1f, 0.0f));
        m_camera.UpdateProjection();
        OpenLayer("mm");
    }
    void TearDown() override
    {
        m_target.Unbind();
        m_vertexArray.reset();
        RayCasterProjectTest::TearDown();
    }

    // Draws and empties `renderer`.
    std::vector<uint8_t> Picture(GeometryRenderer& renderer)
    {
        std::vector<uint8_t> pixels = DrawIntoTarget(m_target, kSize, renderer, m_camera);
        renderer.Clear(false);
        m_target.Unbind();
        // The renderer leaves depth testing, blending and culling on, which
        // would keep the label texts of a later test in this context blank.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        return pixels;
    }
    GeometryRenderer& Front() { return *m_project->GetGrFront(); }
    glm::ivec2 PixelOf(const glm::vec3& point) const
    {
        const glm::vec4 clip = *m_camera.GetProjectionMatrix() * *m_camera.GetViewMatrix() * glm::vec4(point, 1.0f);
        const glm::vec2 ndc = glm::vec2(clip) / clip.w;
        return glm::ivec2(glm::floor((ndc * 0.5f + 0.5f) * static_cast<float>(kSize)));
    }
    static glm::ivec3 Pixel(const std::vector<uint8_t>& pixels, int x, int y)
    {
        const uint8_t* p = &pixels[static_cast<size_t>((y * kSize + x) * 4)];
        return glm::ivec3(p[0], p[1], p[2]);
    }
    // The brightest pixel within `radius` of `at`.
    static glm::ivec3 BrightestNear(const std::vector<uint8_t>& pixels, glm::ivec2 at, int radius = 1)
    {
        glm::ivec3 best(0);
        for (int y = std::max(0, at.y - radius); y <= std::min(kSize - 1, at.y + radius); ++y)
            for (int x = std::max(0, at.x - radius); x <= std::min(kSize - 1, at.x + radius); ++x) {
                const glm::ivec3 c = Pixel(pixels, x, y);
                if (c.r + c.g + c.b > best.r + best.g + best.b)
                    best = c;
            }
        return best;
    }
    // Pixels within `radius` of `at` that are lit and grey: the caster's
    // marks (lit spheres, dim in this light) against the coloured edges.
    static int CountGreyNear(const std::vector<uint8_t>& pixels, glm::ivec2 at, int radius = 2)
    {
        int count = 0;
        for (int y = std::max(0, at.y - radius); y <= std::min(kSize - 1, at.y + radius); ++y)
            for (int x = std::max(0, at.x - radius); x <= std::min(kSize - 1, at.x + radius); ++x) {
                const glm::ivec3 c = Pixel(pixels, x, y);
                if (c.r > 0 && c.r == c.g && c.g == c.b)
                    ++count;
            }
        return count;
    }
    static int CountLit(const std::vector<uint8_t>& pixels)
    {
        int count = 0;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const glm::ivec3 c = Pixel(pixels, x, y);
                if (c.r + c.g + c.b > 60)
                    ++count;
            }
        return count;
    }
    // Which channels of a colour are on (above 150) and off (below 90).
    static std::string Channels(const glm::ivec3& c)
    {
        std::string text;
        for (int i = 0; i < 3; ++i)
            text += c[i] > 150 ? '+' : c[i] < 90 ? '-' : '?';
        return text;
    }

    SB::FBO m_target;
    SB::Camera m_camera;
    std::unique_ptr<ScopedVertexArray> m_vertexArray;
};

// A saved site's box as the update draws it: every corner in the colour of
// its signs, red for +x, green for +y, blue for +z.
TEST_F(RayCasterDrawTest, SavedSiteCornersShowTheirSignsColours)
{
    RayCaster& caster = Caster();
    caster.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.03f)));
    caster.SetSitePending(true);
    caster.SaveSite();
    caster.Update(0.0f);
    const std::vector<uint8_t> pixels = Picture(Front());

    struct Corner {
        glm::vec3 signs;
        const char* channels;
    };
    // The near face (y = -1) frames the far one (y = +1) in the picture.
    const Corner corners[] = {
        {{1, -1, 1}, "+-+"}, {{1, -1, -1}, "+--"}, {{-1, -1, 1}, "--+"},
        {{1, 1, -1}, "++-"}, {{-1, 1, 1}, "-++"}, {{1, 1, 1}, "+++"},
    };
    for (const Corner& corner : corners) {
        SCOPED_TRACE(testing::Message() << corner.signs.x << ", " << corner.signs.y << ", " << corner.signs.z);
        EXPECT_EQ(Channels(BrightestNear(pixels, PixelOf(0.03f * corner.signs))), corner.channels);
    }
}

// Rays are drawn from their front surface along the mean normal by their
// thickness, coloured from dark red (relative thickness 0) to light yellow
// (1); a ray whose thickness cast missed (-1) is not drawn.
TEST_F(RayCasterDrawTest, RaysOfEveryMeasuredThicknessAreDrawnAndMissedOnesAreNot)
{
    RayCaster& caster = Caster();
    caster.SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.05f, 1.0f, 0.05f)));
    // Fronts at z = -0.03 and x = -0.03, 0, 0.03; each 0.06 long upwards.
    caster.SetRaySurfaces({{0.0f, 0.06f, 1.0f}, {0.0f, 0.06f, 0.0f}, {0.0f, 0.06f, -1.0f}},
                          {{-0.6f, -0.6f}, {0.0f, -0.6f}, {0.6f, -0.6f}}, glm::vec3(0.0f, 0.0f, 1.0f));
    caster.DrawRays();
    const std::vector<uint8_t> pixels = Picture(Front());

    // The target holds linear light: a colour component of 127 reads about
    // 55, one of 63 about 12.
    const glm::ivec3 full = BrightestNear(pixels, PixelOf({-0.03f, 0.0f, 0.02f}));
    EXPECT_EQ(Channels(full), "++-") << "the ray of relative thickness 1";
    EXPECT_GT(full.b, 35);
    const glm::ivec3 none = BrightestNear(pixels, PixelOf({0.0f, 0.0f, 0.02f}));
    EXPECT_GT(none.r, 6) << "the ray of relative thickness 0";
    EXPECT_LT(none.g + none.b, 4);
    EXPECT_EQ(BrightestNear(pixels, PixelOf({0.03f, 0.0f, 0.0f}), 3), glm::ivec3(0)) << "the missed ray";
    // Each drawn ray reaches its thickness and no further.
    EXPECT_EQ(BrightestNear(pixels, PixelOf({-0.03f, 0.0f, 0.04f}), 0), glm::ivec3(0));
}

// The caster itself, through the project's placement: its box's edges, and
// grey marks at the corners of the depth window.
TEST_F(RayCasterDrawTest, TheCasterMarksTheDepthWindowInsideItsBox)
{
    RayCaster& caster = Caster();
    // In world space the box's ray axis (y) runs along x, its x axis away
    // from the viewer and its z axis up.
    const glm::mat4 world(glm::vec4(0, 0.03f, 0, 0), glm::vec4(0.03f, 0, 0, 0), glm::vec4(0, 0, 0.03f, 0),
                          glm::vec4(0, 0, 0, 1));
    const glm::mat4 box = glm::inverse(m_project->GetTransformation()->GetCorrectedTransform()) * world;
    GeometryRenderer& renderer = *m_core->GetGeometryRenderer();
    const auto at = [&](float x, float y, float z) { return PixelOf(glm::vec3(world * glm::vec4(x, y, z, 1.0f))); };

    caster.SetDistanceThresholds({0.4f, 1.0f});
    caster.DrawCaster(box, nullptr);
    const std::vector<uint8_t> pixels = Picture(renderer);
    // The window's near end lies at box depth 1 - 2 x 0.4, nowhere else.
    for (float x : {-1.0f, 1.0f})
        for (float z : {-1.0f, 1.0f}) {
            SCOPED_TRACE(testing::Message() << x << ", " << z);
            EXPECT_GE(CountGreyNear(pixels, at(x, 0.2f, z), 1), 2);
            for (float depth : {0.6f, -0.2f})
                EXPECT_EQ(CountGreyNear(pixels, at(x, depth, z), 1), 0) << depth;
        }
    // Between them the box's edges in their corners' colours: the top edge
    // nearest the viewer runs from blue (-y) to cyan (+y), the bottom one
    // furthest away from red to yellow (a quarter of the way: little green
    // in linear light).
    EXPECT_EQ(Channels(BrightestNear(pixels, at(-1.0f, -0.5f, 1.0f))), "--+");
    EXPECT_EQ(Channels(BrightestNear(pixels, at(1.0f, -0.5f, -1.0f))), "+--");
}

// The result label beside its box, and while an export is pending the
// number label in its place at twice the size: each centred on the point
// beside the box's corner, T + Y + 1.3 (X + Z), one texture pixel as large
// as 0.001 (0.002) of the placement's scale over its normalising scale.
TEST_F(RayCasterDrawTest, LabelsStandBesideTheirBoxCornerAtTheirSize)
{
    // Labels are large: seen from further away.
    m_camera.SetNearFar(0.1f, 100.0f);
    RayCaster& caster = MeasureLayer();
    // A box whose label point is the origin.
    const glm::mat4 box(glm::vec4(3, 0, 0, 0), glm::vec4(0, 3, 0, 0), glm::vec4(0, 0, 3, 0),
                        glm::vec4(-3.9f, -3.0f, -3.9f, 1.0f));
    caster.ShowResults(box);
    ITransformation& placement = *m_project->GetTransformation();

    struct Case {
        const char* name;
        bool exporting;
        float factor;
        // From this far a point (x, 0, z) lands on pixel (32 + 32 x / d,
        // 32 + 32 z / d).
        float distance;
    };
    for (const Case& c : {Case{"result", false, 0.001f, 6.0f}, Case{"number", true, 0.002f, 2.5f}}) {
        SCOPED_TRACE(c.name);
        m_camera.SetPosition(glm::vec3(0.0f, -c.distance, 0.0f));
        m_camera.UpdateProjection();
        const float unit = placement.GetScale() / placement.GetNormalizingScale() * 32.0f / c.distance;
        if (c.exporting)
            caster.RequestExport();
        caster.DrawLabels(&Front());
        const std::vector<uint8_t> pixels = Picture(Front());
        glm::ivec2 low(kSize), high(-1);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const glm::ivec3 colour = Pixel(pixels, x, y);
                if (colour.r + colour.g + colour.b > 60) {
                    low = glm::min(low, glm::ivec2(x, y));
                    high = glm::max(high, glm::ivec2(x, y));
                }
            }
        ASSERT_GE(high.x, 0) << "nothing drawn";
        const RayCasterLabel& label = c.exporting ? caster.GetNumberLabels().back() : caster.GetResultLabels().back();
        const glm::vec2 expected = glm::vec2(label.pixelSize) * c.factor * unit;
        const glm::vec2 drawn = glm::vec2(high - low + 1);
        const glm::vec2 centre = glm::vec2(low + high + 1) * 0.5f;
        // The text fills much of its texture (a lone "1" less of its width).
        EXPECT_GT(drawn.x, 0.4f * expected.x);
        EXPECT_LE(drawn.x, expected.x + 1.0f);
        EXPECT_GT(drawn.y, 0.55f * expected.y);
        EXPECT_LE(drawn.y, expected.y + 1.0f);
        EXPECT_NEAR(centre.x, 32.0f, 2.0f);
        EXPECT_NEAR(centre.y, 32.0f, 2.0f);
    }
}

TEST(RayCasterFonts, TheShippedFontsHaveTheLabelStyles)
{
    std::ifstream fonts(std::filesystem::path(LUMIVOX_DATA_DIR) / "fonts" / "fonts.xml");
    std::stringstream text;
    text << fonts.rdbuf();
    for (const char* style : {"Small", "Medium"})
        EXPECT_NE(text.str().find(std::string("<style name=\"") + style + "\""), std::string::npos) << style;
}

} // namespace
