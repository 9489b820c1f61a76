// The ROI manager: the box and its editing, the saved ROIs and their
// records, the masks under the software renderer, the session steps of its
// update and its background jobs on its own pool.
#include "annotations/ROIManager.h"

#include "annotations/AnnotationsTestSupport.h"
#include "volumerender/OctreeTestSupport.h"

#include "meshes/MeshSet.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/UserCoordinateFrameTransformation.h"

#include "render/GeometryRenderer.h"

#include "collision/CollisionModel.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"
#include "foundation/TaskManager.h"

#include "support/GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Meta = ROIManager::RoiMeta;

// Reduces a list to its ids in list order, so that a test can compare membership and order in one
// step.
std::vector<int> Ids(const ROIManager::RoiMetaList& list)
{
    std::vector<int> ids;
    for (const Meta& meta : list)
        ids.push_back(meta.id);
    return ids;
}

// A core with an attached project beside the main one.
class TwoProjectCore : public OctreeTest::TestCore {
public:
    // Gives the attached project a driver slot of its own, so a test can tell which project a
    // manager acts on.
    OctreeTest::TestProjectHost attached;
    IVolumeRenderProject* GetAttachedProject() override { return &attached; }
};

// The host as the manager sees it: one renderer and one mesh set for every
// project, a scripted session, and the calls it received.
class RecordingRoiHost : public IROIHost {
public:
    // Null until the GL fixture sets it; tests without GL run their managers with no dense
    // renderer.
    std::shared_ptr<DenseVoxelRenderer> renderer;
    MeshSet meshes{nullptr, false};
    bool session = false;
    // Stands for the state of the session: UpdateROI writes it and GetSessionRoi reads it. A test
    // assigns it directly to play a change made by another participant, and reads it to see what
    // the manager published.
    SessionRoi shared;
    std::vector<MaskStroke> strokes;
    bool capturing = false;
    // Names of the received calls in order, so calls.back() tells which one came last.
    std::vector<std::string> calls;

    std::shared_ptr<DenseVoxelRenderer> GetDenseRenderer(IVolumeRenderProject*) override { return renderer; }
    MeshSet* GetMeshSet(IVolumeRenderProject*) override { return &meshes; }
    std::string GetProjectUnit(IVolumeRenderProject*) override { return "um"; }
    void ClearMaskStatisticsPlot(IVolumeRenderProject*) override { calls.push_back("ClearMaskStatisticsPlot"); }
    ICountingPointProject* GetMainCountingProject() override { return nullptr; }
    LabelTextureFactory* GetLabelTextureFactory() override { return nullptr; }
    bool IsSessionActive() override { return session; }
    void UpdateROI(const glm::vec3& min, const glm::vec3& max, bool saved, bool overlap) override
    {
        shared = {min, max, saved, overlap};
        calls.push_back("UpdateROI");
    }
    void UpdateShaderVariant(int, bool) override { calls.push_back("UpdateShaderVariant"); }
    SessionRoi GetSessionRoi() override { return shared; }
    // Hands the strokes over and leaves the vector empty, so that each stroke is delivered once.
    std::vector<MaskStroke> TakeMaskStrokes() override { return std::exchange(strokes, {}); }
    bool GetIsCapturing() override { return capturing; }
    void StoreWorldStateInCurrentKeyFrame() override { calls.push_back("KeyFrame"); }
};

// A manager of the main project, whose bounding box is [0, 10]^3, with a
// project database and (in the GL tests) a volume renderer.
class ROIManagerFixture {
protected:
    // Message boxes are answered with "cancel" and their texts collected, so a failing save can be
    // checked without a dialog. The handler captures this object, which is why the destructor has
    // to remove it.
    ROIManagerFixture()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_reports.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
        m_transformation.SetBox({glm::vec3(0.0f), glm::vec3(10.0f)});
        m_core.main.transformation = &m_transformation;
        // The core holds plain pointers to members of this fixture. A derived fixture may replace
        // the driver in its SetUp.
        m_core.main.driver = &m_driver;
        m_db.SetPath(m_dir / "meta");
        // The ASSERT macros cannot be used in a constructor, so a database that fails to open is
        // recorded as a failure and construction goes on.
        EXPECT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    // The handler and the demo mode are global. Both are reset here, so that a test that stops
    // early does not pass them on to the next one.
    ~ROIManagerFixture()
    {
        SB::SetMessageBoxHandler({});
        ConfigManager::SetBoolVariable("demoMode", false);
    }

