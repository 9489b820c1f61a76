/*
 * Checks the annotation side of ProjectMeta against a real database in a temporary folder, while
 * fakes take the place of the annotation managers. FakeServices registers factories for the fakes;
 * each fake opens a record in the one shared Log() when it receives its accessor, and the
 * operation called next fills that record in. A test therefore calls the model, then reads both
 * the log and the raw database keys to see what was delegated and what was stored. The log and the
 * fakes' static flags outlive a single test, so FakeServices resets them when a fixture is built.
 * Most tests work in experiment "B" and use "default" to show that nothing leaks across.
 */
#include "projectstore/ProjectMeta.h"

#include "foundation/FileHandle.h"
#include "projectstore/AnnotationServices.h"
#include "projectstore/KeyFamilies.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "AnnotationRecordsTestSupport.h"

#include <glm/geometric.hpp>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace ProjectIO;
using LumivoxTest::DialogRecorder;
using LumivoxTest::HasKey;
using LumivoxTest::KeysUnder;
using LumivoxTest::RawValue;
using LumivoxTest::Snapshot;

namespace {

// Text of the dialog that an operation on an unknown experiment has to raise. The tests count the
// dialogs containing it, so it must stay in step with the wording used by the model.
constexpr const char* kMissingExperiment = "Specified dbAccessor directory does not exist";

// --- fake managers ---------------------------------------------------------------

// What the fake managers saw of one delegated call.
struct ManagerCall {
    // Family and method, such as "count.DumpCSV". It stays empty for the adjacency and positions
    // exports, which do not go through Record.
    std::string operation;
    std::string experimentAtInject; // the accessor's current experiment when attached
    bool sameDatabase = false;      // the accessor reached the project's database
    // Set by Record. Operations that take a list pass an empty path here and put their arguments
    // in `paths` or `texts`.
    SB::Path path;
    std::vector<SB::Path> paths;
    // Holds whatever strings the call brought: mesh names, HOC paths, the order of the two
    // adjacency steps, or whether a table was read with a header.
    std::vector<std::string> texts;
    // Kept apart from `frame` because a default frame in the record could mean either that none
    // was passed or that a default one was.
    bool hadFrame = false;
    CoordinateFrame frame;
    std::string projectName;
    glm::vec3 extent{0.0f};
    // An address for comparison only; nothing reads through it.
    const void* graph = nullptr;
};

// Assigning a fresh ManagerLog() is how tests reset it: that empties the calls, makes operations
// succeed again and sets the count of destroyed fakes to zero.
struct ManagerLog {
    std::vector<ManagerCall> calls;
    // What Record returns, so one assignment makes the recorded operations fail. The adjacency and
    // positions exports answer with flags of their own.
    bool result = true;
    // Raised by ~FakeBase. It shows whether the model dropped a manager after the call or still
    // holds it.
    int destroyed = 0;
};

// The model creates the fakes itself, so a test has no handle on them; this function-local static
// is where both sides meet. It is built on first use and lives until the program ends.
ManagerLog& Log()
{
    static ManagerLog log;
    return log;
}

// Written into a test's database before any manager is made. A fake that finds the key through its
// own accessor has been given that same database.
constexpr const char* kMarkerKey = "testMarker";

// Shared by every fake: attaching starts a new call record.
class FakeBase {
protected:
    // Captures the experiment at the moment of attaching. An operation that selected its
    // experiment only after handing over the accessor would leave the old name here and fail the
    // comparison with "B".
    void Attach(const DBAccessor& db)
    {
        ManagerCall call;
        call.experimentAtInject = db.GetExperiment();
        call.sameDatabase = HasKey(db, kMarkerKey);
        Log().calls.push_back(call);
    }
    // Completes the record that Attach opened instead of adding another, so one delegated call
    // gives one entry. It touches only the operation, path and frame fields, which lets an
    // override store its other arguments first through Current().
    bool Record(const std::string& operation, const SB::Path& path, const CoordinateFrame* frame = nullptr)
    {
        ManagerCall& call = Current();
        call.operation = operation;
        call.path = path;
        call.hadFrame = frame != nullptr;
        // Without a frame the record keeps its default one, and `hadFrame` is what tells the two
        // cases apart.
        if (frame)
            call.frame = *frame;
        return Log().result;
    }
    // The reference points into the log's vector, so the next Attach may invalidate it. The fakes
    // fetch it anew for each field and do not keep it.
    ManagerCall& Current()
    {
        if (Log().calls.empty())
            Log().calls.emplace_back(); // an operation without InjectDB shows as such
        return Log().calls.back();
    }
    // Runs once as each fake is destroyed, whichever kind it is, which makes `destroyed` a total
    // over all managers.
    ~FakeBase() { ++Log().destroyed; }
};

// Stands in for the counting point manager. Every operation is answered from the log, and no file
// is opened, so tests can pass paths that do not exist.
class FakeCounting : public ICountingPointIO, FakeBase {
public:
    void InjectDB(DBAccessor db) override { Attach(db); }
    bool DumpCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("count.DumpCSV", p, &f); }
    bool DumpJSON(const SB::Path& p, const CoordinateFrame& f) override { return Record("count.DumpJSON", p, &f); }
    bool IngestCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("count.IngestCSV", p, &f); }
    bool IngestCSVFromVaa3D(const SB::Path& p, const glm::vec3& extent) override
    {
        // Stored before Record, which leaves `extent` alone. This import has an extent in place of
        // a frame, so `hadFrame` ends up false.
        Current().extent = extent;
        return Record("count.IngestCSVFromVaa3D", p);
    }
    bool IngestJSON(const SB::Path& p, const CoordinateFrame& f) override { return Record("count.IngestJSON", p, &f); }
};

class FakeMeasuring : public IMeasuringToolIO, FakeBase {
public:
    void InjectDB(DBAccessor db) override { Attach(db); }
    bool DumpCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("measure.DumpCSV", p, &f); }
    bool DumpJSON(const SB::Path& p, const CoordinateFrame& f) override { return Record("measure.DumpJSON", p, &f); }
    bool IngestCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("measure.IngestCSV", p, &f); }
    bool IngestJSON(const SB::Path& p, const CoordinateFrame& f) override
    {
        return Record("measure.IngestJSON", p, &f);
    }
};

// Overrides CSV operations only; the delegation table accordingly has no JSON rows for onion
// series.
class FakeOnion : public IOnionTrackingIO, FakeBase {
public:
    void InjectDB(DBAccessor db) override { Attach(db); }
    bool DumpCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("onion.DumpCSV", p, &f); }
    bool IngestCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("onion.IngestCSV", p, &f); }
};

class FakeTrace : public IPointTraceIO, FakeBase {
public:
    void InjectDB(DBAccessor db) override { Attach(db); }
    bool DumpCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("trace.DumpCSV", p, &f); }
    bool DumpJSON(const SB::Path& p, const CoordinateFrame& f) override { return Record("trace.DumpJSON", p, &f); }
    bool IngestCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("trace.IngestCSV", p, &f); }
    bool IngestJSON(const SB::Path& p, const CoordinateFrame& f) override { return Record("trace.IngestJSON", p, &f); }
};

// Differs from the other fakes in that several operations also carry the project name, and in the
// adjacency export, which is made of two calls on one manager.
class FakeSWC : public ISWCIO, FakeBase {
public:
    void InjectDB(DBAccessor db) override { Attach(db); }
    bool DumpSWC(const SB::Path& p, const CoordinateFrame& f, const std::string& name) override
    {
        // The name comes from the model's GetProjectName, so the tests expect "specimen" here.
        Current().projectName = name;
        return Record("swc.DumpSWC", p, &f);
    }
    bool DumpCSV(const SB::Path& p, const CoordinateFrame& f) override { return Record("swc.DumpCSV", p, &f); }
    bool DumpHOC(const SB::Path& p, const CoordinateFrame& f, const std::string& name) override
    {
        Current().projectName = name;
        return Record("swc.DumpHOC", p, &f);
    }
    // Appends to the lists instead of calling Record, so that this call and DumpPositionsCSV end
    // up in one record, in the order they were made.
    bool DumpAdjListCSV(const SB::Path& p) override
    {
        Current().paths.push_back(p);
        Current().texts.push_back("adjacency");
        return adjacencyResult;
    }
    // The second half of the adjacency export. Only this half receives a frame, so the frame found
    // in the shared record comes from here.
    bool DumpPositionsCSV(const SB::Path& p, const CoordinateFrame& f) override
    {
        Current().paths.push_back(p);
        Current().texts.push_back("positions");
        Current().hadFrame = true;
        Current().frame = f;
        return positionsResult;
    }
    bool IngestSWCs(const std::vector<SB::Path>& paths, const std::string& name, const CoordinateFrame& f) override
    {
        Current().paths = paths;
        Current().projectName = name;
        return Record("swc.IngestSWCs", SB::Path(), &f);
    }
    bool IngestSWCFromVaa3D(const SB::Path& p, const glm::vec3& extent, const std::string& name) override
    {
        Current().extent = extent;
        Current().projectName = name;
        return Record("swc.IngestSWCFromVaa3D", p);
    }
    bool IngestHOCs(const std::vector<std::string>& paths, const std::string& name, const CoordinateFrame& f) override
    {
        // HOC paths arrive as strings, not as SB::Path, and so are kept in `texts` while SWC paths
        // go to `paths`.
        Current().texts = paths;
        Current().projectName = name;
        return Record("swc.IngestHOCs", SB::Path(), &f);
    }
    bool IngestSWCGraph(const SWCP::Graph& graph, const CoordinateFrame& f) override
    {
        // Keeps the address, so a test can tell that the caller's own graph was passed on and not
        // a copy of it.
        Current().graph = &graph;
        return Record("swc.IngestSWCGraph", SB::Path(), &f);
    }

    // Static because the model makes the manager during the call, when a test has no instance to
    // set them on. Two flags let either file fail by itself.
    static inline bool adjacencyResult = true;
    static inline bool positionsResult = true;
};

