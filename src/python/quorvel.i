// The scripting module _quorvel: SWIG's Python back end over rasters,
// projects, readers, decorators, exporters and the annotation managers. It
// links libLumivox.so and libLumivoxPython.so and so shares their
// process-wide objects.
//
// A class joins with one LUMIVOX_WRAP line in its subsystem's interface
// file (the same file the host interface reads).
%module(directors="1") quorvel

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
%typemap(out) SB::Path {
    $result = PyUnicode_DecodeUTF8($1.c_str(), Py_ssize_t($1.native().size()), "surrogateescape");
}

// An engine exception becomes RuntimeError with the engine's message, a
// failed assertion AssertionError with its message; a call that set a
// Python error itself (a refused array) raises that.
%{
#include "lumivox/HostExceptions.h"
#include "python/PythonAssertions.h"
%}
%exception {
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
}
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
%}
%init %{
    PythonAssertions::Install();
    Lumivox::RegisterEngineServices();
%}

%include "foundation/Foundation.i"
%include "projectstore/ProjectStore.i"
%include "annotations/Annotations.i"
%include "volumesources/VolumeSources.i"
%include "libraries/Libraries.i"
%include "python/Python.i"
