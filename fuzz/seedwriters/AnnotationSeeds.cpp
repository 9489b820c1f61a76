// Seeds of the exchange files: the annotation managers' CSV and JSON exports,
// SWC and HOC skeletons exported by the skeleton manager, OBJ meshes and
// multivariate tables.
#include "MakeFuzzSeeds.h"
#include "SeedDatabase.h"

#include "annotations/CountingPointManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"

#include "skeletons/SWCManager.h"

#include "projectstore/CoordinateFrame.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace FuzzSeeds {

namespace {

// Makes seed inputs for the readers of annotation, skeleton, mesh and table files and hands each
// to Output under the name of its fuzz target. WriteAnnotationSeeds creates a database in a
// scratch folder, StoreAnnotations fills it with a small fixed data set through Put, and the
// managers export that data, so those seeds have the form the engine itself writes. The remaining
// seeds are literal text or bytes put together in place and need no database. The records must be
// stored before the first export, and the database must stay open until the last manager has
// finished.
template <typename T>
void Put(ProjectIO::DBAccessor& db, const std::string& recordName, const T& value)
{
    std::string key;
    // A false return means there is no key to store under: the record is then skipped and nothing
    // is reported, so it would merely be absent from the exports.
    if (db.ExperimentKey(recordName, key))
        db.PutRaw(key, ProjectIO::DBAccessor::EncodeValue(value));
}

ProjectIO::CoordinateFrame CornerVoxelFrame()
{
    // The voxel size equals the one StoreAnnotations puts under kVoxelSize; change both together.
    // Corner origin and voxel units make the exports convert positions instead of copying the
    // stored numbers.
    ProjectIO::CoordinateFrame frame(glm::vec3(2.0f, 2.0f, 4.0f), glm::vec3(100.0f, 100.0f, 50.0f));
    frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
    frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
    return frame;
}

// An export as an annotation_import seed: the selector byte, then the file.
template <typename Manager, typename Dump>
void ExportSeed(Output& out, ProjectIO::DBAccessor& db, const fs::path& folder, uint8_t selector,
                const std::string& name, const Dump& dump)
{
    // A fresh manager for each export, so no state carries over from one file to the next; all it
    // knows comes from the injected database.
    Manager manager;
    manager.InjectDB(db);
    const fs::path path = folder / name;
    if (!dump(manager, path)) {
        out.Fail("the export " + name + " could not be written");
        return;
    }
    Bytes bytes = ReadFileBytes(path);
    // The selector goes in after the file is read back, so the exported file on disk stays a plain
    // CSV or JSON file. A failed dump has already returned above and leaves no seed.
    bytes.insert(bytes.begin(), selector);
    out.Seed("annotation_import", name, bytes);
}

void ManagerSeeds(Output& out, ProjectIO::DBAccessor& db, const fs::path& folder)
{
    const ProjectIO::CoordinateFrame frame = CornerVoxelFrame();
    // Selectors run from 0 to 7 in the order of the calls, with 1 taken by the hand-written marker
    // text. They are part of the seed's format: renumbering one here without the annotation_import
    // target would send the file to another reader.
    ExportSeed<CountingPointManager>(out, db, folder, 0, "points.csv",
                                     [&](auto& m, const fs::path& p) { return m.DumpCSV(p, frame); });
    // Vaa3D writes its markers; the engine only reads them.
    out.Seed("annotation_import", "points.marker",
             "\x01##x,y,z,radius,shape,name,comment,color_r,color_g,color_b\n10,20,30,0,1,,,255,0,0\n"
             "#10,20,30,0\n1.5,2,3,1,0,a,b,0,255,0\n");
    ExportSeed<CountingPointManager>(out, db, folder, 2, "points.json",
                                     [&](auto& m, const fs::path& p) { return m.DumpJSON(p, frame); });
    ExportSeed<MeasuringToolManager>(out, db, folder, 3, "measurements.csv",
                                     [&](auto& m, const fs::path& p) { return m.DumpCSV(p, frame); });
    ExportSeed<MeasuringToolManager>(out, db, folder, 4, "measurements.json",
                                     [&](auto& m, const fs::path& p) { return m.DumpJSON(p, frame); });
    ExportSeed<PointTraceManager>(out, db, folder, 5, "traces.csv",
                                  [&](auto& m, const fs::path& p) { return m.DumpCSV(p, frame); });
    ExportSeed<PointTraceManager>(out, db, folder, 6, "traces.json",
                                  [&](auto& m, const fs::path& p) { return m.DumpJSON(p, frame); });
    ExportSeed<OnionTrackingManager>(out, db, folder, 7, "onion.csv",
                                     [&](auto& m, const fs::path& p) { return m.DumpCSV(p, frame); });
}

void SkeletonSeeds(Output& out, ProjectIO::DBAccessor& db, const fs::path& folder)
{
    const ProjectIO::CoordinateFrame frame = CornerVoxelFrame();
    SWCManager manager;
    manager.InjectDB(db);
    // The SWC export gets a folder of its own because every entry found there becomes a seed; in
    // the shared folder the database and the CSV and JSON exports would be picked up too.
    const fs::path swcFolder = folder / "swc";
    fs::create_directories(swcFolder);
    if (!manager.DumpSWC(swcFolder / "neuron.swc", frame, "fuzz"))
        out.Fail("the SWC export could not be written");
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(swcFolder))
        files.push_back(entry.path());
    // directory_iterator gives no particular order; sorting hands the seeds over in the same order
    // on every run.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files)
        out.Seed("swc", file.filename().string(), ReadFileBytes(file));
    if (!manager.DumpHOC(folder / "neuron.hoc", frame, "fuzz"))
        out.Fail("the HOC export could not be written");
    out.Seed("hoc", "neuron.hoc", ReadFileBytes(folder / "neuron.hoc"));