// The one fake that the model keeps after the call returns, since progress, name and cancelling
// are asked for later. Its progress is whatever the test last put in `percentage`.
class FakeMeshIO : public IMeshIO, FakeBase {
public:
    void InjectDB(DBAccessor db) override { Attach(db); }
    void ExportOBJs(const std::vector<std::string>& names, const std::vector<SB::Path>& paths) override
    {
        Current().texts = names;
        Current().paths = paths;
        // The result is dropped because ExportOBJs returns nothing; setting Log().result to false
        // has no effect on an export.
        Record("mesh.ExportOBJs", SB::Path());
    }
    // Starts no thread. The call is recorded at once, and the import counts as running until the
    // test raises `percentage` to 100.
    void ImportMeshesAsync(const std::vector<SB::Path>& paths) override
    {
        Current().paths = paths;
        Record("mesh.ImportMeshesAsync", SB::Path());
    }
    bool ImportMeshes(const std::vector<SB::Path>& paths) override
    {
        Current().paths = paths;
        return Record("mesh.ImportMeshes", SB::Path());
    }
    void CancelIO() override { ++cancels; }
    float GetIOPercentage() const override { return percentage; }
    std::string GetIOName() const override { return "brain.obj"; }
    std::pair<int, int> GetIOItemizedProgress() const override { return {1, 3}; }

    // Read by every GetIOPercentage call, so a test can move the progress of a manager that the
    // model already holds.
    static inline float percentage = 0.0f;
    static inline int cancels = 0;
};

// Receives its database through the constructor, not through InjectDB, so the call record is
// opened there.
class FakeLoader : public IMultivariateLoader, FakeBase {
public:
    explicit FakeLoader(const DBAccessor& db) : m_db(db) { Attach(db); }
    bool IngestFromCSV(const SB::Path& path, bool header) override
    {
        // Written before Record, which does not touch `texts`.
        Current().texts.push_back(header ? "header" : "no header");
        // A successful import leaves a point count behind, as the number of points is read back
        // from the database. The key has no experiment prefix, so it lands in the experiment
        // selected at that time. A failed import writes nothing.
        if (Log().result)
            m_db.PutInt(Keys::kMvdCount, 12);
        return Record("mvd.IngestFromCSV", path);
    }

private:
    // A copy of the accessor, kept because the constructor's argument is only a reference.
    DBAccessor m_db;
};

// Registers the fakes for one test and puts back what was registered before.
class FakeServices {
public:
    // Saves the registered services before replacing them, then clears the log and the static
    // flags, so that results from an earlier test cannot show up in this one.
    FakeServices() : m_saved(GetAnnotationServices())
    {
        Log() = ManagerLog();
        FakeSWC::adjacencyResult = FakeSWC::positionsResult = true;
        FakeMeshIO::percentage = 0.0f;
        FakeMeshIO::cancels = 0;
        // Fills in every factory the tests need. Each call of a factory makes a new fake, which is
        // why the number destroyed can be compared with the number of operations run.
        RegisterAnnotationServices([](AnnotationServices& s) {
            s.makeCountingPointManager = [] { return std::make_unique<FakeCounting>(); };
            s.makeMeasuringToolManager = [] { return std::make_unique<FakeMeasuring>(); };
            s.makeOnionTrackingManager = [] { return std::make_unique<FakeOnion>(); };
            s.makePointTraceManager = [] { return std::make_unique<FakeTrace>(); };
            s.makeSWCManager = [] { return std::make_unique<FakeSWC>(); };
            // Shared ownership here, unlike the other managers, as the model goes on holding this
            // one after the operation has returned.
            s.makeMeshManager = [] { return std::make_shared<FakeMeshIO>(); };
            // The loader's factory takes the accessor as an argument, so the experiment must be
            // selected before the factory is called.
            s.makeMultivariateLoader = [](const DBAccessor& db) { return std::make_unique<FakeLoader>(db); };
            // Puts the index into the red component, so a test can read back from a stored colour
            // which palette entry was asked for.
            s.paletteColor = [](int index) { return glm::vec3(float(index), 0.0f, 0.0f); };
        });
    }
    // Puts the whole structure back, including factories that were empty before. This also undoes
    // a test that cleared the services in its body.
    ~FakeServices()
    {
        AnnotationServices saved = m_saved;
        RegisterAnnotationServices([&saved](AnnotationServices& s) { s = saved; });
    }

private:
    AnnotationServices m_saved;
};

// --- the model under test ----------------------------------------------------------

class TestMeta : public ProjectMeta {
public:
    // Only sets the folder. The database is opened by InitDB, which has to succeed before any
    // operation is tried.
    explicit TestMeta(const SB::Path& folder) { m_db.SetPath(folder); }
    ~TestMeta() = default;

    // The name expected wherever a skeleton operation passes the project's name on.
    std::string GetProjectName() override { return "specimen"; }
    DBAccessor& Db() { return m_db; }
    // Looks at the model's own pointer, because the progress getters give the same idle answers
    // for no manager and for one that has not started.
    bool HoldsMeshIO() const { return m_meshIO != nullptr; }
};

// Gives each test a new database with the experiments "default" and "B", the marker key and a
// known coordinate frame.
class ProjectMetaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT, so that a database that cannot be created ends the test here instead of
        // failing in every later step.
        ASSERT_TRUE(m_meta.Db().InitDB(DBAccessor::OpenOptions::ForCreate()));
        // A second accessor to the same database. Tests write and read through it directly, and a
        // change of experiment made by the model is visible here too.
        m_db = m_meta.Db();
        m_db.CreateDirectory("B");
        m_db.PutSerializedString(kMarkerKey, "x");
        // Voxels of 2 x 2 x 4 units in a volume of 100 x 100 x 50 voxels. With the corner as
        // origin, the physical point (2, 2, 4) is one voxel along each axis, or (-49, -49, -24)
        // from the centre.
        m_frame = CoordinateFrame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(100.0f, 100.0f, 50.0f));
        m_frame.SetOrigin(CoordinateFrame::kOriginCorner);
        m_meta.SetCoordinateFrame(m_frame);
    }

    // Builds the full key, for example "B::citation", so that a test can reach a record of any
    // experiment without selecting it.
    std::string Key(const std::string& experiment, const std::string& record) { return experiment + "::" + record; }

    // Must come first: m_meta's initialiser reads it, and members are destroyed in reverse order,
    // so the folder outlasts both accessors.
    LumivoxTest::TempDir m_dir;
    TestMeta m_meta{m_dir / "meta"};
    DBAccessor m_db;
    CoordinateFrame m_frame;
    // Built with the fixture, so the fakes are in place before SetUp and the test body run. Being
    // the last member, it is the first to be destroyed.
    FakeServices m_services;
};

// --- experiments ---------------------------------------------------------------------

