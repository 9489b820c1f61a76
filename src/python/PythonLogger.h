// The "logger" module: what the embedded interpreter prints is collected
// here instead of reaching the console.
//
// Thread safety: on the thread that holds the interpreter (its GIL guards
// the collected text).
#pragma once

#include <Python.h>

#include <string>

// Creates the module "logger" (methods "write" and "flush") and installs it
// as sys.stdout and sys.stderr. Null, with the Python error set, on failure.
extern "C" PyObject* PyInit_logger();

namespace PythonLogger {

// Everything written to the module so far.
const std::string& GetCapturedOutput();
void ClearCapturedOutput();

} // namespace PythonLogger