    // Files read into memory: the selector byte, then a MouseLight file or
    // voltage files ("<name>\n<lines>", NUL between files).
    out.Seed("skeleton_memory", "neurons.json",
             std::string(1, '\x00') +
                 "// two neurons\n{\"neurons\": [\n"
                 " {\"idString\": \"AA0001\", \"soma\": {\"x\": 5910, \"y\": 4020, \"z\": 6830},\n"
                 "  \"axon\": [{\"sampleNumber\": 1, \"structureIdentifier\": 2, \"x\": 5900, \"y\": 4000, "
                 "\"z\": 6800, \"radius\": 1, \"parentNumber\": -1},\n"
                 "            {\"sampleNumber\": 2, \"structureIdentifier\": 2, \"x\": 5901.5, \"y\": 4000, "
                 "\"z\": 6800, \"radius\": 1, \"parentNumber\": 1}],\n"
                 "  \"dendrite\": [{\"sampleNumber\": 1, \"structureIdentifier\": 3, \"x\": 5890, \"y\": 4000, "
                 "\"z\": 6800, \"radius\": 1, \"parentNumber\": -1}]},\n"
                 " {\"soma\": {\"x\": 0, \"y\": 0, \"z\": 0}} /* a soma alone */\n]}\n");
    // The selector and the NUL are joined as separate strings on purpose. In one literal, \x01
    // followed by 12 would be read as a single longer hex escape, and a NUL would end the text
    // when it is converted from a C string. The second file uses CRLF and has no newline after its
    // last value, unlike the first.
    out.Seed("skeleton_memory", "voltages",
             std::string(1, '\x01') + "12.txt\n0.5\n-1.25\n3\n" + std::string(1, '\0') + "7.txt\n2\r\n0\r\n-4");
}

void MeshSeeds(Output& out)
{
    // Corners are vertex/texture/normal, counted from 1. The first face takes vertices 1, 3, 2,
    // that is (0,0,0), (0,1,0), (1,0,0), whose winding gives (0,0,-1), the normal it names.
    out.Seed("obj", "tetrahedron.obj",
             "# a tetrahedron with normals and texture coordinates\n"
             "mtllib mesh.mtl\n"
             "o tetra\n"
             "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\n"
             "vt 0 0\nvt 1 0\nvt 0 1\n"
             "vn 0 0 -1\nvn 0 -1 0\nvn -1 0 0\nvn 0.577 0.577 0.577\n"
             "usemtl skin\n"
             "f 1/1/1 3/3/1 2/2/1\nf 1/1/2 2/2/2 4/3/2\nf 1/1/3 4/3/3 3/2/3\nf 2/1/4 3/2/4 4/3/4\n");
    // Covers a four-cornered face and negative indices, which count back from the latest vertex:
    // with five vertices, -2 -1 -5 means 4 5 1.
    out.Seed("obj", "quads.obj",
             "v -1 -1 0\nv 1 -1 0\nv 1 1 0\nv -1 1 0\nv 0 0 2\n"
             "g base\nf 1 2 3 4\ng sides\nf 1 2 5\nf 2 3 5\nf -2 -1 -5\n");
    out.Seed("obj", "mesh.mtl", "newmtl skin\nKa 0.1 0.1 0.1\nKd 0.8 0.6 0.5\nKs 0 0 0\nd 1\nmap_Kd skin.png\n");

    // ngmesh: the vertex count, positions in eighths, then int32 corners.
    auto ngmesh = [](int32_t vertexCount, std::vector<float> positions, std::vector<int32_t> corners, Bytes tail) {
        // The count is passed separately from the positions, so a seed can state a count that does
        // not fit its data. Numbers are copied as they lie in memory, hence in the host's byte
        // order.
        Bytes bytes(reinterpret_cast<const uint8_t*>(&vertexCount), reinterpret_cast<const uint8_t*>(&vertexCount) + 4);
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(positions.data()),
                     reinterpret_cast<const uint8_t*>(positions.data() + positions.size()));
        bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(corners.data()),
                     reinterpret_cast<const uint8_t*>(corners.data() + corners.size()));
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // 4 bytes of count, 48 of positions, 48 of corners and a tail of 2 make 102 bytes, so the data
    // after the positions is no whole number of int32. A position of 8 eighths is 1 unit.
    out.Seed("ngmesh", "tetrahedron.ng",
             ngmesh(4, {0, 0, 0, 8, 0, 0, 0, 8, 0, 0, 0, 8}, {0, 2, 1, 0, 1, 3, 0, 3, 2, 1, 2, 3}, {0x7f, 0x01}));
    // Three vertices allow corners 0 to 2; the 3 is the first index out of range.
    out.Seed("ngmesh", "corner-past-the-vertices.ng", ngmesh(3, {0, 0, 0, 8, 0, 0, 0, 8, 0}, {0, 1, 3}, {}));
}