TEST_F(ProjectMetaTest, UnknownExperimentAssertsAndLeavesTheDatabaseAlone)
{
    // Something in every family, so that a stray deletion would show.
    m_db.PutRecord(Key("default", CountingPointKey(0)), CountingPointRecord());
    m_db.PutSerializedString(Key("default", "meshes::m"), "x");
    m_db.PutStringVector(Key("default", Keys::kMeshTags), {"t"});

    const std::string E = "nope";
    // Any size will do for the mask calls, as they are refused before a raster is read or stored.
    const glm::ivec3 size(4);
    using Check = std::function<bool(TestMeta&)>;
    // Each entry answers whether the operation gave its neutral result: false, zero, or something
    // empty. Operations that return nothing answer true, so for them only the dialog count, the
    // selected experiment and the final snapshot say anything.
    const std::vector<std::pair<const char*, Check>> operations = {
        {"GetCutplanes", [&](TestMeta& m) { return m.GetCutplanes(E).empty(); }},
        {"GetNumberOfCounts", [&](TestMeta& m) { return m.GetNumberOfCounts(E) == 0; }},
        {"DeleteCounts", [&](TestMeta& m) { m.DeleteCounts(E); return true; }},
        {"ExportCountJSON", [&](TestMeta& m) { return !m.ExportCountJSON(E, "a"); }},
        {"ExportCountCSV", [&](TestMeta& m) { return !m.ExportCountCSV(E, "a"); }},
        {"ImportCountJSON", [&](TestMeta& m) { return !m.ImportCountJSON(E, "a"); }},
        {"ImportCountCSV", [&](TestMeta& m) { return !m.ImportCountCSV(E, "a"); }},
        {"ImportCountCSVFromVaa3D", [&](TestMeta& m) { return !m.ImportCountCSVFromVaa3D(E, "a", glm::vec3(1)); }},
        {"GetNumberOfOnionSeries", [&](TestMeta& m) { return m.GetNumberOfOnionSeries(E) == 0; }},
        {"DeleteOnionSeries", [&](TestMeta& m) { m.DeleteOnionSeries(E); return true; }},
        {"ExportOnionSeriesCSV", [&](TestMeta& m) { return !m.ExportOnionSeriesCSV(E, "a"); }},
        {"ImportOnionSeriesCSV", [&](TestMeta& m) { return !m.ImportOnionSeriesCSV(E, "a"); }},
        {"GetNumberOfTraces", [&](TestMeta& m) { return m.GetNumberOfTraces(E) == 0; }},
        {"DeleteTraces", [&](TestMeta& m) { m.DeleteTraces(E); return true; }},
        {"ExportTraceJSON", [&](TestMeta& m) { return !m.ExportTraceJSON(E, "a"); }},
        {"ImportTraceCSV", [&](TestMeta& m) { return !m.ImportTraceCSV(E, "a"); }},
        {"GetNumberOfMeasurements", [&](TestMeta& m) { return m.GetNumberOfMeasurements(E) == 0; }},
        {"DeleteMeasurements", [&](TestMeta& m) { m.DeleteMeasurements(E); return true; }},
        {"ImportMeasurementCSV", [&](TestMeta& m) { return !m.ImportMeasurementCSV(E, "a"); }},
        {"GetNumberOfSkeletonNodes", [&](TestMeta& m) { return m.GetNumberOfSkeletonNodes(E) == 0; }},
        {"DeleteSkeletons", [&](TestMeta& m) { m.DeleteSkeletons(E); return true; }},
        {"ExportSkeletonSWC", [&](TestMeta& m) { return !m.ExportSkeletonSWC(E, "a"); }},
        {"ExportAdjacencyListCSV", [&](TestMeta& m) { return !m.ExportAdjacencyListCSV(E, "a.csv"); }},
        {"ImportSkeletonHOC", [&](TestMeta& m) { return !m.ImportSkeletonHOC(E, {"a"}); }},
        {"ImportMeshOBJs", [&](TestMeta& m) { return !m.ImportMeshOBJs(E, "a.obj"); }},
        {"ImportMeshOBJsSync", [&](TestMeta& m) { return !m.ImportMeshOBJsSync(E, {"a.obj"}); }},
        {"ExportMeshOBJs", [&](TestMeta& m) { return !m.ExportMeshOBJs(E, "m", "a.obj"); }},
        {"GetMeshNamesAndSizes", [&](TestMeta& m) { return m.GetMeshNamesAndSizes(E).empty(); }},
        {"DeleteMeshByName", [&](TestMeta& m) { m.DeleteMeshByName(E, "m"); return true; }},
        {"RenameMesh", [&](TestMeta& m) { m.RenameMesh(E, "m", "n"); return true; }},
        {"DeleteAllMeshes", [&](TestMeta& m) { m.DeleteAllMeshes(E); return true; }},
        {"SetMeshColor", [&](TestMeta& m) { return !m.SetMeshColor(E, "m", 0xFF0000); }},
        {"RandomizeMeshColors", [&](TestMeta& m) { return !m.RandomizeMeshColors(E); }},
        {"GetMeshColors", [&](TestMeta& m) { return m.GetMeshColors(E).empty(); }},
        {"GetTags", [&](TestMeta& m) { return m.GetTags(E).empty(); }},
        {"CreateTag", [&](TestMeta& m) { return !m.CreateTag(E, "t2"); }},
        {"DeleteTag", [&](TestMeta& m) { return !m.DeleteTag(E, "t"); }},
        {"AddTagToMesh", [&](TestMeta& m) { return !m.AddTagToMesh(E, "t", "m"); }},
        {"RemoveTagFromMesh", [&](TestMeta& m) { return !m.RemoveTagFromMesh(E, "t", "m"); }},
        {"GetMeshTags", [&](TestMeta& m) { return m.GetMeshTags(E, "m").empty(); }},
        {"SetTagOpacity", [&](TestMeta& m) { m.SetTagOpacity(E, "t", 0.5f); return true; }},
        {"GetNumberOfReviewedMeshes", [&](TestMeta& m) { return m.GetNumberOfReviewedMeshes(E) == 0; }},
        {"DeleteMeshReview", [&](TestMeta& m) { m.DeleteMeshReview(E); return true; }},
        {"ExportMeshReviewJSON", [&](TestMeta& m) { return !m.ExportMeshReviewJSON(E, "a.json"); }},
        {"ImportMeshReviewJSON", [&](TestMeta& m) { return !m.ImportMeshReviewJSON(E, "a.json"); }},
        {"SetDVIDFields", [&](TestMeta& m) { return !m.SetDVIDFields(E, "s", "u", "d"); }},
        {"GetDVIDServer", [&](TestMeta& m) { return m.GetDVIDServer(E).empty(); }},
        {"CreateLabel", [&](TestMeta& m) { return !m.CreateLabel(E, "cell"); }},
        {"DeleteLabel", [&](TestMeta& m) { return !m.DeleteLabel(E, "cell"); }},
        {"GetLabels", [&](TestMeta& m) { return m.GetLabels(E).empty(); }},
        {"GetNumberOfMVDPoints", [&](TestMeta& m) { return m.GetNumberOfMVDPoints(E) == 0; }},
        {"ImportMultivariateDataCSV", [&](TestMeta& m) { return !m.ImportMultivariateDataCSV(E, "a.csv"); }},
        {"DeleteMultivariateData", [&](TestMeta& m) { m.DeleteMultivariateData(E); return true; }},
        {"GetMinROIPoint", [&](TestMeta& m) { return m.GetMinROIPoint(E) == glm::vec3(0.0f); }},
        {"GetMaxROIPoint", [&](TestMeta& m) { return m.GetMaxROIPoint(E, 2) == glm::vec3(0.0f); }},
        {"GetMaskRaster", [&](TestMeta& m) { return !m.GetMaskRaster(E, size, 1).Valid(); }},
        {"SetMaskRaster",
         [&](TestMeta& m) { return !m.SetMaskRaster(Raster::ConstructEmpty(Raster::R8, size), 1, E, size); }},
    };

    // Taken after the records above were stored, so a change to any of them by any operation shows
    // in the one comparison after the loop.
    const auto before = Snapshot(m_db);
    for (const auto& [name, operation] : operations) {
        // A new recorder for each operation, so the count below belongs to that operation alone.
        DialogRecorder dialogs;
        EXPECT_TRUE(operation(m_meta)) << name << " did not return its neutral result";
        // Exactly one: none would mean that the name was not checked, and two that an operation
        // checked it again on the way.
        EXPECT_EQ(dialogs.CountContaining(kMissingExperiment), 1) << name;
        EXPECT_EQ(m_db.GetExperiment(), "default") << name;
    }
    EXPECT_EQ(Snapshot(m_db), before);
    // No manager may be attached for a refused experiment, since it would then work on whichever
    // experiment was selected before.
    EXPECT_TRUE(Log().calls.empty());
    EXPECT_FALSE(m_meta.HoldsMeshIO());
}

TEST_F(ProjectMetaTest, SelectingAnExperimentIsPersistent)
{
    // Stored under the full key while "default" is still selected, so the next two lines can show
    // that each call reads its own experiment.
    m_db.WriteVec4ListToProject(Key("B", Keys::kCutPlaneList), {glm::vec4(1, 2, 3, 4)});
    EXPECT_TRUE(m_meta.GetCutplanes("default").empty());
    EXPECT_EQ(m_meta.GetCutplanes("B"), (std::vector<glm::vec4>{glm::vec4(1, 2, 3, 4)}));
    // A getter given an experiment also selects it, and the selection remains after the call.
    EXPECT_EQ(m_meta.GetCurrentExperiment(), "B");

    // Closing and reopening shows that the selection is stored in the database and not only held
    // in memory.
    m_db.CloseDB();
    ASSERT_TRUE(m_db.InitDB(DBAccessor::OpenOptions::ForOpen()));
    EXPECT_EQ(m_meta.GetCurrentExperiment(), "B");

    // SetExperiment with an unknown name is silent and changes nothing.
    DialogRecorder dialogs;
    m_meta.SetExperiment("unknown");
    EXPECT_TRUE(dialogs.Texts().empty());
    EXPECT_EQ(m_meta.GetCurrentExperiment(), "B");
    m_meta.SetExperiment("default");
    EXPECT_EQ(m_meta.GetCurrentExperiment(), "default");
}

TEST_F(ProjectMetaTest, ExperimentsAreAddedCopiedAndDeleted)
{
    m_meta.AddExperiment("C");
    EXPECT_TRUE(m_db.DirectoryExists("C"));
    // Two records of different families in B: a copy by prefix must take only the label, a copy of
    // the experiment both.
    m_db.PutSerializedString(Key("B", LabelKey("x")), "x");
    m_db.PutSerializedString(Key("B", Keys::kCitation), "y");
    EXPECT_TRUE(m_meta.CopyAnnotations("labels::", "B", "C"));
    // The label key has a blank after its separator, and the prefix "labels::" still covers it.
    // The citation under B was not copied.
    EXPECT_EQ(KeysUnder(m_db, "C::"), (std::vector<std::string>{"C::labels:: x"}));
    EXPECT_TRUE(m_meta.CopyExperiment("B", "C"));
    // The label was already in C from the first copy and is not counted twice; the citation is the
    // second key.
    EXPECT_EQ(KeysUnder(m_db, "C::").size(), 2u);
    m_meta.DeleteExperiment("C");
    EXPECT_FALSE(m_db.DirectoryExists("C"));
    EXPECT_TRUE(KeysUnder(m_db, "C::").empty());
}

// --- database-only families ---------------------------------------------------------

TEST_F(ProjectMetaTest, CountsOnionSeriesTracesSkeletonsAndMeasurements)
{
    for (int id : {0, 1, 2})
        m_db.PutRecord(Key("B", CountingPointKey(id)), CountingPointRecord{glm::vec3(0), 0, id});
    // A point in the other experiment, which must survive the deletion in B.
    m_db.PutRecord(Key("default", CountingPointKey(9)), CountingPointRecord());
    EXPECT_EQ(m_meta.GetNumberOfCounts("B"), 3);
    m_meta.DeleteCounts("B");
    EXPECT_EQ(m_meta.GetNumberOfCounts("B"), 0);
    // Deleting the points also sets the next id back to zero, stored as a four-byte integer, and
    // does not remove its key.
    EXPECT_EQ(RawValue(m_db, Key("B", Keys::kCountUniqueId)), std::string(4, '\0'));
    EXPECT_EQ(m_meta.GetNumberOfCounts("default"), 1);

    m_db.PutRecord(Key("B", OnionSeriesKey(0)), OnionSeriesRecord());
    m_db.PutRecord(Key("B", OnionSeriesKey(1)), OnionSeriesRecord());
    EXPECT_EQ(m_meta.GetNumberOfOnionSeries("B"), 2);
    m_meta.DeleteOnionSeries("B");
    EXPECT_EQ(m_meta.GetNumberOfOnionSeries("B"), 0);

    m_db.PutRecord(Key("B", TraceKey("a")), TraceRecord{"a", {{0u, glm::vec3(0)}, {1u, glm::vec3(1)}}});
    m_db.PutRecord(Key("B", TraceKey("b")), TraceRecord{"b", {{5u, glm::vec3(0)}}});
    // The number of trace points, not of traces: two in "a" and one in "b" make 3.
    EXPECT_EQ(m_meta.GetNumberOfTraces("B"), 3);
    m_meta.DeleteTraces("B");
    EXPECT_EQ(m_meta.GetNumberOfTraces("B"), 0);

    m_db.PutRecord(Key("B", SkeletonVertexKey(1)), SkeletonVertexRecord());
    m_db.PutRecord(Key("B", SkeletonVertexKey(2)), SkeletonVertexRecord());
    m_db.PutRecord(Key("B", SkeletonEdgeKey(1, 2)), SkeletonEdgeRecord{1, 2});
    m_db.PutRecord(Key("B", SectionMappingKey(1, 0)), SectionMappingRecord{1, 0});
    // Only vertices count as nodes; the edge and the section mapping do not, though all three
    // families have to go when the skeletons are deleted.
    EXPECT_EQ(m_meta.GetNumberOfSkeletonNodes("B"), 2);
    m_meta.DeleteSkeletons("B");
    EXPECT_TRUE(KeysUnder(m_db, "B::swcVertices::").empty());
    EXPECT_TRUE(KeysUnder(m_db, "B::edge::").empty());
    EXPECT_TRUE(KeysUnder(m_db, "B::sectionMapping::").empty());

    // PutInt gets a key without an experiment prefix below, so B has to be selected first. The
    // records after it use full keys.
    m_db.SetCurrentExperiment("B");
    m_db.PutInt(Keys::kNumberOfMeasurements, 2);
    m_db.PutInt(Keys::kNumberOfAngles, 3);
    m_db.PutRecord(Key("B", DistanceAnchorKey(1, 1)), DistanceAnchorRecord());
    m_db.PutVec3(Key("B", MeasurementLabelPosKey(1)), glm::vec3(1));
    m_db.PutRecord(Key("B", AngleMeasurementKey(1)), AngleRecord());
    // The sum of the two stored counters, 2 + 3, and not the number of records, of which there are
    // only one anchor and one angle.
    EXPECT_EQ(m_meta.GetNumberOfMeasurements("B"), 5);
    m_meta.DeleteMeasurements("B");
    EXPECT_EQ(m_meta.GetNumberOfMeasurements("B"), 0);
    // Anchor, label position and angle records are gone, while both counters stay as keys that now
    // add up to zero. countUniqueID is left from DeleteCounts above.
    EXPECT_EQ(KeysUnder(m_db, "B::"), (std::vector<std::string>{"B::countUniqueID", "B::numberOfAngles",
                                                                 "B::numberOfMeasurements"}));
}

