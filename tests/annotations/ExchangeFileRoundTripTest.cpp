// Every exchange file the annotation managers write reads back to the points
// it was written from, and writes out again byte for byte, on a project of
// thin anisotropic voxels and odd dimensions, in the project's own frame and
// in a frame of voxels from the corner, whether or not the database and the
// frame agree on the voxel size.
#include "annotations/CountingPointManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"
#include "annotations/detail/FilePoints.h"

#include "AnnotationsTestSupport.h"

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using ProjectIO::CoordinateFrame;
namespace Keys = ProjectIO::Keys;

// Voxels from the volume's centre, as the database keeps them: the centre, the
// two outermost corners and points with fractions that no decimal writes
// exactly.
const std::vector<glm::vec3> kPlaced = {
    {0.0f, 0.0f, 0.0f},     {-16.5f, -20.5f, -12.5f}, {16.5f, 20.5f, 12.5f},
    {3.25f, -7.1f, 0.37f},  {0.013f, 11.9f, -4.44f},  {-0.0001f, 0.3333333f, 9.87654f},
};

class ExchangeFileRoundTripTest : public LumivoxTest::AnnotationDatabaseTest {
protected:
    const glm::vec3 m_voxelSize{0.26f, 0.26f, 0.29f};
    const glm::vec3 m_extent{33.0f, 41.0f, 25.0f};

    template <typename Manager>
    Manager Loaded()
    {
        Manager manager;
        manager.InjectDB(m_db);
        return manager;
    }
};

// One exchange format: how its points are placed in the database, written,
// read back, and found again among the stored records.
struct Format {
    const char* name;
    const char* fileName;
    // Stores kPlaced in the current experiment.
    std::function<void()> place;
    std::function<bool(const SB::Path&, const CoordinateFrame&)> dump;
    std::function<bool(const SB::Path&, const CoordinateFrame&)> ingest;
    // Every point stored in the current experiment.
    std::function<std::vector<glm::vec3>()> stored;
};

std::vector<glm::vec3> Sorted(std::vector<glm::vec3> points)
{
    std::sort(points.begin(), points.end(), [](const glm::vec3& a, const glm::vec3& b) {
        return std::lexicographical_compare(&a.x, &a.x + 3, &b.x, &b.x + 3);
    });
    return points;
}

class ExchangeFormats : public ExchangeFileRoundTripTest {
protected:
    using FileCall = std::function<bool(const SB::Path&, const CoordinateFrame&)>;

    // An export or import by a manager freshly loaded from the database.
    template <typename Manager>
    FileCall Call(bool (Manager::*operation)(const SB::Path&, const CoordinateFrame&))
    {
        return [this, operation](const SB::Path& file, const CoordinateFrame& frame) {
            Manager manager = Loaded<Manager>();
            return (manager.*operation)(file, frame);
        };
    }

