// The Sholl analysis of SWCManager: the sphere count, the crossings table
// written to the documents folder, and the picture asked of the capture.
#include "SkeletonTestSupport.h"

#include "skeletons/SkeletonHost.h"

#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"

#include <cmath>
#include <filesystem>
#include <limits>

using namespace SkeletonTest;
namespace fs = std::filesystem;

namespace {

// Records what the analysis asks of the capture; the picture's "PNG" is
// its width as text, so the written file shows what was resized.
class RecordingCapture : public ISkeletonCapture {
public:
    void SetPictureReceiver(const glm::ivec2& size, PictureCallback callback) override
    {
        receiverSize = size;
        receiver = std::move(callback);
    }
    void SetIsThumbnailCapture(bool on) override { thumbnail = on; }
    Raster Resize(const Raster& picture, const glm::ivec2& size) const override
    {
        resizedTo = size;
        return picture;
    }
    std::vector<uint8_t> EncodePNG(const Raster& picture) const override
    {
        const std::string text = "png " + std::to_string(picture.GetSize().x);
        return std::vector<uint8_t>(text.begin(), text.end());
    }

    // Delivers a picture once, as the capture manager does: the receiver
    // goes with it (it holds this capture).
    void Take(Raster picture)
    {
        PictureCallback taken = std::move(receiver);
        receiver = nullptr;
        taken(std::move(picture));
    }
    // A receiver never called: let go of it, and so of this capture.
    void Drop() { receiver = nullptr; }

    glm::ivec2 receiverSize{0};
    PictureCallback receiver;
    bool thumbnail = false;
    mutable glm::ivec2 resizedTo{0};
};

// Vertices along x at the given distances from the first (the origin),
// joined in a chain; returns their ids.
std::vector<int64_t> Chain(SWCManager& manager, const std::vector<float>& along, float y = 0.0f)
{
    std::vector<int64_t> ids;
    for (float x : along) {
        glm::vec3 p(x, y, 0.0f);
        ids.push_back(manager.InsertPoint(p, 1.0f, 0));
        if (ids.size() > 1)
            manager.InsertEdge(ids.back(), ids[ids.size() - 2]);
    }
    return ids;
}

// The Sholl files in the documents folder of the redirected home.
class ShollFiles : public ::testing::Test {
protected:
    fs::path Documents() const { return SB::FileSystem::GetAbsolutePath("", SB::Location::Documents); }
    std::vector<fs::path> Files(const std::string& extension) const
    {
        std::vector<fs::path> found;
        if (fs::is_directory(Documents()))
            for (const auto& entry : fs::directory_iterator(Documents()))
                if (entry.path().extension() == extension && entry.path().filename().string().rfind("sholl_", 0) == 0)
                    found.push_back(entry.path());
        return found;
    }
    // The one table written, or "" when there is not exactly one.
    std::string OnlyTable() const
    {
        const std::vector<fs::path> tables = Files(".csv");
        EXPECT_EQ(tables.size(), 1u);
        return tables.size() == 1 ? ReadFile(tables[0]) : std::string();
    }
    void Clean() const
    {
        for (const fs::path& file : Files(".csv"))
            fs::remove_all(file);
    }

    LumivoxTest::TempDir m_dir;
    LumivoxTest::ScopedEnv m_home{"LUMIVOX_HOME_ROOT", (m_dir.Path() / "home").string()};
};

} // namespace