TEST_F(ProjectMetaTest, ImportedCountListsKeepSevenSeriesAndNeverReuseIds)
{
    // Two points exist already, and the counting manager's next id is 5.
    m_db.PutRecord(Key("default", CountingPointKey(0)), CountingPointRecord{glm::vec3(7), 3, 0});
    m_db.PutRecord(Key("default", CountingPointKey(4)), CountingPointRecord{glm::vec3(8), 3, 4});
    // Higher than the number of points, as it would be after some were deleted. Numbering from the
    // count would start at 2 and later overwrite the point with id 4.
    m_db.PutInt(Keys::kCountUniqueId, 5);

    // Eight lists, one more than is supported. Lists 1 to 5 stay empty to show that a list's
    // position decides its series, not its rank among the filled ones.
    std::vector<std::vector<glm::vec3>> lists(8);
    lists[0] = {glm::vec3(0.0f), glm::vec3(2.0f, 2.0f, 4.0f)};
    lists[6] = {glm::vec3(4.0f, 0.0f, 0.0f)};
    lists[7] = {glm::vec3(1.0f)}; // an eighth series

    DialogRecorder dialogs;
    LumivoxTest::LogCapture log;
    EXPECT_TRUE(m_meta.ImportCountLists(lists));
    // The surplus series raises one dialog, yet the import goes on with the first seven and still
    // returns true.
    EXPECT_EQ(dialogs.CountContaining("Currently Lumivox does not support more than 7 series of counting points."),
              1);
    EXPECT_TRUE(log.Contains("loading: countingPoints"));

    EXPECT_EQ(m_db.GetRecord(Key("default", CountingPointKey(0)), CountingPointRecord()).position, glm::vec3(7));
    EXPECT_EQ(m_db.GetRecord(Key("default", CountingPointKey(4)), CountingPointRecord()).position, glm::vec3(8));
    // Two points from before and three imported: two from list 0 and one from list 6.
    EXPECT_EQ(m_meta.GetNumberOfCounts("default"), 5);
    // Physical coordinates from the corner become centred voxel coordinates.
    const auto first = m_db.GetRecord(Key("default", CountingPointKey(5)), CountingPointRecord());
    // The origin is the corner, and half the volume of 100 x 100 x 50 voxels is subtracted: 0 / 2
    // - 50 = -50, and 0 / 4 - 25 = -25.
    EXPECT_EQ(first.position, glm::vec3(-50.0f, -50.0f, -25.0f));
    EXPECT_EQ(first.color, 0);
    EXPECT_EQ(first.uniqueId, 5);
    const auto second = m_db.GetRecord(Key("default", CountingPointKey(6)), CountingPointRecord());
    // One voxel further on each axis: 2 / 2 - 50 = -49 and 4 / 4 - 25 = -24.
    EXPECT_EQ(second.position, glm::vec3(-49.0f, -49.0f, -24.0f));
    const auto last = m_db.GetRecord(Key("default", CountingPointKey(7)), CountingPointRecord());
    // The colour is the index of the list. Ids run on across lists, so the only point of list 6
    // has id 7.
    EXPECT_EQ(last.color, 6);
    // The point of the eighth list would have been given id 8.
    EXPECT_FALSE(HasKey(m_db, Key("default", CountingPointKey(8))));

    // The next free id: 5 before the import plus three new points.
    EXPECT_EQ(m_db.GetInt(Keys::kCountUniqueId), 8);
    EXPECT_EQ(m_db.GetInt(Keys::kImportedCount), 3);
    EXPECT_EQ(m_db.GetInt(Keys::kImportedUniqueId), 8);
    // Points per series, with no entries for empty lists or for the series that was left out.
    EXPECT_EQ(m_db.GetIntIntMap(Key("default", Keys::kImportedCountMap)),
              (std::map<int32_t, int32_t>{{0, 2}, {6, 1}}));
}

TEST_F(ProjectMetaTest, ImportedCountListsEdgeCases)
{
    const auto before = Snapshot(m_db);
    // With no lists at all the import fails and writes nothing, unlike a set of empty lists below.
    EXPECT_FALSE(m_meta.ImportCountLists({}));
    EXPECT_EQ(Snapshot(m_db), before);

    EXPECT_TRUE(m_meta.ImportCountLists({{}, {}}));
    // The fallback of -1 tells a stored zero from a missing key.
    EXPECT_EQ(m_db.GetInt(Keys::kImportedCount, -1), 0);
    // An empty map is stored as a four-byte zero, so the key does exist.
    EXPECT_EQ(RawValue(m_db, Key("default", Keys::kImportedCountMap)), std::string(4, '\0'));
    EXPECT_EQ(m_meta.GetNumberOfCounts("default"), 0);

    // Into an empty experiment the ids start at 0.
    m_meta.SetCoordinateFrame(CoordinateFrame());
    EXPECT_TRUE(m_meta.ImportCountLists({{glm::vec3(3.0f)}}));
    // With a default frame the point is stored as given; neither a voxel size nor an origin shifts
    // it.
    EXPECT_EQ(m_db.GetRecord(Key("default", CountingPointKey(0)), CountingPointRecord()).position, glm::vec3(3.0f));
    EXPECT_EQ(m_db.GetInt(Keys::kCountUniqueId), 1);
}

// --- delegation ------------------------------------------------------------------------

TEST_F(ProjectMetaTest, DelegatedOperationsReachTheirManagerInTheSelectedExperiment)
{
    // One delegated operation: what the fake should record, how to call it, and which extra
    // arguments should reach the manager.
    struct Row {
        const char* operation; // what the fake records
        std::function<bool(TestMeta&)> run;
        // False for the two Vaa3D imports, which get an extent in its place.
        bool withFrame;
        const char* projectName;
    };
    const std::string path = "/data/out/file.csv";
    const std::vector<Row> rows = {
        {"count.DumpJSON", [&](TestMeta& m) { return m.ExportCountJSON("B", path); }, true, ""},
        {"count.DumpCSV", [&](TestMeta& m) { return m.ExportCountCSV("B", path); }, true, ""},
        {"count.IngestJSON", [&](TestMeta& m) { return m.ImportCountJSON("B", path); }, true, ""},
        {"count.IngestCSV", [&](TestMeta& m) { return m.ImportCountCSV("B", path); }, true, ""},
        {"count.IngestCSVFromVaa3D", [&](TestMeta& m) { return m.ImportCountCSVFromVaa3D("B", path, glm::vec3(9)); },
         false, ""},
        {"onion.DumpCSV", [&](TestMeta& m) { return m.ExportOnionSeriesCSV("B", path); }, true, ""},
        {"onion.IngestCSV", [&](TestMeta& m) { return m.ImportOnionSeriesCSV("B", path); }, true, ""},
        {"trace.DumpJSON", [&](TestMeta& m) { return m.ExportTraceJSON("B", path); }, true, ""},
        {"trace.DumpCSV", [&](TestMeta& m) { return m.ExportTraceCSV("B", path); }, true, ""},
        {"trace.IngestJSON", [&](TestMeta& m) { return m.ImportTraceJSON("B", path); }, true, ""},
        {"trace.IngestCSV", [&](TestMeta& m) { return m.ImportTraceCSV("B", path); }, true, ""},
        {"measure.DumpJSON", [&](TestMeta& m) { return m.ExportMeasurementJSON("B", path); }, true, ""},
        {"measure.DumpCSV", [&](TestMeta& m) { return m.ExportMeasurementCSV("B", path); }, true, ""},
        {"measure.IngestJSON", [&](TestMeta& m) { return m.ImportMeasurementJSON("B", path); }, true, ""},
        {"measure.IngestCSV", [&](TestMeta& m) { return m.ImportMeasurementCSV("B", path); }, true, ""},
        {"swc.DumpHOC", [&](TestMeta& m) { return m.ExportSkeletonHOC("B", path); }, true, "specimen"},
        {"swc.DumpSWC", [&](TestMeta& m) { return m.ExportSkeletonSWC("B", path); }, true, "specimen"},
        {"swc.DumpCSV", [&](TestMeta& m) { return m.ExportSkeletonCSV("B", path); }, true, ""},
        {"swc.IngestSWCFromVaa3D",
         [&](TestMeta& m) { return m.ImportSkeletonSWCFromVaa3D("B", path, glm::vec3(9)); }, false, "specimen"},
    };

    // Runs with both outcomes, so an operation that ignored its manager's answer would fail in one
    // of them.
    for (bool result : {true, false}) {
        for (const Row& row : rows) {
            // Clears the earlier call and the count of destroyed managers; the result has to be
            // set afterwards, as the reset makes it true again.
            Log() = ManagerLog();
            Log().result = result;
            // The previous row left B selected. Going back to "default" forces each operation to
            // select B itself before it attaches its manager.
            m_db.SetCurrentExperiment("default");
            EXPECT_EQ(row.run(m_meta), result) << row.operation;
            // Stops the test here when no call was recorded, since the next line takes the first
            // entry.
            ASSERT_EQ(Log().calls.size(), 1u) << row.operation;
            const ManagerCall& call = Log().calls[0];
            EXPECT_EQ(call.operation, row.operation);
            EXPECT_EQ(call.experimentAtInject, "B") << row.operation;
            EXPECT_TRUE(call.sameDatabase) << row.operation;
            EXPECT_EQ(call.path, SB::Path(path)) << row.operation;
            EXPECT_EQ(call.hadFrame, row.withFrame) << row.operation;
            if (row.withFrame) {
                EXPECT_EQ(call.frame, m_frame) << row.operation;
            }
            EXPECT_EQ(call.projectName, row.projectName) << row.operation;
            if (std::string(row.operation).find("Vaa3D") != std::string::npos) {
                EXPECT_EQ(call.extent, glm::vec3(9));
            }
            // The manager is already gone when the operation returns, so it cannot hold on to the
            // database afterwards.
            EXPECT_EQ(Log().destroyed, 1) << row.operation << ": the manager is not kept";
            EXPECT_EQ(m_meta.GetCurrentExperiment(), "B");
        }
    }
}