    std::vector<Format> Formats()
    {
        auto counting = [this] {
            for (size_t i = 0; i < kPlaced.size(); ++i) {
                const int32_t id = static_cast<int32_t>(i);
                PutRecord(ProjectIO::CountingPointKey(id), ProjectIO::CountingPointRecord{kPlaced[i], id % 7, id});
            }
        };
        auto countingStored = [this] {
            std::vector<glm::vec3> points;
            for (const auto& [key, record] : Family<ProjectIO::CountingPointRecord>(Keys::kCountingPoints))
                points.push_back(record.position);
            return points;
        };
        auto traces = [this] {
            ProjectIO::TraceRecord red{"Red", {}};
            ProjectIO::TraceRecord blue{"Blue", {}};
            for (size_t i = 0; i < kPlaced.size(); ++i)
                (i % 2 ? blue : red).positions[static_cast<uint32_t>(i)] = kPlaced[i];
            PutRecord(ProjectIO::TraceKey("Red"), red);
            PutRecord(ProjectIO::TraceKey("Blue"), blue);
        };
        auto tracesStored = [this] {
            std::vector<glm::vec3> points;
            for (const auto& [key, record] : Family<ProjectIO::TraceRecord>(Keys::kTraces))
                for (const auto& [frame, position] : record.positions)
                    points.push_back(position);
            return points;
        };
        auto onion = [this] {
            ProjectIO::OnionSeriesRecord series;
            series.color[0] = 240;
            series.color[2] = 15;
            for (size_t i = 0; i < kPlaced.size(); ++i)
                series.positions[static_cast<int32_t>(i)] = kPlaced[i];
            PutRecord(ProjectIO::OnionSeriesKey(3), series);
        };
        auto onionStored = [this] {
            std::vector<glm::vec3> points;
            for (const auto& [key, record] : Family<ProjectIO::OnionSeriesRecord>(Keys::kOnionSeries))
                for (const auto& [frame, position] : record.positions)
                    points.push_back(position);
            return points;
        };
        // Two measurements of three anchors each, and two angles (the JSON
        // file only carries angles).
        auto measurements = [this] {
            for (size_t i = 0; i < kPlaced.size(); ++i)
                PutRecord(ProjectIO::DistanceAnchorKey(static_cast<int32_t>(i / 3 + 1),
                                                       static_cast<int32_t>(i % 3 + 1)),
                          ProjectIO::DistanceAnchorRecord{kPlaced[i], 0.0f, 0.0f});
            PutRecord(Keys::kNumberOfMeasurements, int32_t(2));
            PutRecord(ProjectIO::AngleMeasurementKey(1),
                      ProjectIO::AngleRecord{kPlaced[0], kPlaced[1], kPlaced[2], 0.0f});
            PutRecord(ProjectIO::AngleMeasurementKey(2),
                      ProjectIO::AngleRecord{kPlaced[3], kPlaced[4], kPlaced[5], 0.0f});
            PutRecord(Keys::kNumberOfAngles, int32_t(2));
        };
        auto anchorsStored = [this] {
            std::vector<glm::vec3> points;
            for (const auto& [key, record] : Family<ProjectIO::DistanceAnchorRecord>(Keys::kDistanceMeasurements))
                points.push_back(record.position);
            return points;
        };
        auto anchorsAndAnglesStored = [this, anchorsStored] {
            std::vector<glm::vec3> points = anchorsStored();
            for (const auto& [key, record] : Family<ProjectIO::AngleRecord>(Keys::kAngleMeasurements))
                points.insert(points.end(), {record.vertex, record.ref1, record.ref2});
            return points;
        };

        return {
            {"counting CSV", "counts.csv", counting, Call(&CountingPointManager::DumpCSV),
             Call(&CountingPointManager::IngestCSV), countingStored},
            {"counting JSON", "counts.json", counting, Call(&CountingPointManager::DumpJSON),
             Call(&CountingPointManager::IngestJSON), countingStored},
            {"trace CSV", "traces.csv", traces, Call(&PointTraceManager::DumpCSV), Call(&PointTraceManager::IngestCSV),
             tracesStored},
            {"trace JSON", "traces.json", traces, Call(&PointTraceManager::DumpJSON),
             Call(&PointTraceManager::IngestJSON), tracesStored},
            {"onion series CSV", "onion.csv", onion, Call(&OnionTrackingManager::DumpCSV),
             Call(&OnionTrackingManager::IngestCSV), onionStored},
            {"measurement CSV", "distances.csv", measurements, Call(&MeasuringToolManager::DumpCSV),
             Call(&MeasuringToolManager::IngestCSV), anchorsStored},
            {"measurement JSON", "distances.json", measurements, Call(&MeasuringToolManager::DumpJSON),
             Call(&MeasuringToolManager::IngestJSON), anchorsAndAnglesStored},
        };
    }
};

