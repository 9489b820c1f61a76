// STEP files for the tests, written with OpenCASCADE as a CAD program would
// write them: boxes, spheres, assemblies of located instances and files of
// curves only. Include it from one test file of a suite: its headers are
// heavy. The suite links TKSTEP, TKPrim and TKTopAlgo.
#pragma once

#include <BRepBuilderAPI_MakeEdge.hxx>
#include <BRepPrimAPI_MakeBox.hxx>
#include <BRepPrimAPI_MakeSphere.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <STEPControl_Reader.hxx>
#include <STEPControl_Writer.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Shape.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#include <gp_Vec.hxx>

#include <string>
#include <vector>

// GCC says it builds with AddressSanitizer by __SANITIZE_ADDRESS__, clang
// (the fuzz build's seed writer) only through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define STEP_TEST_FIXTURES_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STEP_TEST_FIXTURES_LEAK_CHECKED 1
#endif
#endif
#if defined(STEP_TEST_FIXTURES_LEAK_CHECKED)
#include <sanitizer/lsan_interface.h>
#endif

namespace StepTestFixtures {

// OpenCASCADE's reader and writer fill process-wide tables on their first
// use and keep them; the leak checker would blame the test that happened to
// write or read the first file. Their allocations are left out of the leak
// check while one of these lives (the engine's own reader runs in a program
// of its own and is checked).
class ProcessTables {
public:
#if defined(STEP_TEST_FIXTURES_LEAK_CHECKED)
    ProcessTables() { __lsan_disable(); }
    ~ProcessTables() { __lsan_enable(); }
#else
    ProcessTables() {}
#endif
    ProcessTables(const ProcessTables&) = delete;
    ProcessTables& operator=(const ProcessTables&) = delete;
};

inline TopoDS_Shape Box(double dx, double dy, double dz)
{
    return BRepPrimAPI_MakeBox(dx, dy, dz).Shape();
}

inline TopoDS_Shape Sphere(double radius)
{
    return BRepPrimAPI_MakeSphere(radius).Shape();
}

inline TopoDS_Shape Edge(const gp_Pnt& a, const gp_Pnt& b)
{
    return BRepBuilderAPI_MakeEdge(a, b).Shape();
}

inline TopoDS_Shape Moved(const TopoDS_Shape& shape, const gp_Vec& offset)
{
    gp_Trsf move;
    move.SetTranslation(offset);
    return shape.Moved(TopLoc_Location(move));
}

// The shapes gathered in one compound: written as one root, shared shapes
// as instances of one part.
inline TopoDS_Shape Compound(const std::vector<TopoDS_Shape>& shapes)
{
    TopoDS_Builder builder;
    TopoDS_Compound compound;
    builder.MakeCompound(compound);
    for (const TopoDS_Shape& shape : shapes)
        builder.Add(compound, shape);
    return compound;
}

// Writes each shape as a root of its own; false when the writer fails.
inline bool Write(const std::string& path, const std::vector<TopoDS_Shape>& roots)
{
    const ProcessTables tables;
    STEPControl_Writer writer;
    for (const TopoDS_Shape& root : roots)
        if (writer.Transfer(root, STEPControl_AsIs) != IFSelect_RetDone)
            return false;
    return writer.Write(path.c_str()) == IFSelect_RetDone;
}

// What OpenCASCADE itself reads back from a file: its roots and the faces
// of all of them with their orientations.
struct ReadBack {
    int roots = 0;
    int faces = 0;
    int reversedFaces = 0;
};

inline ReadBack Read(const std::string& path)
{
    const ProcessTables tables;
    ReadBack back;
    STEPControl_Reader reader;
    if (reader.ReadFile(path.c_str()) != IFSelect_RetDone)
        return back;
    back.roots = reader.NbRootsForTransfer();
    reader.TransferRoots();
    for (int s = 1; s <= reader.NbShapes(); ++s)
        for (TopExp_Explorer faces(reader.Shape(s), TopAbs_FACE); faces.More(); faces.Next()) {
            ++back.faces;
            back.reversedFaces += faces.Current().Orientation() == TopAbs_REVERSED ? 1 : 0;
        }
    return back;
}

} // namespace StepTestFixtures
