// NEURON ".hoc" skeleton files: read into sections and their graph, and
// imported into a project's database.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "skeletons/HocSkeleton.h"
#include "skeletons/SWCManager.h"

#include "projectstore/SWCGraph.h"

#include <string>

LUMIVOX_FUZZ_TARGET(hoc)
{
    const std::string path = LumivoxFuzz::WriteInput("neuron.hoc", data, size).string();
    Skeletons::HocReader reader({{"soma", 1}, {"axon", 2}, {"dend", 3}});
    std::string error;
    if (reader.ReadHocSkeleton({path}, error)) {
        SWCP::Graph graph;
        reader.BuildGraph(graph);
    }
    SWCManager manager;
    manager.InjectDB(LumivoxFuzz::Database());
    manager.IngestHOCs({path}, "fuzz", LumivoxFuzz::Frame());
    return 0;
}
