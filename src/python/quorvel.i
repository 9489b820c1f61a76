// The scripting module _quorvel: SWIG's Python back end over rasters,
// projects, readers, decorators, exporters and the annotation managers. It
// links libLumivox.so and libLumivoxPython.so and so shares their
// process-wide objects.
//
// A class joins with one LUMIVOX_WRAP line in its subsystem's interface
// file (the same file the host interface reads).
%module(directors="1") quorvel

// A script writer reads each function's arguments and their types with
// help() instead of the headers.
%feature("autodoc", "1");

// The standard containers' allocators are no business of a script.
%ignore get_allocator;

%include "lumivox/Wrap.i"

// File paths are str, given and returned as UTF-8.
%typemap(in) const SB::Path& (SB::Path temp) {
    if (!PyUnicode_Check($input)) {
        PyErr_SetString(PyExc_TypeError, "a path must be a str");
        SWIG_fail;
    }
    const char* utf8 = PyUnicode_AsUTF8($input);
    if (!utf8)
        SWIG_fail;
    temp = SB::Path(utf8);
    $1 = &temp;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING) const SB::Path& {
    $1 = PyUnicode_Check($input) ? 1 : 0;
}
// A list of paths is any sequence of str.
%typemap(in) const std::vector<SB::Path>& (std::vector<SB::Path> temp) {
    PyObject* sequence = PySequence_Fast($input, "the paths must be a sequence of str");
    if (!sequence)
        SWIG_fail;
    const Py_ssize_t count = PySequence_Fast_GET_SIZE(sequence);
    for (Py_ssize_t i = 0; i < count; ++i) {
        PyObject* item = PySequence_Fast_GET_ITEM(sequence, i);
        const char* utf8 = PyUnicode_Check(item) ? PyUnicode_AsUTF8(item) : nullptr;
        if (!utf8) {
            Py_DECREF(sequence);
            if (!PyErr_Occurred())
                PyErr_SetString(PyExc_TypeError, "a path must be a str");
            SWIG_fail;
        }
        temp.emplace_back(utf8);
    }
    Py_DECREF(sequence);
    $1 = &temp;
}
%typemap(typecheck, precedence=SWIG_TYPECHECK_STRING_ARRAY) const std::vector<SB::Path>& {
    $1 = PySequence_Check($input) && !PyUnicode_Check($input) ? 1 : 0;
}
%typemap(out) SB::Path {
    $result = PyUnicode_DecodeUTF8($1.c_str(), Py_ssize_t($1.native().size()), "surrogateescape");
}
%typemap(out) const SB::Path& {
    $result = PyUnicode_DecodeUTF8($1->c_str(), Py_ssize_t($1->native().size()), "surrogateescape");
}

// An engine exception becomes RuntimeError with the engine's message, a
// failed assertion AssertionError with its message; a call that set a
// Python error itself (a refused array) raises that.
%{
#include "lumivox/HostExceptions.h"
#include "python/PythonAssertions.h"
#include "python/PythonEngineErrors.h"
%}
%define LUMIVOX_CALL(after)
    PythonEngineErrors::Clear();
    try {
        $action
    } catch (...) {
        PythonAssertions::Take();
        PyErr_SetString(PyExc_RuntimeError, Lumivox::DescribeCurrentException().c_str());
        SWIG_fail;
    }
    {
        const std::string failed = PythonAssertions::Take();
        if (!failed.empty()) {
            PyErr_SetString(PyExc_AssertionError, failed.c_str());
            SWIG_fail;
        }
    }
    if (PyErr_Occurred())
        SWIG_fail;
    after
