// The annotation managers' exchange files: counting points (CSV, Vaa3D CSV,
// JSON), measurements (CSV, JSON), traces (CSV, JSON) and onion series (CSV),
// each imported into a project's database. The first byte picks the import;
// the rest is the file.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "annotations/CountingPointManager.h"
#include "annotations/MeasuringToolManager.h"
#include "annotations/OnionTrackingManager.h"
#include "annotations/PointTraceManager.h"

namespace {

template <typename Manager, typename Import>
void Run(const Import& import)
{
    Manager manager;
    manager.InjectDB(LumivoxFuzz::Database());
    import(manager);
}

} // namespace

LUMIVOX_FUZZ_TARGET(annotation_import)
{
    if (size < 1)
        return 0;
    const SB::Path path = LumivoxFuzz::WriteInput("annotations.txt", data + 1, size - 1);
    const ProjectIO::CoordinateFrame& frame = LumivoxFuzz::Frame();
    switch (data[0] % 8) {
    case 0: Run<CountingPointManager>([&](auto& m) { m.IngestCSV(path, frame); }); break;
    case 1: Run<CountingPointManager>([&](auto& m) { m.IngestCSVFromVaa3D(path, LumivoxFuzz::Extent()); }); break;
    case 2: Run<CountingPointManager>([&](auto& m) { m.IngestJSON(path, frame); }); break;
    case 3: Run<MeasuringToolManager>([&](auto& m) { m.IngestCSV(path, frame); }); break;
    case 4: Run<MeasuringToolManager>([&](auto& m) { m.IngestJSON(path, frame); }); break;
    case 5: Run<PointTraceManager>([&](auto& m) { m.IngestCSV(path, frame); }); break;
    case 6: Run<PointTraceManager>([&](auto& m) { m.IngestJSON(path, frame); }); break;
    default: Run<OnionTrackingManager>([&](auto& m) { m.IngestCSV(path, frame); }); break;
    }
    return 0;
}
