// The scripting module _quorvel: SWIG's Python back end over rasters,
// projects, readers, decorators, exporters and the annotation managers. It
// links libLumivox.so and libLumivoxPython.so and so shares their
// process-wide objects.
//
// A class joins with one LUMIVOX_WRAP line in its subsystem's interface
// file (the same file the host interface reads).
%module quorvel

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
%init %{
    PythonAssertions::Install();
%}

%include "foundation/Foundation.i"
%include "projectstore/ProjectStore.i"
%include "annotations/Annotations.i"
%include "volumesources/VolumeSources.i"
%include "python/Python.i"