    // Makes a manager of the main project (false) working on the test database. Records a test
    // wants in the ROI list are put there before this call.
    std::unique_ptr<ROIManager> Make()
    {
        auto manager = std::make_unique<ROIManager>(&m_core, false, &m_host);
        manager->InjectDB(m_db);
        return manager;
    }
    // Turns a plain record name into the key for the current experiment, which the accessor's raw
    // reads and writes in these tests take.
    std::string Key(const std::string& name) const
    {
        std::string key;
        m_db.ExperimentKey(name, key);
        return key;
    }
    // Looks for the record itself, since a typed read with a fallback value could not tell an
    // absent record from a stored default.
    bool Has(const std::string& name) const
    {
        std::string value;
        return m_db.GetRaw(Key(name), value);
    }
    // Writes the box as given, that is, in voxel units. Where no voxel size is stored, the manager
    // reads the same numbers back as model space.
    void PutMeta(const Meta& meta) { m_db.PutRoiMetaRecord(Key(ProjectIO::RoiMetaKey(meta.id)), meta); }

    // Members are destroyed in reverse order, so the folder outlives the database in it, and the
    // transformation and driver outlive the core that points to them.
    LumivoxTest::TempDir m_dir;
    ProjectIO::DBAccessor m_db;
    UserCoordinateFrameTransformation m_transformation;
    OctreeDriver m_driver;
    TwoProjectCore m_core;
    RecordingRoiHost m_host;
    std::vector<std::string> m_reports;
};

// For tests that need no GL context. The base constructor has already set a driver, and SetUp
// replaces it because the drivers declared here do not exist yet when that constructor runs.
class ROIManagerTest : public ::testing::Test, protected ROIManagerFixture {
protected:
    void SetUp() override
    {
        m_core.main.driver = &m_mainDriver;
        m_core.attached.driver = &m_attachedDriver;
    }

    // Drivers bound to no project: a save finds no record there, reports it
    // and clears the flag at once, without GL.
    OctreeDriver m_mainDriver;
    // A second driver beside the main one: whichever busy flag is cleared shows which project a
    // save reached.
    OctreeDriver m_attachedDriver;
};

TEST_F(ROIManagerTest, ASaveReachesOnlyTheOwnProjectsDriver)
{
    ROIManager main(&m_core, false);
    ROIManager attached(&m_core, true);
    // Both flags start as busy, so a cleared flag proves that the driver was reached. After the
    // attached manager's save the main flag must still be set.
    m_mainDriver.SetMaskSaveBusy(true);
    m_attachedDriver.SetMaskSaveBusy(true);

    attached.SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_FALSE(m_attachedDriver.GetMaskSaveBusy());
    EXPECT_TRUE(m_mainDriver.GetMaskSaveBusy());
    main.SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_FALSE(m_mainDriver.GetMaskSaveBusy());
    // Neither driver has a project, so each of the two saves ends in one message box.
    EXPECT_EQ(m_reports.size(), 2u);
}

TEST_F(ROIManagerTest, WithoutADriverNothingIsSaved)
{
    m_core.main.driver = nullptr;
    m_mainDriver.SetMaskSaveBusy(true);
    // Covers both ways of having no driver: a core whose project has none, and no core at all.
    // Either call must return without a message.
    ROIManager(&m_core, false).SaveMaskBlock(3, glm::ivec3(8));
    ROIManager(nullptr, false).SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_TRUE(m_mainDriver.GetMaskSaveBusy());
    EXPECT_TRUE(m_reports.empty());
}

// --- Ids and records -----------------------------------------------------------------

TEST_F(ROIManagerTest, StoredIdsGiveTheListOrderAndTheNextIds)
{
    // Ordinary ROIs have positive ids and overlap ROIs negative ones. The list holds the positive
    // ids ascending, then the negative ones descending. The next ids go one beyond the extremes
    // and do not fill gaps: for 2, 1, -1, -3 they are 3 and -4, although -2 is free.
    struct Case {
        std::vector<int> stored;
        std::vector<int> order;
        int next;
        int nextOverlap;
    };
    const Case cases[] = {
        {{}, {}, 1, -1},
        {{3, -2}, {3, -2}, 4, -3},
        {{2, 1, -1, -3}, {1, 2, -1, -3}, 3, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.stored));
        // Removes the records of the previous case, which the new manager would otherwise list as
        // well.
        m_db.DeletePrefix(ProjectIO::Keys::kRoiMeta);
        for (int id : c.stored)
            PutMeta({id, glm::vec3(1.0f), glm::vec3(2.0f)});
        auto manager = Make();
        EXPECT_EQ(Ids(manager->GetRoiList()), c.order);
        EXPECT_EQ(manager->GetROICount(), static_cast<int>(c.stored.size()));
        EXPECT_EQ(manager->GetNextRoiID(), c.next);
        EXPECT_EQ(manager->GetNextOverlapRoiID(), c.nextOverlap);
    }
}

