// SWC skeleton files: imported into a project's database in the engine's own
// convention and in Vaa3D's, and read as plain SWC text by the
// project-independent parser, whose graph is written back out.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "projectstore/SWCText.h"
#include "skeletons/SWCManager.h"

#include <string>

LUMIVOX_FUZZ_TARGET(swc)
{
    const SB::Path path = LumivoxFuzz::WriteInput("neuron.swc", data, size);
    SWCManager manager;
    manager.InjectDB(LumivoxFuzz::Database());
    manager.IngestSWCs({path}, "fuzz", LumivoxFuzz::Frame());
    manager.IngestSWCFromVaa3D(path, LumivoxFuzz::Extent(), "fuzz");
    manager.RecomputeComponents();

    const std::string text(reinterpret_cast<const char*>(data), size);
    SWCP::Parser parser;
    SWCP::Graph graph;
    parser.ReadSWC(text.c_str(), graph);
    SWCP::Generator generator;
    std::string written;
    generator.Write(written, graph);
    return 0;
}
