// SWC skeleton files: imported into a project's database in the engine's own
// convention and in Vaa3D's.
#include "FuzzDatabase.h"
#include "FuzzTarget.h"

#include "skeletons/SWCManager.h"

LUMIVOX_FUZZ_TARGET(swc)
{
    const SB::Path path = LumivoxFuzz::WriteInput("neuron.swc", data, size);
    SWCManager manager;
    manager.InjectDB(LumivoxFuzz::Database());
    manager.IngestSWCs({path}, "fuzz", LumivoxFuzz::Frame());
    manager.IngestSWCFromVaa3D(path, LumivoxFuzz::Extent(), "fuzz");
    manager.RecomputeComponents();
    return 0;
}