TEST_F(ROIManagerTest, ASavedBoxIsStoredInVoxelUnitsAndModelSpaceAndSelected)
{
    // A different voxel size on each axis makes a missing or swapped conversion visible.
    m_db.PutVec3(ProjectIO::Keys::kVoxelSize, glm::vec3(2.0f, 4.0f, 1.0f));
    auto manager = Make();

    // An all-zero box: nothing written, no id taken.
    manager->SaveRoiMeta(false);
    EXPECT_TRUE(manager->GetRoiList().empty());
    // The refused save must not use up an id, so the first real save below still gets 1.
    EXPECT_EQ(manager->GetNextRoiID(), 1);
    EXPECT_FALSE(Has(ProjectIO::RoiMinKey(1)));

    // Divided by the voxel size (2, 4, 1), the minimum (2, 4, 1) becomes (1, 1, 1) and the maximum
    // (6, 8, 3) becomes (3, 2, 3); these are the numbers expected in the metadata record.
    manager->SetRoiBB(glm::vec3(2.0f, 4.0f, 1.0f), glm::vec3(6.0f, 8.0f, 3.0f), true);
    manager->SaveRoiMeta(false);
    manager->SaveRoiMeta(true);
    EXPECT_EQ(Ids(manager->GetRoiList()), (std::vector<int>{1, -1}));
    // Each save selects the ROI it made, so the overlap ROI saved last is the selected one.
    EXPECT_EQ(manager->GetSelectedRoiID(), -1);
    EXPECT_EQ(m_db.GetRoiMetaRecord(Key(ProjectIO::RoiMetaKey(1))),
              (Meta{1, glm::vec3(1.0f, 1.0f, 1.0f), glm::vec3(3.0f, 2.0f, 3.0f)}));
    // The separate minimum and maximum records keep model space, unlike the metadata record, which
    // holds voxel units.
    EXPECT_EQ(m_db.GetVec3(Key(ProjectIO::RoiMaxKey(-1))), glm::vec3(6.0f, 8.0f, 3.0f));
    EXPECT_EQ(m_host.shared.saved, true);
    EXPECT_EQ(m_host.shared.overlap, true);

    // Read back the list holds model space again.
    auto reopened = Make();
    ASSERT_EQ(reopened->GetRoiList().size(), 2u);
    // Reading multiplies by the voxel size again: (3, 2, 3) times (2, 4, 1) is (6, 8, 3).
    EXPECT_EQ(reopened->GetRoiList()[0].maximum, glm::vec3(6.0f, 8.0f, 3.0f));

    // Demo mode keeps the "roiMeta" record out; erasing an unlisted id
    // deletes nothing; erasing keeps the box records.
    ConfigManager::SetBoolVariable("demoMode", true);
    manager->SaveRoiMeta(false);
    EXPECT_FALSE(Has(ProjectIO::RoiMetaKey(2)));
    EXPECT_TRUE(Has(ProjectIO::RoiMinKey(2)));
    ConfigManager::SetBoolVariable("demoMode", false);
    manager->EraseROI(7, false);
    // The ROI saved in demo mode is listed although it has no metadata record, so the ids are now
    // 1, 2 and -1.
    EXPECT_EQ(manager->GetROICount(), 3);
    manager->EraseROI(1, false);
    EXPECT_EQ(Ids(manager->GetRoiList()), (std::vector<int>{2, -1}));
    EXPECT_FALSE(Has(ProjectIO::RoiMetaKey(1)));
    EXPECT_TRUE(Has(ProjectIO::RoiMinKey(1)));
}

// --- The box -------------------------------------------------------------------------

