#include "meshes/StepMeshImporter.h"

#include "meshes/MeshStorage.h"

#include "foundation/Log.h"

#ifdef LUMIVOX_HAVE_OPENCASCADE
#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Message.hxx>
#include <Message_Messenger.hxx>
#include <Message_Printer.hxx>
#include <Poly_Triangle.hxx>
#include <Poly_Triangulation.hxx>
#include <STEPControl_Reader.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_Orientation.hxx>
#include <TopExp_Explorer.hxx>
#include <TopLoc_Location.hxx>
#include <TopoDS.hxx>
#include <TopoDS_Builder.hxx>
#include <TopoDS_Compound.hxx>
#include <TopoDS_Face.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>
#endif

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <numeric>
#include <utility>

namespace Meshes {

#ifdef LUMIVOX_HAVE_OPENCASCADE

namespace {

// Meshing tolerances: at most one model unit between a face and its
// triangles, and 0.5 radians between neighbouring triangle normals.
constexpr double kLinearDeflection = 1.0;
constexpr double kAngularDeflection = 0.5;

const char* kReadFailure = "Failed loading the stp file.";
const char* kNoTriangles = "No triangulation on the shape";

// The STEP reader reports what it finds to OpenCASCADE's messenger, which
// prints to standard output by default; its warnings and failures go to the
// log instead, and its traces nowhere.
class LogPrinter : public Message_Printer {
protected:
    void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override
    {
        if (gravity >= Message_Warning)
            Print(LOG_INFO, "STEP reader: %s", text.ToCString());
    }
};

void RouteMessagesToTheLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
        messenger->ChangePrinters().Clear();
        messenger->AddPrinter(new LogPrinter());
    });
}

const char* StatusName(IFSelect_ReturnStatus status)
{
    switch (status) {
    case IFSelect_RetVoid:
        return "the file holds no STEP data or cannot be opened";
    case IFSelect_RetDone:
        return "read";
    case IFSelect_RetError:
        return "the file is not valid STEP";
    case IFSelect_RetFail:
        return "the reader failed";
    case IFSelect_RetStop:
        return "the reader stopped";
    }
    return "unknown reader status";
}

// Reads, transfers and meshes; false with the reason when the file cannot
// be read. `compound` receives every transferred shape, each meshed once.
bool TransferAndMesh(const std::string& fullPath, TopoDS_Compound& compound, std::string& error)
{
    STEPControl_Reader reader;
    const IFSelect_ReturnStatus status = reader.ReadFile(fullPath.c_str());
    if (status != IFSelect_RetDone) {
        error = std::string(kReadFailure) + " (" + StatusName(status) + ")";
        return false;
    }
    TopoDS_Builder builder;
    builder.MakeCompound(compound);
    // The reader keeps the shapes of every root transferred so far: those
    // after `handled` are this root's.
    int handled = 0;
    const int roots = reader.NbRootsForTransfer();
    for (int root = 1; root <= roots; ++root) {
        reader.TransferRoot(root);
        const int shapes = reader.NbShapes();
        for (int s = handled + 1; s <= shapes; ++s) {
            const TopoDS_Shape shape = reader.Shape(s);
            if (shape.IsNull())
                continue;
            BRepMesh_IncrementalMesh(shape, kLinearDeflection, Standard_False, kAngularDeflection, Standard_False);
            builder.Add(compound, shape);
        }
        handled = std::max(handled, shapes);
    }
    return true;
}

// Gathers the triangles of every face of `compound` as an unindexed list.
bool GatherTriangles(const TopoDS_Compound& compound, ImportedMesh& mesh, std::string& error)
{
    size_t triangleCount = 0;
    for (TopExp_Explorer faces(compound, TopAbs_FACE); faces.More(); faces.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
        if (!triangulation.IsNull())
            triangleCount += static_cast<size_t>(triangulation->NbTriangles());
    }
    if (triangleCount == 0) {
        error = kNoTriangles;
        return false;
    }
    if (triangleCount > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 3)) {
        error = "the shapes give " + std::to_string(triangleCount) + " triangles, more than a mesh can hold";
        return false;
    }

    mesh.positions.reserve(triangleCount * 3);
    for (TopExp_Explorer faces(compound, TopAbs_FACE); faces.More(); faces.Next()) {
        const TopoDS_Face& face = TopoDS::Face(faces.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull())
            continue;
        const gp_Trsf transformation = location.Transformation();
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        const int nodeCount = triangulation->NbNodes();
        for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
            int corners[3];
            triangulation->Triangle(t).Get(corners[0], corners[1], corners[2]);
            if (reversed)
                std::swap(corners[1], corners[2]);
            for (int corner : corners) {
                if (corner < 1 || corner > nodeCount) {
                    error = "a face's triangle refers to node " + std::to_string(corner) + " of " +
                            std::to_string(nodeCount);
                    mesh = ImportedMesh();
                    return false;
                }
                gp_Pnt p = triangulation->Node(corner);
                p.Transform(transformation);
                mesh.positions.emplace_back(static_cast<float>(p.X()), static_cast<float>(p.Y()),
                                            static_cast<float>(p.Z()));
            }
        }
    }
    mesh.indices.resize(mesh.positions.size());
    std::iota(mesh.indices.begin(), mesh.indices.end(), 0u);
    return true;
}

} // namespace

bool StepImportAvailable()
{
    return true;
}

bool ReadSTEP(const std::string& fullPath, ImportedMesh& mesh, std::string& error)
{
    mesh = ImportedMesh();
    RouteMessagesToTheLog();
    // The reader's static tables and the messenger are shared by the whole
    // process: imports of several projects read one file at a time.
    static std::mutex readerMutex;
    std::lock_guard<std::mutex> lock(readerMutex);
    // OpenCASCADE reports damaged input with its own exceptions.
    try {
        TopoDS_Compound compound;
        if (!TransferAndMesh(fullPath, compound, error))
            return false;
        return GatherTriangles(compound, mesh, error);
    } catch (const Standard_Failure& failure) {
        const char* what = failure.GetMessageString();
        error = std::string(kReadFailure) + " (" + (what && *what ? what : failure.DynamicType()->Name()) + ")";
    } catch (const std::exception& failure) {
        error = std::string(kReadFailure) + " (" + failure.what() + ")";
    }
    mesh = ImportedMesh();
    return false;
}

bool ImportSTEP(const std::string& meshName, const std::string& fullPath, ProjectIO::DBAccessor& db)
{
    ImportedMesh mesh;
    std::string error;
    if (!ReadSTEP(fullPath, mesh, error)) {
        Print(LOG_WARNING, "Error reading STEP file %s: %s", fullPath.c_str(), error.c_str());
        VXLOG_LOCATION();
        return false;
    }
    return WriteImportedToProject(db, meshName, mesh);
}

#else // no OpenCASCADE

bool StepImportAvailable()
{
    return false;
}

bool ReadSTEP(const std::string&, ImportedMesh& mesh, std::string& error)
{
    mesh = ImportedMesh();
    error = "STEP mesh files are not supported in this build";
    return false;
}

bool ImportSTEP(const std::string&, const std::string& fullPath, ProjectIO::DBAccessor&)
{
    Print(LOG_ERROR, "Cannot import %s: STEP mesh files are not supported in this build.", fullPath.c_str());
    return false;
}

#endif

} // namespace Meshes