TEST_F(ExchangeFormats, ExportImportExportIsIdenticalAndPointsStayWherePlaced)
{
    // The frame a project opens with (physical units from the corner), and
    // one of voxels from the corner.
    CoordinateFrame projectFrame(m_voxelSize, m_extent);
    projectFrame.SetOrigin(CoordinateFrame::kOriginCorner);
    const CoordinateFrame voxelFrame = CornerVoxelFrame(m_voxelSize, m_extent);
    // A frame that knows no voxel size (a script's default one).
    const CoordinateFrame bareFrame;
    struct Setting {
        const char* name;
        const CoordinateFrame* frame;
        bool voxelSizeStored; // else the database's is (1, 1, 1), as when it has none
    };
    const Setting settings[] = {
        {"project frame, voxel size stored", &projectFrame, true},
        {"voxel frame, voxel size stored", &voxelFrame, true},
        {"project frame, no voxel size stored", &projectFrame, false},
        {"voxel frame, no voxel size stored", &voxelFrame, false},
        {"bare frame, voxel size stored", &bareFrame, true},
    };

    int experiment = 0;
    for (const Format& format : Formats()) {
        for (const Setting& setting : settings) {
            SCOPED_TRACE(std::string(format.name) + ", " + setting.name);
            SetVoxelSize(setting.voxelSizeStored ? m_voxelSize : glm::vec3(1.0f));

            ASSERT_TRUE(UseNewExperiment("placed" + std::to_string(experiment)));
            format.place();
            const std::vector<glm::vec3> placed = Sorted(format.stored());
            const SB::Path first = m_dir / (std::to_string(experiment) + "-first-" + format.fileName);
            ASSERT_TRUE(format.dump(first, *setting.frame));

            ASSERT_TRUE(UseNewExperiment("copy" + std::to_string(experiment)));
            ASSERT_TRUE(format.ingest(first, *setting.frame));
            const std::vector<glm::vec3> imported = Sorted(format.stored());
            ASSERT_EQ(imported.size(), placed.size());
            for (size_t i = 0; i < placed.size(); ++i)
                LumivoxTest::ExpectNear(imported[i], placed[i], 1e-4f);

            const SB::Path second = m_dir / (std::to_string(experiment) + "-second-" + format.fileName);
            ASSERT_TRUE(format.dump(second, *setting.frame));
            EXPECT_EQ(ReadFile(second), ReadFile(first));
            ++experiment;
        }
    }
}

// The JSON files carry each float exactly, so a point read back must give
// the very float it was written from, also where dividing by the voxel size
// and multiplying back rounds elsewhere.
TEST_F(ExchangeFileRoundTripTest, EveryStoredPointWritesTheSameFloatsAfterItIsReadBack)
{
    CoordinateFrame projectFrame(m_voxelSize, m_extent);
    projectFrame.SetOrigin(CoordinateFrame::kOriginCorner);
    const CoordinateFrame frames[] = {projectFrame, CornerVoxelFrame(m_voxelSize, m_extent), CoordinateFrame(),
                                      CoordinateFrame(glm::vec3(0.1f, 3.0f, 0.007f), glm::vec3(1001, 7, 99))};
    const glm::vec3 storedSizes[] = {m_voxelSize, glm::vec3(1.0f), glm::vec3(0.3f, 0.7f, 1.1f)};
    std::mt19937 random(125);
    std::uniform_real_distribution<float> inside(-600.0f, 600.0f);
    for (const CoordinateFrame& frame : frames) {
        for (const glm::vec3& voxelSize : storedSizes) {
            int moved = 0;
            glm::vec3 example(0.0f);
            for (int i = 0; i < 20000; ++i) {
                const glm::vec3 stored(inside(random), inside(random) * 1e-3f, inside(random) * 10.0f);
                const glm::vec3 written = Annotations::detail::ToFilePoint(frame, stored * voxelSize);
                const glm::vec3 back = Annotations::detail::StoredFromFilePoint(frame, written, voxelSize);
                if (Annotations::detail::ToFilePoint(frame, back * voxelSize) != written) {
                    ++moved;
                    example = stored;
                }
                ASSERT_EQ(Annotations::detail::ProjectFromFilePoint(frame, written, voxelSize), back * voxelSize);
            }
            EXPECT_EQ(moved, 0) << "e.g. (" << example.x << ", " << example.y << ", " << example.z
                                << ") with the stored voxel size (" << voxelSize.x << ", " << voxelSize.y << ", "
                                << voxelSize.z << ")";
        }
    }
}

} // namespace