// With r = 10 and the origin at 0, one table per skeleton: the spheres
// crossed, the total, and the length of the origin's component only.
TEST_F(ShollFiles, CrossingsAndLengthOfTheOriginsComponent)
{
    struct Row {
        const char* name;
        std::vector<float> chain;  // the origin's component, from the origin
        std::vector<float> other;  // another component at y = 50
        const char* units;
        const char* table;
    };
    const Row rows[] = {
        {"an edge from 5 to 25 crosses spheres 1 and 2", {0, 5, 25}, {}, "um",
         "# Dendrite Length: 25.000000um\r\n# Total Intersections: 2\r\n"
         "Sphere Number, Radius (um), Intersection Count\r\n"
         "1, 10.00, 1\r\n2, 20.00, 1\r\n3, 30.00, 0\r\n"},
        {"an edge from 0 to 15 crosses sphere 1", {0, 15}, {}, "um",
         "# Dendrite Length: 15.000000um\r\n# Total Intersections: 1\r\n"
         "Sphere Number, Radius (um), Intersection Count\r\n"
         "1, 10.00, 1\r\n2, 20.00, 0\r\n"},
        {"an edge from 12 to 18 adds only its length", {0, 12, 18}, {}, "um",
         "# Dendrite Length: 18.000000um\r\n# Total Intersections: 1\r\n"
         "Sphere Number, Radius (um), Intersection Count\r\n"
         "1, 10.00, 1\r\n2, 20.00, 0\r\n"},
        {"other components count for nothing, empty units", {0, 15}, {5, 25, 45}, "",
         "# Dendrite Length: 15.000000\r\n# Total Intersections: 1\r\n"
         "Sphere Number, Radius (units), Intersection Count\r\n"
         "1, 10.00, 1\r\n2, 20.00, 0\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SWCManager manager;
        const std::vector<int64_t> ids = Chain(manager, row.chain);
        Chain(manager, row.other, 50.0f);
        manager.SetShollOrigin(ids.front());
        manager.SetShollRadius(10.0f);
        manager.ComputeShollAnalysis(row.units, nullptr);
        EXPECT_EQ(OnlyTable(), row.table);
        Clean();
    }
}

TEST_F(ShollFiles, SphereCountsAndRadiiThatDrawNoSphere)
{
    struct Row {
        const char* name;
        float farthest;
        float r;
        int32_t count;
        float radiusAfter;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const Row rows[] = {
        {"125 spheres are allowed", 1250.0f, 10.0f, 125, 10.0f},
        {"126 spheres are too many", 1250.5f, 10.0f, 0, 0.0f},
        {"131 spheres are too many", 1300.5f, 10.0f, 0, 0.0f},
        {"a tiny radius is too many, not an overflow", 1300.5f, 1e-30f, 0, 0.0f},
        {"zero", 30.0f, 0.0f, 0, 0.0f},
        {"negative", 30.0f, -10.0f, 0, -10.0f},
        {"infinite", 30.0f, inf, 0, inf},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SWCManager manager;
        const std::vector<int64_t> ids = Chain(manager, {0.0f, row.farthest});
        manager.SetShollOrigin(ids.front());
        manager.SetShollRadius(row.r);
        EXPECT_EQ(manager.GetShollCount(), row.count);
        EXPECT_EQ(manager.GetShollRadius(), row.radiusAfter);
    }
    SWCManager manager;
    const std::vector<int64_t> ids = Chain(manager, {0.0f, 30.0f});
    manager.SetShollOrigin(ids.front());
    manager.SetShollRadius(nan);
    EXPECT_EQ(manager.GetShollCount(), 0);
    // An origin that is no vertex, or one not joined yet, has no component.
    glm::vec3 p(0.0f);
    manager.SetShollOrigin(manager.InsertPoint(p, 1.0f, 0));
    manager.SetShollRadius(10.0f);
    EXPECT_EQ(manager.GetShollCount(), 0);
    manager.SetShollOrigin(999);
    manager.SetShollRadius(10.0f);
    EXPECT_EQ(manager.GetShollCount(), 0);
    EXPECT_EQ(manager.GetShollOrigin().id, 0);
    EXPECT_EQ(manager.GetShollOrigin().x, 0.0);
}

// A quick analysis releases with r still 0, and a new origin keeps the old
// count: rows stop at the count and nothing is divided by 0.
TEST_F(ShollFiles, NoSpheresAtRadiusZeroAndNoneBeyondAStaleCount)
{
    SWCManager manager;
    const std::vector<int64_t> near = Chain(manager, {0, 15});
    const std::vector<int64_t> far = Chain(manager, {0, 95}, 100.0f);
    manager.SetShollOrigin(near.front());
    manager.SetShollRadius(0.0f);
    manager.ComputeShollAnalysis("um", nullptr);
    EXPECT_EQ(OnlyTable(), "# Dendrite Length: 15.000000um\r\n# Total Intersections: 0\r\n"
                           "Sphere Number, Radius (um), Intersection Count\r\n");
    Clean();

    manager.SetShollRadius(10.0f); // 2 spheres about the near chain's origin
    manager.SetShollOrigin(far.front());
    manager.ComputeShollAnalysis("um", nullptr);
    EXPECT_EQ(OnlyTable(), "# Dendrite Length: 95.000000um\r\n# Total Intersections: 2\r\n"
                           "Sphere Number, Radius (um), Intersection Count\r\n"
                           "1, 10.00, 1\r\n2, 20.00, 1\r\n");
}

TEST_F(ShollFiles, ThePictureIsAskedForAndWrittenByAPoolJob)
{
    SWCManager manager;
    const std::vector<int64_t> ids = Chain(manager, {0, 15});
    manager.SetShollOrigin(ids.front());
    manager.SetShollRadius(10.0f);
    auto capture = std::make_shared<RecordingCapture>();
    manager.ComputeShollAnalysis("um", capture);
    EXPECT_EQ(capture->receiverSize, glm::ivec2(1024, 1024));
    EXPECT_TRUE(capture->thumbnail);
    ASSERT_TRUE(capture->receiver);
    EXPECT_TRUE(Files(".png").empty()); // not before the picture is taken

    capture->Take(Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(640, 480, 1)));
    EXPECT_FALSE(capture->thumbnail);
    TaskManager::GetInstance().WaitUntilIdle();
    EXPECT_EQ(capture->resizedTo, glm::ivec2(1024, 1024));
    const std::vector<fs::path> pictures = Files(".png");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(ReadFile(pictures[0]), "png 640");
    // Named like the table.
    const std::vector<fs::path> tables = Files(".csv");
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(pictures[0].stem(), tables[0].stem());
}

// A table that cannot be opened is reported by name and left out; the
// picture is still taken. Folders named like the next few seconds' tables
// stand in the way.
TEST_F(ShollFiles, ATableThatCannotBeOpenedIsLoggedAndThePictureStillTaken)
{
    SWCManager manager;
    const std::vector<int64_t> ids = Chain(manager, {0, 15});
    manager.SetShollOrigin(ids.front());
    manager.SetShollRadius(10.0f);
    const std::time_t now = std::time(nullptr);
    for (std::time_t t = now; t < now + 5; ++t) {
        std::tm local{};
        localtime_r(&t, &local);
        char name[64];
        std::strftime(name, sizeof(name), "sholl_%Y-%m-%d_%H-%M-%S.csv", &local);
        fs::create_directories(Documents() / name);
    }
    auto capture = std::make_shared<RecordingCapture>();
    LumivoxTest::LogCapture log;
    manager.ComputeShollAnalysis("um", capture);
    EXPECT_TRUE(log.Contains("sholl_")) << log.Text();
    EXPECT_TRUE(log.Contains(".csv")) << log.Text();
    for (const fs::path& table : Files(".csv"))
        EXPECT_TRUE(fs::is_directory(table)) << table;
    EXPECT_TRUE(capture->thumbnail);
    EXPECT_TRUE(capture->receiver);
    capture->Drop();
}

// Without an origin component nothing is written and no picture asked for.
TEST_F(ShollFiles, AnOriginWithoutAComponentYieldsNothing)
{
    SWCManager manager;
    Chain(manager, {0, 15});
    glm::vec3 p(3.0f);
    manager.SetShollOrigin(manager.InsertPoint(p, 1.0f, 0));
    auto capture = std::make_shared<RecordingCapture>();
    manager.ComputeShollAnalysis("um", capture);
    EXPECT_TRUE(Files(".csv").empty());
    EXPECT_FALSE(capture->receiver);
}