// Metadata whose volume spans 44 x 56 x 32 voxels.
class VolumeMeta final : public ProjectMeta {
public:
    explicit VolumeMeta(const SB::Path& folder) { m_db.SetPath(folder); }
    ~VolumeMeta() = default;
    std::string GetProjectName() override { return "specimen"; }
    DBAccessor& Db() { return m_db; }

protected:
    // Replaces the model's own extent, so the expected frame can be worked out without a real
    // volume behind it.
    glm::vec3 GetVolumeExtent() override { return glm::vec3(44.0f, 56.0f, 32.0f); }
};

// Without a frame set, every file operation gets the project's own: physical
// units of the stored voxel size (read at each call) from the corner of the
// volume; count lists go through it too. A frame set replaces it.
TEST_F(ProjectMetaTest, WithoutAFrameSetFilesAreInPhysicalUnitsFromTheVolumesCorner)
{
    // A model with a folder of its own. The fixture's model has a frame set in SetUp, which would
    // hide the case tested here.
    VolumeMeta meta(m_dir / "volume");
    ASSERT_TRUE(meta.Db().InitDB(DBAccessor::OpenOptions::ForCreate()));
    DBAccessor db = meta.Db();
    db.PutSerializedString(kMarkerKey, "x");
    db.PutVec3(Keys::kVoxelSize, glm::vec3(0.26f, 0.26f, 0.29f));
    // Builds the frame the model should come up with for a given voxel size: the fixed extent,
    // with the corner as origin.
    const auto own = [](const glm::vec3& voxelSize) {
        CoordinateFrame frame(voxelSize, glm::vec3(44.0f, 56.0f, 32.0f));
        frame.SetOrigin(CoordinateFrame::kOriginCorner);
        return frame;
    };
    EXPECT_EQ(meta.GetCoordinateFrame(), own(glm::vec3(0.26f, 0.26f, 0.29f)));
    ASSERT_TRUE(meta.ImportCountCSV("default", "a.csv"));
    ASSERT_TRUE(meta.ExportSkeletonSWC("default", "b.swc"));
    ASSERT_EQ(Log().calls.size(), 2u);
    // Neither call was preceded by setting a frame, so both managers must have received the one
    // derived from the stored voxel size.
    EXPECT_EQ(Log().calls[0].frame, own(glm::vec3(0.26f, 0.26f, 0.29f)));
    EXPECT_EQ(Log().calls[1].frame, own(glm::vec3(0.26f, 0.26f, 0.29f)));

    // (13, 35, 14) voxels from the corner are (-9, 7, -2) from the volume's
    // centre.
    ASSERT_TRUE(meta.ImportCountLists({{glm::vec3(13.0f * 0.26f, 35.0f * 0.26f, 14.0f * 0.29f)}}));
    const CountingPointRecord stored = db.GetRecord("default::" + CountingPointKey(0), CountingPointRecord());
    // Half the extent is (22, 28, 16), and 13 - 22 = -9, 35 - 28 = 7, 14 - 16 = -2. A tolerance is
    // needed because multiplying and dividing by 0.26 and 0.29 rounds.
    EXPECT_LT(glm::length(stored.position - glm::vec3(-9.0f, 7.0f, -2.0f)), 1e-4f);

    // Changing the stored value is enough to change the frame, so the model must not keep an
    // earlier result.
    db.PutVec3(Keys::kVoxelSize, glm::vec3(2.0f));
    EXPECT_EQ(meta.GetCoordinateFrame(), own(glm::vec3(2.0f)));
    // From here on the stored voxel size no longer matters; the frame that was set is returned and
    // passed on unchanged.
    meta.SetCoordinateFrame(m_frame);
    EXPECT_EQ(meta.GetCoordinateFrame(), m_frame);
    ASSERT_TRUE(meta.ImportCountCSV("default", "a.csv"));
    EXPECT_EQ(Log().calls.back().frame, m_frame);
}

TEST_F(ProjectMetaTest, SkeletonImportsPassTheirLists)
{
    EXPECT_TRUE(m_meta.ImportSkeletonSWC("B", {"a.swc", "dir/b.swc"}));
    ASSERT_EQ(Log().calls.size(), 1u);
    // The whole list goes to the manager in one call and in its order, with relative paths left as
    // they are.
    EXPECT_EQ(Log().calls[0].paths, (std::vector<SB::Path>{"a.swc", "dir/b.swc"}));
    EXPECT_EQ(Log().calls[0].projectName, "specimen");
    EXPECT_EQ(Log().calls[0].frame, m_frame);

    EXPECT_TRUE(m_meta.ImportSkeletonHOC("B", {"c.hoc"}));
    EXPECT_EQ(Log().calls[1].texts, (std::vector<std::string>{"c.hoc"}));
    EXPECT_EQ(Log().calls[1].experimentAtInject, "B");

    // The graph goes to the current experiment, whatever it is.
    m_db.SetCurrentExperiment("default");
    alignas(8) char storage[8] = {};
    const auto& graph = *reinterpret_cast<const SWCP::Graph*>(storage);
    // A failure this time, so that the answer is seen to come from the manager.
    Log().result = false;
    EXPECT_FALSE(m_meta.ImportSWCGraph(graph));
    // Addresses are compared: the caller's graph itself has to arrive.
    EXPECT_EQ(Log().calls[2].graph, &graph);
    // ImportSWCGraph takes no experiment, so the selection made above decides, although the
    // imports before it used B.
    EXPECT_EQ(Log().calls[2].experimentAtInject, "default");
    EXPECT_EQ(Log().calls[2].frame, m_frame);
}

TEST_F(ProjectMetaTest, AdjacencyExportWritesBothFilesBesideThePath)
{
    const SB::Path folder = m_dir.Path() / "out";
    EXPECT_TRUE(m_meta.ExportAdjacencyListCSV("B", (folder / "cell.csv").string()));
    // One record for two files: both are written through the same manager, attached once.
    ASSERT_EQ(Log().calls.size(), 1u);
    EXPECT_EQ(Log().calls[0].experimentAtInject, "B");
    EXPECT_EQ(Log().calls[0].texts, (std::vector<std::string>{"adjacency", "positions"}));
    // The extension is taken off and the suffix is put before it, in the same folder: "cell.csv"
    // becomes "cell_adjacency.csv" and "cell_positions.csv".
    EXPECT_EQ(Log().calls[0].paths,
              (std::vector<SB::Path>{folder / "cell_adjacency.csv", folder / "cell_positions.csv"}));
    EXPECT_EQ(Log().calls[0].frame, m_frame);

    // Without a folder the files go to the working folder, not the root.
    EXPECT_TRUE(m_meta.ExportAdjacencyListCSV("B", "cell.v2.csv"));
    // Only the last extension is removed, so "cell.v2.csv" keeps its "v2".
    EXPECT_EQ(Log().calls[1].paths,
              (std::vector<SB::Path>{"cell.v2_adjacency.csv", "cell.v2_positions.csv"}));

    // Both files are always attempted; either failure is reported.
    for (bool adjacency : {true, false}) {
        for (bool positions : {true, false}) {
            FakeSWC::adjacencyResult = adjacency;
            FakeSWC::positionsResult = positions;
            Log() = ManagerLog();
            EXPECT_EQ(m_meta.ExportAdjacencyListCSV("B", "x.csv"), adjacency && positions);
            // Two entries even when the first file failed, so the second write must not depend on
            // the first one's result.
            EXPECT_EQ(Log().calls[0].texts.size(), 2u);
        }
    }
}

TEST_F(ProjectMetaTest, MissingManagersAreLoggedFailures)
{
    // Empties every factory. The fixture's m_services puts back what was registered before when
    // the test ends.
    RegisterAnnotationServices([](AnnotationServices& s) { s = AnnotationServices(); });
    LumivoxTest::LogCapture log;
    const auto before = Snapshot(m_db);
    EXPECT_FALSE(m_meta.ExportCountCSV("B", "a.csv"));
    EXPECT_FALSE(m_meta.ImportSkeletonSWC("B", {"a.swc"}));
    EXPECT_FALSE(m_meta.ImportMeshOBJs("B", "a.obj"));
    EXPECT_FALSE(m_meta.ImportMultivariateDataCSV("B", "a.csv"));
    EXPECT_FALSE(m_meta.RandomizeMeshColors("B"));
    EXPECT_TRUE(log.Contains("no counting point manager is available"));
    EXPECT_TRUE(log.Contains("no skeleton manager is available"));
    EXPECT_TRUE(log.Contains("no mesh manager is available"));
    EXPECT_TRUE(log.Contains("no multivariate data loader is available"));
    EXPECT_TRUE(log.Contains("no annotation palette is available"));
    // A manager that could not be made must not leave a held pointer behind.
    EXPECT_FALSE(m_meta.HoldsMeshIO());
    // Selecting B happens before the manager is found to be missing, so the current experiment may
    // differ. It is taken out of both snapshots, and everything else has to be equal.
    auto after = Snapshot(m_db);
    after.erase("currentExp");
    auto expected = before;
    expected.erase("currentExp");
    EXPECT_EQ(after, expected);
}