void MultivariateSeeds(Output& out)
{
    // The quoted cell holds a comma that must not split it, and -1e3 tries an exponent. The next
    // seed has no header line, and its last row has four cells where the others have three.
    out.Seed("multivariate", "cells.csv",
             std::string(1, '\x01') +
                 "id,volume,kind,x\n1,12.5,neuron,3\n2,7.25,glia,4\n3,9,neuron,5\n4,-1e3,\"glia, reactive\",6\n");
    out.Seed("multivariate", "no-header.csv", std::string(1, '\x00') + "1,2,3\n4,5,6\n7,8,9,10\n");
}

} // namespace

void StoreAnnotations(ProjectIO::DBAccessor& db)
{
    using namespace ProjectIO;
    db.PutVec3(Keys::kVoxelSize, glm::vec3(2.0f, 2.0f, 4.0f));
    Put(db, CountingPointKey(4), CountingPointRecord{{0.0f, 0.0f, 0.0f}, 0, 4});
    Put(db, CountingPointKey(9), CountingPointRecord{{-50.0f, -50.0f, -25.0f}, 5, 9});
    Put(db, CountingPointKey(12), CountingPointRecord{{1.5f, -2.25f, 3.0f}, 3, 12});
    // The last two numbers are the length of the step from the previous anchor and the running
    // total, both scaled by the voxel size. In measurement 1 the step of 1 in x gives 1 * 2 = 2,
    // then 2 in y gives 2 * 2 = 4 and a total of 6; in measurement 2 a step of 1 in z gives 4.
    Put(db, DistanceAnchorKey(1, 1), DistanceAnchorRecord{{0, 0, 0}, 0, 0});
    Put(db, DistanceAnchorKey(1, 2), DistanceAnchorRecord{{1, 0, 0}, 2, 2});
    Put(db, DistanceAnchorKey(1, 3), DistanceAnchorRecord{{1, 2, 0}, 4, 6});
    Put(db, DistanceAnchorKey(2, 1), DistanceAnchorRecord{{0, 0, 1}, 0, 0});
    Put(db, DistanceAnchorKey(2, 2), DistanceAnchorRecord{{0, 0, 2}, 4, 4});
    // Must match the number of anchor groups above, keyed 1 and 2.
    Put(db, Keys::kNumberOfMeasurements, int32_t(2));
    Put(db, MeasurementLabelPosKey(1), glm::vec3(0.5f, 0.0f, 0.0f));
    Put(db, AngleMeasurementKey(1), AngleRecord{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 90.0f});
    Put(db, Keys::kNumberOfAngles, int32_t(1));
    Put(db, TraceKey("Red"), TraceRecord{"Red", {{3, {1, 2, 3}}, {1, {0, 0, 0}}}});
    Put(db, TraceKey("Blue"), TraceRecord{"Blue", {{0, {-1, 0, 1}}}});
    Put(db, OnionSeriesKey(1), OnionSeriesRecord{{240, 0, 15}, {{2, {0, 0, 0}}, {0, {1, 2, 3}}}});
    Put(db, OnionSeriesKey(3), OnionSeriesRecord{{10, 20, 30}, {{5, {-1, -1, -1}}}});
    // A branching skeleton: 1 - 2 - 3 and 2 - 4 - 5.
    for (int64_t id = 1; id <= 5; ++id)
        Put(db, SkeletonVertexKey(id),
            SkeletonVertexRecord{id, double(id), double(id * 2), double(id % 3), 0.5f, 0, int32_t(id == 1 ? 1 : 3)});
    const int64_t edges[4][2] = {{1, 2}, {2, 3}, {2, 4}, {4, 5}};
    for (const auto& edge : edges)
        Put(db, SkeletonEdgeKey(edge[0], edge[1]), SkeletonEdgeRecord{edge[0], edge[1]});
}

void WriteAnnotationSeeds(Output& out)
{
    const fs::path folder = out.Scratch("annotations");
    ProjectIO::DBAccessor db;
    db.SetPath(folder / "meta");
    if (!db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate())) {
        out.Fail("the seed database could not be created");
        return;
    }
    StoreAnnotations(db);
    ManagerSeeds(out, db, folder);
    SkeletonSeeds(out, db, folder);
    // The managers were locals of the calls above and are gone by now, so none is left holding a
    // closed database.
    db.CloseDB();
    MeshSeeds(out);
    MultivariateSeeds(out);
}

} // namespace FuzzSeeds