TEST_F(ROIManagerTest, TheBoxStaysInsideTheProjectWhereverItIsDragged)
{
    auto manager = Make();
    GeometryRenderer renderer(0);
    // The two points need not be ordered. On x, 8 and -3 are sorted to -3..8 and clamped to 0..8;
    // on z, 2..12 is cut to 2..10.
    manager->SetRoiBB(glm::vec3(8.0f, 2.0f, 2.0f), glm::vec3(-3.0f, 6.0f, 12.0f), true);
    EXPECT_EQ(manager->GetMin(), glm::vec3(0.0f, 2.0f, 2.0f));
    EXPECT_EQ(manager->GetMax(), glm::vec3(8.0f, 6.0f, 10.0f));
    EXPECT_EQ(manager->GetROIDimensions(), glm::vec3(8.0f, 4.0f, 8.0f));
    manager->Update(&renderer, &m_core.main);
    ASSERT_EQ(manager->GetRoiCorners().size(), 8u);
    // The bits of a corner index pick the faces: 4 is the upper x, 2 the upper y, 1 the upper z.
    // Corner 5 = 4 + 1 therefore lies at the maximum of x and z and the minimum of y.
    EXPECT_EQ(manager->GetRoiCorners()[5], glm::vec3(8.0f, 2.0f, 10.0f));
    ASSERT_EQ(manager->GetRoiEdges().size(), 12u);
    EXPECT_EQ(manager->GetRoiEdges()[3].second, manager->GetRoiCorners()[6]);

    // Corner 4 (x from the maximum) dragged below min.x becomes corner 0,
    // beyond the project: the caller's vector is clamped.
    manager->HighlightCorner(4);
    glm::vec3 position(-5.0f, 1.0f, 3.0f);
    manager->DragCorner(position);
    EXPECT_EQ(position, glm::vec3(0.0f, 1.0f, 3.0f));
    EXPECT_EQ(manager->GetHighlightedCornerIndex(), 0);
    // The corner moves just the three faces that meet in it. The y and z minima follow to 1 and 3
    // while their maxima stay at 6 and 10, and x is left without extent because both of its ends
    // are now at 0.
    EXPECT_EQ(manager->GetMin(), glm::vec3(0.0f, 1.0f, 3.0f));
    EXPECT_EQ(manager->GetMax(), glm::vec3(0.0f, 6.0f, 10.0f));

    // An edge drag moves the whole box, kept inside: edge 3 joins corners 7
    // and 6 (upper y and x faces, along z).
    manager->SetRoiBB(glm::vec3(2.0f), glm::vec3(6.0f), true);
    manager->Update(&renderer, &m_core.main);
    glm::vec3 unchanged(20.0f);
    // With no edge highlighted, the drag must leave the box alone, however far away the position
    // is.
    manager->DragEdge(unchanged);
    EXPECT_EQ(manager->GetMin(), glm::vec3(2.0f)) << "no edge highlighted";
    manager->HighlightEdge(3);
    // Edge 3 has its midpoint at (6, 6, 4). The drag asks for +24 in x, but only +4 fits below 10;
    // in y it asks for -5, but the box can go down by just 2; z stays. The box moves by (4, -2,
    // 0), and the caller's vector receives the midpoint actually reached, (10, 4, 4).
    glm::vec3 target(30.0f, 1.0f, 4.0f);
    manager->DragEdge(target);
    EXPECT_EQ(target, glm::vec3(10.0f, 4.0f, 4.0f));
    EXPECT_EQ(manager->GetMin(), glm::vec3(6.0f, 0.0f, 2.0f));
    EXPECT_EQ(manager->GetMax(), glm::vec3(10.0f, 4.0f, 6.0f));
}

TEST_F(ROIManagerTest, ValidityLimitAndDataSizeTexts)
{
    auto manager = Make();
    struct Case {
        float extent;
        bool show;
        bool valid;
    };
    // The x and y extents are 3 throughout, so the z extent decides: 1.5 is too small for a shown
    // box and 2 is enough. A hidden box counts as valid even at 0.5.
    for (const Case& c : {Case{1.5f, true, false}, Case{2.0f, true, true}, Case{0.5f, false, true}}) {
        manager->SetRoiBB(glm::vec3(1.0f), glm::vec3(4.0f, 4.0f, 1.0f + c.extent), c.show);
        EXPECT_EQ(manager->IsRoiValid(), c.valid) << c.extent << " shown " << c.show;
    }

    // The driver's maximum level is 0: nothing to limit.
    manager->SetRoiBB(glm::vec3(1.0f), glm::vec3(9.0f), true);
    manager->LimitRoiForFixedResolutionLevel();
    EXPECT_EQ(manager->GetMin(), glm::vec3(1.0f));
    EXPECT_EQ(manager->GetMax(), glm::vec3(9.0f));

    // Units step by 1000 and change once the value exceeds 1000: 1000 bytes are still printed as
    // bytes, while 1001 become 1.001 and print as 1.00 KB.
    const std::pair<uint64_t, const char*> sizes[] = {
        {1000, "1000.00  B"}, {1001, "1.00  KB"}, {1500, "1.50  KB"}, {2500000000ull, "2.50  GB"},
        {1000000000001ull, "1.00  TB"},
    };
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(ROIManager::ConvertROIDataSizeToString(bytes), text) << bytes;
}

TEST_F(ROIManagerTest, TheUndoStackIgnoresEmptySameAndRepeatedPairs)
{
    // The undo stack needs neither a core nor a host.
    ROIManager manager(nullptr, false);
    EXPECT_EQ(manager.PopUndoIdPair(), std::make_pair(0, 0));
    manager.PushUndoIdPair({3, 5});
    // In turn: a pair containing id 0, a pair that changes nothing, and a repeat of the pair on
    // top. None may add an entry.
    for (const auto& ignored : {std::make_pair(0, 5), std::make_pair(4, 4), std::make_pair(3, 5)})
        manager.PushUndoIdPair(ignored);
    // The same ids the other way round are a different step and are kept. Pairs come back last in,
    // first out, and an exhausted stack gives (0, 0).
    manager.PushUndoIdPair({5, 3});
    EXPECT_EQ(manager.PopUndoIdPair(), std::make_pair(5, 3));
    EXPECT_EQ(manager.PopUndoIdPair(), std::make_pair(3, 5));
    EXPECT_EQ(manager.PopUndoIdPair(), std::make_pair(0, 0));
}