// --- mesh I/O ----------------------------------------------------------------------------

TEST_F(ProjectMetaTest, MeshIOIsForwardedUntilItsProgressReachesAHundred)
{
    // The idle answers: zero progress, no name and no items, with nothing held.
    EXPECT_EQ(m_meta.GetMeshIOPercentage(), 0.0f);
    EXPECT_EQ(m_meta.GetMeshIOName(), "");
    EXPECT_EQ(m_meta.GetMeshIOItemizedProgress(), std::make_pair(0, 0));
    m_meta.CancelMeshIO(); // nothing to cancel

    EXPECT_TRUE(m_meta.ImportMeshOBJs("B", "a.obj\r\nb.obj\nc.obj"));
    ASSERT_EQ(Log().calls.size(), 1u);
    EXPECT_EQ(Log().calls[0].operation, "mesh.ImportMeshesAsync");
    EXPECT_EQ(Log().calls[0].experimentAtInject, "B");
    // "\r\n" is one separator, as is "\n" or a lone "\r"; empty entries name nothing.
    EXPECT_EQ(Log().calls[0].paths, (std::vector<SB::Path>{"a.obj", "b.obj", "c.obj"}));
    // The import goes on after the call, so the model has to keep the manager alive.
    EXPECT_TRUE(m_meta.HoldsMeshIO());

    FakeMeshIO::percentage = 40.0f;
    // Below 100 the manager stays, however often the progress is read, so name, items and
    // cancelling still reach it.
    EXPECT_EQ(m_meta.GetMeshIOPercentage(), 40.0f);
    EXPECT_EQ(m_meta.GetMeshIOName(), "brain.obj");
    EXPECT_EQ(m_meta.GetMeshIOItemizedProgress(), std::make_pair(1, 3));
    m_meta.CancelMeshIO();
    EXPECT_EQ(FakeMeshIO::cancels, 1);
    // Cancelling is passed on but does not release the manager; only its progress does.
    EXPECT_EQ(Log().destroyed, 0);

    FakeMeshIO::percentage = 100.0f;
    // The call that sees 100 still returns it, and then lets the manager go. A caller therefore
    // gets the final value once, and the next read is already back at 0.
    EXPECT_EQ(m_meta.GetMeshIOPercentage(), 100.0f);
    EXPECT_FALSE(m_meta.HoldsMeshIO());
    EXPECT_EQ(Log().destroyed, 1);
    EXPECT_EQ(m_meta.GetMeshIOPercentage(), 0.0f);
    EXPECT_EQ(m_meta.GetMeshIOName(), "");
    EXPECT_EQ(m_meta.GetMeshIOItemizedProgress(), std::make_pair(0, 0));
}

TEST_F(ProjectMetaTest, MeshExportAndSynchronousImport)
{
    EXPECT_TRUE(m_meta.ExportMeshOBJs("B", "brain\ncortex", "/o/brain.obj\n/o/cortex.obj"));
    EXPECT_EQ(Log().calls[0].operation, "mesh.ExportOBJs");
    EXPECT_EQ(Log().calls[0].texts, (std::vector<std::string>{"brain", "cortex"}));
    // Names and paths are split separately and matched by position, so both lists must come out
    // with the same number of entries.
    EXPECT_EQ(Log().calls[0].paths, (std::vector<SB::Path>{"/o/brain.obj", "/o/cortex.obj"}));

    // Lists joined with "\r\n", ending in a line break or holding blank lines
    // keep their names and paths paired; an empty list is no entry at all.
    const struct {
        const char* text;
        std::vector<std::string> entries;
    } lists[] = {
        {"brain\r\ncortex\r\n", {"brain", "cortex"}},
        {"\r\nbrain\n\n\rcortex\r", {"brain", "cortex"}},
        {"", {}},
        {"\r\n", {}},
    };
    // The same text serves as names and as paths, so a difference in how the two are split would
    // show at once.
    for (const auto& list : lists) {
        Log().calls.clear();
        EXPECT_TRUE(m_meta.ExportMeshOBJs("B", list.text, list.text));
        // Even an empty list reaches the manager, with no entries, and the operation still
        // succeeds.
        ASSERT_EQ(Log().calls.size(), 1u);
        EXPECT_EQ(Log().calls[0].texts, list.entries) << list.text;
        EXPECT_EQ(Log().calls[0].paths, std::vector<SB::Path>(list.entries.begin(), list.entries.end())) << list.text;
    }
    // Each export in the loop replaced the manager of the one before. Clearing the count leaves
    // only the replacement below to be counted.
    Log().calls.clear();
    Log().destroyed = 0;

    // A new mesh operation replaces (and so ends) the previous manager.
    Log().result = false;
    EXPECT_FALSE(m_meta.ImportMeshOBJsSync("B", {"x.fbx"}));
    // The manager held since the last export. The new one is still held, so it does not count yet.
    EXPECT_EQ(Log().destroyed, 1);
    EXPECT_EQ(Log().calls[0].operation, "mesh.ImportMeshes");
    EXPECT_EQ(Log().calls[0].paths, (std::vector<SB::Path>{"x.fbx"}));
}

// --- mesh records --------------------------------------------------------------------------

class ProjectMetaMeshTest : public ProjectMetaTest {
protected:
    // Every per-mesh record of `name` in experiment B.
    void StoreMesh(const std::string& name, bool withColor = true)
    {
        // The fields get values other than their defaults, so a record that was rewritten as a
        // default one instead of being moved cannot pass for the original.
        MeshRecord mesh;
        mesh.vertexBytes = 48;
        mesh.indexSize = 2;
        mesh.vertexData.bytes = "vertices";
        m_db.PutRecord(Key("B", MeshKey(Keys::kMeshes, name)), mesh);
        m_db.PutRecord(Key("B", MeshKey(Keys::kMeshMeta, name)), MeshSizeRecord{4, 2});
        m_db.PutRecord(Key("B", MeshKey(Keys::kMeshBoundingBoxes, name)),
                       BoundingBoxRecord{glm::vec3(-1), glm::vec3(1)});
        // A colour is optional for a mesh, and renaming treats its absence differently from that
        // of the other records.
        if (withColor)
            m_db.PutVec3(Key("B", MeshKey(Keys::kMeshColors, name)), glm::vec3(10, 20, 30));
        MeshMaterialRecord material;
        material.width = 3;
        m_db.PutRecord(Key("B", MeshKey(Keys::kMeshMaterials, name)), material);
        m_db.PutMat4(Key("B", MeshKey(Keys::kMeshTransformPrefix, name)), glm::mat4(2.0f));
        m_db.PutStringVector(Key("B", MeshKey(Keys::kMeshSpecificTags, name)), {"t"});
    }
    // The prefix has no separator at its end, so it covers all the mesh families, including the
    // transform of the whole set.
    std::vector<std::string> MeshKeys() { return KeysUnder(m_db, "B::mesh"); }
};

TEST_F(ProjectMetaMeshTest, NamesSizesAndDeletion)
{
    StoreMesh("brain");
    StoreMesh("left::cortex");
    m_db.PutMat4(Key("B", Keys::kMeshSetTransform), glm::mat4(1.0f));
    const auto sizes = m_meta.GetMeshNamesAndSizes("B");
    // The mesh stored as "left::cortex" is listed as "cortex": what stands before the separator is
    // not part of the listed name.
    EXPECT_EQ(sizes, (std::map<std::string, std::pair<int, int>>{{"brain", {4, 2}}, {"cortex", {4, 2}}}));

    m_meta.DeleteMeshByName("B", "brain");
    // Deleting one mesh by name leaves no key that mentions it, its transform included.
    for (const auto& key : MeshKeys())
        EXPECT_EQ(key.find("brain"), std::string::npos) << key;

    m_meta.DeleteAllMeshes("B");
    // Deleting all meshes leaves the transforms: that of the set and that of left::cortex. The
    // transform of "brain" is missing because deleting it by name had already removed it.
    EXPECT_EQ(MeshKeys(), (std::vector<std::string>{"B::meshTransform", "B::meshTransform::left::cortex"}));
}

TEST_F(ProjectMetaMeshTest, RenameMovesEveryRecord)
{
    StoreMesh("old");
    // Each family is a key prefix that ends in its separator, so adding a mesh name gives the
    // record's key. A new per-mesh family belongs in this list as well as in StoreMesh.
    const std::vector<std::string> families = {Keys::kMeshes,       Keys::kMeshMeta,      Keys::kMeshBoundingBoxes,
                                               Keys::kMeshColors,   Keys::kMeshMaterials, Keys::kMeshTransformPrefix,
                                               Keys::kMeshSpecificTags};
    // Raw bytes are compared, so a record that was decoded and encoded again has to come out
    // identical.
    std::map<std::string, std::string> values;
    for (const auto& family : families)
        values[family] = RawValue(m_db, Key("B", family + "old"));

    m_meta.RenameMesh("B", "old", "new");
    for (const auto& family : families) {
        EXPECT_FALSE(HasKey(m_db, Key("B", family + "old"))) << family;
        EXPECT_EQ(RawValue(m_db, Key("B", family + "new")), values[family]) << family;
    }

    // Renaming to its own name keeps the mesh.
    const auto before = Snapshot(m_db);
    // Writing the new key and then deleting the old one would lose the mesh here, because both are
    // the same key.
    m_meta.RenameMesh("B", "new", "new");
    auto after = Snapshot(m_db);
    EXPECT_EQ(after, before);
}

