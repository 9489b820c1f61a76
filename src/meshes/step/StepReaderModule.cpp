// The STEP reader: OpenCASCADE reads the file, transfers its roots,
// meshes each shape once and hands the triangles of every face to the
// caller's sink. Built into the STEP reader program (StepReaderMain.cpp,
// see meshes/StepReaderModule.h); nothing here uses the engine's libraries.
#include "meshes/StepReaderModule.h"
#include "meshes/step/StepEntityNames.h"

#include <BRepMesh_IncrementalMesh.hxx>
#include <BRep_Tool.hxx>
#include <IFSelect_ReturnStatus.hxx>
#include <Interface_Check.hxx>
#include <Interface_CheckIterator.hxx>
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
#include <XSControl_WorkSession.hxx>
#include <gp_Pnt.hxx>
#include <gp_Trsf.hxx>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <string>
#include <utility>

namespace {

// Meshing tolerances: at most one model unit between a face and its
// triangles, and 0.5 radians between neighbouring triangle normals.
constexpr double kLinearDeflection = 1.0;
constexpr double kAngularDeflection = 0.5;

const char* kReadFailure = "Failed loading the stp file.";
const char* kNoTriangles = "No triangulation on the shape";

// The reader's static tables and the messenger are shared by the whole
// process: files are read one at a time, and the messenger's printer sends
// to the sink of the read under way.
std::mutex g_readerMutex;
void (*g_log)(const char*) = nullptr;

// The STEP reader reports what it finds to OpenCASCADE's messenger, which
// prints to standard output by default; its warnings and failures go to the
// caller's log instead, and its traces nowhere.
class SinkPrinter : public Message_Printer {
protected:
    void send(const TCollection_AsciiString& text, const Message_Gravity gravity) const override
    {
        if (gravity >= Message_Warning && g_log)
            g_log((std::string("STEP reader: ") + text.ToCString()).c_str());
    }
};

void RouteMessagesToTheSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const Handle(Message_Messenger)& messenger = Message::DefaultMessenger();
        messenger->ChangePrinters().Clear();
        messenger->AddPrinter(new SinkPrinter());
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
bool TransferAndMesh(const char* path, TopoDS_Compound& compound, std::string& error)
{
    const std::string nameFault = StepEntityNames::FindFault(path);
    if (!nameFault.empty()) {
        error = std::string(kReadFailure) + " (the file is damaged: " + nameFault + ")";
        return false;
    }
    STEPControl_Reader reader;
    const IFSelect_ReturnStatus status = reader.ReadFile(path);
    if (status != IFSelect_RetDone) {
        error = std::string(kReadFailure) + " (" + StatusName(status) + ")";
        return false;
    }
    // Entities the parser could not read whole (bad syntax, references to
    // entities that are missing or of another kind) make a damaged file: the
    // transfer follows such references without looking, into null shapes.
    const Interface_CheckIterator checks = reader.WS()->ModelCheckList();
    if (!checks.IsEmpty(Standard_True)) {
        int failures = 0;
        std::string first;
        for (checks.Start(); checks.More(); checks.Next()) {
            const Handle(Interface_Check)& check = checks.Value();
            if (first.empty() && check->NbFails() > 0)
                first = check->CFail(1);
            failures += check->NbFails();
        }
        error = std::string(kReadFailure) + " (the file is damaged: " + std::to_string(failures) +
                " faults in its entities, the first: " + first + ")";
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

// Hands the triangles of every face of `compound` to the sink as an
// unindexed list.
bool GatherTriangles(const TopoDS_Compound& compound, const LumivoxStepSink& sink, std::string& error)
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
    // Every corner is checked before the first one is handed on, so that a
    // refused file leaves the sink with nothing.
    for (TopExp_Explorer faces(compound, TopAbs_FACE); faces.More(); faces.Next()) {
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(TopoDS::Face(faces.Current()), location);
        if (triangulation.IsNull())
            continue;
        const int nodeCount = triangulation->NbNodes();
        for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
            int corners[3];
            triangulation->Triangle(t).Get(corners[0], corners[1], corners[2]);
            for (int corner : corners)
                if (corner < 1 || corner > nodeCount) {
                    error = "a face's triangle refers to node " + std::to_string(corner) + " of " +
                            std::to_string(nodeCount);
                    return false;
                }
        }
    }
    if (!sink.reserve(sink.context, triangleCount * 3)) {
        error = "no memory for " + std::to_string(triangleCount) + " triangles";
        return false;
    }
    for (TopExp_Explorer faces(compound, TopAbs_FACE); faces.More(); faces.Next()) {
        const TopoDS_Face& face = TopoDS::Face(faces.Current());
        TopLoc_Location location;
        const Handle(Poly_Triangulation) triangulation = BRep_Tool::Triangulation(face, location);
        if (triangulation.IsNull())
            continue;
        const gp_Trsf transformation = location.Transformation();
        // A reversed face keeps its outward winding.
        const bool reversed = face.Orientation() == TopAbs_REVERSED;
        for (int t = 1; t <= triangulation->NbTriangles(); ++t) {
            int corners[3];
            triangulation->Triangle(t).Get(corners[0], corners[1], corners[2]);
            if (reversed)
                std::swap(corners[1], corners[2]);
            for (int corner : corners) {
                gp_Pnt p = triangulation->Node(corner);
                p.Transform(transformation);
                sink.vertex(sink.context, static_cast<float>(p.X()), static_cast<float>(p.Y()),
                            static_cast<float>(p.Z()));
            }
        }
    }
    return true;
}

void CopyError(const std::string& text, char* error, size_t errorSize)
{
    if (!error || errorSize == 0)
        return;
    const size_t n = std::min(text.size(), errorSize - 1);
    std::memcpy(error, text.data(), n);
    error[n] = '\0';
}

} // namespace

extern "C" __attribute__((visibility("default"))) int lumivox_read_step(const char* path,
                                                                       const LumivoxStepSink* sink, char* error,
                                                                       size_t errorSize)
{
    CopyError("", error, errorSize);
    if (!path || !sink || !sink->reserve || !sink->vertex) {
        CopyError("the STEP reader was called without a file or a sink", error, errorSize);
        return 0;
    }
    std::lock_guard<std::mutex> lock(g_readerMutex);
    g_log = sink->log;
    RouteMessagesToTheSink();
    std::string reason;
    bool read = false;
    // OpenCASCADE reports damaged input with its own exceptions.
    try {
        TopoDS_Compound compound;
        read = TransferAndMesh(path, compound, reason) && GatherTriangles(compound, *sink, reason);
    } catch (const Standard_Failure& failure) {
        const char* what = failure.GetMessageString();
        reason = std::string(kReadFailure) + " (" + (what && *what ? what : failure.DynamicType()->Name()) + ")";
    } catch (const std::exception& failure) {
        reason = std::string(kReadFailure) + " (" + failure.what() + ")";
    }
    g_log = nullptr;
    if (!read)
        CopyError(reason, error, errorSize);
    return read ? 1 : 0;
}
