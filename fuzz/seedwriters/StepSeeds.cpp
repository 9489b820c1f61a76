// Seeds of the STEP mesh import: parts and assemblies written by
// OpenCASCADE, as CAD programs write them, where the seed writer is built
// with it; a file of curves only, the head of a file without its data, and
// a file cut short.
#include "MakeFuzzSeeds.h"

#ifdef LUMIVOX_SEEDS_STEP
#include "meshes/StepTestFixtures.h"
#endif

#include <string>

namespace FuzzSeeds {

void WriteStepSeeds(Output& out)
{
    // A header with an empty data section: read, but nothing to transfer.
    const std::string head = "ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION(('seed'),'2;1');\n"
                             "FILE_NAME('empty.step','2026-01-01T00:00:00',(''),(''),'','','');\n"
                             "FILE_SCHEMA(('AUTOMOTIVE_DESIGN { 1 0 10303 214 1 1 1 1 }'));\nENDSEC;\n";
    out.Seed("step", "empty-data.step", head + "DATA;\nENDSEC;\nEND-ISO-10303-21;\n");
    out.Seed("step", "head-only.step", head);
#ifdef LUMIVOX_SEEDS_STEP
    using namespace StepTestFixtures;
    const std::filesystem::path scratch = out.Scratch("step");
    const auto seed = [&](const std::string& name, const std::vector<TopoDS_Shape>& roots) {
        const std::filesystem::path path = scratch / name;
        if (!Write(path.string(), roots)) {
            out.Fail("OpenCASCADE could not write " + path.string());
            return Bytes();
        }
        const Bytes bytes = ReadFileBytes(path);
        out.Seed("step", name, bytes);
        return bytes;
    };
    const Bytes box = seed("box.step", {Box(1, 2, 3)});
    const TopoDS_Shape part = Box(1, 1, 1);
    seed("assembly.step", {Compound({part, Moved(part, gp_Vec(3, 0, 0))})});
    seed("two-roots.step", {Box(1, 1, 1), Moved(Sphere(1), gp_Vec(0, 0, 5))});
    seed("curves.step", {Edge(gp_Pnt(0, 0, 0), gp_Pnt(1, 1, 1))});
    out.Seed("step", "box-cut-short.step", Bytes(box.begin(), box.begin() + box.size() / 2));
#endif
}

} // namespace FuzzSeeds