// --- Thresholding ----------------------------------------------------------------------

class ThresholdMaskTest : public LumivoxTest::AnnotationDatabaseTest {
protected:
    // A 4 x 2 x 1 R8 raster holding `values`.
    static Raster R8(std::vector<uint8_t> values)
    {
        // Rows are copied one at a time through their own pointers, so the helper does not depend
        // on how the raster lays out its rows in memory.
        Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 2, 1));
        for (int y = 0; y < 2; ++y)
            std::memcpy(raster.GetScanLinePtr(y, 0), values.data() + 4 * y, 4);
        return raster;
    }
    static std::vector<uint8_t> Values(const Raster& raster)
    {
        std::vector<uint8_t> values(8);
        for (int y = 0; y < 2; ++y)
            std::memcpy(values.data() + 4 * y, raster.GetScanLinePtr(y, 0), 4);
        return values;
    }
    // The threshold is found in two steps: one record names the active renderer, and the setting
    // is stored under that name. Both are written here so that the lookup succeeds.
    void SetThreshold(const std::string& value)
    {
        m_db.PutSerializedString(Key(ProjectIO::Keys::kActiveRenderer), "Volume");
        m_db.PutSerializedString(Key(ProjectIO::RenderSettingKey("Volume", "u_threshold")), value);
    }
};

