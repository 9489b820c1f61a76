// The embedded-Python helpers from a host that embeds the interpreter. Each
// test runs in a process of its own, so the first one sees no interpreter.
#include <Python.h>

#include "python/NumpyRaster.h"
#include "python/PythonLogger.h"
#include "python/PythonPath.h"

#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

namespace {

// The interpreter for one test, finished at its end.
class Interpreter {
public:
    Interpreter() { Py_InitializeEx(0); }
    ~Interpreter() { Py_FinalizeEx(); }
};

std::string Evaluate(const char* expression)
{
    PyObject* main = PyImport_AddModule("__main__"); // borrowed
    PyObject* globals = PyModule_GetDict(main);      // borrowed
    PyObject* value = PyRun_String(expression, Py_eval_input, globals, globals);
    if (!value) {
        PyErr_Clear();
        return "<error>";
    }
    PyObject* text = PyObject_Str(value);
    std::string result = text ? PyUnicode_AsUTF8(text) : "<error>";
    Py_XDECREF(text);
    Py_DECREF(value);
    return result;
}

} // namespace

TEST(PythonHelpersTest, WithoutAnInterpreterTheConversionsGiveEmptyResults)
{
    ASSERT_FALSE(Py_IsInitialized());
    const Raster raster = Raster::ConstructEmpty(Raster::R8, glm::ivec3(2, 2, 2));
    EXPECT_EQ(GetRasterAsNumpyArray(raster), nullptr);
    EXPECT_FALSE(GetRasterFromNumpyArray(nullptr).Valid());
    InitSkimage(); // logs, touches nothing
    EXPECT_FALSE(Py_IsInitialized()) << "no interpreter is started behind the caller's back";
}

TEST(PythonHelpersTest, PrintedTextIsCapturedAfterTheLoggerIsInstalled)
{
    Interpreter interpreter;
    PythonLogger::ClearCapturedOutput();
    PyObject* logger = PyInit_logger();
    ASSERT_NE(logger, nullptr);
    ASSERT_EQ(PyRun_SimpleString("import sys\nprint('one', 2)\nsys.stderr.write('err\\n')\nraise ValueError('x')"),
              -1);
    const std::string captured = PythonLogger::GetCapturedOutput();
    EXPECT_EQ(captured.rfind("one 2\nerr\n", 0), 0u) << captured;
    // The uncaught error's traceback goes the same way.
    EXPECT_NE(captured.find("ValueError: x"), std::string::npos) << captured;
    Py_DECREF(logger);
}

TEST(PythonHelpersTest, InitSkimageAppendsTheProgramsPythonFolder)
{
    Interpreter interpreter;
    const std::string before = Evaluate("len(__import__('sys').path)");
    InitSkimage();
    EXPECT_EQ(Evaluate("len(__import__('sys').path)"), std::to_string(std::stoi(before) + 1));
    EXPECT_EQ(Evaluate("__import__('sys').path[-1]"),
              SB::PathToUtf8(SB::FileSystem::GetAbsolutePath("python", SB::Location::ProgramFiles)));
}