%enddef
%exception {
    LUMIVOX_CALL()
}
// The imports and exports of files answer false and log why; a script gets
// RuntimeError with the engine's error lines of the call instead. What a call
// that succeeded logged as warnings (a skipped material library, a skipped
// row) reaches the script as a RuntimeWarning.
%define LUMIVOX_RAISES_WHEN_FALSE(method)
%exception method {
    LUMIVOX_CALL(
    if (!result) {
        PyErr_SetString(PyExc_RuntimeError, PythonEngineErrors::Take("$symname failed").c_str());
        SWIG_fail;
    }
    {
        const std::string warnings = PythonEngineErrors::TakeWarnings();
        if (!warnings.empty() && PyErr_WarnEx(PyExc_RuntimeWarning, warnings.c_str(), 1) < 0)
            SWIG_fail;
    })
}
%enddef
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportCountCSVFromVaa3D)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportSkeletonSWCFromVaa3D)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportCountJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportCountCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportCountJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportCountCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportCountLists)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportOnionSeriesCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportOnionSeriesCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportTraceJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportTraceCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportTraceJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportTraceCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportMeasurementJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportMeasurementCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportMeasurementJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportMeasurementCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportSkeletonHOC)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportSkeletonSWC)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportSkeletonCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportAdjacencyListCSV)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportSkeletonSWC)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportSkeletonHOC)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportSWCGraph)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportMeshOBJsSync)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ExportMeshReviewJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportMeshReviewJSON)
LUMIVOX_RAISES_WHEN_FALSE(ProjectIO::Project::ImportMultivariateDataCSV)
LUMIVOX_RAISES_WHEN_FALSE(CountingPointManager::DumpCSV)
LUMIVOX_RAISES_WHEN_FALSE(CountingPointManager::DumpJSON)
LUMIVOX_RAISES_WHEN_FALSE(CountingPointManager::IngestCSV)
LUMIVOX_RAISES_WHEN_FALSE(CountingPointManager::IngestCSVFromVaa3D)
LUMIVOX_RAISES_WHEN_FALSE(CountingPointManager::IngestJSON)
LUMIVOX_RAISES_WHEN_FALSE(PointTraceManager::DumpCSV)
LUMIVOX_RAISES_WHEN_FALSE(PointTraceManager::DumpJSON)
LUMIVOX_RAISES_WHEN_FALSE(PointTraceManager::IngestCSV)
LUMIVOX_RAISES_WHEN_FALSE(PointTraceManager::IngestJSON)
LUMIVOX_RAISES_WHEN_FALSE(OnionTrackingManager::DumpCSV)
LUMIVOX_RAISES_WHEN_FALSE(OnionTrackingManager::IngestCSV)
// A call that reports its outcome as a status raises RuntimeError with the
// status's line when it failed; Python never sees the status itself. A
// project opens only through the form that reports one, so that a path that
// names no readable project raises instead of giving an unusable handle.
%typemap(in, numinputs=0) SB::Status& status (SB::Status temp) {
    $1 = &temp;
}
%typemap(argout) SB::Status& status {
    if (!temp$argnum.IsOk()) {
        PyErr_SetString(PyExc_RuntimeError, temp$argnum.GetMessage().c_str());
        SWIG_fail;
    }
}
%ignore ProjectIO::OpenProject(const SB::Path&, OpenMode);
%ignore ProjectIO::OpenProject(const SB::Path&);
%typemap(default) ProjectIO::OpenMode mode {
    $1 = ProjectIO::OpenMode::ReadWrite;
}

// The engine's services (annotation file formats, project back ends) are
// registered when the module loads, as a host does at start-up.
%{
#include "lumivox/EngineServices.h"
#include "python/PythonSettings.h"
%}
%init %{
    PythonAssertions::Install();
    PythonEngineErrors::Install();
    PythonSettings::Load();
    Lumivox::RegisterEngineServices();
%}

// Every value the engine hands out is of a type the module knows, with its
// destructor: Python frees its copy with the object. A value of a type SWIG
// knows nothing of would never be freed ("swig/python detected a memory
// leak"), and a leaked database handle keeps its database open.
//
// Pairs, lists and maps of plain values become Python's own tuples, lists
// and dicts.
%include <std_pair.i>
%include <std_map.i>
%template(IntPair) std::pair<int, int>;
%template(BoolPair) std::pair<bool, bool>;
%template(Vec3Pair) std::pair<glm::vec3, glm::vec3>;
%template(IntVec3Pair) std::pair<int, glm::vec3>;
%template(Vec3Vector) std::vector<glm::vec3>;
%template(Vec4Vector) std::vector<glm::vec4>;
%template(Vec3VectorVector) std::vector<std::vector<glm::vec3>>;
%template(Vec3PairVector) std::vector<std::pair<glm::vec3, glm::vec3>>;
%template(StringIntMap) std::map<std::string, int>;
%template(StringIntPairMap) std::map<std::string, std::pair<int, int>>;
// Records nested in their classes are classes of the module of their own.
%feature("flatnested") IReader::ValueMapping;
%feature("flatnested") PointTraceManager::FramePosition;
%feature("flatnested") PointTraceManager::NearestPoint;
%feature("flatnested") LabelManager::LabelInstance;
%feature("flatnested") LabelManager::LabelTexture;
%feature("flatnested") CountProofreader::ProofStatistics;
// The engine's handles and records that scripts only pass back to it: known
// by name and destructor, with nothing to call on them.
%nodefaultctor;
namespace ProjectIO {
class DBAccessor { public: ~DBAccessor(); };
struct ProofSessionRecord { ~ProofSessionRecord(); };
}
class MemoryReserver { public: ~MemoryReserver(); };
struct ProjectHeader { ~ProjectHeader(); };
namespace std {
template <class T> class shared_ptr { public: ~shared_ptr(); };
}
%template(ReaderHandle) std::shared_ptr<IReader>;
%template(ObjectSceneHandle) std::shared_ptr<ObjectScene>;
%template(InteractivePointHandle) std::shared_ptr<InteractivePoint>;
typedef std::shared_ptr<InteractivePoint> InteractivePointPtr;
%clearnodefaultctor;
%{
#include "foundation/MemoryReserver.h"
#include "projectstore/BlockFileFormat.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
%}
// How a project kind is made and opened is the engine's own wiring.
%ignore ProjectIO::ProjectBackend;
%ignore ProjectIO::RegisterProjectBackend;
%ignore ProjectIO::GetProjectBackend;

%include "foundation/Foundation.i"
%include "projectstore/ProjectStore.i"
%include "annotations/Annotations.i"
%include "volumesources/VolumeSources.i"
%include "libraries/Libraries.i"
%include "python/Python.i"