TEST_F(ThresholdMaskTest, LabelsOutsideTheActiveRendersThresholdAreCleared)
{
    // Each voxel has its own label, so the result shows exactly which ones were cleared. The data
    // values 93 and 94 lie on either side of the lower bound, and 255 lies on the upper one.
    const Raster mask = R8({1, 2, 3, 4, 5, 6, 7, 8});
    const Raster data = R8({0, 93, 94, 200, 255, 10, 100, 94});
    // No record: the mask as it was.
    EXPECT_EQ(Values(ROIManager::ThresholdMask(mask, data, m_db)), Values(mask));

    // exp(-1) x 255 = 93.8 up to exp(0) x 255.
    SetThreshold("-1 0");
    // 0, 93 and 10 are below 93.8, so labels 1, 2 and 6 are cleared. 94 is just above the bound,
    // and 255 equals the upper bound, which belongs to the range.
    EXPECT_EQ(Values(ROIManager::ThresholdMask(mask, data, m_db)), (std::vector<uint8_t>{0, 0, 3, 4, 5, 0, 7, 8}));
    EXPECT_EQ(Values(mask), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "the caller's raster is untouched";

    struct Case {
        const char* threshold;
        Raster data;
        const char* logged;
    };
    // Inputs that cannot be applied: one number, a second word that is no number, a raster with
    // half the rows, and one of another data type. Each must log its reason and return the mask as
    // it was.
    const Case unchanged[] = {
        {"-1", data, "does not hold two numbers"},
        {"-1 zero", data, "does not hold two numbers"},
        {"-1 0", Raster::ConstructEmpty(Raster::R8, glm::ivec3(4, 1, 1)), "does not match the mask"},
        {"-1 0", Raster::ConstructEmpty(Raster::R16, glm::ivec3(4, 2, 1)), "does not match the mask"},
    };
    for (const Case& c : unchanged) {
        SCOPED_TRACE(c.threshold);
        SetThreshold(c.threshold);
        // A new capture for each case, so that a message from an earlier case cannot satisfy the
        // check.
        LumivoxTest::LogCapture log;
        EXPECT_EQ(Values(ROIManager::ThresholdMask(mask, c.data, m_db)), Values(mask));
        EXPECT_TRUE(log.Contains(c.logged)) << log.Text();
    }
}

// --- Masks and jobs under the software renderer -------------------------------------------

class ROIManagerGLTest : public LumivoxTest::GLTest, protected ROIManagerFixture {
protected:
    // The GL context has to exist before the renderer is made. The mask is 4 voxels wide on each
    // axis, the size of the rasters built by Counting.
    void SetUp() override
    {
        LumivoxTest::GLTest::SetUp();
        m_host.renderer = std::make_shared<DenseVoxelRenderer>();
        m_host.renderer->SetMaskSize(glm::ivec3(4));
    }
    void TearDown() override
    {
        // The renderer is released while the GL context still exists, so its GL objects can be
        // freed.
        m_host.renderer.reset();
        LumivoxTest::GLTest::TearDown();
    }

    // A 4^3 R16 raster with voxel i holding `first` + i.
    static Raster Counting(uint16_t first)
    {
        // Consecutive values make every voxel distinct. With x running fastest, voxel (x, y, z)
        // holds first + x + 4y + 16z, so a swapped axis or a shifted read gives a wrong number.
        Raster raster = Raster::ConstructEmpty(Raster::R16, glm::ivec3(4));
        for (uint16_t i = 0; i < 64; ++i) {
            const uint16_t value = static_cast<uint16_t>(first + i);
            std::memcpy(raster.GetData() + 2 * i, &value, 2);
        }
        return raster;
    }
    static uint16_t At(const Raster& raster, int x, int y, int z)
    {
        uint16_t value = 0;
        std::memcpy(&value, raster.GetScanLinePtr(y, z) + 2 * x, 2);
        return value;
    }
    // An empty 4^3 raster when there is no record.
    Raster StoredMask(int id) const
    {
        return m_db.GetRaster(Key(ProjectIO::RoiMaskKey(id)), Raster::ConstructEmpty(Raster::R16, glm::ivec3(4)));
    }
    // Runs the pool's queued jobs, then their completions.
    static void Finish(ROIManager& manager)
    {
        // The order matters: a worker is started for jobs held back by Start(0), the jobs run to
        // their end, and then their completions run on the calling thread, which has the GL
        // context.
        manager.GetTaskManager().Start(1);
        manager.GetTaskManager().WaitUntilIdle();
        manager.GetTaskManager().ProcessMainThreadTasks();
    }
};

TEST_F(ROIManagerGLTest, AnOldR8MaskIsSelectedAsR16AndTheRoiStaysListed)
{
    PutMeta({2, glm::vec3(1.0f), glm::vec3(5.0f)});
    // Four labelled voxels on the diagonal of a mask stored with 8 bits per voxel; all others stay
    // 0.
    Raster old = Raster::ConstructEmpty(Raster::R8, glm::ivec3(4));
    for (int i = 0; i < 4; ++i)
        old.GetScanLinePtr(i, i)[i] = static_cast<uint8_t>(200 + i);
    m_db.PutRaster(Key(ProjectIO::RoiMaskKey(2)), old);
    auto manager = Make();

    manager->SelectRoiByID(2);
    EXPECT_TRUE(manager->GetLocked());
    EXPECT_EQ(manager->GetMin(), glm::vec3(1.0f));
    const Raster& mask = *m_host.renderer->GetMaskRaster();
    ASSERT_EQ(mask.GetDataType(), Raster::R16);
    // The labels are widened, not rescaled: 200 stays 200 in the 16-bit raster.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(At(mask, i, i, i), 200 + i);
    EXPECT_EQ(At(mask, 1, 0, 0), 0);
    EXPECT_TRUE(m_host.renderer->GetHasRoiMask());
    // Selecting the ROI also rewrites the record as R16, so the conversion does not have to be
    // repeated on the next selection.
    const Raster stored = StoredMask(2);
    EXPECT_EQ(stored.GetDataType(), Raster::R16);
    EXPECT_EQ(At(stored, 3, 3, 3), 203);
    EXPECT_EQ(Ids(manager->GetRoiList()), (std::vector<int>{2}));
    EXPECT_TRUE(m_host.meshes.GetRoiFit().tested) << "the meshes were fitted to the box";
    EXPECT_EQ(m_host.meshes.GetRoiFit().max, glm::vec3(5.0f));
    EXPECT_EQ(m_host.calls.back(), "ClearMaskStatisticsPlot");

    // It can still be deleted; deselecting empties the box.
    manager->SelectRoiByID(0);
    EXPECT_FALSE(manager->GetLocked());
    EXPECT_EQ(manager->GetMax(), glm::vec3(0.0f));
    manager->EraseROI(2, false);
    EXPECT_TRUE(manager->GetRoiList().empty());
    EXPECT_FALSE(Has(ProjectIO::RoiMaskKey(2)));
}

TEST_F(ROIManagerGLTest, AMaskSaveWritesTheMaskAndKeyOfWhenItWasQueued)
{
    for (int id : {1, 2})
        PutMeta({id, glm::vec3(1.0f), glm::vec3(5.0f)});
    // ROI 2 has a stored mask of its own, starting at 500, so a save written under the wrong key
    // would be noticed.
    m_db.PutRaster(Key(ProjectIO::RoiMaskKey(2)), Counting(500));
    auto manager = Make();
    manager->GetTaskManager().Start(0); // jobs wait until Finish

    // ROI 1 painted: the texture holds what the read-back takes.
    manager->SelectRoiByID(1);
    *m_host.renderer->GetMaskRaster() = Counting(100);
    m_host.renderer->ResetMask(true);
    // Without this flag the save would remove the record instead of writing it, as the end of this
    // test shows.
    m_host.renderer->SetHasRoiMask(true);
    LumivoxTest::LogCapture log;
    manager->SaveRoiMask(true);
    // A job that is queued but not yet started already counts as running.
    ASSERT_TRUE(manager->GetHasRunningTasks()) << log.Text();
    // Another ROI is selected before the job runs.
    manager->SelectRoiByID(2);
    // Selecting may have marked the menus dirty. With the flags cleared here, the two true values
    // expected below have to come from the job's completion.
    manager->SetAreMenusDirty(false, false);
    Finish(*manager);

    // Voxel (3, 2, 1) of the raster that starts at 100: 100 + 3 + 8 + 16 = 127, the mask of ROI 1
    // although ROI 2 is selected by now.
    EXPECT_EQ(At(StoredMask(1), 3, 2, 1), 100 + 3 + 2 * 4 + 16);
    EXPECT_EQ(At(StoredMask(2), 0, 0, 0), 500) << "the other ROI's mask is untouched";
    EXPECT_FALSE(manager->GetHasRunningTasks());
    EXPECT_EQ(manager->GetAreMenusDirty(), std::make_pair(true, true));
    EXPECT_TRUE(log.Contains("Saving mask raster from a sub-thread."));
    EXPECT_TRUE(log.Contains("Mask raster saved."));

    // A texture that does not fill the raster is not read back.
    m_host.renderer->SetMaskSize(glm::ivec3(8));
    // The mask texture is now 8 voxels wide while the raster assigned next is 4 wide, so their
    // sizes disagree when the save compares them.
    m_host.renderer->ResetMask(false);
    *m_host.renderer->GetMaskRaster() = Counting(7);
    manager->SaveRoiMask(false);
    Finish(*manager);
    EXPECT_TRUE(log.Contains("does not match the mask raster"));
    // The refused save concerned ROI 2, the selected one, and its earlier record must still be
    // there.
    EXPECT_EQ(At(StoredMask(2), 0, 0, 0), 500);

    // Without a mask the record goes.
    m_host.renderer->SetHasRoiMask(false);
    // The record is gone when the call returns; no job has to finish first.
    manager->SaveRoiMask(false);
    EXPECT_FALSE(Has(ProjectIO::RoiMaskKey(2)));
}

// A closed box mesh, 12 triangles, from `lo` to `hi`.
void BuildBox(SB::CollisionModel& model, const glm::vec3& lo, const glm::vec3& hi)
{
    // Vertex i takes the upper bound on an axis when that bit of i is set, with bit 0 for x.
    // Vertex 5 is thus upper x, lower y, upper z. This is the reverse of the ROI corner numbering,
    // where the highest bit stands for x.
    std::vector<float> vertices;
    for (int i = 0; i < 8; ++i)
        for (int axis = 0; axis < 3; ++axis)
            vertices.push_back((i >> axis) & 1 ? hi[axis] : lo[axis]);
    // Two triangles for each of the six faces, 36 indices in all, in the order lower and upper z,
    // lower and upper y, lower and upper x.
    std::vector<int32_t> indices = {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                    2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5};
    ASSERT_TRUE(model.Build(vertices, indices));
}

TEST_F(ROIManagerGLTest, AMeshBecomesAMaskAndASavedLockedRoi)
{
    SB::CollisionModel mesh;
    BuildBox(mesh, glm::vec3(0.5f, 0.5f, 1.5f), glm::vec3(2.5f, 3.5f, 2.5f));
    auto manager = Make();
    // The id set here is the label written into the voxels the mesh covers.
    manager->SetMaskID(9);
    // With no worker the first job stays pending, so the second MeshToMask call meets one that is
    // certain to be unfinished.
    manager->GetTaskManager().Start(0);
    const ROIManager::aabbf roi{glm::vec3(2.0f), glm::vec3(6.0f)};
    const ROIManager::aabbf project{glm::vec3(0.0f), glm::vec3(10.0f)};
    manager->MeshToMask(roi, project, glm::mat4(1.0f), m_host.renderer, &mesh);
    manager->MeshToMask(roi, project, glm::mat4(1.0f), m_host.renderer, &mesh); // ignored
    Finish(*manager);

    const Raster& mask = *m_host.renderer->GetMaskRaster();
    int inside = 0;
    for (int z = 0; z < 4; ++z)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // With the identity matrix the labelled voxels are those whose indices lie inside
                // the mesh box: 1 and 2 between 0.5 and 2.5 on x, 1 to 3 between 0.5 and 3.5 on y,
                // and 2 between 1.5 and 2.5 on z. That makes 2 x 3 x 1 = 6.
                const bool expected = x >= 1 && x <= 2 && y >= 1 && y <= 3 && z == 2;
                EXPECT_EQ(At(mask, x, y, z), expected ? 9 : 0) << x << " " << y << " " << z;
                inside += expected;
            }
    EXPECT_EQ(inside, 6);
    EXPECT_TRUE(manager->GetLocked());
    // One ROI, not two: the ignored second call left no further entry. The completion saves the
    // box it was given and selects it.
    EXPECT_EQ(Ids(manager->GetRoiList()), (std::vector<int>{1}));
    EXPECT_EQ(manager->GetSelectedRoiID(), 1);
    EXPECT_EQ(manager->GetMax(), glm::vec3(6.0f));
    EXPECT_FALSE(manager->GetHasRunningTasks());
}

