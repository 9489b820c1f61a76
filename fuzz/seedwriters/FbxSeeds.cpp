// Seeds of the FBX reader: small binary files of both record widths (raw and
// deflated arrays) and text files, written by the tests' FBX writer; and the
// regression input too large to keep in the tree: a position array of 80 M
// doubles deflated into about 600 KB.
#include "MakeFuzzSeeds.h"

#include "openfbx/FbxSamples.h"
#include "openfbx/FbxTestSupport.h"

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

    Node geometry = FbxTest::Object("Geometry", 11, "Geometry::g", "Mesh");
    geometry.children.push_back(Node{"Vertices", {FbxBytes::DeflatedZeros('d', 80000000u, 8)}, {}});
    geometry.children.push_back(Node{"PolygonVertexIndex", {FbxBytes::Ints({0, 1, ~2})}, {}});
    out.Regression("fbx", "deflate-bomb-80m-doubles.fbx",
                   FbxTest::SceneFile({FbxTest::Object("Model", 10, "Model::m", "Mesh"), geometry},
                                      {FbxTest::Connection("OO", 11, 10)}));
}

} // namespace FuzzSeeds