TEST_F(ProjectMetaMeshTest, RenameWritesDefaultsAndNoColourForMissingRecords)
{
    StoreMesh("plain", false);
    m_meta.RenameMesh("B", "plain", "renamed");
    // A missing colour stays missing, where writing a default would give the mesh a colour nobody
    // chose.
    EXPECT_FALSE(HasKey(m_db, Key("B", "meshColors::renamed")));
    EXPECT_TRUE(HasKey(m_db, Key("B", "meshes::renamed")));

    // No record of "ghost" exists, yet the new name gets a full set of default records, again
    // without a colour.
    m_meta.RenameMesh("B", "ghost", "born");
    // The default index size is -1, which a stored mesh does not have; StoreMesh uses 2.
    EXPECT_EQ(m_db.GetRecord(Key("B", "meshes::born"), MeshRecord()).indexSize, -1);
    // Two four-byte sizes, both zero.
    EXPECT_EQ(RawValue(m_db, Key("B", "meshMeta::born")), std::string(8, '\0'));
    // The fallback is a zero matrix, so reading the identity proves that it was stored and not
    // just returned for a missing key.
    EXPECT_EQ(m_db.GetMat4(Key("B", "meshTransform::born"), glm::mat4(0.0f)), glm::mat4(1.0f));
    EXPECT_EQ(RawValue(m_db, Key("B", "meshSpecificTags::born")), std::string(4, '\0'));
    // Two corners of three four-byte floats each, all zero.
    EXPECT_EQ(RawValue(m_db, Key("B", "meshBoundingBoxes::born")), std::string(24, '\0'));
    EXPECT_EQ(RawValue(m_db, Key("B", "meshMaterials::born")), std::string(16 + 4 + 4, '\0'));
    EXPECT_FALSE(HasKey(m_db, Key("B", "meshColors::born")));
}

TEST_F(ProjectMetaMeshTest, RenameToAnOverLongNameKeepsTheMesh)
{
    StoreMesh("brain");
    // Selected beforehand, so that the rename's own selection of B does not change the snapshot.
    m_db.SetCurrentExperiment("B");
    const auto before = Snapshot(m_db);
    LumivoxTest::LogCapture log;
    // Too long for a key, whose limit is 1023. The rename has to notice before it removes
    // anything, or the mesh would be lost under both names.
    m_meta.RenameMesh("B", "brain", std::string(1100, 'n'));
    auto after = Snapshot(m_db);
    EXPECT_EQ(after, before);
    EXPECT_TRUE(log.Contains("keeps its name"));
}

TEST_F(ProjectMetaMeshTest, ColoursAreStoredAsRgbAndReadWithFullAlpha)
{
    EXPECT_TRUE(m_meta.SetMeshColor("B", "brain", int(0x12FF8000)));
    // The top byte, 0x12, is dropped; the rest is 0xFF = 255 red, 0x80 = 128 green and 0 blue.
    EXPECT_EQ(m_db.GetVec3(Key("B", "meshColors::brain")), glm::vec3(255, 128, 0));
    m_db.PutVec3(Key("B", "meshColors::blue"), glm::vec3(0, 0, 255));
    // Values that do not fit a byte: 1000 is limited to 255, -5 to 0, and 12.9 is cut to 12, which
    // gives 0xFF000C below the alpha.
    m_db.PutVec3(Key("B", "meshColors::odd"), glm::vec3(1000.0f, -5.0f, 12.9f));
    const auto colors = m_meta.GetMeshColors("B");
    // The same bits as 0xFFFF8000 in the next line, read as a signed integer: full alpha makes
    // every colour negative.
    EXPECT_EQ(colors.at("brain"), -32768);
    EXPECT_EQ(colors.at("brain"), int(0xFFFF8000u));
    EXPECT_EQ(colors.at("blue"), int(0xFF0000FFu));
    EXPECT_EQ(colors.at("odd"), int(0xFFFF000Cu));
}

TEST_F(ProjectMetaMeshTest, RandomColoursTakeConsecutivePaletteEntries)
{
    // With nothing to colour the call succeeds and stores nothing.
    EXPECT_TRUE(m_meta.RandomizeMeshColors("B")); // no meshes
    EXPECT_TRUE(KeysUnder(m_db, "B::meshColors::").empty());

    StoreMesh("a");
    StoreMesh("b");
    StoreMesh("c");
    EXPECT_TRUE(m_meta.RandomizeMeshColors("B"));
    // The fake palette gives (index, 0, 0).
    const float first = m_db.GetVec3(Key("B", "meshColors::a")).x;
    // The starting entry is random, so only its range is checked; the next two colours are then
    // fixed relative to it.
    EXPECT_GE(first, 0.0f);
    EXPECT_LT(first, 254.0f);
    EXPECT_EQ(m_db.GetVec3(Key("B", "meshColors::b")), glm::vec3(first + 1, 0, 0));
    EXPECT_EQ(m_db.GetVec3(Key("B", "meshColors::c")), glm::vec3(first + 2, 0, 0));
}

TEST_F(ProjectMetaMeshTest, Tags)
{
    EXPECT_TRUE(m_meta.CreateTag("B", "good"));
    // A tag that exists already is refused, while the next line shows that names differing only in
    // case are different tags.
    EXPECT_FALSE(m_meta.CreateTag("B", "good"));
    EXPECT_TRUE(m_meta.CreateTag("B", "Good"));
    // In order of creation: sorted by bytes, "Good" would come first.
    EXPECT_EQ(m_meta.GetTags("B"), (std::vector<std::string>{"good", "Good"}));

    // A mesh can only be given a tag that the experiment has, and a refusal must not leave an
    // empty list behind.
    EXPECT_FALSE(m_meta.AddTagToMesh("B", "never", "brain"));
    EXPECT_FALSE(HasKey(m_db, Key("B", "meshSpecificTags::brain")));
    EXPECT_TRUE(m_meta.AddTagToMesh("B", "good", "brain"));
    // Adding a tag twice succeeds both times but stores it once.
    EXPECT_TRUE(m_meta.AddTagToMesh("B", "good", "brain"));
    EXPECT_EQ(m_meta.GetMeshTags("B", "brain"), (std::vector<std::string>{"good"}));

    m_meta.SetTagOpacity("B", "good", 0.25f);
    EXPECT_EQ(m_db.GetFloat(Key("B", "tagOpacities::good"), 1.0f), 0.25f);
    EXPECT_TRUE(m_meta.DeleteTag("B", "good"));
    EXPECT_FALSE(m_meta.DeleteTag("B", "good"));
    // The opacity goes with its tag, so a tag created later under the same name does not inherit
    // it.
    EXPECT_FALSE(HasKey(m_db, Key("B", "tagOpacities::good")));
    EXPECT_EQ(m_meta.GetTags("B"), (std::vector<std::string>{"Good"}));
    // Deleting a tag does not touch the lists of the meshes that carry it.
    EXPECT_EQ(m_meta.GetMeshTags("B", "brain"), (std::vector<std::string>{"good"}));

    // Works although the tag itself is gone, since only the mesh's own list is looked at. The
    // second attempt finds nothing and fails.
    EXPECT_TRUE(m_meta.RemoveTagFromMesh("B", "good", "brain"));
    EXPECT_FALSE(m_meta.RemoveTagFromMesh("B", "good", "brain"));
    EXPECT_TRUE(m_meta.GetMeshTags("B", "brain").empty());
    EXPECT_TRUE(m_meta.GetTags("default").empty());
}

// --- mesh review -------------------------------------------------------------------------

class ProjectMetaReviewTest : public ProjectMetaTest {
protected:
    SB::Path WriteFile(const std::string& name, const std::string& text)
    {
        const SB::Path path = m_dir.Path() / name;
        // The unnamed stream is closed at the end of the statement, so the file is complete before
        // its path is handed to an import.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string ReadFile(const SB::Path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(ProjectMetaReviewTest, ImportCountAndExport)
{
    // Six entries, of which only the first two have a grade that counts. The others cover an
    // ungraded mesh, a missing grade, a grade in lower case and one that is not a string.
    const std::string document = R"({
        // comments are allowed
        "meshReview": [
            {"label": "a", "grade": "Good", "reviewTime": 1.5, "pointMarkers": []},
            {"label": "b", "grade": "Bad"},
            {"label": "c", "grade": "Unreviewed"},
            {"label": "d"},
            {"label": "e", "grade": "good"},
            {"label": "f", "grade": 1}
        ]
    })";
    EXPECT_TRUE(m_meta.ImportMeshReviewJSON("B", WriteFile("review.json", document).string()));
    // "Good" and "Bad" count. "Unreviewed", "good", a missing grade and the number 1 do not, and
    // the number must not stop the counting either.
    EXPECT_EQ(m_meta.GetNumberOfReviewedMeshes("B"), 2);
    EXPECT_EQ(m_meta.GetNumberOfReviewedMeshes("default"), 0);

    const SB::Path out = m_dir.Path() / "out.json";
    EXPECT_TRUE(m_meta.ExportMeshReviewJSON("B", out.string()));
    Json::Value exported;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(ReadFile(out), exported));
    // The export holds all six entries, including those that the count leaves out.
    EXPECT_EQ(exported["meshReview"].size(), 6u);
    EXPECT_EQ(exported["meshReview"][1]["grade"].asString(), "Bad");

    // Nothing can be written beside the file (a folder stands at its
    // temporary name): the export fails and the earlier file is kept.
    const std::string earlier = ReadFile(out);
    // The name the export writes to before it replaces the target: the full file name with ".tmp"
    // added, here "out.json.tmp".
    SB::Path temporary = out;
    temporary += ".tmp";
    std::filesystem::create_directory(temporary);
    EXPECT_FALSE(m_meta.ExportMeshReviewJSON("B", out.string()));
    EXPECT_EQ(ReadFile(out), earlier);
    // Cleared away so that the last export below fails for want of a review and not because of
    // this folder.
    std::filesystem::remove(temporary);

    m_meta.DeleteMeshReview("B");
    EXPECT_EQ(m_meta.GetNumberOfReviewedMeshes("B"), 0);
    EXPECT_FALSE(m_meta.ExportMeshReviewJSON("B", out.string()));
}

