// Seeds of the FBX reader: small binary files of both record widths (raw and
// deflated arrays) and text files, written by the tests' FBX writer.
#include "MakeFuzzSeeds.h"

#include "openfbx/FbxSamples.h"

#include <string>

namespace FuzzSeeds {

void WriteFbxSeeds(Output& out)
{
    for (const auto& [name, bytes] : FbxSamples::Files()) {
        out.Seed("fbx", name, bytes);
    }
    using FbxBytes::Node;
    // Text arrays, continued property lists and comments.
    out.Seed("fbx", "text-arrays.fbx",
             std::string("; comment\nA: *3 {\n a: 1,2,3\n}\nB: *2 { a: 1.5,2 }\nC: \"x\",\n  1, 2.5e-1, Y\n"));
    // A node whose properties reach its end, beside one with children.
    out.Seed("fbx", "leaf-records-7500.fbx",
             FbxBytes::Binary({Node{"Parent", {}, {Node{"Leaf", {FbxBytes::I(1)}, {}}, Node{"Next", {}, {}}}}}, 7500));
}

} // namespace FuzzSeeds