TEST_F(ROIManagerGLTest, DestructionDropsAQueuedJobWithoutItsCompletion)
{
    // The job receives a plain pointer to the mesh, so the mesh is declared before the manager and
    // outlives it.
    SB::CollisionModel mesh;
    BuildBox(mesh, glm::vec3(0.5f), glm::vec3(2.5f));
    auto manager = Make();
    manager->GetTaskManager().Start(0);
    manager->MeshToMask({glm::vec3(1.0f), glm::vec3(2.0f)}, {glm::vec3(0.0f), glm::vec3(10.0f)}, glm::mat4(1.0f),
                        m_host.renderer, &mesh);
    // Destroys the manager while its job is still queued. The completion would save the box as ROI
    // 1, so an absent minimum record shows that it did not run.
    manager.reset();
    EXPECT_FALSE(Has(ProjectIO::RoiMinKey(1))) << "the completion never ran";
}

// --- Per frame -------------------------------------------------------------------------

TEST_F(ROIManagerGLTest, TheSessionsBoxAndStrokesAreTakenOver)
{
    auto manager = Make();
    m_host.session = true;
    // Set directly on the host, as if another participant had drawn a box. The manager has none
    // yet and has to adopt it.
    m_host.shared = {glm::vec3(1.0f), glm::vec3(3.0f, 4.0f, 5.0f), false, false};
    MaskStroke stroke;
    stroke.positionAndRadius = glm::vec4(1.0f, 2.0f, 3.0f, 0.5f);
    stroke.flags = 7;
    m_host.strokes = {stroke, stroke};
    // Without a geometry renderer the box cannot be drawn, but the session steps of the update
    // still have to run.
    manager->Update(nullptr, &m_core.main);

    EXPECT_EQ(manager->GetMin(), glm::vec3(1.0f));
    EXPECT_EQ(manager->GetMax(), glm::vec3(3.0f, 4.0f, 5.0f));
    // A box received from the session is switched on as well as copied.
    EXPECT_TRUE(manager->GetShowRoi());
    EXPECT_TRUE(manager->GetIsRoiDrawn());
    // The strokes went from the host into the renderer's queue, and the host's list is empty, so a
    // second update cannot apply them again.
    EXPECT_TRUE(m_host.renderer->HasQueuedMaskOperations());
    EXPECT_TRUE(m_host.strokes.empty());
    EXPECT_TRUE(m_host.meshes.GetRoiFit().tested) << "the meshes were fitted to the shown box";
    EXPECT_EQ(m_host.meshes.GetRoiFit().max, glm::vec3(3.0f, 4.0f, 5.0f));

    // A local change is published instead of followed, and recorded in the
    // key frame.
    manager->SetRoiBB(glm::vec3(2.0f), glm::vec3(6.0f), true);
    manager->SetPerformRoi(true);
    manager->Update(nullptr, &m_core.main);
    // The session still held (3, 4, 5) when the update began. Following it would have undone the
    // local edit; instead the session now holds the new maximum.
    EXPECT_EQ(m_host.shared.max, glm::vec3(6.0f));
    EXPECT_EQ(m_host.calls.back(), "KeyFrame");

    // The session drops the box: it is hidden and no longer drawn.
    m_host.shared = {};
    // The shared box was reset to its default just before, and with no local change pending the
    // manager follows the session again.
    manager->Update(nullptr, &m_core.main);
    EXPECT_FALSE(manager->GetShowRoi());
    EXPECT_FALSE(manager->GetIsRoiDrawn());
}

