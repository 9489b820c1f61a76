/*
 * Puts the program's Python folder last in sys.path, so a module found through an earlier entry
 * wins.
 */
#include <Python.h>

#include "python/PythonPath.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"

void InitSkimage()
{
    if (!Py_IsInitialized()) {
        Print(LOG_ERROR, "InitSkimage: no Python interpreter is running");
        return;
    }
    const std::string folder =
        SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("python", SB::Location::ProgramFiles));
    PyObject* path = PySys_GetObject("path"); // borrowed
    PyObject* entry = PyUnicode_DecodeUTF8(folder.data(), Py_ssize_t(folder.size()), "surrogateescape");
    if (!path || !entry || PyList_Append(path, entry) != 0) {
        Print(LOG_ERROR, "InitSkimage: cannot add %s to sys.path", folder.c_str());
        PyErr_Clear();
    }
    // PyList_Append takes its own reference, so this one is released on success and failure alike;
    // entry is null when decoding failed.
    Py_XDECREF(entry);
}