TEST_F(ProjectMetaReviewTest, ImportAndExportFailures)
{
    LumivoxTest::LogCapture log;
    // A document without a review is refused, not taken as one.
    EXPECT_FALSE(m_meta.ImportMeshReviewJSON("B", WriteFile("other.json", R"({"other": 1})").string()));
    EXPECT_TRUE(log.Contains("other.json: it holds no mesh review")) << log.Text();
    // A refused document must not be stored, as a later count or export would take it for a
    // review.
    EXPECT_FALSE(HasKey(m_db, Key("B", Keys::kMeshReview)));

    // The array is never closed, so this fails in the parser, before the content is looked at.
    EXPECT_FALSE(m_meta.ImportMeshReviewJSON("B", WriteFile("bad.json", "{\"meshReview\": [").string()));
    EXPECT_TRUE(log.Contains("Error parsing json file\n"));
    EXPECT_FALSE(HasKey(m_db, Key("B", Keys::kMeshReview)));

    EXPECT_FALSE(m_meta.ImportMeshReviewJSON("B", (m_dir.Path() / "missing.json").string()));

    // A review that cannot be written reports failure.
    EXPECT_TRUE(m_meta.ImportMeshReviewJSON("B", WriteFile("r.json", R"({"meshReview": []})").string()));
    // An empty review is valid: it is imported and counts zero meshes, unlike a document without
    // the "meshReview" entry.
    EXPECT_EQ(m_meta.GetNumberOfReviewedMeshes("B"), 0);
    EXPECT_FALSE(m_meta.ExportMeshReviewJSON("B", (m_dir.Path() / "no" / "such" / "dir.json").string()));
}

// --- the remaining records ----------------------------------------------------------------

TEST_F(ProjectMetaTest, RemoteVolumeLabelsAndCitation)
{
    EXPECT_TRUE(m_meta.SetDVIDFields("B", "http://host", "abc", "grayscale"));
    EXPECT_EQ(m_meta.GetDVIDServer("B"), "http://host");
    EXPECT_EQ(m_meta.GetDVIDUUID("B"), "abc");
    EXPECT_EQ(m_meta.GetDVIDDataTypeName("B"), "grayscale");
    // The fields belong to one experiment; another one gives empty text.
    EXPECT_EQ(m_meta.GetDVIDServer("default"), "");

    EXPECT_TRUE(m_meta.CreateLabel("B", "cell"));
    EXPECT_TRUE(m_meta.CreateLabel("B", "axon"));
    // The label is stored both as the end of its key, after a blank, and as the value.
    EXPECT_EQ(m_db.GetString("B::labels:: cell"), "cell");
    // In key order and not in order of creation: "axon" was added second.
    EXPECT_EQ(m_meta.GetLabels("B"), (std::vector<std::string>{"axon", "cell"}));
    EXPECT_TRUE(m_meta.DeleteLabel("B", "cell"));
    EXPECT_EQ(m_meta.GetLabels("B"), (std::vector<std::string>{"axon"}));

    LumivoxTest::LogCapture log;
    // B is the current experiment by now, so the calls below do not change the snapshot by
    // selecting it.
    const auto before = Snapshot(m_db);
    // The three names are too long to form a key; each call has to fail without storing part of
    // its data.
    EXPECT_FALSE(m_meta.CreateLabel("B", std::string(1100, 'x')));
    EXPECT_FALSE(m_meta.CreateTag("B", std::string(1100, 'x')));
    EXPECT_FALSE(m_meta.SetMeshColor("B", std::string(1100, 'x'), 0));
    EXPECT_EQ(Snapshot(m_db), before);
    EXPECT_TRUE(log.Contains("more than 1023"));

    EXPECT_EQ(m_meta.GetCitation(), "");
    m_meta.SetCitation("Doe et al.");
    EXPECT_EQ(m_meta.GetCitation(), "Doe et al.");
    // The citation set through the model has no experiment prefix, so it applies to the whole
    // project.
    EXPECT_TRUE(HasKey(m_db, "citation"));
}

TEST_F(ProjectMetaTest, MultivariateData)
{
    // The failing case comes first, while no name is stored yet, so a name written before the
    // import succeeded would be seen.
    Log().result = false;
    EXPECT_FALSE(m_meta.ImportMultivariateDataCSV("B", "/data/cells.table.csv"));
    EXPECT_FALSE(HasKey(m_db, Key("B", Keys::kMvdName)));

    Log().result = true;
    EXPECT_TRUE(m_meta.ImportMultivariateDataCSV("B", "/data/cells.table.csv"));
    const ManagerCall& call = Log().calls.back();
    EXPECT_EQ(call.experimentAtInject, "B");
    EXPECT_EQ(call.path, SB::Path("/data/cells.table.csv"));
    EXPECT_EQ(call.texts, (std::vector<std::string>{"header"}));
    // File name without folder and last extension: "cells.table.csv" gives "cells.table".
    EXPECT_EQ(m_db.GetString(Key("B", Keys::kMvdName)), "cells.table");
    // The count that the fake loader stored, read back through the model.
    EXPECT_EQ(m_meta.GetNumberOfMVDPoints("B"), 12);

    // A record of the imported data itself, as the fake loader stores only the count. Deleting has
    // to remove it along with the name and the count.
    m_db.PutSerializedString(Key("B", MultivariateDataKey("cells.table")), "x");
    m_meta.DeleteMultivariateData("B");
    EXPECT_TRUE(KeysUnder(m_db, "B::").empty());
    EXPECT_EQ(m_meta.GetNumberOfMVDPoints("B"), 0);
}

TEST_F(ProjectMetaTest, RegionsOfInterestAndMasks)
{
    // Ids 1 and 7, with a gap between them, so that an id cannot be mistaken for a position in a
    // list.
    m_db.PutRoiMetaRecord(Key("B", RoiMetaKey(1)), RoiMetaRecord{1, glm::vec3(1, 2, 3), glm::vec3(4, 5, 6)});
    m_db.PutRoiMetaRecord(Key("B", RoiMetaKey(7)), RoiMetaRecord{7, glm::vec3(7), glm::vec3(8)});
    // Without an id the region with id 1 is used.
    EXPECT_EQ(m_meta.GetMinROIPoint("B"), glm::vec3(1, 2, 3));
    EXPECT_EQ(m_meta.GetMaxROIPoint("B"), glm::vec3(4, 5, 6));
    EXPECT_EQ(m_meta.GetMaxROIPoint("B", 7), glm::vec3(8));
    // No region has id 2; the answer is zero and not the nearest region.
    EXPECT_EQ(m_meta.GetMinROIPoint("B", 2), glm::vec3(0));

    EXPECT_FALSE(m_meta.GetMaskRaster("B", glm::ivec3(4), 3).Valid());

    // Smaller than the size passed to SetMaskRaster, so the mask must be scaled before it is
    // stored.
    Raster mask = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    mask.GetData()[0] = 9;
    EXPECT_TRUE(m_meta.SetMaskRaster(mask, 3, "B", glm::ivec3(4, 4, 4)));
    const Raster stored = m_db.GetRaster(Key("B", RoiMaskKey(3)), Raster());
    // Stored at the requested 4 x 4 x 4, not at the 2 x 2 x 2 of the mask that was passed in.
    EXPECT_EQ(stored.GetSize(), glm::ivec3(4, 4, 4));
    EXPECT_EQ(m_meta.GetStoredMaskRaster("B", 3).GetSize(), glm::ivec3(4, 4, 4));
    EXPECT_FALSE(m_meta.GetStoredMaskRaster("B", 5).Valid());

    // Scaled again on reading, to whatever size the caller asks for. The stored raster keeps its
    // own size, which GetStoredMaskRaster returns.
    const Raster back = m_meta.GetMaskRaster("B", glm::ivec3(2, 2, 2), 3);
    ASSERT_TRUE(back.Valid());
    EXPECT_EQ(back.GetSize(), glm::ivec3(2, 2, 2));
    // The marked first voxel keeps its exact value through both changes of size; an average with
    // its zero neighbours would have lowered it.
    EXPECT_EQ(back.GetData()[0], 9);
}

TEST_F(ProjectMetaTest, GlobalValues)
{
    EXPECT_EQ(m_meta.GetSampleWeight(), 0.0f);
    m_meta.SetSampleWeight(1.5f);
    EXPECT_EQ(m_meta.GetSampleWeight(), 1.5f);

    EXPECT_EQ(m_meta.GetTotalGrayLevelEstimate(0), 0u);
    // The key counts channels from 1 while the getter counts from 0, so Ch1 belongs to channel 0.
    // The value needs more than 32 bits, which would show a narrower read.
    m_db.PutUInt64("estimatedGrayLevelCh1", 123456789012ull);
    EXPECT_EQ(m_meta.GetTotalGrayLevelEstimate(0), 123456789012ull);

    EXPECT_EQ(m_meta.GetAcquisitionCoordinate(), glm::vec3(0));
    m_meta.SetAcquisitionCoordinate(glm::vec3(1, 2, 3));
    EXPECT_EQ(m_meta.GetAcquisitionCoordinate(), glm::vec3(1, 2, 3));

    EXPECT_EQ(m_meta.GetLiveAcquisitionDirectory(), "");
    m_meta.SetLiveAcquisitionDirectory("/live");
    EXPECT_EQ(m_meta.GetLiveAcquisitionDirectory(), "/live");

    EXPECT_EQ(m_meta.GetLiveFilesPerImage(), 0);
    m_meta.SetLiveFilesPerImage(-3);
    // -3 as a four-byte integer, lowest byte first. The raw bytes are checked because the sign has
    // to survive in the stored form.
    EXPECT_EQ(RawValue(m_db, "liveFilesPerImage"), std::string("\xFD\xFF\xFF\xFF", 4));
    EXPECT_EQ(m_meta.GetLiveFilesPerImage(), -3);
    // One byte more than an integer needs: the first four give 5 and the fifth is ignored. The
    // length is passed because the text contains zero bytes, at which it would otherwise end.
    m_db.PutRaw("liveFilesPerImage", std::string("\x05\x00\x00\x00\x09", 5));
    EXPECT_EQ(m_meta.GetLiveFilesPerImage(), 5);

    EXPECT_EQ(m_meta.GetBlockHash(), "");
    m_meta.SetBlockHash("abc123");
    EXPECT_EQ(m_meta.GetBlockHash(), "abc123");

    // None of them is an experiment key.
    EXPECT_TRUE(KeysUnder(m_db, "default::").empty());
}

} // namespace
