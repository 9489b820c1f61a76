/*
 * Gathers what Python code prints into one process-wide string. The module object itself stands in
 * for both sys.stdout and sys.stderr, so a print ends in Write, which appends to the text that the
 * C++ side reads and clears.
 */
#include "python/PythonLogger.h"

namespace {

std::string& CapturedOutput()
{
    static std::string text;
    return text;
}

PyObject* Write(PyObject* self, PyObject* arguments)
{
    const char* text = nullptr;
    // The "s" format takes only a str without embedded null characters; for other arguments it
    // sets a Python exception and nothing is appended.
    if (!PyArg_ParseTuple(arguments, "s", &text))
        return nullptr;
    CapturedOutput() += text;
    Py_RETURN_NONE;
}

PyObject* Flush(PyObject* self, PyObject* arguments)
{
    Py_RETURN_NONE;
}

PyMethodDef kLoggerMethods[] = {
    {"write", Write, METH_VARARGS, "Collects the text."},
    {"flush", Flush, METH_VARARGS, "Does nothing."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef kLoggerModule = {
    PyModuleDef_HEAD_INIT, "logger", "doc for logger", -1, kLoggerMethods, nullptr, nullptr, nullptr, nullptr,
};

} // namespace

extern "C" PyObject* PyInit_logger()
{
    PyObject* module = PyModule_Create(&kLoggerModule);
    if (!module)
        return nullptr;
    if (PySys_SetObject("stdout", module) != 0 || PySys_SetObject("stderr", module) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

namespace PythonLogger {

const std::string& GetCapturedOutput()
{
    return CapturedOutput();
}

void ClearCapturedOutput()
{
    CapturedOutput().clear();
}

} // namespace PythonLogger