TEST_F(ROIManagerGLTest, TheBoxIsNotDrawnWhileAKeyFrameCaptureRuns)
{
    auto manager = Make();
    GeometryRenderer renderer(0);
    manager->SetRoiBB(glm::vec3(2.0f), glm::vec3(6.0f), true);
    manager->HighlightCorner(3);
    manager->Update(&renderer, &m_core.main);
    // Eight corners and twelve edge midpoints, the highlighted one larger.
    ASSERT_GE(renderer.GetVertices().size(), 20u);
    // The markers are the last 20 vertices, corners before edge midpoints, so markers[3] is the
    // highlighted corner 3 and markers[4] an ordinary one.
    const GlowVertex* markers = renderer.GetVertices().data() + renderer.GetVertices().size() - 20;
    EXPECT_EQ(markers[3].size, 0.0075f);
    EXPECT_EQ(markers[4].size, 0.005f);

    m_host.capturing = true;
    // The first update's vertices are removed, so that anything found afterwards was added during
    // the capture.
    renderer.Clear(false);
    manager->Update(&renderer, &m_core.main);
    EXPECT_TRUE(renderer.GetVertices().empty());
    // A capture also drops the highlight and the corner list, so no handle of the hidden box stays
    // selected.
    EXPECT_EQ(manager->GetHighlightedCornerIndex(), -1);
    EXPECT_TRUE(manager->GetRoiCorners().empty());
}

} // namespace
